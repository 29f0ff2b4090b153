/*
 * Checks how KeptRunsSetting and JournalBytesSetting read the [Undo] section of an INI file. Each
 * data function fills a table of file contents and expected results, and Qt Test runs the slot of
 * the same name once per row. A run writes the row's bytes into a temporary folder of its own,
 * calls the setting function and compares. The two functions are expected to answer a bad value
 * differently: the first with the fallback its caller passes, the second with an empty optional.
 */
#include "testfiles.h"
#include "undosetting.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace verbmill;
using namespace verbmill::testsupport;

class TestUndoSetting : public QObject {
    Q_OBJECT
private slots:
    void keptRuns_data();
    void keptRuns();
    void journalBytes_data();
    void journalBytes();
};

void TestUndoSetting::keptRuns_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("kept");
    // clang-format off
    QTest::newRow("set")                 << QByteArray("[Undo]\r\nKept=25\r\n")              << 25;
    // The smallest count expected to be taken as given; zero, further down, already falls back.
    QTest::newRow("one")                 << QByteArray("[Undo]\r\nKept=1\r\n")               << 1;
    // Kept stands in both sections, so 4 comes out only if the section is respected and not just
    // the first Kept found.
    QTest::newRow("beside the templates") << QByteArray("[ReplaceShablon]\r\nKept=3\r\n[Undo]\r\nKept=4\r\n") << 4;
    QTest::newRow("missing")             << QByteArray("[ReplaceShablon]\r\nKept=3\r\n")     << 10;
    QTest::newRow("zero")                << QByteArray("[Undo]\r\nKept=0\r\n")               << 10;
    QTest::newRow("negative")            << QByteArray("[Undo]\r\nKept=-2\r\n")              << 10;
    QTest::newRow("not a number")        << QByteArray("[Undo]\r\nKept=many\r\n")            << 10;
    // A count that is too large is expected to give the fallback, not to be cut down to some
    // maximum.
    QTest::newRow("too many")            << QByteArray("[Undo]\r\nKept=100000\r\n")          << 10;
    // An empty array makes keptRuns() write no file at all, so this row is about a missing file,
    // not an empty one.
    QTest::newRow("no file")             << QByteArray()                                    << 10;
    // clang-format on
}

void TestUndoSetting::keptRuns()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    if (!ini.isEmpty())
        WriteFile(file, ini);
    // The fallback 10 is what the failing rows expect. No row with a valid count uses 10, so a
    // fallback cannot pass for a value that was read.
    QCOMPARE(KeptRunsSetting(file, 10), kept);
}

void TestUndoSetting::journalBytes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<qint64>("bytes"); // -1: nothing, the engine's default
    // clang-format off
    QTest::newRow("bytes")               << QByteArray("[Undo]\r\nMaxSize=1048576\r\n")      << qint64(1048576);
    QTest::newRow("kibibytes")           << QByteArray("[Undo]\r\nMaxSize=512K\r\n")         << qint64(512) * 1024;
    QTest::newRow("mebibytes, lower case") << QByteArray("[Undo]\r\nMaxSize=300m\r\n")       << qint64(300) * 1024 * 1024;
    // 2147483648, one more than a signed 32-bit integer holds, so a size computed in 32 bits would
    // fail here.
    QTest::newRow("gibibytes")           << QByteArray("[Undo]\r\nMaxSize=2G\r\n")           << qint64(2) * 1024 * 1024 * 1024;
    QTest::newRow("beside Kept")         << QByteArray("[Undo]\r\nKept=3\r\nMaxSize=7\r\n") << qint64(7);
    // Unlike Kept=0, a zero here is a real value and must come back as 0, not as nothing.
    QTest::newRow("zero: the last run alone") << QByteArray("[Undo]\r\nMaxSize=0\r\n")      << qint64(0);
    QTest::newRow("missing")             << QByteArray("[Undo]\r\nKept=3\r\n")               << qint64(-1);
    QTest::newRow("no file")             << QByteArray()                                      << qint64(-1);
    QTest::newRow("empty")               << QByteArray("[Undo]\r\nMaxSize=\r\n")             << qint64(-1);
    QTest::newRow("negative")            << QByteArray("[Undo]\r\nMaxSize=-5\r\n")           << qint64(-1);
    QTest::newRow("a sign")              << QByteArray("[Undo]\r\nMaxSize=+5\r\n")           << qint64(-1);
    QTest::newRow("a fraction")          << QByteArray("[Undo]\r\nMaxSize=1.5G\r\n")         << qint64(-1);
    QTest::newRow("an unknown unit")     << QByteArray("[Undo]\r\nMaxSize=1T\r\n")           << qint64(-1);
    QTest::newRow("a unit alone")        << QByteArray("[Undo]\r\nMaxSize=G\r\n")            << qint64(-1);
    QTest::newRow("a space before the unit") << QByteArray("[Undo]\r\nMaxSize=5 M\r\n")      << qint64(-1);
    QTest::newRow("two units")           << QByteArray("[Undo]\r\nMaxSize=5MB\r\n")          << qint64(-1);
    // The number alone is the largest a qint64 holds; the factor 1024 overflows it, and nothing is
    // expected instead of a wrapped size.
    QTest::newRow("past 64 bits")        << QByteArray("[Undo]\r\nMaxSize=9223372036854775807K\r\n") << qint64(-1);
    QTest::newRow("in another section")  << QByteArray("[Options]\r\nMaxSize=5\r\n")         << qint64(-1);
    // clang-format on
}

void TestUndoSetting::journalBytes()
{
    QFETCH(QByteArray, ini);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    if (!ini.isEmpty())
        WriteFile(file, ini);
    const std::optional<std::int64_t> read = JournalBytesSetting(file);
    // Presence is compared first, so -1 matches only an empty optional, while 0 still demands a
    // value.
    QCOMPARE(read.has_value(), bytes >= 0);
    if (read)
        QCOMPARE(qint64(*read), bytes);
}

QTEST_GUILESS_MAIN(TestUndoSetting)
#include "tst_undosetting.moc"
