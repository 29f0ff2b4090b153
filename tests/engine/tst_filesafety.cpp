#include "filestep.h"
#include "run.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Keeps the rows of a run.
class RowObserver : public RunObserver {
public:
    QList<ReportRow> rows;
    void fileFinished(const ReportRow &row, const RunCounters &) override { rows.append(row); }
};

RunResult RunOver(const QStringList &files, RowObserver &observer, bool backup = false)
{
    RunPlan plan;
    for (const QString &file : files)
        plan.files.push_back(PathFromQString(file));
    plan.search = "foo";
    plan.replacement = "bar";
    plan.backup = backup;
    const CancelFlag cancel;
    return ExecuteRun(plan, observer, cancel);
}

// Watches a file for opens: a FIFO opened even once lets a writer waiting on it go on.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_ok = m_fd >= 0 && ::inotify_add_watch(m_fd, Native(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    bool opened() const
    {
        char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

class TestFileSafety : public QObject {
    Q_OBJECT
private slots:
    void nonRegularEntryIsNeverOpened_data();
    void nonRegularEntryIsNeverOpened();
};

void TestFileSafety::nonRegularEntryIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    // clang-format off
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("device node") << "device";
    // clang-format on
}

void TestFileSafety::nonRegularEntryIsNeverOpened()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString special = dir.filePath("special");
    if (kind == "device") {
        if (::mknod(Native(special).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    } else {
        QCOMPARE(::mkfifo(Native(special).constData(), 0600), 0);
    }
    const QString entry = kind == "link" ? dir.filePath("link.htm") : special;
    if (kind == "link")
        QVERIFY(QFile::link(special, entry));
    const QString good = dir.filePath("good.htm");
    WriteFile(good, "foo\n");
    OpenWatch watch(special);
    QVERIFY(watch.ok());

    RowObserver observer;
    RunOver({entry, good}, observer, /*backup=*/true);

    QVERIFY2(!watch.opened(), "the entry was opened before it was refused");
    QCOMPARE(observer.rows.size(), 2);
    QCOMPARE(observer.rows[0].failure, QStringLiteral("Not a regular file"));
    QCOMPARE(ReadAll(good), QByteArray("bar\n"));
}

QTEST_MAIN(TestFileSafety)
#include "tst_filesafety.moc"
