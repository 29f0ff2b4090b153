/*
 * Starts the built command line program as a child process and checks it from outside, by its exit
 * code, the exact bytes on its streams and the files it leaves behind. Most runs go through
 * RunProgram, which strips the machine's language settings, feeds standard input from a pipe and
 * hands back a Finished; the full-device test sets up its own process because its output must not
 * be a pipe. The test process also adopts cleanup processes that the program leaves running, and
 * they are waited for after each test so that one test's leftovers cannot disturb the next.
 * Expected texts are compared in English and Russian, so a change of wording in the program must
 * be matched in the data rows.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace verbmill::testsupport;

namespace {

// What a run left behind. The code stays -1, and both streams stay empty, when the program could
// not start, crashed or ran out of time. No row expects -1, so such a run fails at the comparison
// of the code.
struct Finished {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Long enough for any run here on a loaded machine; a program that waits for something that
// never comes fails instead of hanging the suite.
constexpr int kProgramMilliseconds = 120000;

// The built program, in folder, with its output and error streams as pipes (no terminal);
// more names the environment's other variables it gets.
Finished RunProgram(const QString &folder, const QStringList &arguments, const QString &lcAll,
    const QProcessEnvironment &more = {}, const QByteArray &input = {})
{
    // Going out of scope kills a program that is still running, so one that has used up its time
    // does not outlive this call.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tester's own language settings would otherwise decide the language of the messages.
    // LC_ALL takes precedence over LC_MESSAGES and LANG, and LANGUAGE can change the choice again,
    // so all four have to go.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    // An empty lcAll leaves the variable unset rather than set to nothing, which is the case of a
    // program started with no locale at all.
    if (!lcAll.isEmpty())
        environment.insert(QStringLiteral("LC_ALL"), lcAll);
    // Merged after the removal above, so a test can put LANG or LANGUAGE back on purpose. A name
    // given here also replaces the inherited value.
    environment.insert(more);
    process.setProcessEnvironment(environment);
    // The tests pass relative names such as a.htm, and these must resolve inside the test's
    // folder.
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(VERBMILL_CLI_PATH), arguments);
    // Standard input is a pipe, as from a shell's "|", and ends after input.
    process.write(input);
    // The channel closes once the pending input is written. Without this, a program that reads
    // standard input to its end would wait until the time limit.
    process.closeWriteChannel();
    Finished finished;
    // False for a program that never started as well as for one that is still running. The exit
    // status is tested too, because the exit code of a crashed program means nothing.
    if (!process.waitForFinished(kProgramMilliseconds)
        || process.exitStatus() != QProcess::NormalExit)
        return finished;
    // While waiting, QProcess keeps collecting both pipes, so long output cannot block the
    // program, and the complete streams are here to read once it has ended.
    finished.code = process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

// The detached sweeps the program started: this process adopts them (initTestCase), so it
// waits for each to end and none outlives the test. Returns how many there were.
int WaitForSweeps()
{
    // Call this only when no QProcess is running: waiting for any child would also take that
    // process's exit status, and the count would be one too high.
    int ended = 0;
    for (;;) {
        // Blocks until some child ends. With no child left it returns -1 with ECHILD, which ends
        // the loop; a wait interrupted by a signal (EINTR) is simply repeated.
        const pid_t pid = ::waitpid(-1, nullptr, 0);
        if (pid > 0)
            ++ended;
        else if (errno != EINTR)
            return ended;
    }
}

} // namespace

// Qt Test runs the private slots in the order declared here, and runs a test once for each row of
// the slot that has its name plus _data. The slots initTestCase and cleanup are called by Qt Test
// itself, by their names, so renaming them would silently turn them into ordinary tests.
class TestCliBinary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void filterOutputFailureInTheUsersLanguage_data();
    void filterOutputFailureInTheUsersLanguage();
    void runEndsBeforeItsSweep();
    void runsOverAFolder_data();
    void runsOverAFolder();
    void exitCodes_data();
    void exitCodes();
    void filterMode_data();
    void filterMode();
    void messagesInTheChosenLanguage_data();
    void messagesInTheChosenLanguage();
    void listOfFindPrint0();
    void tableFromAPipe_data();
    void tableFromAPipe();
};

// A failed check here makes Qt Test skip the tests. Without the adoption, waitpid would not see
// the detached processes, and the count in runEndsBeforeItsSweep would be 0.
void TestCliBinary::initTestCase()
{
    // A process the program detaches comes to this one once its parent has ended.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

// Qt Test calls this after each test and each data row, failed ones included. That keeps the count
// in runEndsBeforeItsSweep exact, as no sweep of an earlier test is still around to be added to
// it.
void TestCliBinary::cleanup()
{
    WaitForSweeps();
}

// Shows that the program leaves the slow deletion of old journals to a process of its own. The
// test holds the lock that the sweep needs, lets the program run to its end, records what is on
// the disk, and only then lets go and waits for the sweep.
void TestCliBinary::runEndsBeforeItsSweep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a.htm")), "foo\n");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/verbmill")));
    WriteFile(dir.filePath(QStringLiteral("config/verbmill/Verbmill.ini")), "[Undo]\r\nKept=1\r\n");
    // An older run's journal, which the run prunes since one journal is kept.
    const QString root = dir.filePath(QStringLiteral("state/verbmill/journal"));
    // Named like a journal of 2020, so it is older than the one this run makes and is the one to
    // be pruned.
    const QString old = QStringLiteral("20200101-000000-000-000000-1");
    QVERIFY(QDir(root).mkpath(old));
    WriteFile(root + QStringLiteral("/%1/run").arg(old), "started=2020-01-01T00:00:00.000Z\n");
    // The files are numbered so that the count after the run tells whether any has been removed
    // already.
    for (int n = 0; n < 300; ++n)
        WriteFile(root + QStringLiteral("/%1/f%2").arg(old).arg(n), "an original\n");
    // Held here as a sweep holds it, the sweep of the run's pruned journal cannot start: a
    // program that waited for it would never end.
    const int rootLock = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(rootLock >= 0);
    // The lock must be held before the program starts; taken later, the sweep could win the race
    // and the counts below would vary from run to run.
    QCOMPARE(::flock(rootLock, LOCK_EX), 0);
    QProcessEnvironment more;
    // Both folders lie inside the temporary one, so the run finds the journal and the settings
    // prepared above and leaves those of the user alone.
    more.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    more.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const Finished finished = RunProgram(dir.path(), {"foo", "bar", "a.htm"}, "C.UTF-8", more);
    // Both listings are taken while the lock is held, and the checks come after it is closed. A
    // failed check returns from the function at once, and with the lock still held the wait in
    // cleanup could be left with a sweep that cannot go on.
    const QStringList afterRun = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The pattern f* counts f0 to f299 and leaves out the file named run, so an untouched folder
    // gives exactly 300.
    const int trashLeft = QDir(root + QStringLiteral("/trash-") + old)
                              .entryList({QStringLiteral("f*")}, QDir::Files)
                              .size();
    ::close(rootLock);
    QCOMPARE(finished.code, 0);
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.htm"))), QByteArray("bar\n"));
    // Pruned at once by a rename, its files all still there when the program had ended.
    QCOMPARE(afterRun.size(), 2);
    // The listing is sorted by name, and digits sort before letters. The run's own journal
    // therefore comes first and the renamed folder last.
    QCOMPARE(afterRun.constLast(), QStringLiteral("trash-") + old);
    QCOMPARE(trashLeft, 300);

    // One process of its own removed them, after the program.
    QCOMPARE(WaitForSweeps(), 1);
    // Read again only after the sweep has ended, as the listing could otherwise catch it halfway.
    const QStringList swept = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(swept.size(), 1);
    // What is left must be the journal of this run, the same folder as before the sweep, and not
    // merely some single folder.
    QCOMPARE(swept.constFirst(), afterRun.constFirst());
}

// The test makes 249 pages that hold the searched text and one that does not, which gives 250
// files in the first line of the summary and 1 in the second.
void TestCliBinary::runsOverAFolder_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QByteArray>("summary");
    // clang-format off
    QTest::newRow("english without a locale, as C") << QString() << QByteArray("Replacement status: 250 files processed of 250\nFiles without a replacement: 1\n");
    QTest::newRow("russian locale") << QString("ru_RU.UTF-8") << QByteArray("Статус замены: обработано 250 файлов из 250\nНе произведено замен: 1\n");
    QTest::newRow("english locale") << QString("en_US.UTF-8") << QByteArray("Replacement status: 250 files processed of 250\nFiles without a replacement: 1\n");
    // clang-format on
}

// Checks a run over a folder tree: the pages lie one level below the folder named on the command
// line, so they change only if the program descends into it.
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
    // No shell is involved, so the mask reaches the program as written and is not expanded to file
    // names first.
    const Finished finished
        = RunProgram(dir.path(), {"--mask", "*.htm", "href=old", "href=new", "site"}, lcAll);
    QCOMPARE(finished.code, 0);
    QCOMPARE(finished.err, QByteArray());
    // Only the end is compared, so the test does not depend on the order in which the files are
    // reported.
    QVERIFY(finished.out.endsWith(summary));
    // Two line ends belong to the summary and the other 250 match the number of files. A progress
    // bar or a stray message that adds lines would change the sum.
    QCOMPARE(finished.out.count('\n'), 252);
    // The first and the last of the numbered pages stand for all 249; the page without the text
    // must keep its content.
    QCOMPARE(
        ReadAll(dir.filePath(QStringLiteral("site/sub/p0.htm"))), QByteArray("<a href=new>\n"));
    QCOMPARE(
        ReadAll(dir.filePath(QStringLiteral("site/sub/p248.htm"))), QByteArray("<a href=new>\n"));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("site/plain.htm"))), QByteArray("nothing\n"));
}

// The rows fix three exit codes: 0 for success, 1 when a file could not be processed, and 2 when
// the command itself cannot be carried out, in which case a.htm keeps its content. The columns out
// and err hold only the beginning of each stream.
void TestCliBinary::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("content");
    // clang-format off
    QTest::newRow("success") << QStringList{"foo", "bar", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("bar\n");
    // The missing file is named first on purpose: a.htm is still changed after it, so one failure
    // does not stop the run, yet the exit code reports it.
    QTest::newRow("a missing file") << QStringList{"foo", "bar", "gone.htm", "a.htm"} << 1 << QByteArray("a.htm: replacements 1") << QByteArray("verbmill-cli: gone.htm: not processed:") << QByteArray("bar\n");
    QTest::newRow("an unknown option") << QStringList{"--frobnicate", "f.o", "bar", "a.htm"} << 2 << QByteArray() << QByteArray("verbmill-cli: unknown option --frobnicate\nUsage:") << QByteArray("foo\n");
    // The pattern matches the whole of foo and its group holds the single middle o, so $1$1 gives
    // oo.
    QTest::newRow("a pattern") << QStringList{"--regex", "f(o)o", "$1$1", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("oo\n");
    QTest::newRow("ignoring case, whole words") << QStringList{"-i", "-w", "FOO", "bar", "a.htm"} << 0 << QByteArray("a.htm: replacements 1") << QByteArray() << QByteArray("bar\n");
    // The pattern has three characters, and offset 3 is its end, where the closing parenthesis was
    // still expected.
    QTest::newRow("a bad pattern writes nothing") << QStringList{"--regex", "f(o", "bar", "a.htm"} << 2 << QByteArray() << QByteArray("verbmill-cli: Error in the regular expression (offset 3): missing closing parenthesis") << QByteArray("foo\n");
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
    // Compared as a prefix, with the whole stream shown on failure, since the rest may vary, such
    // as the number after "1." in the version.
    QVERIFY2(finished.out.startsWith(out), finished.out.constData());
    QVERIFY2(finished.err.startsWith(err), finished.err.constData());
    // Any text starts with an empty prefix, so a row that expects no errors needs this stricter
    // check.
    if (err.isEmpty())
        QCOMPARE(finished.err, QByteArray());
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.htm"))), content);
}

// With no file named, the program reads standard input and writes the result to standard output.
// Beyond the replacements, the rows pin down that line ends, unknown bytes and a missing last line
// end come through unchanged.
void TestCliBinary::filterMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("code");
    // Written as byte escapes because this source is UTF-8. The arguments in the row that uses
    // them are UTF-8 too, so the program has to convert the search text to the input's encoding
    // and write the result in the same one.
    const QByteArray cp1251In = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0\r\n"; // Привет, мир
    const QByteArray cp1251Out = "\xcf\xf0\xe8\xe2\xe5\xf2, \xf1\xe2\xe5\xf2\r\n"; // Привет, свет
    // clang-format off
    QTest::newRow("LF") << QStringList{"foo", "bar"} << QByteArray("foo 1\nfoo 2\nlast foo") << QByteArray("bar 1\nbar 2\nlast bar") << 0;
    QTest::newRow("CR LF kept") << QStringList{"foo", "bar"} << QByteArray("foo\r\n\r\nfoo\r\n") << QByteArray("bar\r\n\r\nbar\r\n") << 0;
    QTest::newRow("Windows-1251 by its bytes") << QStringList{"мир", "свет"} << cp1251In << cp1251Out << 0;
    // The group keeps the case of the letter found: foo gives f and then u, FOO gives F and then
    // u. The braces part the group number from the text after it, and $ matches before CR LF,
    // which stays.
    QTest::newRow("a pattern ignoring case, over CR LF") << QStringList{"-iE", "^(F)oo$", "${1}u"} << QByteArray("foo\r\nFOO\r\n") << QByteArray("fu\r\nFu\r\n") << 0;
    QTest::newRow("escapes in a pattern's replacement") << QStringList{"-E", ",", "\\n\\x41\\t\\\\"} << QByteArray("a,b") << QByteArray("a\nA\t\\b") << 0;
    QTest::newRow("a literal replacement stays literal") << QStringList{",", "\\n"} << QByteArray("a,b") << QByteArray("a\\nb") << 0;
    QTest::newRow("nothing found: the same bytes") << QStringList{"zzz", "y"} << QByteArray("\x80\xfe\x01 mixed\r") << QByteArray("\x80\xfe\x01 mixed\r") << 0;
    // The length 7 is given because QByteArray would otherwise stop at the NUL and keep only the
    // first foo. The next row sends the same bytes with --binary and has both words replaced.
    QTest::newRow("binary input passes as it came") << QStringList{"foo", "bar"} << QByteArray("foo\0foo", 7) << QByteArray("foo\0foo", 7) << 0;
    QTest::newRow("binary input rewritten with --binary") << QStringList{"--binary", "foo", "bar"} << QByteArray("foo\0foo", 7) << QByteArray("bar\0bar", 7) << 0;
    QTest::newRow("empty input") << QStringList{"foo", "bar"} << QByteArray() << QByteArray() << 0;
    // The literal is split after \xfe because the letter f is a hex digit and would be read as
    // part of the escape. The 8 bytes are a two-byte UTF-16 mark and three two-byte letters.
    QTest::newRow("a refused encoding passes as it came, and fails") << QStringList{"--binary", "foo", "bar"} << QByteArray("\xff\xfe" "f\0o\0o\0", 8) << QByteArray("\xff\xfe" "f\0o\0o\0", 8) << 1;
    // clang-format on
}

void TestCliBinary::filterMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, code);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment more;
    // The folder is named but not created, so its mere existence after the run would show that the
    // program had written a journal.
    more.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    const Finished finished
        = RunProgram(dir.path(), arguments, QStringLiteral("C.UTF-8"), more, input);
    // Ties the two together: a successful filter says nothing on the error stream, and a failing
    // one must give a reason.
    QCOMPARE(finished.err.isEmpty(), code == 0);
    QCOMPARE(finished.code, code);
    QCOMPARE(finished.out, output);
    // No journal: nothing to undo, nothing made.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("state"))));
}

// The rows cover how the language is chosen. LANGUAGE is a list by preference and wins over the
// locale in both directions, but it counts for nothing when no locale is set.
void TestCliBinary::messagesInTheChosenLanguage_data()
{
    QTest::addColumn<QString>("lang"); // given as LANG; none when empty
    QTest::addColumn<QString>("languageList"); // given as LANGUAGE; none when empty
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");
    // clang-format off
    QTest::newRow("a bad pattern, C") << "C" << "" << QStringList{"-E", "f(o", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: Error in the regular expression (offset 3): missing closing parenthesis\n");
    // Only the program's own words are translated; the reason after the colon stays in English in
    // the Russian row as well.
    QTest::newRow("a bad pattern, Russian") << "ru_RU.UTF-8" << "" << QStringList{"-E", "f(o", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: Ошибка в регулярном выражении (смещение 3): missing closing parenthesis\n");
    // The pattern has one group, so $7 names one that does not exist, and the offset 0 points at
    // the $ that begins it.
    QTest::newRow("a bad replacement, C") << "C" << "" << QStringList{"-E", "f(o)", "$7", "a.htm"} << 2 << QByteArray("verbmill-cli: Error in the replacement (offset 0): the pattern has no group 7\n");
    QTest::newRow("a bad replacement, Russian") << "ru_RU.UTF-8" << "" << QStringList{"-E", "f(o)", "$7", "a.htm"} << 2 << QByteArray("verbmill-cli: Ошибка в строке замены (смещение 0): в выражении нет группы 7\n");
    QTest::newRow("a bad escape, C") << "C" << "" << QStringList{"-E", "f", "\\xZZ", "a.htm"} << 2 << QByteArray("verbmill-cli: in the replacement, \\x needs two hex digits from 00 to 7F\n");
    QTest::newRow("a list with a NUL, C") << "C" << "" << QStringList{"--list", "nul.txt", "foo", "bar"} << 2 << QByteArray("verbmill-cli: cannot read the list nul.txt: the list holds a NUL byte (for such a list give -0)\n");
    QTest::newRow("no locale at all: C's English") << "" << "" << QStringList{"--frobnicate", "foo", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: unknown option --frobnicate\nUsage:");
    QTest::newRow("no locale, a missing file: the system's reason in English") << "" << "" << QStringList{"foo", "bar", "gone.htm"} << 1 << QByteArray("verbmill-cli: gone.htm: not processed: No such file or directory\n");
    QTest::newRow("LANGUAGE does not count without a locale") << "" << "ru" << QStringList{"--frobnicate", "foo", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: unknown option --frobnicate\n");
    QTest::newRow("LANGUAGE over an English locale") << "en_US.UTF-8" << "ru:en" << QStringList{"--frobnicate", "foo", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: неизвестный параметр --frobnicate\n");
    QTest::newRow("LANGUAGE over a Russian locale") << "ru_RU.UTF-8" << "en" << QStringList{"-E", "f(o", "bar", "a.htm"} << 2 << QByteArray("verbmill-cli: Error in the regular expression (offset 3): missing closing parenthesis\n");
    // clang-format on
}

void TestCliBinary::messagesInTheChosenLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QString, languageList);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a.htm")), "foo\n");
    // The length 12 keeps the NUL in the middle: two names of five characters, the NUL and the
    // line feed.
    WriteFile(dir.filePath(QStringLiteral("nul.txt")), QByteArray("a.htm\0b.htm\n", 12));
    // LANG, as a shell's "LANG=C verbmill-cli ..." sets it; none at all, as cron, env -i or a
    // systemd unit start a program.
    QProcessEnvironment locale;
    if (!lang.isEmpty())
        locale.insert(QStringLiteral("LANG"), lang);
    if (!languageList.isEmpty())
        locale.insert(QStringLiteral("LANGUAGE"), languageList);
    locale.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    // An empty lcAll keeps LC_ALL unset; if it were set, it would override the LANG under test.
    const Finished finished = RunProgram(dir.path(), arguments, QString(), locale);
    QCOMPARE(finished.code, code);
    QVERIFY2(finished.err.startsWith(err), finished.err.constData());
    // Whole: no Russian word in what follows under another language either, nor an English
    // one of the program's own in Russian.
    const bool russian = QString::fromUtf8(err).contains(QRegularExpression(QStringLiteral("[а-яА-Я]")));
    // The prefix check above says nothing about the text after it, so the whole stream is
    // searched: Cyrillic letters must appear exactly when the expected message has them.
    QCOMPARE(QString::fromUtf8(finished.err).contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))),
        russian);
    // A Russian run may print nothing here, and then there are no Cyrillic letters to find.
    QCOMPARE(QString::fromUtf8(finished.out).contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))),
        russian && !finished.out.isEmpty());
    // Holds for all rows, since none of these commands gets as far as changing a file.
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.htm"))), QByteArray("foo\n"));
}

// Names ended by NUL bytes, the form that find -print0 writes, are read from standard input, which
// "-" after --list selects. The space in "a b.htm" must stay part of the name.
void TestCliBinary::listOfFindPrint0()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a b.htm")), "foo\n");
    WriteFile(dir.filePath(QStringLiteral("c.htm")), "foo\n");
    const Finished finished = RunProgram(dir.path(), {"-0", "--list", "-", "foo", "bar"},
        QStringLiteral("C"), {}, QByteArray("./a b.htm\0./c.htm\0", 19));
    QCOMPARE(finished.code, 0);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a b.htm"))), QByteArray("bar\n"));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("c.htm"))), QByteArray("bar\n"));
}

void TestCliBinary::tableFromAPipe_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("content");
    // clang-format off
    QTest::newRow("swapped") << "C.UTF-8" << QByteArray("foo\tbar\r\nbar\tfoo\r\n") << 0 << QByteArray()
        << QByteArray("bar foo\n");
    // The second line has a space where the tab belongs. The valid first line is not applied
    // either: a table with an error changes nothing.
    QTest::newRow("a bad line, in Russian") << "ru_RU.UTF-8" << QByteArray("foo\tbar\nbar foo\n") << 2
        << QByteArray("verbmill-cli: стандартный ввод: Строка 2: нет знака табуляции между текстом поиска и заменой\n")
        << QByteArray("foo bar\n");
    // The empty line is accepted but still counted, so the second foo is reported as row 3, the
    // number an editor would show.
    QTest::newRow("a duplicate, in English") << "C" << QByteArray("foo\tx\n\nfoo\ty\n") << 2
        << QByteArray("verbmill-cli: standard input: Rows 1 and 3 of the table search for the same text \"foo\"\n")
        << QByteArray("foo bar\n");
    // clang-format on
}

void TestCliBinary::tableFromAPipe()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, table);
    QFETCH(int, code);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a.htm")), "foo bar\n");
    QProcessEnvironment more;
    more.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    // The table itself is the input of the process, as "-" after --pairs makes the program read it
    // from there.
    const Finished finished
        = RunProgram(dir.path(), {"-q", "--pairs", "-", "a.htm"}, locale, more, table);
    QCOMPARE(finished.code, code);
    // Compared whole and not by its beginning, so nothing may follow the message, and the
    // successful row must print no error at all.
    QCOMPARE(finished.err, err);
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("a.htm"))), content);
}

void TestCliBinary::filterOutputFailureInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QByteArray>("message");
    // clang-format off
    QTest::newRow("no locale") << QString() << QByteArray("verbmill-cli: cannot write the result: No space left on device\n");
    QTest::newRow("Russian") << "ru_RU.UTF-8" << QByteArray("verbmill-cli: не удалось записать результат: На устройстве не осталось свободного места\n");
    // clang-format on
}

// A result the output cannot take (a full disk) is told with the system's reason, worded as
// every other reason in the user's language.
void TestCliBinary::filterOutputFailureInTheUsersLanguage()
{
    QFETCH(QString, lcAll);
    QFETCH(QByteArray, message);
    // This Linux device refuses each write with the error for a full disk, so the failure needs no
    // disk to be filled. Where it does not exist, the test is skipped and not failed.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same clearing as in RunProgram, repeated because that function always reads the output
    // through a pipe.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    if (!lcAll.isEmpty())
        environment.insert(QStringLiteral("LC_ALL"), lcAll);
    process.setProcessEnvironment(environment);
    // Has to be set before the start. Only standard output is redirected; the error stream remains
    // a pipe, from which the message is read below.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(
        QStringLiteral(VERBMILL_CLI_PATH), {QStringLiteral("foo"), QStringLiteral("bar")});
    process.write("foo\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(kProgramMilliseconds));
    // The replacement itself succeeds here, so the code 1 can come only from the result that could
    // not be written.
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(), message);
}

// Provides a main function with an application object but no GUI, so the tests run without a
// display. The .moc file is included after it because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCliBinary)
#include "tst_clibinary.moc"
