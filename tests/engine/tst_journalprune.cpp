#include "fileio.h"
#include "journalprune.h"
#include "journalspace.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
// Each original of a made journal: bytes that no file system compresses away.
constexpr qint64 kOriginalBytes = 64 * kKiB;

// A journal's folder name, older for a smaller age.
QString JournalName(int age)
{
    return QStringLiteral("20240101-0000%1-000-000000-1").arg(age, 2, 10, QLatin1Char('0'));
}

// A journal of a run under root as a run leaves it: its header and records, and originals of
// aloneBytes that only the journal holds plus originals of linkedBytes that are still a page
// of site too (a second link). With interrupted, as a run killed mid in-place rewrite leaves
// it: its first record has no time (its original is f0), and the journal is not marked ended;
// with rewritten, a later run has finished that rewrite since.
void MakeJournal(const QString &root, const QString &site, int age, qint64 aloneBytes,
    qint64 linkedBytes, bool interrupted = false, bool rewritten = false)
{
    const QString folder = root + u'/' + JournalName(age);
    QVERIFY(QDir().mkpath(folder));
    WriteFile(folder + "/run", "started=2024-01-01T00:00:00.000Z\nundo=0\n");
    WriteFile(folder + "/records",
        interrupted ? QByteArray("F\t0\t1\t-\t1\t1\t0\t/site/page\n")
                + (rewritten ? "T\t0\t1500000000000000000\n" : "")
                    : QByteArray("F\t0\t1\t1\t1\t1\t0\t/site/page\n"));
    int id = 0;
    for (qint64 made = 0; made < aloneBytes + linkedBytes; made += kOriginalBytes, ++id) {
        const QString saved = folder + QStringLiteral("/f%1").arg(id);
        QByteArray bytes(kOriginalBytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
        WriteFile(saved, bytes);
        if (made >= aloneBytes) {
            const QString page = site + QStringLiteral("/%1-%2.htm").arg(age).arg(id);
            QCOMPARE(
                ::link(QFile::encodeName(saved).constData(), QFile::encodeName(page).constData()),
                0);
        }
    }
}

QStringList Entries(const QString &root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class TestJournalPrune : public QObject {
    Q_OBJECT
private slots:
    void prunesByRunsAndBytes_data();
    void prunesByRunsAndBytes();
    void measuresOnlyWhatTheJournalAloneHolds();
};

void TestJournalPrune::prunesByRunsAndBytes_data()
{
    // Journals oldest first: the bytes their originals alone hold, the bytes of originals still
    // linked from a page; which one an undo holds (-1 none); the limits; the journals left.
    QTest::addColumn<QList<qint64>>("alone");
    QTest::addColumn<QList<qint64>>("linked");
    QTest::addColumn<int>("held");
    // Which one keeps the original of an in-place rewrite a killed run left unfinished (-1
    // none), and whether a later run has finished that rewrite since.
    QTest::addColumn<int>("interrupted");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<int>("runs");
    QTest::addColumn<qint64>("maxBytes"); // -1: the default
    QTest::addColumn<QList<int>>("left");
    const qint64 M = kMiB;
    // clang-format off
    QTest::newRow("three of 1 MB, 2.5 MB kept: the oldest goes")
        << QList<qint64>{M, M, M} << QList<qint64>{0, 0, 0} << -1 << -1 << false << 10 << 5 * M / 2 << QList<int>{1, 2};
    QTest::newRow("originals still linked from pages cost nothing")
        << QList<qint64>{M, 0, M} << QList<qint64>{0, M, 0} << -1 << -1 << false << 10 << 5 * M / 2 << QList<int>{0, 1, 2};
    QTest::newRow("the newest stays even past the bound alone")
        << QList<qint64>{M, 3 * M} << QList<qint64>{0, 0} << -1 << -1 << false << 10 << 2 * M << QList<int>{1};
    QTest::newRow("nothing kept beside the newest")
        << QList<qint64>{M, M, M} << QList<qint64>{0, 0, 0} << -1 << -1 << false << 10 << qint64(0) << QList<int>{2};
    QTest::newRow("past the bound, a smaller older one goes too")
        << QList<qint64>{M / 2, 2 * M, M} << QList<qint64>{0, 0, 0} << -1 << -1 << false << 10 << 5 * M / 2 << QList<int>{2};
    QTest::newRow("runs prune more than bytes")
        << QList<qint64>{M, M, M, M} << QList<qint64>{0, 0, 0, 0} << -1 << -1 << false << 2 << 10 * M << QList<int>{2, 3};
    QTest::newRow("bytes prune more than runs")
        << QList<qint64>{M, M, M, M} << QList<qint64>{0, 0, 0, 0} << -1 << -1 << false << 3 << 3 * M / 2 << QList<int>{3};
    QTest::newRow("a journal an undo holds stays, the older ones go")
        << QList<qint64>{M, M, M, M} << QList<qint64>{0, 0, 0, 0} << 2 << -1 << false << 10 << 3 * M / 2 << QList<int>{2, 3};
    QTest::newRow("small journals within the default")
        << QList<qint64>{M, M, M} << QList<qint64>{0, 0, 0} << -1 << -1 << false << 10 << qint64(-1) << QList<int>{0, 1, 2};
    QTest::newRow("a killed run's journal keeps a torn page's original past runs and bytes")
        << QList<qint64>{M, M, M} << QList<qint64>{0, 0, 0} << -1 << 0 << false << 1 << qint64(0) << QList<int>{0, 2};
    QTest::newRow("once the rewrite is whole again, it goes")
        << QList<qint64>{M, M, M} << QList<qint64>{0, 0, 0} << -1 << 0 << true << 1 << qint64(0) << QList<int>{2};
    // clang-format on
}

void TestJournalPrune::prunesByRunsAndBytes()
{
    QFETCH(QList<qint64>, alone);
    QFETCH(QList<qint64>, linked);
    QFETCH(int, held);
    QFETCH(int, interrupted);
    QFETCH(bool, rewritten);
    QFETCH(int, runs);
    QFETCH(qint64, maxBytes);
    QFETCH(QList<int>, left);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("journal");
    const QString site = dir.filePath("site");
    QVERIFY(QDir().mkpath(site));
    for (int age = 0; age < alone.size(); ++age) {
        MakeJournal(root, site, age, alone[age], linked[age], age == interrupted, rewritten);
        if (QTest::currentTestFailed())
            return;
    }
    // Held as a run holds the journal it undoes.
    io::Folder heldFolder;
    io::Handle hold;
    if (held >= 0) {
        QVERIFY(io::OpenFolder(
            PathFromQString(root + u'/' + JournalName(held)), heldFolder, hold, nullptr));
        io::HoldFolder(hold);
    }

    SweepJournals(PathFromQString(root),
        JournalLimits(runs, maxBytes < 0 ? std::nullopt : std::optional<qint64>(maxBytes)));

    QStringList expected;
    for (const int age : left)
        expected << JournalName(age);
    // What was pruned is gone, files and all; what was kept is whole.
    QCOMPARE(Entries(root), expected);
    for (const int age : left) {
        const qint64 originals = (alone[age] + linked[age] + kOriginalBytes - 1) / kOriginalBytes;
        QCOMPARE(qint64(Entries(root + u'/' + JournalName(age)).size()), originals + 2);
    }
}

void TestJournalPrune::measuresOnlyWhatTheJournalAloneHolds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath("journal");
    const QString site = dir.filePath("site");
    QVERIFY(QDir().mkpath(site));
    MakeJournal(root, site, 0, 4 * kOriginalBytes, 8 * kOriginalBytes);
    const qint64 bytes = JournalBytes(PathFromQString(root + u'/' + JournalName(0)));
    // The four alone-held originals and the two small files, each in whole blocks; none of
    // the eight linked ones.
    QVERIFY2(bytes >= 4 * kOriginalBytes && bytes < 5 * kOriginalBytes,
        qPrintable(QString::number(bytes)));
}

QTEST_GUILESS_MAIN(TestJournalPrune)
#include "tst_journalprune.moc"
