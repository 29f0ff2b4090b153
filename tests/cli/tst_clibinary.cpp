#include "testfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace verbmill::testsupport;

namespace {

struct Finished {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The built program, in folder, with its output and error streams as pipes (no terminal).
Finished RunProgram(const QString &folder, const QStringList &arguments, const QString &lcAll)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        environment.remove(QString::fromLatin1(name));
    if (!lcAll.isEmpty())
        environment.insert(QStringLiteral("LC_ALL"), lcAll);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(VERBMILL_CLI_PATH), arguments);
    Finished finished;
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.code = process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

} // namespace

class TestCliBinary : public QObject {
    Q_OBJECT

private slots:
    void runsOverAFolder_data();
    void runsOverAFolder();
    void exitCodes_data();
    void exitCodes();
};

void TestCliBinary::runsOverAFolder_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QByteArray>("summary");
    // clang-format off
    QTest::newRow("russian by default") << QString() << QByteArray("Статус замены: обработано 250 файлов из 250\nНе произведено замен: 1\n");
    QTest::newRow("russian locale") << QString("ru_RU.UTF-8") << QByteArray("Статус замены: обработано 250 файлов из 250\nНе произведено замен: 1\n");
    QTest::newRow("english locale") << QString("en_US.UTF-8") << QByteArray("Replacement status: 250 files processed of 250\nFiles without a replacement: 1\n");
    // clang-format on
}

void TestCliBinary::runsOverAFolder()
{
    QFETCH(QString, lcAll);
    QFETCH(QByteArray, summary);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("site/sub")));
    // Enough files for a progress bar, which a pipe must not get.
    for (int n = 0; n < 249; ++n)
        WriteFile(dir.filePath(QStringLiteral("site/sub/p%1.htm").arg(n)), "<a href=old>\n");
    WriteFile(dir.filePath(QStringLiteral("site/plain.htm")), "nothing\n");
    const Finished finished
        = RunProgram(dir.path(), {"--mask", "*.htm", "href=old", "href=new", "site"}, lcAll);
    QCOMPARE(finished.code, 0);
    QCOMPARE(finished.err, QByteArray());
    QVERIFY(finished.out.endsWith(summary));
    QCOMPARE(finished.out.count('\n'), 252);
    QCOMPARE(
        ReadAll(dir.filePath(QStringLiteral("site/sub/p0.htm"))), QByteArray("<a href=new>\n"));
    QCOMPARE(
        ReadAll(dir.filePath(QStringLiteral("site/sub/p248.htm"))), QByteArray("<a href=new>\n"));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("site/plain.htm"))), QByteArray("nothing\n"));
}

void TestCliBinary::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("content");
    // clang-format off
    QTest::newRow("success") << QStringList{"foo", "bar", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("bar\n");
    QTest::newRow("a missing file") << QStringList{"foo", "bar", "gone.htm", "a.htm"} << 1 << QByteArray("a.htm: replacements 1") << QByteArray("verbmill-cli: gone.htm: not processed:") << QByteArray("bar\n");
    QTest::newRow("an unknown option") << QStringList{"--frobnicate", "f.o", "bar", "a.htm"} << 2 << QByteArray() << QByteArray("verbmill-cli: unknown option --frobnicate\nUsage:") << QByteArray("foo\n");
    QTest::newRow("a pattern") << QStringList{"--regex", "f(o)o", "$1$1", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("oo\n");
    QTest::newRow("ignoring case, whole words") << QStringList{"-i", "-w", "FOO", "bar", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("bar\n");
    QTest::newRow("a bad pattern writes nothing") << QStringList{"--regex", "f(o", "bar", "a.htm"} << 2 << QByteArray() << QByteArray("verbmill-cli: Ошибка в регулярном выражении (смещение 3): missing closing parenthesis") << QByteArray("foo\n");
    QTest::newRow("a template file missing") << QStringList{"--ini", "none.ini", "--template", "foo", "a.htm"} << 2 << QByteArray() << QByteArray("verbmill-cli: there is no template file none.ini") << QByteArray("foo\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: verbmill-cli") << QByteArray() << QByteArray("foo\n");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("verbmill-cli 1.") << QByteArray() << QByteArray("foo\n");
    // clang-format on
}

void TestCliBinary::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a.htm")), "foo\n");
    const Finished finished = RunProgram(dir.path(), arguments, QStringLiteral("C.UTF-8"));
    QCOMPARE(finished.code, code);
    QVERIFY2(finished.out.startsWith(out), finished.out.constData());
    QVERIFY2(finished.err.startsWith(err), finished.err.constData());
    if (err.isEmpty())
        QCOMPARE(finished.err, QByteArray());
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.htm"))), content);
}

QTEST_GUILESS_MAIN(TestCliBinary)
#include "tst_clibinary.moc"
