/*
 * Runs the command-line front end in-process through RunCli and checks its exit code, both output
 * streams and the files left on disk. A test builds a small tree in a fresh temporary folder that
 * is also the current one, passes arguments and a CliEnvironment to RunWith, and compares the
 * returned Outcome. What a real process would take from its surroundings (language, journal
 * folder, terminal, cancel flag) is set in that environment, so undo and history tests must hand
 * the same journalRoot to successive runs. Exit codes follow one scheme: 0 done, 1 something
 * failed or was left out, 2 refused, 130 interrupted.
 */
#include "clirun.h"
#include "runseams.h"
#include "settingspath.h"
#include "testfiles.h"

#include <QBuffer>
#include <QStringEncoder>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::cli;
using namespace verbmill::testsupport;

// addColumn and QFETCH carry values through Qt's meta-type system, so the language column of
// reportsAgreeOnEveryProblem needs this declaration. It must stand outside any namespace, hence
// the full name.
Q_DECLARE_METATYPE(verbmill::Language)

namespace {

// What one run left behind: its exit code and the bytes of the two streams, kept apart because
// several tests check that a text goes to one stream and not to the other.
struct Outcome {
    // The codes expected below are 0, 1, 2 and 130, so -1 cannot pass for the result of a run.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Takes the arguments as raw bytes, without the program's name. jsonNameThatIsNotUtf8 needs this
// entry, since a file name that is not valid UTF-8 would not survive a trip through QString. With
// the default environment the messages are in Russian and no journal is kept.
Outcome RunWithBytes(const QList<QByteArray> &bytes, const CliEnvironment &environment = {})
{
    // Buffers stand in for standard output and standard error. They are not terminals, so a test
    // that wants terminal behaviour has to say so in the environment's flags.
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Outcome outcome;
    outcome.code = RunCli(bytes, environment, out, err);
    outcome.out = out.data();
    outcome.err = err.data();
    return outcome;
}

// The usual entry for tests: encodes the arguments as UTF-8 and hands them to RunWithBytes. A
// Cyrillic search text therefore reaches the program as a UTF-8 shell would pass it.
Outcome RunWith(const QStringList &arguments, const CliEnvironment &environment = {})
{
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes << argument.toUtf8();
    return RunWithBytes(bytes, environment);
}

// Each file under root holds "foo\n"; folders are made on the way.
void MakeTree(const QString &root, const QStringList &files)
{
    // Names may hold sub-folders, as in "sub/deeper/e.HTM": mkpath gets the folder part and makes
    // the missing levels, and succeeds too when the folder is already there.
    for (const QString &file : files) {
        const QString path = root + u'/' + file;
        // A failed check returns from this helper alone: the test is marked as failed but its own
        // code goes on.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        WriteFile(path, "foo\n");
    }
}

// The files of the tree now holding "bar\n"; any file holding something else than "foo\n"
// or "bar\n" shows with its content.
QStringList Rewritten(const QString &root, const QStringList &files)
{
    // The result keeps the order of the files argument, so an expected list must be written in
    // that order, not in the order the run took the files.
    QStringList rewritten;
    for (const QString &file : files) {
        // For example, a file run twice through "foo" -> "foox" would be listed as
        // "a.htm=fooxx\n". interruptOverSeveralJobs looks for that '=' to find a half-written
        // file.
        const QByteArray content = ReadAll(root + u'/' + file);
        if (content == "bar\n")
            rewritten << file;
        else if (content != "foo\n")
            rewritten << file + u'=' + QString::fromUtf8(content);
    }
    return rewritten;
}

// Reads the TSV report back into plain fields. Lines and fields are split before the escapes are
// undone: a tab or line break inside a name is written as a backslash and a letter, so the raw
// characters left can be nothing but separators.
QList<QByteArrayList> TsvRecords(const QByteArray &tsv)
{
    QList<QByteArrayList> records;
    // The report ends with a line break, which makes split() give an empty last piece; the check
    // below drops it. Empty fields within a row stay, so a row without note and code still has
    // seven fields.
    for (const QByteArray &line : tsv.split('\n')) {
        if (line.isEmpty())
            continue;
        QByteArrayList fields = line.split('\t');
        // The fields are taken by reference, since each is replaced by its plain form.
        for (QByteArray &field : fields) {
            QByteArray plain;
            for (qsizetype at = 0; at < field.size(); ++at) {
                // An ordinary character is copied. So is a backslash that ends the field, since
                // there is nothing after it to read.
                if (field[at] != '\\' || at + 1 == field.size()) {
                    plain += field[at];
                    continue;
                }
                // Stepping over the escaped character here keeps it from being read again. Two
                // backslashes and a 't' thus give one backslash and a 't', not a backslash and a
                // tab.
                const char escaped = field[++at];
                // A character other than t, n and r stands for itself, which covers the doubled
                // backslash.
                plain += escaped == 't' ? '\t'
                    : escaped == 'n'    ? '\n'
                    : escaped == 'r'    ? '\r'
                                        : escaped;
            }
            field = plain;
        }
        records << fields;
    }
    return records;
}

// Folders nested until the path of the file at the bottom is longer than the system opens;
// made and removed through folder descriptors, since no path reaches that far.
class DeepChain {
public:
    DeepChain() = default;
    // The descriptors in m_folders are owned by one object; a copy would close them a second time.
    DeepChain(const DeepChain &) = delete;
    DeepChain &operator=(const DeepChain &) = delete;
    // Takes the chain down from the bottom, since a folder can be removed only when empty. The
    // root given to make() is closed but left in place, as it belongs to the caller.
    ~DeepChain()
    {
        // Nothing was opened if make() was not called.
        if (m_folders.empty())
            return;
        ::unlinkat(m_folders.back(), kFile, 0);
        // A level is removed by its name within the level above, whose descriptor is still open at
        // that point. That is why the walk goes upwards and closes the folder before removing it.
        for (std::size_t level = m_folders.size() - 1; level > 0; --level) {
            ::close(m_folders[level]);
            ::unlinkat(m_folders[level - 1], m_name.c_str(), AT_REMOVEDIR);
        }
        ::close(m_folders.front());
    }

    // Builds the chain below root and puts one file at its bottom; false as soon as a step fails.
    // Levels opened by then stay in m_folders, so that the destructor can still remove them.
    bool make(const QString &root)
    {
        m_folders.push_back(::open(QFile::encodeName(root).constData(), O_DIRECTORY));
        if (m_folders.back() < 0)
            return false;
        // The root counts as the first element, so the loop ends with 25 descriptors: the root and
        // 24 levels below it. With the separators the names alone take 24 * 201 = 4824 bytes, more
        // than the 4096 of PATH_MAX on Linux.
        while (m_folders.size() <= kLevels) {
            if (::mkdirat(m_folders.back(), m_name.c_str(), 0755) != 0)
                return false;
            // Opened relative to the level above, so the system is given one name of 200 bytes at
            // a time and the length of the whole path does not matter.
            const int below = ::openat(m_folders.back(), m_name.c_str(), O_DIRECTORY);
            if (below < 0)
                return false;
            m_folders.push_back(below);
        }
        const int file = ::openat(m_folders.back(), kFile, O_CREAT | O_WRONLY, 0644);
        // The descriptor is tested first, so that write() is not called on a failed open; a short
        // write counts as a failure as well.
        const bool written = file >= 0 && ::write(file, "foo\n", 4) == 4;
        if (file >= 0)
            ::close(file);
        return written;
    }

private:
    static constexpr std::size_t kLevels = 24; // 24 names of 200 bytes: past PATH_MAX
    static constexpr const char *kFile = "deep.htm";
    // The same name serves for all levels, which is why the destructor needs to remember nothing
    // but descriptors. At 200 bytes it stays below the usual limit of 255 for a single name.
    std::string m_name = std::string(200, 'd');
    // Ordered from the root down: the first element is the root itself, the last the folder that
    // holds the file.
    std::vector<int> m_folders; // each level's folder, open
};

} // namespace

// QtTest calls the private slots as tests. A slot ending in _data fills the table for the test of
// the same name without that ending, which then runs once for each row and reads its values with
// QFETCH by column name.
class TestCliRun : public QObject {
    Q_OBJECT

private slots:
    // Called by QtTest before each test and before each data row, so a row does not see files left
    // by the row before it.
    void init();
    void cleanup();

    void reportsAgreeOnEveryProblem_data();
    void reportsAgreeOnEveryProblem();

    void walkChoosesFiles_data();
    void walkChoosesFiles();
    void oneFolderIsListedAsTheWindowShowsIt();
    void fileReachedTwiceIsRewrittenOnce();
    void walkThatLeftFilesOutFails();
    void pageList();
    void unreadablePageList();
    void templatePair_data();
    void templatePair();
    void defaultTemplateFile_data();
    void defaultTemplateFile();
    void tsvReport();
    void jsonReport();
    void jsonNameThatIsNotUtf8();
    void jsonReportOfNoFiles();
    void missingFileFailsTheRun();
    void backup();
    void diffOfWhatWasChanged();
    void encodingOfTheFiles_data();
    void encodingOfTheFiles();
    void diffInTheFilesEncoding();
    void dryRunWritesNothing_data();
    void dryRunWritesNothing();
    void interruptLeavesTheRestAsItWas();
    void interruptOverSeveralJobs();
    void severalJobsGiveTheReportOfOne();
    void severalJobsGiveTheDiffOfOne_data();
    void severalJobsGiveTheDiffOfOne();
    void diffOfAFileNamedTwice_data();
    void diffOfAFileNamedTwice();
    void usageAndHelp();
    void undoPutsBackTheLastRun();
    void historyNumbersTheKeptRunsAndUndoTakesAnyOfThem();
    void undoCutShortIsFinishedByTheNextUndo();
    void historyAndUndoTellADamagedJournal_data();
    void historyAndUndoTellADamagedJournal();
    void undoWithoutAJournal_data();
    void undoWithoutAJournal();
    void journalsKeptAsTheTemplateFileSays();
    void runWithoutAJournalCannotBeUndone_data();
    void runWithoutAJournalCannotBeUndone();
    void journalSettingOfAnotherFormIsWarnedAbout_data();
    void journalSettingOfAnotherFormIsWarnedAbout();
    void progressAndColourOnATerminal_data();
    void progressAndColourOnATerminal();

private:
    // Replaced for each test or row; relative names in the tests resolve inside it. Absolute names
    // are built with filePath(), mostly for the environment's folders.
    std::unique_ptr<CurrentTemporaryFolder> m_dir;
};

void TestCliRun::init()
{
    // Paths on the command line are relative to the current folder, as typed in a shell.
    m_dir = std::make_unique<CurrentTemporaryFolder>();
    QVERIFY(m_dir->isValid());
}

// Called after a test even when one of its checks failed and returned early, so the folder goes
// away and the next init() starts from a clean state.
void TestCliRun::cleanup()
{
    m_dir.reset();
}

// The rewritten column follows the order of the tree list in the test, not that of the arguments:
// the last row names "site/sub" first, yet "c.txt" is expected first.
void TestCliRun::walkChoosesFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("rewritten");
    // clang-format off
    QTest::newRow("every file of every sub-folder, hidden names left out") << QStringList{"foo", "bar", "site"} << QStringList{"a.htm", "B.html", "c.txt", "sub/d.htm", "sub/deeper/e.HTM"};
    QTest::newRow("hidden names taken") << QStringList{"--hidden", "foo", "bar", "site"} << QStringList{"a.htm", "B.html", "c.txt", ".hidden.htm", "sub/d.htm", "sub/deeper/e.HTM"};
    // Two masks in one option are parted by a semicolon. "e.HTM" is matched by "*.htm", so case
    // does not count, while "B.html" needs the second mask.
    QTest::newRow("mask over the walk") << QStringList{"--mask", "*.htm;*.html", "foo", "bar", "site"} << QStringList{"a.htm", "B.html", "sub/d.htm", "sub/deeper/e.HTM"};
    // A repeated --mask adds to the masks before it. "B.html" is missing here because neither
    // "*.htm" nor "*.txt" covers the whole name.
    QTest::newRow("masks repeated") << QStringList{"--mask", "*.htm", "--mask", "*.txt", "--hidden", "foo", "bar", "site"} << QStringList{"a.htm", "c.txt", ".hidden.htm", "sub/d.htm", "sub/deeper/e.HTM"};
    QTest::newRow("one folder, hidden names taken") << QStringList{"--no-recurse", "--hidden", "foo", "bar", "site"} << QStringList{"a.htm", "B.html", "c.txt", ".hidden.htm"};
    QTest::newRow("one folder, hidden names left out") << QStringList{"--no-recurse", "foo", "bar", "site"} << QStringList{"a.htm", "B.html", "c.txt"};
    QTest::newRow("one folder with a mask") << QStringList{"--no-recurse", "--mask", "*.htm", "foo", "bar", "site"} << QStringList{"a.htm"};
    // A mask filters what a folder walk finds, not what the user names outright: "c.txt" does not
    // fit "*.htm" but is rewritten.
    QTest::newRow("a file named is taken whatever the mask") << QStringList{"--mask", "*.htm", "foo", "bar", "site/c.txt"} << QStringList{"c.txt"};
    QTest::newRow("a sub-folder and a file") << QStringList{"foo", "bar", "site/sub", "site/c.txt"} << QStringList{"c.txt", "sub/d.htm", "sub/deeper/e.HTM"};
    // clang-format on
}

void TestCliRun::walkChoosesFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, rewritten);
    // One name for each thing a walk can decide on: a hidden name, upper case in the stem and in
    // the extension, another extension, and two depths of sub-folder.
    const QStringList tree {
        "a.htm", "B.html", "c.txt", ".hidden.htm", "sub/d.htm", "sub/deeper/e.HTM"};
    MakeTree(QStringLiteral("site"), tree);
    const Outcome outcome = RunWith(arguments);
    QVERIFY2(outcome.err.isEmpty(), outcome.err.constData());
    QCOMPARE(outcome.code, 0);
    QCOMPARE(Rewritten(QStringLiteral("site"), tree), rewritten);
    // A rewritten file holds one "foo" and so gives one line with "замен 1". The closing line
    // reads "замен: ", with a colon, and is not counted, so the output must report exactly the
    // files that changed.
    QCOMPARE(outcome.out.count("замен 1"), rewritten.size());
}

// Checks the whole output byte for byte, so the order of the files, the wording and the two
// closing lines are all fixed here.
void TestCliRun::oneFolderIsListedAsTheWindowShowsIt()
{
    MakeTree(QStringLiteral("site"), {"b.htm", "A.htm", "C.htm"});
    // Replaces the "foo\n" written by MakeTree, so that one file has no match. Its 13 bytes are
    // the 12 letters and blank plus the line break.
    WriteFile(QStringLiteral("site/C.htm"), "nothing here\n");
    const Outcome outcome = RunWith({"--no-recurse", "foo", "bar", "site"});
    QCOMPARE(outcome.code, 0);
    // Sorted without regard to case, then the window's two labels.
    QCOMPARE(outcome.out,
        QByteArray("site/A.htm: замен 1, байт 4 -> 4\n"
                   "site/b.htm: замен 1, байт 4 -> 4\n"
                   "site/C.htm: замен 0, байт 13 -> 13\n"
                   "Статус замены: обработано 3 файлов из 3\n"
                   "Не произведено замен: 1\n"));
}

// The replacement contains the search text, so a second pass would show: "foo" becomes "foox", and
// another run over it would give "fooxx".
void TestCliRun::fileReachedTwiceIsRewrittenOnce()
{
    MakeTree(QStringLiteral("site"), {"a.htm"});
    // The same file is reached in four ways: by the walk, by its relative name, with a leading
    // "./", and through the folder's absolute path.
    const Outcome outcome
        = RunWith({"foo", "foox", "site", "site/a.htm", "./site/a.htm", m_dir->filePath("site")});
    QCOMPARE(outcome.code, 0);
    QCOMPARE(ReadAll(QStringLiteral("site/a.htm")), QByteArray("foox\n"));
    // The report has a single row for it as well, so the duplicates are dropped before the run and
    // not merely skipped while writing.
    QCOMPARE(outcome.out.count("a.htm"), 1);
}

// A file the walk cannot reach must not pass unnoticed: the exit code is 1 and the error output
// gives the count and the reason, though the files that were reached are rewritten as usual.
void TestCliRun::walkThatLeftFilesOutFails()
{
    MakeTree(QStringLiteral("site"), {"a.htm"});
    // Declared within the test so that it is taken down before cleanup() removes the temporary
    // folder, which still has to contain the chain's first level at that time.
    DeepChain chain;
    QVERIFY(chain.make(m_dir->filePath("site")));
    const Outcome outcome = RunWith({"foo", "bar", "site"});
    QCOMPARE(outcome.code, 1);
    QCOMPARE(ReadAll(QStringLiteral("site/a.htm")), QByteArray("bar\n"));
    QCOMPARE(outcome.err,
        QByteArray("verbmill-cli: site: Пропущено файлов: 1 (слишком длинный путь)\n"));
}

// A page list may mix CR LF and LF endings, relative and absolute names and blank lines. "d.htm"
// exists but is not listed, and must keep its "foo\n".
void TestCliRun::pageList()
{
    MakeTree(m_dir->path(), {"a.htm", "sub/b.htm", "far/c.htm", "d.htm"});
    // Five entries: "a.htm", a blank one, "sub/b.htm", an absolute name and "gone.htm". Three of
    // them can be processed, hence "3 files processed of 5" below.
    WriteFile(QStringLiteral("pages.txt"),
        "a.htm\r\n\r\nsub/b.htm\r\n" + m_dir->filePath("far/c.htm").toUtf8() + "\r\ngone.htm\n");
    CliEnvironment environment;
    environment.language = Language::English;
    const Outcome outcome = RunWith({"--list", "pages.txt", "foo", "bar"}, environment);
    // The missing "gone.htm" makes the code 1; the entries before it are still rewritten.
    QCOMPARE(outcome.code, 1);
    QCOMPARE(Rewritten(m_dir->path(), {"a.htm", "sub/b.htm", "far/c.htm", "d.htm"}),
        QStringList({"a.htm", "sub/b.htm", "far/c.htm"}));
    // Names as the list writes them; the blank line makes no row.
    QVERIFY(outcome.out.startsWith("a.htm: replacements 1, bytes 4 -> 4\n"
                                   "sub/b.htm: replacements 1, bytes 4 -> 4\n"));
    // The window's count: the blank line is one of the list's entries.
    QVERIFY(outcome.out.contains("Replacement status: 3 files processed of 5\n"));
    QVERIFY2(
        outcome.err.startsWith("verbmill-cli: gone.htm: not processed: "), outcome.err.constData());
}

// Without its list the run is refused with code 2 before it touches a file, unlike a missing page
// within a list, which gives 1.
void TestCliRun::unreadablePageList()
{
    MakeTree(m_dir->path(), {"a.htm"});
    const Outcome outcome = RunWith({"--list", "none.txt", "foo", "bar"});
    QCOMPARE(outcome.code, 2);
    QVERIFY2(outcome.err.contains("none.txt"), outcome.err.constData());
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo\n"));
}

// With --template the pair comes from the template file, so the arguments left over are file names
// alone. The content column is what "page.htm" holds afterwards; the rows with code 2 expect it
// unchanged.
void TestCliRun::templatePair_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("content");
    // clang-format off
    QTest::newRow("key as stored") << QStringList{"--ini", "t.ini", "--template", "OldCo", "page.htm"} << 0 << QByteArray("NewCo Ltd and oldco, Привет\n");
    // The key is looked up without regard to case, but the search uses the text as stored: "OldCo"
    // is replaced and the lower-case "oldco" stays.
    QTest::newRow("key in another case finds the stored text") << QStringList{"--template", "oldco", "--ini=t.ini", "page.htm"} << 0 << QByteArray("NewCo Ltd and oldco, Привет\n");
    QTest::newRow("cyrillic pair") << QStringList{"--ini", "t.ini", "--template", "Привет", "page.htm"} << 0 << QByteArray("OldCo and oldco, Здравствуйте\n");
    QTest::newRow("over a list") << QStringList{"--ini", "t.ini", "--template", "OldCo", "--list", "pages.txt"} << 0 << QByteArray("NewCo Ltd and oldco, Привет\n");
    QTest::newRow("no such template") << QStringList{"--ini", "t.ini", "--template", "Other", "page.htm"} << 2 << QByteArray("OldCo and oldco, Привет\n");
    // This key has IgnoreCase and Regex in the options section of the file. The group catches
    // "Old" and "old", so "[$1]" gives "[Old]" and "[old]".
    QTest::newRow("a template's options") << QStringList{"--ini", "t.ini", "--template", "(\\w+)co", "page.htm"} << 0 << QByteArray("[Old] and [old], Привет\n");
    // The template for "OldCo" has no options of its own, so -i from the command line is what lets
    // it match "oldco" too.
    QTest::newRow("an option given beside a template") << QStringList{"-i", "--ini", "t.ini", "--template", "OldCo", "page.htm"} << 0 << QByteArray("NewCo Ltd and NewCo Ltd, Привет\n");
    QTest::newRow("no such file") << QStringList{"--ini", "none.ini", "--template", "OldCo", "page.htm"} << 2 << QByteArray("OldCo and oldco, Привет\n");
    // clang-format on
}

void TestCliRun::templatePair()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, content);
    // The key "OldCo" also stands in a section called [Other] with the value "wrong"; that word
    // would turn up in the page if the section were not respected.
    WriteFile(QStringLiteral("t.ini"),
        "[Other]\nOldCo=wrong\n[ReplaceShablon]\nOldCo=NewCo "
        "Ltd\nПривет=Здравствуйте\n(\\w+)co=[$1]\n"
        "[ReplaceShablonOptions]\n(\\w+)co=IgnoreCase,Regex\n");
    WriteFile(QStringLiteral("page.htm"), "OldCo and oldco, Привет\n");
    WriteFile(QStringLiteral("pages.txt"), "page.htm\n");
    const Outcome outcome = RunWith(arguments);
    QCOMPARE(outcome.code, code);
    QCOMPARE(ReadAll(QStringLiteral("page.htm")), content);
}

// Where the pairs come from when --ini is not given. Each file gives "key" another value, so the
// page's content tells which one was read.
void TestCliRun::defaultTemplateFile_data()
{
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<bool>("inConfig");
    QTest::addColumn<QByteArray>("content");
    // clang-format off
    QTest::newRow("beside the program") << true << true << QByteArray("program\n");
    QTest::newRow("configuration folder") << false << true << QByteArray("config\n");
    // With no file in either place the run is refused with code 2 and the page keeps its text.
    QTest::newRow("neither") << false << false << QByteArray("key\n");
    // clang-format on
}

void TestCliRun::defaultTemplateFile()
{
    QFETCH(bool, besideProgram);
    QFETCH(bool, inConfig);
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(QStringLiteral("program")));
    QVERIFY(QDir().mkpath(QStringLiteral("config")));
    if (besideProgram)
        WriteFile(QStringLiteral("program/Verbmill.ini"), "[ReplaceShablon]\nkey=program\n");
    if (inConfig)
        WriteFile(QStringLiteral("config/Verbmill.ini"), "[ReplaceShablon]\nkey=config\n");
    WriteFile(QStringLiteral("page.htm"), "key\n");
    CliEnvironment environment;
    environment.programDir = m_dir->filePath("program");
    environment.configDir = m_dir->filePath("config");
    // Asks the lookup itself as well, so that a failure shows whether the choice of the file or
    // its reading went wrong. When neither file exists the path in the configuration folder is
    // still the answer.
    const QString chosen = SettingsFilePath(environment.programDir, environment.configDir, SettingsUse::ReadsOnly);
    QCOMPARE(
        chosen, m_dir->filePath(besideProgram ? "program/Verbmill.ini" : "config/Verbmill.ini"));
    const Outcome outcome = RunWith({"--template", "key", "page.htm"}, environment);
    // Testing inConfig alone is enough: the row with a file beside the program has one in the
    // configuration folder too.
    QCOMPARE(outcome.code, inConfig ? 0 : 2);
    QCOMPARE(ReadAll(QStringLiteral("page.htm")), content);
}

// Covers the four outcomes a row can have: replaced, unchanged, failed and skipped. The code is 1
// because "gone.htm" failed.
void TestCliRun::tsvReport()
{
    WriteFile(QStringLiteral("a.htm"), "foo foo\n");
    WriteFile(QStringLiteral("tab\tname.htm"), "x\n");
    // The length is given because a C string would end before the NUL, and that NUL is what makes
    // the file count as binary.
    WriteFile(QStringLiteral("b.bin"), QByteArray("foo\0", 4));
    const Outcome outcome = RunWith(
        {"--report", "tsv", "foo", "barbar", "a.htm", "tab\tname.htm", "gone.htm", "b.bin"});
    QCOMPARE(outcome.code, 1);
    // Nothing but the report on the output, so that it can be read by a program; each row
    // says what became of its file in a field of its own.
    const QList<QByteArrayList> records = TsvRecords(outcome.out);
    QCOMPARE(records.size(), 5);
    QCOMPARE(records[0],
        QByteArrayList({"name", "status", "size_before", "size_after", "count", "note", "code"}));
    // "foo foo\n" is 8 bytes; two replacements, each 3 bytes longer than the search text, give 14.
    QCOMPARE(records[1], QByteArrayList({"a.htm", "replaced", "8", "14", "2", "", ""}));
    QCOMPARE(records[2], QByteArrayList({"tab\tname.htm", "unchanged", "2", "2", "0", "", ""}));
    QCOMPARE(records[3].size(), 7);
    // Sizes and count stay empty for a file that could not be read, so that a reader does not take
    // them for a real 0. A skipped file, below, does give its sizes and a count of 0.
    QCOMPARE(records[3].mid(0, 5), QByteArrayList({"gone.htm", "failed", "", "", ""}));
    QVERIFY(!records[3][5].isEmpty());
    // What a script acts on: the same in every language.
    QCOMPARE(records[3][6], QByteArray("not-found"));
    QCOMPARE(records[4].mid(0, 5), QByteArrayList({"b.bin", "skipped", "4", "4", "0"}));
    QCOMPARE(records[4][6], QByteArray("binary-skipped"));
}

void TestCliRun::reportsAgreeOnEveryProblem_data()
{
    QTest::addColumn<Language>("language");
    QTest::newRow("English") << Language::English;
    QTest::newRow("Russian") << Language::Russian;
}

// The lines for a person, TSV and JSON give each row's problem in the same words, and the two
// reports the same code, which is the same in every language.
void TestCliRun::reportsAgreeOnEveryProblem()
{
    // The messages and notes change with the language; the codes compared further down must not,
    // so both rows of the table share one list of them.
    QFETCH(Language, language);
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    WriteFile(QStringLiteral("b.bin"), QByteArray("foo\0", 4));
    WriteFile(QStringLiteral("cp.htm"), "<meta charset=\"windows-1251\">\n\xcf\xf0\xe8 foo\n");
    WriteFile(QStringLiteral("wide.txt"), QByteArray("\xff\xfe\x41\x42")); // no NUL: not binary
    // A named pipe exists but is no regular file. The run has to turn it down without opening it
    // for reading in the ordinary way, which would wait for a writer.
    QVERIFY(::mkfifo("fifo", 0600) == 0);
    // One file for each outcome, in the order of the codes listed at the end. "a.htm/x" uses a
    // regular file as if it were a folder, which is a different failure from a missing name.
    const QStringList files {"a.htm", "gone.htm", "b.bin", "cp.htm", "wide.txt", "fifo", "a.htm/x"};
    // A search Windows-1251 cannot hold: cp.htm keeps its bytes, with a remark.
    const QStringList texts {QStringLiteral("f\u00e6"), QStringLiteral("bar")};
    CliEnvironment environment;
    environment.language = language;
    // Runs the same search over the same files with another report option. That works three times
    // in a row because the search text occurs in none of them, so no run changes what the next one
    // finds.
    const auto run = [&](const QStringList &report) {
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QList<QByteArray> arguments;
        for (const QString &argument : report + texts + files)
            arguments << argument.toUtf8();
        RunCli(arguments, environment, out, err);
        return std::pair {out.data(), err.data()};
    };
    const auto [lines, linesErr] = run({});
    const auto [tsv, tsvErr] = run({"--report", "tsv"});
    const auto [json, jsonErr] = run({"--report", "json"});
    const QList<QByteArrayList> records = TsvRecords(tsv);
    const QJsonArray rows = QJsonDocument::fromJson(json).array();
    // The TSV has a header row and JSON has none, so file number at is record at + 1 in the one
    // and row at in the other.
    QCOMPARE(records.size(), files.size() + 1);
    QCOMPARE(rows.size(), files.size());
    const QByteArrayList header = records[0];
    // The columns are found by their names, so this test does not depend on their order; tsvReport
    // is the one that fixes it.
    const qsizetype noteAt = header.indexOf("note");
    const qsizetype codeAt = header.indexOf("code");
    QStringList codes;
    for (int at = 0; at < files.size(); ++at) {
        const QByteArrayList &record = records[at + 1];
        const QJsonObject row = rows[at].toObject();
        QCOMPARE(QString::fromUtf8(record[0]), files[at]);
        QCOMPARE(row["name"].toObject()["text"].toString(), files[at]);
        QCOMPARE(QString::fromUtf8(record[noteAt]), row["note"].toString());
        const QString code = QString::fromUtf8(record[codeAt]);
        // A row without a problem has null in JSON but an empty field in TSV; null is turned into
        // an empty text so that the two can be compared.
        QCOMPARE(row["code"].isNull() ? QString() : row["code"].toString(), code);
        codes << code;
        // A failure's words on the error output, as the reports give them.
        if (row["status"].toString() == QStringLiteral("failed")) {
            // The whole line is rebuilt from the name, the words of the language and the note
            // taken from the TSV, which ties the error output to the reports word for word.
            const QByteArray line = files[at].toUtf8()
                + (language == Language::Russian ? ": не обработан: " : ": not processed: ")
                + record[noteAt] + '\n';
            QVERIFY2(linesErr.contains(line), linesErr.constData());
        }
    }
    QCOMPARE(codes,
        (QStringList {"", "not-found", "binary-skipped", "search-not-representable",
            "byte-order-mark-refused", "not-regular-file", "not-a-folder"}));
    // Every row in the language asked for: no system reason left in another.
    const QString russianNote = rows[1].toObject()["note"].toString();
    // Row 1 is "gone.htm". Its note must hold the Russian text in the Russian run and must not
    // hold it in the English one.
    QCOMPARE(
        russianNote.contains(QStringLiteral("Нет такого файла")), language == Language::Russian);
}

// The first name has a quote and a backslash, which JSON must escape, and the second is Cyrillic;
// both have to come back unchanged from a real JSON parser.
void TestCliRun::jsonReport()
{
    WriteFile(QStringLiteral("q\"uote\\back.htm"), "foo\n");
    WriteFile(QStringLiteral("страница.htm"), "zzz\n");
    WriteFile(QStringLiteral("b.bin"), QByteArray("foo\0", 4));
    const Outcome outcome = RunWith(
        {"--report=json", "foo", "bar", "q\"uote\\back.htm", "страница.htm", "gone.htm", "b.bin"});
    QCOMPARE(outcome.code, 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(outcome.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray rows = document.array();
    QCOMPARE(rows.size(), 4);
    const QJsonObject first = rows[0].toObject();
    QCOMPARE(first.value("name").toObject().value("text").toString(),
        QStringLiteral("q\"uote\\back.htm"));
    QCOMPARE(first.value("status").toString(), QStringLiteral("replaced"));
    // toInteger() returns a default for a value that is no number, so the type is checked first: a
    // size must be a JSON number and not a text.
    QVERIFY(first.value("size_before").isDouble());
    QCOMPARE(first.value("size_before").toInteger(), 4);
    QCOMPARE(first.value("size_after").toInteger(), 4);
    QCOMPARE(first.value("count").toInteger(), 1);
    QCOMPARE(first.value("note").toString(), QString());
    const QJsonObject second = rows[1].toObject();
    QCOMPARE(second.value("name").toObject().value("text").toString(), QStringLiteral("страница.htm"));
    QCOMPARE(second.value("status").toString(), QStringLiteral("unchanged"));
    QCOMPARE(second.value("count").toInteger(), 0);
    const QJsonObject failed = rows[2].toObject();
    QCOMPARE(failed.value("name").toObject().value("text").toString(), QStringLiteral("gone.htm"));
    QCOMPARE(failed.value("status").toString(), QStringLiteral("failed"));
    // What is an empty field in TSV is null here, again so that an unknown size or count is not
    // taken for 0.
    QVERIFY(failed.value("size_before").isNull());
    QVERIFY(failed.value("size_after").isNull());
    QVERIFY(failed.value("count").isNull());
    QVERIFY(!failed.value("note").toString().isEmpty());
    QCOMPARE(failed.value("code").toString(), QStringLiteral("not-found"));
    QVERIFY(first.value("code").isNull());
    QCOMPARE(rows[3].toObject().value("status").toString(), QStringLiteral("skipped"));
    // The keys are the TSV header's names.
    const Outcome tsv = RunWith({"--report=tsv", "foo", "bar", "gone.htm"});
    // The header row is the same whatever files follow it, so a run over one missing file is
    // enough to get it.
    QStringList header = QString::fromLatin1(tsv.out.split('\n').constFirst()).split(u'\t');
    // QJsonObject::keys() returns the keys sorted, so the header's names have to be sorted before
    // the two lists can be equal.
    header.sort();
    for (const QJsonValue &row : rows)
        QCOMPARE(row.toObject().keys(), header);
}

// On Linux a file name is a string of bytes. Here it holds a lone 0xE9, which is not valid UTF-8,
// so the report cannot give it as a JSON text and must still let a reader find the file.
void TestCliRun::jsonNameThatIsNotUtf8()
{
    const std::string name = "caf\xe9.htm";
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // QFile and QTemporaryDir cannot name such a file: made and removed here.
    const auto remove = qScopeGuard([&name] { ::unlink(name.c_str()); });
    QCOMPARE(::write(fd, "foo\n", 4), 4);
    ::close(fd);
    // Goes through RunWithBytes, since the QString of RunWith would replace the odd byte and name
    // another file.
    const Outcome outcome = RunWithBytes({"--report", "json", "foo", "bar", name.c_str()});
    QCOMPARE(outcome.code, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(outcome.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Its bytes as they are, in base64, in place of a text no reader could decode: the name
    // opens again, and the output is all valid UTF-8, without an escaped lone surrogate.
    const QJsonObject read = document.array().at(0).toObject().value("name").toObject();
    // The name object has "bytes" in place of "text", not both, so a reader can tell the two forms
    // apart by the key.
    QCOMPARE(read.keys(), QStringList {QStringLiteral("bytes")});
    const QByteArray bytes = QByteArray::fromBase64(read.value("bytes").toString().toLatin1());
    QCOMPARE(bytes.toStdString(), name);
    QVERIFY2(!outcome.out.contains("\\udc"), outcome.out.constData());
    // Decoding puts a replacement character where bytes are not valid UTF-8, so the output comes
    // back the same from this round trip only if it was valid throughout.
    QCOMPARE(QString::fromUtf8(outcome.out).toUtf8(), outcome.out);
    char content[8] = {};
    // Opened by the decoded bytes, not by the name the test made, which proves that a reader of
    // the report can get to the file.
    const int rewritten = ::open(bytes.constData(), O_RDONLY);
    QVERIFY(rewritten >= 0);
    const ssize_t size = ::read(rewritten, content, sizeof content);
    ::close(rewritten);
    QCOMPARE(QByteArray(content, size), QByteArray("bar\n"));
}

// A walk that finds nothing is no failure, and the output must still be a complete JSON document:
// an empty array, not an empty text.
void TestCliRun::jsonReportOfNoFiles()
{
    QVERIFY(QDir().mkpath(QStringLiteral("empty")));
    const Outcome outcome = RunWith({"--report", "json", "foo", "bar", "empty"});
    QCOMPARE(outcome.code, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(outcome.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(document.isArray());
    QCOMPARE(document.array().size(), 0);
}

// The missing file stands between two good ones, so the test shows that the run goes on after a
// failure.
void TestCliRun::missingFileFailsTheRun()
{
    MakeTree(m_dir->path(), {"a.htm", "c.htm"});
    const Outcome outcome = RunWith({"foo", "bar", "a.htm", "gone.htm", "c.htm"});
    QCOMPARE(outcome.code, 1);
    QCOMPARE(Rewritten(m_dir->path(), {"a.htm", "c.htm"}), QStringList({"a.htm", "c.htm"}));
    QVERIFY2(
        outcome.err.startsWith("verbmill-cli: gone.htm: не обработан: "), outcome.err.constData());
    // The failed file lowers the first count to 2 of 3 but is not added to the files without a
    // replacement, which stay at 0.
    QVERIFY(outcome.out.endsWith("Статус замены: обработано 2 файлов из 3\n"
                                 "Не произведено замен: 0\n"));
}

void TestCliRun::backup()
{
    WriteFile(QStringLiteral("index.htm"), "foo\r\n");
    const Outcome outcome = RunWith({"--backup", "foo", "bar", "index.htm"});
    QCOMPARE(outcome.code, 0);
    QCOMPARE(ReadAll(QStringLiteral("index.htm")), QByteArray("bar\r\n"));
    QCOMPARE(ReadAll(QStringLiteral("index_backup.htm")), QByteArray("foo\r\n"));
    // The exact listing shows that the run leaves no working file beside the page and its backup.
    QCOMPARE(EntriesOf(m_dir->path()), QStringList({"index.htm", "index_backup.htm"}));
}

// With --diff the standard output has to stay usable as a patch, so the status lines that
// otherwise go there are moved to the error output, after the failures.
void TestCliRun::diffOfWhatWasChanged()
{
    WriteFile(QStringLiteral("a.htm"), "one\nfoo\r\n");
    WriteFile(QStringLiteral("b.htm"), "none\n");
    const Outcome outcome = RunWith({"--diff", "foo", "bar", "a.htm", "b.htm", "gone.htm"});
    QCOMPARE(outcome.code, 1);
    // The output is the diff alone; a file without a change adds nothing to it.
    QCOMPARE(
        outcome.out, QByteArray("--- a.htm\n+++ a.htm\n@@ -1,2 +1,2 @@\n one\n-foo\r\n+bar\r\n"));
    QVERIFY(outcome.err.startsWith("verbmill-cli: gone.htm: не обработан: "));
    QVERIFY(outcome.err.endsWith("Статус замены: обработано 2 файлов из 3\n"
                                 "Не произведено замен: 1\n"));
    // --diff shows the changes and also makes them; --dry-run is what holds the writing back. The
    // mixed LF and CR LF endings are kept as they were.
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("one\nbar\r\n"));
}

// The notes column holds the encoding reported for each page and the counts column the
// replacements made in it; the test also uses the note as the name of the encoder for the expected
// bytes.
void TestCliRun::encodingOfTheFiles_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArrayList>("notes"); // of cp1251.htm, koi8.htm, utf8.htm
    QTest::addColumn<QByteArrayList>("counts");
    // clang-format off
    QTest::newRow("auto") << QStringList{} << QByteArrayList{"Windows-1251", "Windows-1251", "UTF-8"} << QByteArrayList{"1", "0", "1"};
    // The name after "auto:" is used for a page whose bytes are not UTF-8. The Windows-1251 page
    // is then read as KOI8-R, the word is not found in it, and its bytes must stay as they are.
    QTest::newRow("auto with a KOI8-R fallback") << QStringList{"--encoding", "auto:koi8-r"} << QByteArrayList{"KOI8-R", "KOI8-R", "UTF-8"} << QByteArrayList{"0", "1", "1"};
    // A plain name turns detection off, so even the UTF-8 page is read as KOI8-R and gets no
    // match.
    QTest::newRow("KOI8-R for all") << QStringList{"--encoding=KOI8-R"} << QByteArrayList{"KOI8-R", "KOI8-R", "KOI8-R"} << QByteArrayList{"0", "1", "0"};
    // clang-format on
}

void TestCliRun::encodingOfTheFiles()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArrayList, notes);
    QFETCH(QByteArrayList, counts);
    // Pages that say nothing of their encoding.
    const QString text = QStringLiteral("<p>Привет, мир</p>\n");
    const QStringList names {"cp1251.htm", "koi8.htm", "utf8.htm"};
    // The same sentence in three encodings, in the order of the names above.
    const QList<QByteArray> before {QStringEncoder("windows-1251").encode(text),
        QStringEncoder("KOI8-R").encode(text), text.toUtf8()};
    for (int i = 0; i < names.size(); ++i)
        WriteFile(names[i], before[i]);
    const Outcome outcome
        = RunWith(QStringList {"--report", "tsv"} + options + QStringList {"мир", "свет"} + names);
    QCOMPARE(outcome.code, 0);
    const QList<QByteArrayList> records = TsvRecords(outcome.out);
    QCOMPARE(records.size(), names.size() + 1);
    const QString after = QStringLiteral("<p>Привет, свет</p>\n");
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(records[i + 1][0], names[i].toUtf8());
        QCOMPARE(records[i + 1][4], counts[i]);
        QCOMPARE(records[i + 1][5], notes[i]);
        // A page without a match must keep its exact bytes, even when it was read in the wrong
        // encoding. A changed page must be written back in the encoding that was reported for it.
        const QByteArray expected
            = counts[i] == "0" ? before[i] : QStringEncoder(notes[i].constData()).encode(after);
        QVERIFY2(ReadAll(names[i]) == expected, qPrintable(names[i]));
    }
}

// The diff's headers are ASCII, but its text lines are in Windows-1251, so the output as a whole
// is not UTF-8 and has to be compared as bytes.
void TestCliRun::diffInTheFilesEncoding()
{
    const QByteArray before = QStringEncoder("windows-1251").encode(QStringLiteral("мир\n"));
    WriteFile(QStringLiteral("old.htm"), before);
    const Outcome outcome = RunWith({"--diff", "мир", "свет", "old.htm"});
    QCOMPARE(outcome.code, 0);
    // The lines as the file holds them: its own bytes, not the terminal's.
    QCOMPARE(outcome.out,
        "--- old.htm\n+++ old.htm\n@@ -1,1 +1,1 @@\n-" + before + "+"
            + QStringEncoder("windows-1251").encode(QStringLiteral("свет\n")));
}

// The three kinds of output differ in where the status lines go: with the lines on standard
// output, on the error output beside a diff, and nowhere beside a TSV report, which is also
// without the note about the dry run.
void TestCliRun::dryRunWritesNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // clang-format off
    QTest::newRow("lines") << QStringList{"--dry-run", "--backup"} << QByteArray("a.htm: замен 2, байт 8 -> 10\nb.htm: замен 0, байт 5 -> 5\nСтатус замены: обработано 2 файлов из 2\nНе произведено замен: 1\nПробный прогон: ни один файл не изменён\n") << QByteArray();
    QTest::newRow("diff") << QStringList{"--diff", "--dry-run"} << QByteArray("--- a.htm\n+++ a.htm\n@@ -1,1 +1,1 @@\n-foo foo\n+foox foox\n") << QByteArray("Статус замены: обработано 2 файлов из 2\nНе произведено замен: 1\nПробный прогон: ни один файл не изменён\n");
    QTest::newRow("tsv") << QStringList{"--dry-run", "--report", "tsv"} << QByteArray("name\tstatus\tsize_before\tsize_after\tcount\tnote\tcode\na.htm\treplaced\t8\t10\t2\t\t\nb.htm\tunchanged\t5\t5\t0\t\t\n") << QByteArray();
    // clang-format on
}

void TestCliRun::dryRunWritesNothing()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    WriteFile(QStringLiteral("a.htm"), "foo foo\n");
    WriteFile(QStringLiteral("b.htm"), "none\n");
    const QFileInfo before(QStringLiteral("a.htm"));
    // Read before the run, because QFileInfo fetches its values when asked for them. After the run
    // a new QFileInfo is made, so that the time is not a remembered one.
    const QDateTime modified = before.lastModified();
    const Outcome outcome = RunWith(options + QStringList {"foo", "foox", "a.htm", "b.htm"});
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.out, out);
    QCOMPARE(outcome.err, err);
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo foo\n"));
    QCOMPARE(QFileInfo(QStringLiteral("a.htm")).lastModified(), modified);
    // One of the rows also asks for --backup: the listing shows that a dry run makes no backup
    // file either.
    QCOMPARE(EntriesOf(m_dir->path()), QStringList({"a.htm", "b.htm"}));
}

// An interrupt stops the run between files: what was done stays done and is reported, what was not
// begun keeps its bytes.
void TestCliRun::interruptLeavesTheRestAsItWas()
{
    MakeTree(m_dir->path(), {"a.htm", "b.htm", "c.htm"});
    CancelFlag cancel;
    // The handlers belong to the whole process and point to the local flag from here on.
    InstallSignalHandlers(&cancel);
    // Declared after the flag, so it runs before the flag is destroyed and no handler is left
    // pointing to it. The default actions are put back too, so that later tests are not affected.
    const auto restore = qScopeGuard([] {
        InstallSignalHandlers(nullptr);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
    });
    CliEnvironment environment;
    environment.cancel = &cancel;
    // Ctrl+C as the run takes up the second file.
    environment.fileStarting = [](std::size_t index) {
        if (index == 1)
            std::raise(SIGINT);
    };
    // One file at a time: the interrupt falls between the first and the second file.
    const Outcome outcome
        = RunWith({"--jobs", "1", "foo", "bar", "a.htm", "b.htm", "c.htm"}, environment);
    QVERIFY(cancel.requested());
    // The shell's convention for a run ended by a signal: 128 plus the signal's number, and SIGINT
    // is 2.
    QCOMPARE(outcome.code, 130);
    QCOMPARE(Rewritten(m_dir->path(), {"a.htm", "b.htm", "c.htm"}), QStringList({"a.htm"}));
    QCOMPARE(EntriesOf(m_dir->path()), QStringList({"a.htm", "b.htm", "c.htm"}));
    QVERIFY(outcome.out.contains("a.htm: замен 1"));
    // The second file was about to start when the signal came; it must have neither a change nor a
    // row.
    QVERIFY(!outcome.out.contains("b.htm"));
    QVERIFY2(outcome.err.contains("прервано"), outcome.err.constData());
}

// With four jobs it is not fixed how many files are finished when the signal comes, so the test
// checks rules that hold for any such number instead of an exact list.
void TestCliRun::interruptOverSeveralJobs()
{
    QStringList files;
    for (int i = 0; i < 30; ++i)
        files << QStringLiteral("p%1.htm").arg(i);
    MakeTree(m_dir->path(), files);
    CancelFlag cancel;
    InstallSignalHandlers(&cancel);
    const auto restore = qScopeGuard([] {
        InstallSignalHandlers(nullptr);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
    });
    CliEnvironment environment;
    environment.cancel = &cancel;
    environment.fileStarting = [](std::size_t index) {
        if (index == 10)
            std::raise(SIGINT);
    };
    const Outcome outcome = RunWith(
        QStringList {"--jobs", "4", "--report", "tsv", "foo", "bar"} + files, environment);
    QCOMPARE(outcome.code, 130);
    // Each file old or new, nothing left beside them, and each new one in the report.
    const QStringList rewritten = Rewritten(m_dir->path(), files);
    QVERIFY(!rewritten.join(u' ').contains(u'='));
    // At least one of the 30 files must have been left alone, or the interrupt had no effect.
    QVERIFY(rewritten.size() < files.size());
    for (const QString &file : rewritten)
        QVERIFY2(outcome.out.contains((file + u'\t').toUtf8()), qPrintable(file));
    // One line per rewritten file and one for the header: together with the loop above, the report
    // has a row for the changed files and for no others.
    QCOMPARE(outcome.out.count('\n'), rewritten.size() + 1);
    QStringList entries = files;
    // Sorted as text, "p10.htm" comes before "p2.htm", so the list in number order would not match
    // the folder's listing.
    entries.sort();
    QCOMPARE(EntriesOf(m_dir->path()), entries);
    QVERIFY2(outcome.err.contains("прервано"), outcome.err.constData());
}

// The order in which several jobs finish must not show in the output. The same tree is run with
// one job and with six, and both streams have to be equal to the byte.
void TestCliRun::severalJobsGiveTheReportOfOne()
{
    QStringList files;
    for (int i = 0; i < 40; ++i)
        files << QStringLiteral("site/d%1/p%2.htm").arg(i % 5).arg(i);
    MakeTree(m_dir->path(), files);
    WriteFile(m_dir->filePath("site/d1/plain.htm"), "nothing\n");
    const Outcome one = RunWith({"--jobs", "1", "foo", "bar", "site"});
    // The first tree is moved aside and an equal one made under the old name, since the names in
    // the two outputs have to be the same.
    QVERIFY(QDir(m_dir->path()).rename("site", "one"));
    MakeTree(m_dir->path(), files);
    WriteFile(m_dir->filePath("site/d1/plain.htm"), "nothing\n");
    const Outcome many = RunWith({"--jobs", "6", "foo", "bar", "site"});
    QCOMPARE(one.code, 0);
    QCOMPARE(many.code, 0);
    QCOMPARE(many.out, one.out);
    QCOMPARE(many.err, one.err);
    QCOMPARE(Rewritten(m_dir->path(), files), files);
}

// The job count must come first in a row, as the option and its number: the test cuts off these
// two entries to get the options for the run with one job.
void TestCliRun::severalJobsGiveTheDiffOfOne_data()
{
    QTest::addColumn<QStringList>("options");
    // clang-format off
    QTest::newRow("two jobs") << QStringList{"--jobs", "2"};
    QTest::newRow("eight jobs") << QStringList{"--jobs", "8"};
    QTest::newRow("eight jobs, dry run") << QStringList{"--jobs", "8", "--dry-run"};
    QTest::newRow("eight jobs, a pattern") << QStringList{"--jobs", "8", "-E"};
    QTest::newRow("eight jobs, with backups") << QStringList{"--jobs", "8", "--backup"};
    // clang-format on
}

void TestCliRun::severalJobsGiveTheDiffOfOne()
{
    QFETCH(QStringList, options);
    // Files of every size a diff meets: hunks apart and joined, CR LF, no final break, files
    // large enough to end out of order, and files without a change among them.
    QStringList files;
    QList<QByteArray> contents;
    for (int i = 0; i < 48; ++i) {
        files << QStringLiteral("site/d%1/p%2.htm").arg(i % 4).arg(i);
        QByteArray text;
        // Files 0, 7, 14 and so on get 20000 lines, the others 3 + i. A large file early in the
        // list takes longer than its neighbours, so with several jobs its diff is ready after
        // theirs but must still come before them.
        const int lines = (i % 7 == 0) ? 20000 : 3 + i;
        for (int line = 0; line < lines; ++line) {
            const bool hit = i % 5 != 4 && (line % (i + 3) == 1 || line == lines - 1);
            text += hit ? "a foo line " : "plain line ";
            text += QByteArray::number(line);
            text += i % 3 == 0 ? "\r\n" : "\n";
        }
        // Adds a hit on a last line without a line break, a case the diff has to mark.
        if (i % 6 == 1)
            text += "last foo without a break";
        contents << text;
    }
    // Used twice, before each run. The contents are computed once, so the two trees are equal.
    const auto make = [&] {
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY(QDir().mkpath(QFileInfo(files[i]).path()));
            WriteFile(files[i], contents[i]);
        }
    };
    make();
    // mid(2) leaves out the job count and keeps what follows, so this run differs from the one
    // compared with it in the number of jobs alone.
    const Outcome one = RunWith(QStringList {"--diff", "--jobs", "1"} + options.mid(2)
        + QStringList {"foo", "bar"} + files);
    QVERIFY(QDir(m_dir->path()).rename("site", "one"));
    make();
    const Outcome many
        = RunWith(QStringList {"--diff"} + options + QStringList {"foo", "bar"} + files);
    QCOMPARE(one.code, 0);
    QCOMPARE(many.code, 0);
    QVERIFY(one.out.startsWith("--- site/d0/p0.htm\n"));
    QCOMPARE(many.out, one.out);
    QCOMPARE(many.err, one.err);
    // After a dry run both trees still hold the original text, and comparing them would show
    // nothing.
    if (!options.contains("--dry-run")) {
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(ReadAll(files[i]), ReadAll("one" + files[i].mid(4)));
    }
}

// Each job count is tried with and without writing, since a dry run has no file on disk from which
// the second entry could take the first one's result.
void TestCliRun::diffOfAFileNamedTwice_data()
{
    QTest::addColumn<QStringList>("options");
    // clang-format off
    QTest::newRow("one job") << QStringList{"--jobs", "1"};
    QTest::newRow("one job, dry run") << QStringList{"--jobs", "1", "--dry-run"};
    QTest::newRow("four jobs") << QStringList{"--jobs", "4"};
    QTest::newRow("four jobs, dry run") << QStringList{"--jobs", "4", "--dry-run"};
    // clang-format on
}

// Entries of a page list are not merged, unlike names given as arguments (see
// fileReachedTwiceIsRewrittenOnce): "a.htm" is processed twice, and "foo foo" goes through "foox
// foox" to "fooxx fooxx".
void TestCliRun::diffOfAFileNamedTwice()
{
    QFETCH(QStringList, options);
    WriteFile(QStringLiteral("a.htm"), "foo foo\n");
    WriteFile(QStringLiteral("b.htm"), "foo\n");
    WriteFile(QStringLiteral("pages.txt"), "a.htm\nb.htm\na.htm\n");
    const Outcome outcome = RunWith(
        QStringList {"--diff"} + options + QStringList {"--list", "pages.txt", "foo", "foox"});
    QCOMPARE(outcome.code, 0);
    // The second entry goes on from what the first wrote (or, dry, would write).
    QCOMPARE(outcome.out,
        QByteArray("--- a.htm\n+++ a.htm\n@@ -1,1 +1,1 @@\n-foo foo\n+foox foox\n"
                   "--- b.htm\n+++ b.htm\n@@ -1,1 +1,1 @@\n-foo\n+foox\n"
                   "--- a.htm\n+++ a.htm\n@@ -1,1 +1,1 @@\n-foox foox\n+fooxx fooxx\n"));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")),
        QByteArray(options.contains("--dry-run") ? "foo foo\n" : "fooxx fooxx\n"));
}

// A refusal writes the reason and the usage to the error output, while help that was asked for
// goes to standard output with code 0. In both cases the file named beside them is left alone.
void TestCliRun::usageAndHelp()
{
    MakeTree(m_dir->path(), {"a.htm"});
    const Outcome refused = RunWith({"--frobnicate", "2", "foo", "bar", "a.htm"});
    QCOMPARE(refused.code, 2);
    QVERIFY(refused.out.isEmpty());
    QVERIFY(refused.err.startsWith("verbmill-cli: неизвестный параметр --frobnicate\n"
                                   "Использование: verbmill-cli"));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo\n"));

    CliEnvironment english;
    english.language = Language::English;
    // --help comes last, after a complete search and replacement, and still takes the place of the
    // run.
    const Outcome help = RunWith({"foo", "bar", "a.htm", "--help"}, english);
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("Usage: verbmill-cli"));
    QVERIFY(help.out.contains("--no-recurse"));
    QVERIFY(help.err.isEmpty());
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo\n"));
}

// Three runs share one journal folder: a replacement, its undo, and the undo of that undo.
void TestCliRun::undoPutsBackTheLastRun()
{
    const QStringList tree {"a.htm", "sub/b.htm"};
    MakeTree(QStringLiteral("site"), tree);
    WriteFile(QStringLiteral("site/c.txt"), "nothing here\n"); // not written: not undone
    CliEnvironment environment;
    environment.language = Language::English;
    // Outside "site", so the journal's own files are not among those the walk finds and rewrites.
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    QCOMPARE(RunWith({"foo", "bar", "site"}, environment).code, 0);
    QCOMPARE(Rewritten(QStringLiteral("site"), tree), QStringList({"a.htm", "sub/b.htm"}));

    const Outcome undone = RunWith({"--undo"}, environment);
    QCOMPARE(undone.code, 0);
    QVERIFY2(undone.err.startsWith("verbmill-cli: undoing the run of "), undone.err.constData());
    // The count covers the files written, not the files walked: "c.txt" had no match and is not
    // part of the undo.
    QVERIFY2(undone.err.contains("(files: 2): \"foo\" -> \"bar\""), undone.err.constData());
    QCOMPARE(Rewritten(QStringLiteral("site"), tree), QStringList());
    QVERIFY(undone.out.contains("Replacement status: 2 files processed of 2"));
    QCOMPARE(ReadAll(QStringLiteral("site/c.txt")), QByteArray("nothing here\n"));

    // The undo is a run too: undoing it gives the replacement back, and reports as asked.
    const Outcome again = RunWith({"--undo", "--report", "tsv"}, environment);
    QCOMPARE(again.code, 0);
    QCOMPARE(Rewritten(QStringLiteral("site"), tree), QStringList({"a.htm", "sub/b.htm"}));
    QCOMPARE(again.out.count('\n'), 3); // the header and a row per file
}

// Runs are numbered from the newest, starting at 1, so the same run gets a higher number as others
// follow it. A script has to read --history afresh before it passes a number to --undo.
void TestCliRun::historyNumbersTheKeptRunsAndUndoTakesAnyOfThem()
{
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    WriteFile(QStringLiteral("b.htm"), "one two\n");
    CliEnvironment environment;
    environment.language = Language::English;
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    const Outcome none = RunWith({"--history"}, environment);
    // An empty history is an answer and gives 0; --undo with nothing to undo is refused with 2, as
    // undoWithoutAJournal checks.
    QCOMPARE(none.code, 0);
    QCOMPARE(none.out, QByteArray());
    QCOMPARE(none.err, QByteArray("verbmill-cli: nothing to undo\n"));

    QCOMPARE(RunWith({"foo", "bar", "a.htm"}, environment).code, 0);
    QCOMPARE(RunWith({"one", "1", "b.htm"}, environment).code, 0);
    const Outcome history = RunWith({"--history"}, environment);
    QCOMPARE(history.code, 0);
    const QList<QByteArray> lines = history.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("1\t") && lines[0].endsWith("\tfiles: 1\t\"one\" -> \"1\""),
        lines[0].constData());
    QVERIFY2(lines[1].startsWith("2\t") && lines[1].endsWith("\tfiles: 1\t\"foo\" -> \"bar\""),
        lines[1].constData());

    // A number past the kept runs changes nothing.
    const Outcome past = RunWith({"--undo", "3"}, environment);
    QCOMPARE(past.code, 2);
    QCOMPARE(past.err,
        QByteArray("verbmill-cli: there is no run numbered 3: 2 runs are kept (see --history)\n"));

    // The older run goes back, the newer stays; its undo is now the newest run.
    const Outcome undone = RunWith({"--undo", "2"}, environment);
    QCOMPARE(undone.code, 0);
    QVERIFY2(undone.err.contains("(files: 1): \"foo\" -> \"bar\""), undone.err.constData());
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo\n"));
    QCOMPARE(ReadAll(QStringLiteral("b.htm")), QByteArray("1 two\n"));
    const QList<QByteArray> after = RunWith({"--history"}, environment).out.trimmed().split('\n');
    // Still two entries and not three: the undo takes the place of the run it undid, and moves to
    // the top as the newest.
    QCOMPARE(after.size(), 2);
    QVERIFY2(after[0].endsWith("\"foo\" -> \"bar\"\t(an undo)"), after[0].constData());
    QVERIFY2(after[1].endsWith("\"one\" -> \"1\""), after[1].constData());
}

// An undo that stops half-way must not hide the run it was undoing. The next --undo has to
// complete it, and must take the file already put back for restored and not for changed by someone
// else.
void TestCliRun::undoCutShortIsFinishedByTheNextUndo()
{
    const QStringList tree {"a.htm", "b.htm", "c.htm"};
    MakeTree(QStringLiteral("site"), tree);
    CliEnvironment environment;
    environment.language = Language::English;
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    QCOMPARE(RunWith({"foo", "bar", "site"}, environment).code, 0);
    // The undo dies once its first file is back, as at a power cut.
    const pid_t child = ::fork();
    // The child process does the undo through the same calls but with a seam that kills it. It
    // leaves by _exit(), so that it does not go on with the tests or run the exit code of the
    // process it was copied from.
    if (child == 0) {
        auto run = std::make_shared<JournalRun>();
        if (!LastJournal(environment.journalRoot, *run, nullptr))
            ::_exit(2);
        StepSeams seams;
        // Called at the steps of the run with the file's index. SIGKILL cannot be caught, so
        // nothing gets a chance to tidy up, just as when the power fails.
        seams.at = [](StepPoint point, std::size_t index) {
            if (point == StepPoint::Replaced && index == 0)
                ::raise(SIGKILL);
        };
        RunObserver rows;
        ExecuteRun(UndoJob(run, environment.journalRoot), rows, CancelFlag {}, seams);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // This also catches a child that could not load the journal (exit 2) or that came to its end
    // without reaching the seam (exit 0).
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Whichever the run kept first is back, the other two wait.
    QCOMPARE(Rewritten(QStringLiteral("site"), tree).size(), 2);

    // Offered is the run whose undo did not end, not that undo.
    const QList<QByteArray> cut = RunWith({"--history"}, environment).out.trimmed().split('\n');
    // The interrupted undo is no second entry: the history keeps one, with all 3 files of the run
    // and a remark on its state.
    QCOMPARE(cut.size(), 1);
    QVERIFY2(cut[0].endsWith("\tfiles: 3\t\"foo\" -> \"bar\"\t(an undo that did not end)"),
        cut[0].constData());
    const Outcome finished = RunWith({"--undo"}, environment);
    QCOMPARE(finished.code, 0);
    QCOMPARE(Rewritten(QStringLiteral("site"), tree), QStringList());
    // The file put back before the cut counts as restored too.
    QVERIFY2(finished.out.contains("Replacement status: 3 files processed of 3"),
        finished.out.constData());
    QVERIFY2(!finished.out.contains("Changed since the run"), finished.out.constData());
    const QList<QByteArray> after = RunWith({"--history"}, environment).out.trimmed().split('\n');
    // Once finished, it looks like an undo that was never cut short.
    QCOMPARE(after.size(), 1);
    QVERIFY2(after[0].endsWith("\tfiles: 3\t\"foo\" -> \"bar\"\t(an undo)"), after[0].constData());
}

// Two kinds of damage to the journal's records file: nothing in it at all, and a line that does
// not have the expected form.
void TestCliRun::historyAndUndoTellADamagedJournal_data()
{
    QTest::addColumn<QString>("damage");
    // clang-format off
    QTest::newRow("records emptied")    << "empty";
    QTest::newRow("a malformed record") << "malformed";
    // clang-format on
}

void TestCliRun::historyAndUndoTellADamagedJournal()
{
    QFETCH(QString, damage);
    WriteFile(QStringLiteral("a.htm"), "foo\n");
    CliEnvironment environment;
    environment.language = Language::English;
    const QString root = m_dir->filePath(QStringLiteral("state"));
    environment.journalRoot = PathFromQString(root);
    // Leaves exactly one journal, which is what lets constFirst() below find its folder. The stray
    // folder is made later for that reason.
    QCOMPARE(RunWith({"foo", "bar", "a.htm"}, environment).code, 0);
    const QString folder
        = root + "/" + QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).constFirst();
    const QString records = folder + "/records";
    if (damage == "empty") {
        QVERIFY(QFile(records).resize(0));
    } else {
        QByteArray lines = ReadAll(records);
        // Puts a word where the record has its number, so the line is still split by tabs but
        // cannot be read.
        lines.replace("F\t0\t", "F\tzero\t0\t");
        WriteFile(records, lines);
    }
    // A folder named like a journal that holds none is passed over, and said to be.
    QVERIFY(QDir(root).mkdir(QStringLiteral("20991231-000000-000-000000-1")));

    const Outcome history = RunWith({"--history"}, environment);
    // The code is 1, yet the damaged run is still listed under its number, so the user can see
    // that it exists; the error output names the file at fault.
    QCOMPARE(history.code, 1);
    QVERIFY2(history.out.startsWith("1\t") && history.out.trimmed().endsWith("\t(damaged journal)"),
        history.out.constData());
    QVERIFY2(history.err.contains(QFile::encodeName(records)), history.err.constData());
    QVERIFY2(history.err.contains("20991231-000000-000-000000-1 is not a run's journal"),
        history.err.constData());
    QVERIFY(!history.err.contains("nothing to undo"));

    const Outcome undo = RunWith({"--undo"}, environment);
    QCOMPARE(undo.code, 1);
    QVERIFY2(undo.err.contains(QFile::encodeName(records)), undo.err.constData());
    // An undo that cannot trust its records changes nothing: the page keeps the result of the run.
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("bar\n"));
}

// With a journal folder but no run that wrote, and without a journal folder at all: the user gets
// the same words and the same code.
void TestCliRun::undoWithoutAJournal_data()
{
    QTest::addColumn<bool>("journalKept");
    // clang-format off
    QTest::newRow("no run yet")            << true;
    QTest::newRow("runs keep no journal")  << false;
    // clang-format on
}

void TestCliRun::undoWithoutAJournal()
{
    QFETCH(bool, journalKept);
    MakeTree(m_dir->path(), {"a.htm"});
    CliEnvironment environment;
    environment.language = Language::English;
    if (journalKept)
        environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    // A run that writes nothing leaves nothing to undo either.
    QCOMPARE(RunWith({"absent", "x", "a.htm"}, environment).code, 0);
    const Outcome outcome = RunWith({"--undo"}, environment);
    QCOMPARE(outcome.code, 2);
    QCOMPARE(outcome.err, QByteArray("verbmill-cli: nothing to undo\n"));
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("foo\n"));
}

// The number of journals kept is read from the [Undo] section of the template file, here the one
// in the program's folder.
void TestCliRun::journalsKeptAsTheTemplateFileSays()
{
    MakeTree(m_dir->path(), {"a.htm"});
    WriteFile(m_dir->filePath(QStringLiteral("Verbmill.ini")), "[Undo]\r\nKept=2\r\n");
    CliEnvironment environment;
    environment.programDir = m_dir->path();
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    // The pairs alternate so that each of the four runs finds something to replace; a run that
    // writes nothing would not leave a journal to be counted.
    for (const auto &[search, replacement] : {std::pair {"foo", "bar"}, std::pair {"bar", "foo"},
             std::pair {"foo", "bar"}, std::pair {"bar", "foo"}})
        QCOMPARE(RunWith({search, replacement, "a.htm"}, environment).code, 0);
    // Old journals are removed by a sweep that need not be over when the run returns, so the count
    // is taken after waiting for it.
    WaitForJournalSweep();
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("state")))
                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                 .size(),
        2);
}

// The row with a journal is the counterpart: it shows that the same commands do undo the run when
// --no-journal is absent.
void TestCliRun::runWithoutAJournalCannotBeUndone_data()
{
    QTest::addColumn<bool>("noJournal");
    // clang-format off
    QTest::newRow("--no-journal")  << true;
    QTest::newRow("a journal kept") << false;
    // clang-format on
}

void TestCliRun::runWithoutAJournalCannotBeUndone()
{
    QFETCH(bool, noJournal);
    MakeTree(m_dir->path(), {"a.htm"});
    CliEnvironment environment;
    environment.language = Language::English;
    const QString state = m_dir->filePath(QStringLiteral("state"));
    environment.journalRoot = PathFromQString(state);
    QStringList arguments {"foo", "bar", "a.htm"};
    if (noJournal)
        arguments.prepend(QStringLiteral("--no-journal"));
    QCOMPARE(RunWith(arguments, environment).code, 0);
    QCOMPARE(ReadAll(QStringLiteral("a.htm")), QByteArray("bar\n"));
    // entryList() gives an empty list for a folder that does not exist, so 0 holds whether or not
    // the run made the state folder.
    QCOMPARE(
        QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), noJournal ? 0 : 1);

    const Outcome undo = RunWith({"--undo"}, environment);
    QCOMPARE(undo.code, noJournal ? 2 : 0);
    QCOMPARE(
        ReadAll(QStringLiteral("a.htm")), noJournal ? QByteArray("bar\n") : QByteArray("foo\n"));
}

// A warning column holds the start of the message, or all of it; some rows stop after the first
// words. The last two rows have a bad size but keep no journal, so there is nothing to warn about.
void TestCliRun::journalSettingOfAnotherFormIsWarnedAbout_data()
{
    QTest::addColumn<QByteArray>("undo"); // the [Undo] section's lines
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("warning"); // empty: none
    // clang-format off
    QTest::newRow("a size") << QByteArray("MaxSize=500M\r\nKept=3") << QStringList{} << QByteArray();
    QTest::newRow("no key") << QByteArray() << QStringList{} << QByteArray();
    QTest::newRow("a size of no unit") << QByteArray("MaxSize=lots") << QStringList{} << QByteArray("[Undo] MaxSize=lots is not a size (such as 500M or 2G): the journals are bounded by the default size\n");
    QTest::newRow("a size with a blank inside") << QByteArray("MaxSize=5 G") << QStringList{} << QByteArray("[Undo] MaxSize=5 G is not a size");
    QTest::newRow("an empty size") << QByteArray("MaxSize=") << QStringList{} << QByteArray("[Undo] MaxSize= is not a size");
    QTest::newRow("no run kept") << QByteArray("Kept=0") << QStringList{} << QByteArray("[Undo] Kept=0 is not a number from 1 to 1000: the default number of journals (10) is kept\n");
    QTest::newRow("no journal, nothing to bound") << QByteArray("MaxSize=lots") << QStringList{"--no-journal"} << QByteArray();
    QTest::newRow("a dry run keeps none") << QByteArray("MaxSize=lots") << QStringList{"--dry-run"} << QByteArray();
    // clang-format on
}

void TestCliRun::journalSettingOfAnotherFormIsWarnedAbout()
{
    QFETCH(QByteArray, undo);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, warning);
    MakeTree(m_dir->path(), {"a.htm"});
    const QString ini = m_dir->filePath(QStringLiteral("Verbmill.ini"));
    WriteFile(ini, "[Undo]\r\n" + undo + "\r\n");
    CliEnvironment environment;
    environment.language = Language::English;
    environment.programDir = m_dir->path();
    environment.journalRoot = PathFromQString(m_dir->filePath(QStringLiteral("state")));
    const Outcome outcome = RunWith(options + QStringList {"foo", "bar", "a.htm"}, environment);
    // Waits before the checks, so that a sweep does not still work on the state folder when
    // cleanup() removes it.
    WaitForJournalSweep();
    // A warning, not a failure: the run goes on with the default.
    QCOMPARE(outcome.code, 0);
    if (warning.isEmpty())
        QCOMPARE(outcome.err, QByteArray());
    else
        QVERIFY2(outcome.err.startsWith("verbmill-cli: " + QFile::encodeName(ini) + ": " + warning),
            outcome.err.constData());
    // startsWith() would let further messages pass, so the lines are counted too: one warning and
    // nothing after it.
    QCOMPARE(outcome.err.count('\n'), warning.isEmpty() ? 0 : 1);
}

// The bar and the colours are decided apart: a dumb terminal loses the colours but keeps the bar,
// and --color=always brings the colours back even there.
void TestCliRun::progressAndColourOnATerminal_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("dumb"); // TERM=dumb
    QTest::addColumn<bool>("bar");
    QTest::addColumn<bool>("colour");
    // clang-format off
    QTest::newRow("a terminal: a bar, colours") << QStringList{} << false << true << true;
    QTest::newRow("quiet: no bar") << QStringList{"-q"} << false << false << false;
    QTest::newRow("a dumb terminal: no colour") << QStringList{} << true << true << false;
    QTest::newRow("a dumb terminal, colours asked for") << QStringList{"--color=always"} << true << true << true;
    QTest::newRow("colours refused") << QStringList{"--color", "never"} << false << true << false;
    // clang-format on
}

void TestCliRun::progressAndColourOnATerminal()
{
    QFETCH(QStringList, options);
    QFETCH(bool, dumb);
    QFETCH(bool, bar);
    QFETCH(bool, colour);
    // More files than a run draws its bar for at once.
    QStringList files;
    for (int n = 0; n < 210; ++n)
        files << QStringLiteral("site/p%1.htm").arg(n);
    MakeTree(m_dir->path(), files);
    CliEnvironment environment;
    environment.language = Language::English;
    // The buffers are no terminals, so the two flags say what the program would otherwise have to
    // find out. The bar goes to the error output and the colours are looked for on standard
    // output.
    environment.errorIsTerminal = true;
    environment.outputIsTerminal = true;
    environment.dumbTerminal = dumb;
    const Outcome outcome = RunWith(options + QStringList {"foo", "bar", "site"}, environment);
    QCOMPARE(outcome.code, 0);
    QCOMPARE(Rewritten(m_dir->path(), files).size(), files.size());
    // A carriage return before the bracket means that the bar is drawn over itself on one line.
    QCOMPARE(outcome.err.contains("\r["), bar);
    // The terminal sequence for green text. The quiet row expects none, since -q leaves standard
    // output empty.
    QCOMPARE(outcome.out.contains("\033[32m"), colour);
    if (options.contains(u"-q"))
        QCOMPARE(outcome.out, QByteArray());
}

// Provides main() with a QCoreApplication, so the tests run without a display. The class is
// declared in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_clirun.moc"
