/*
 * Checks the command line tool's front end without starting the tool: argument lists are parsed in
 * the process, and the texts and exit codes it would give are compared with expected ones. Most
 * tests are tables, where a _data slot lists the cases and the slot of the same name checks one
 * row at a time. Rows for accepted command lines go through Described, which folds the parsed
 * options into one line, so a row states the whole expected result as text. The remaining tests
 * call the functions that pick a language, word a problem, draw the progress line and choose an
 * exit code, passing in the environment, terminal state and results as plain values.
 */
#include "cliargs.h"
#include "clirun.h"
#include "problemtext.h"

#include <QTest>

#include <cerrno>

using namespace verbmill;
using namespace verbmill::cli;

// Lets the two types be columns of a test table, since addColumn and QFETCH carry their values
// through Qt's meta type system.
Q_DECLARE_METATYPE(verbmill::Language)
Q_DECLARE_METATYPE(verbmill::FileProblem)

namespace {

// Turns a row's words into the raw bytes ParseArguments takes, as a UTF-8 terminal would pass
// them. A word that is not valid UTF-8 cannot be made this way, so textsAreDecodedFromTheLocale
// builds its byte arrays itself.
QList<QByteArray> Arguments(const QStringList &words)
{
    QList<QByteArray> arguments;
    for (const QString &word : words)
        arguments << word.toUtf8();
    return arguments;
}

// The options in one line, so that a table row can say all of them at once.
QString Described(const CliOptions &options)
{
    // The modes that stand alone return at once and hide whatever else was parsed. The command
    // line "foo -h" therefore reads just "help", although "foo" was on it too.
    if (options.help)
        return QStringLiteral("help");
    if (options.version)
        return QStringLiteral("version");
    if (options.history)
        return QStringLiteral("history");
    // An undo shows the report form when it is JSON, and the run's number when it is not 1. So
    // "--undo" and "--undo 1" describe alike, while "--undo 2 --report json" gives "undo json 2".
    if (options.undo) {
        QString undo = options.report == ReportFormat::Json ? QStringLiteral("undo json")
                                                            : QStringLiteral("undo");
        return options.undoRun == 1 ? undo : undo + QStringLiteral(" %1").arg(options.undoRun);
    }
    QStringList paths;
    for (const NativePath &path : options.paths)
        paths << PathToQString(path);
    // Where the texts come from is one of three, and a template is looked at before a table. The
    // search text and replacement are shown just in the last case. The two-argument arg() fills
    // both places in one pass, so a "%2" inside a search text stays as typed instead of being
    // taken for the replacement's place.
    QString text = options.useTemplate
        ? QStringLiteral("template=%1").arg(options.templateKeys.join(u','))
        : options.usePairs
        ? QStringLiteral("pairs=%1").arg(PathToQString(options.pairsFile))
        : QStringLiteral("search=%1 replacement=%2").arg(options.search, options.replacement);
    if (!options.iniFile.isEmpty())
        text += QStringLiteral(" ini=") + options.iniFile;
    // A list and paths exclude each other in the line. Without a list "paths=" is written even
    // when there are none, which is why the rows of filter mode read "paths= filter".
    if (options.useList)
        text += QStringLiteral(" list=") + PathToQString(options.listFile);
    else
        text += QStringLiteral(" paths=") + paths.join(u',');
    // From here on a setting is written just when it differs from its default. A row that does not
    // mention a mask thereby also checks that the mask stayed "*.*", so a changed default has to
    // be changed here as well or many rows fail.
    if (options.mask != QStringLiteral("*.*"))
        text += QStringLiteral(" mask=") + options.mask;
    if (!options.recurse)
        text += QStringLiteral(" no-recurse");
    if (options.backup)
        text += QStringLiteral(" backup");
    if (options.dryRun)
        text += QStringLiteral(" dry-run");
    if (options.diff)
        text += QStringLiteral(" diff");
    if (options.searchOptions.ignoreCase)
        text += QStringLiteral(" ignore-case");
    if (options.searchOptions.wholeWord)
        text += QStringLiteral(" word");
    if (options.searchOptions.regex)
        text += QStringLiteral(" regex");
    // A fixed encoding is shown by the name the parser settled on, not by the one typed: "cp1251"
    // comes out as "windows-1251". When the encoding is found per file, the fallback is shown if
    // it is other than windows-1251, so "auto:koi8-r" gives "encoding=auto:KOI8-R" and plain
    // "auto" gives nothing.
    if (!options.encoding.perFile())
        text += QStringLiteral(" encoding=") + QString::fromLatin1(options.encoding.fixed);
    else if (options.encoding.fallback != "windows-1251")
        text += QStringLiteral(" encoding=auto:") + QString::fromLatin1(options.encoding.fallback);
    if (options.report == ReportFormat::Tsv)
        text += QStringLiteral(" tsv");
    if (options.report == ReportFormat::Json)
        text += QStringLiteral(" json");
    // Zero means that no number of jobs was asked for. It cannot be mistaken for a typed value,
    // because usageErrors expects "--jobs 0" to be refused.
    if (options.jobs != 0)
        text += QStringLiteral(" jobs=%1").arg(options.jobs);
    if (options.noJournal)
        text += QStringLiteral(" no-journal");
    if (options.hidden)
        text += QStringLiteral(" hidden");
    if (options.noIgnore)
        text += QStringLiteral(" no-ignore");
    if (options.follow)
        text += QStringLiteral(" follow");
    // One entry for each pattern, in the order they are kept, so that a lost or reordered pattern
    // shows.
    for (const QString &glob : options.excludes)
        text += QStringLiteral(" exclude=") + glob;
    if (options.binary)
        text += QStringLiteral(" binary");
    if (options.nullSeparated)
        text += QStringLiteral(" null");
    if (options.quiet)
        text += QStringLiteral(" quiet");
    if (options.color != ColorChoice::Auto)
        text += options.color == ColorChoice::Always ? QStringLiteral(" color=always")
                                                     : QStringLiteral(" color=never");
    if (options.filter)
        text += QStringLiteral(" filter");
    return text;
}

} // namespace

// Qt Test finds the private slots through the meta object and pairs a slot with its table by the
// _data ending, so the two names must be changed together. Two of the tests have no table, as
// their inputs or checks do not fit a common row.
class TestCliArgs : public QObject {
    Q_OBJECT

private slots:
    void goodCommandLines_data();
    void goodCommandLines();
    void usageErrors_data();
    void usageErrors();
    void filterModeOnlyFromAPipe_data();
    void filterModeOnlyFromAPipe();
    void engineMessagesInTheUsersLanguage_data();
    void engineMessagesInTheUsersLanguage();
    void textsAreDecodedFromTheLocale();
    void messagesInTheLanguageAsked();
    void languageFromTheEnvironment_data();
    void languageFromTheEnvironment();
    void progressOnlyOnALongRunOnATerminal_data();
    void progressOnlyOnALongRunOnATerminal();
    void progressLine_data();
    void progressLine();
    void exitCodes_data();
    void exitCodes();
    void notDurableFilesEachOnALine_data();
    void notDurableFilesEachOnALine();
};

// The expected text follows the order of Described, not that of the command line: "-E -i foo bar
// site -w" is expected as "ignore-case word regex". A new option needs a line in Described before
// a row here can check it.
void TestCliArgs::goodCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("options");
    // clang-format off
    QTest::newRow("texts and a folder") << QStringList{"foo", "bar", "site"} << "search=foo replacement=bar paths=site";
    QTest::newRow("several paths") << QStringList{"foo", "bar", "a.htm", "site", "b"} << "search=foo replacement=bar paths=a.htm,site,b";
    QTest::newRow("mask and no recursion") << QStringList{"--mask", "*.htm;*.html", "--no-recurse", "foo", "bar", "site"} << "search=foo replacement=bar paths=site mask=*.htm;*.html no-recurse";
    QTest::newRow("value after equals") << QStringList{"--mask=*.php", "foo", "bar", "site"} << "search=foo replacement=bar paths=site mask=*.php";
    QTest::newRow("options after the texts") << QStringList{"foo", "bar", "site", "--backup"} << "search=foo replacement=bar paths=site backup";
    // After the double dash words with leading dashes are plain arguments, so "-x" becomes the
    // search text and "--y" the replacement instead of two unknown options.
    QTest::newRow("double dash before texts with dashes") << QStringList{"--", "-x", "--y", "site"} << "search=-x replacement=--y paths=site";
    QTest::newRow("search options, long") << QStringList{"--ignore-case", "--word", "--regex", "f(o)o", "$1", "site"} << "search=f(o)o replacement=$1 paths=site ignore-case word regex";
    QTest::newRow("search options, short") << QStringList{"-E", "-i", "foo", "bar", "site", "-w"} << "search=foo replacement=bar paths=site ignore-case word regex";
    QTest::newRow("one search option") << QStringList{"-i", "foo", "bar", "site"} << "search=foo replacement=bar paths=site ignore-case";
    QTest::newRow("lone dash is a name") << QStringList{"foo", "bar", "-"} << "search=foo replacement=bar paths=-";
    // An empty replacement is valid and deletes what is found. An empty search text is not, as a
    // row of usageErrors shows.
    QTest::newRow("empty replacement") << QStringList{"foo", "", "site"} << "search=foo replacement= paths=site";
    QTest::newRow("cyrillic texts") << QStringList{"ссылка", "линк", "site"} << "search=ссылка replacement=линк paths=site";
    QTest::newRow("a page list") << QStringList{"--list", "pages.txt", "foo", "bar"} << "search=foo replacement=bar list=pages.txt";
    QTest::newRow("template over paths") << QStringList{"--template", "Key", "site"} << "template=Key paths=site";
    QTest::newRow("template from an ini over a list") << QStringList{"--template", "Key", "--ini", "my.ini", "--list", "pages.txt"} << "template=Key ini=my.ini list=pages.txt";
    QTest::newRow("tsv report") << QStringList{"--report", "tsv", "foo", "bar", "site"} << "search=foo replacement=bar paths=site tsv";
    QTest::newRow("json report") << QStringList{"--report=json", "foo", "bar", "site"} << "search=foo replacement=bar paths=site json";
    // Repeated masks are joined with a semicolon, the same separator a single mask uses between
    // its patterns, so the two ways of writing them end in the same value.
    QTest::newRow("a repeated mask adds its patterns") << QStringList{"--mask", "*.a", "--mask", "*.b", "foo", "bar", "site"} << "search=foo replacement=bar paths=site mask=*.a;*.b";
    QTest::newRow("dry run") << QStringList{"--dry-run", "--backup", "foo", "bar", "site"} << "search=foo replacement=bar paths=site backup dry-run";
    QTest::newRow("diff") << QStringList{"--diff", "foo", "bar", "site"} << "search=foo replacement=bar paths=site diff";
    QTest::newRow("no journal") << QStringList{"--no-journal", "foo", "bar", "site"} << "search=foo replacement=bar paths=site no-journal";
    // The word "auto" is taken in any case here, and since it is the default the line shows no
    // encoding at all.
    QTest::newRow("encoding auto, the default") << QStringList{"--encoding", "AUTO", "foo", "bar", "site"} << "search=foo replacement=bar paths=site";
    QTest::newRow("encoding by an alias") << QStringList{"--encoding=cp1251", "foo", "bar", "site"} << "search=foo replacement=bar paths=site encoding=windows-1251";
    QTest::newRow("encoding UTF-8") << QStringList{"--encoding", "utf8", "foo", "bar", "site"} << "search=foo replacement=bar paths=site encoding=UTF-8";
    QTest::newRow("encoding auto with a fallback") << QStringList{"--encoding", "auto:koi8-r", "foo", "bar", "site"} << "search=foo replacement=bar paths=site encoding=auto:KOI8-R";
    QTest::newRow("jobs") << QStringList{"--jobs", "4", "foo", "bar", "site"} << "search=foo replacement=bar paths=site jobs=4";
    QTest::newRow("jobs after equals, the most") << QStringList{"--jobs=64", "foo", "bar", "site"} << "search=foo replacement=bar paths=site jobs=64";
    QTest::newRow("one job with a diff") << QStringList{"--diff", "--jobs", "1", "foo", "bar", "site"} << "search=foo replacement=bar paths=site diff jobs=1";
    QTest::newRow("a diff over several jobs") << QStringList{"--diff", "--jobs", "2", "foo", "bar", "site"} << "search=foo replacement=bar paths=site diff jobs=2";
    QTest::newRow("bundled short options") << QStringList{"-iwE", "foo", "bar", "site"} << "search=foo replacement=bar paths=site ignore-case word regex";
    // In a bundle, letters are read one by one until one takes a value, and the rest of the word
    // is that value: "-qij4" is quiet, ignore-case and four jobs.
    QTest::newRow("bundled, the last taking its value") << QStringList{"-qij4", "foo", "bar", "site"} << "search=foo replacement=bar paths=site ignore-case jobs=4 quiet";
    QTest::newRow("short jobs, value apart") << QStringList{"-j", "3", "foo", "bar", "site"} << "search=foo replacement=bar paths=site jobs=3";
    QTest::newRow("a bundle after the double dash is a text") << QStringList{"--", "-iw", "bar", "site"} << "search=-iw replacement=bar paths=site";
    QTest::newRow("walk options") << QStringList{"--hidden", "--no-ignore", "--follow", "--exclude", "a/**", "--exclude=*.min.js", "foo", "bar", "site"} << "search=foo replacement=bar paths=site hidden no-ignore follow exclude=a/** exclude=*.min.js";
    QTest::newRow("binary files") << QStringList{"--binary", "foo", "bar", "site"} << "search=foo replacement=bar paths=site binary";
    QTest::newRow("a list from standard input, NUL-separated") << QStringList{"-0", "--list", "-", "foo", "bar"} << "search=foo replacement=bar list=- null";
    QTest::newRow("long null") << QStringList{"--null", "--list", "l", "foo", "bar"} << "search=foo replacement=bar list=l null";
    QTest::newRow("colour always") << QStringList{"--color", "always", "foo", "bar", "site"} << "search=foo replacement=bar paths=site color=always";
    QTest::newRow("colour never, quiet") << QStringList{"--color=never", "--quiet", "foo", "bar", "site"} << "search=foo replacement=bar paths=site quiet color=never";
    // Escapes in the replacement are resolved because of -E. The doubled backslashes are C++
    // spelling: the argument holds \n, \t, \r, \\, \x41 and \q, which become a line feed, a tab, a
    // carriage return, one backslash, the letter A, and \q left as it is because it is no known
    // escape.
    QTest::newRow("escapes of a pattern's replacement") << QStringList{"-E", "a", "1\\n2\\t3\\r4\\\\5\\x41\\q", "site"} << "search=a replacement=1\n2\t3\r4\\5A\\q paths=site regex";
    // Without -E the same kind of text is literal: the backslash and the letter n both stay, so a
    // Windows path or a piece of code can be given as it is.
    QTest::newRow("a literal replacement keeps its backslashes") << QStringList{"a", "1\\n2", "site"} << "search=a replacement=1\\n2 paths=site";
    QTest::newRow("two templates, short and long") << QStringList{"-t", "One", "--template=Two", "site"} << "template=One,Two paths=site";
    // Both ways for a short option to get its value: "-it" ends in the letter that takes one, so
    // the next argument is used, while "-tTwo" has it in the same word. The names add up in the
    // order given.
    QTest::newRow("templates in a bundle") << QStringList{"-it", "One", "-tTwo", "site"} << "template=One,Two paths=site ignore-case";
    // With a table the texts come from its file, so no argument is taken for a search text or a
    // replacement. "foo" and "bar", texts in the rows above, are paths here.
    QTest::newRow("a table over paths, each argument a path") << QStringList{"--pairs", "p.tsv", "foo", "bar", "site"} << "pairs=p.tsv paths=foo,bar,site";
    QTest::newRow("a table from standard input over a list") << QStringList{"--pairs=-", "--list", "pages.txt"} << "pairs=- list=pages.txt";
    QTest::newRow("a table with options, a dry run, a report") << QStringList{"-iw", "--dry-run", "--report", "json", "--pairs", "p.csv", "site"} << "pairs=p.csv paths=site dry-run ignore-case word json";
    QTest::newRow("short version") << QStringList{"-V"} << "version";
    QTest::newRow("help") << QStringList{"--help"} << "help";
    QTest::newRow("undo") << QStringList{"--undo"} << "undo";
    QTest::newRow("undo with a report") << QStringList{"--report=json", "--undo"} << "undo json";
    // The number after --undo is optional: a number in the next argument picks the run, and
    // without one the newest, number 1, is meant. An option may follow directly, since it is not
    // taken for the number.
    QTest::newRow("undo of the third newest") << QStringList{"--undo", "3"} << "undo 3";
    QTest::newRow("undo of a run, with a report") << QStringList{"--undo", "2", "--report", "json"} << "undo json 2";
    QTest::newRow("history") << QStringList{"--history"} << "history";
    // Help is given even though the rest of the line would be refused, as "foo" alone has neither
    // a replacement nor a path.
    QTest::newRow("short help among others") << QStringList{"foo", "-h"} << "help";
    QTest::newRow("version") << QStringList{"--version"} << "version";
    // clang-format on
}

// The parser is called without its last argument, the one about a terminal. Two texts with no path
// are then refused as at a terminal, so none of these rows can slip into filter mode.
void TestCliArgs::goodCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, options);
    CliOptions parsed;
    QString error;
    QVERIFY2(
        ParseArguments(Arguments(arguments), Language::English, parsed, &error), qPrintable(error));
    QCOMPARE(Described(parsed), options);
}

// The message column may be just a part of the error, because the check looks for it inside the
// whole text. Rows whose wording is shared by several options, such as those about --list and
// folders, give the common part.
void TestCliArgs::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "foo", "bar", "site"} << "unknown option --frobnicate";
    QTest::newRow("unknown short option") << QStringList{"-x", "foo", "bar", "site"} << "unknown option -x";
    QTest::newRow("encoding unknown") << QStringList{"--encoding=cp9999", "foo", "bar", "site"} << "unknown or unsupported encoding \"cp9999\"";
    QTest::newRow("encoding of several bytes") << QStringList{"--encoding", "Shift_JIS", "foo", "bar", "site"} << "unknown or unsupported encoding \"Shift_JIS\"";
    QTest::newRow("encoding UTF-16") << QStringList{"--encoding", "utf-16le", "foo", "bar", "site"} << "unknown or unsupported encoding \"utf-16le\"";
    // UTF-8 is accepted as the encoding of all files, as "--encoding utf8" shows above, but not as
    // a fallback for files whose encoding is found one by one: that has to be a single-byte one.
    QTest::newRow("fallback not single-byte") << QStringList{"--encoding", "auto:utf-8", "foo", "bar", "site"} << "unknown or unsupported encoding \"utf-8\"";
    QTest::newRow("encoding without a value") << QStringList{"foo", "bar", "site", "--encoding"} << "option --encoding needs a value";
    // Zero and 65 stand just outside the allowed range of 1 to 64, whose upper end is accepted in
    // goodCommandLines.
    QTest::newRow("no jobs") << QStringList{"--jobs", "0", "foo", "bar", "site"} << "--jobs takes a number from 1 to 64, not \"0\"";
    QTest::newRow("too many jobs") << QStringList{"--jobs", "65", "foo", "bar", "site"} << "--jobs takes a number from 1 to 64, not \"65\"";
    QTest::newRow("jobs that are no number") << QStringList{"--jobs=all", "foo", "bar", "site"} << "--jobs takes a number from 1 to 64, not \"all\"";
    QTest::newRow("jobs without a number") << QStringList{"foo", "bar", "site", "--jobs"} << "option --jobs needs a value";
    QTest::newRow("search option with a value") << QStringList{"--regex=yes", "foo", "bar", "site"} << "option --regex takes no value";
    // A word after --undo that is not a number is an ordinary argument, and undo takes none. The
    // next row differs: "0" is a number, so it gets the message about the runs' numbers.
    QTest::newRow("undo with a path") << QStringList{"--undo", "site"} << "--undo goes with no other option than --report";
    QTest::newRow("undo of run 0") << QStringList{"--undo", "0"} << "--undo takes a run's number from --history (1: the newest), not \"0\"";
    QTest::newRow("undo of two runs") << QStringList{"--undo", "1", "2"} << "--undo goes with no other option than --report";
    // History is stricter than undo: a report form, which --undo accepts, is refused here too.
    // When both modes are given it is the message about --history that appears.
    QTest::newRow("history with a report") << QStringList{"--history", "--report", "tsv"} << "--history goes with no other option";
    QTest::newRow("history with undo") << QStringList{"--history", "--undo"} << "--history goes with no other option";
    QTest::newRow("undo with texts") << QStringList{"foo", "bar", "--undo"} << "--undo goes with no other option than --report";
    QTest::newRow("undo with a list") << QStringList{"--undo", "--list", "l.txt"} << "--undo goes with no other option than --report";
    QTest::newRow("undo dry run") << QStringList{"--undo", "--dry-run"} << "--undo goes with no other option than --report";
    QTest::newRow("undo with a search option") << QStringList{"--undo", "-i"} << "--undo goes with no other option than --report";
    QTest::newRow("undo without a journal") << QStringList{"--undo", "--no-journal"} << "--undo goes with no other option than --report";
    // A single argument cannot be told to be a path or a text, so the complaint is about the
    // missing texts, not about missing paths.
    QTest::newRow("no texts") << QStringList{"site"} << "the search text and the replacement are missing";
    QTest::newRow("no paths") << QStringList{"foo", "bar"} << "no files or folders given";
    QTest::newRow("empty search") << QStringList{"", "bar", "site"} << "empty search text";
    QTest::newRow("empty path") << QStringList{"foo", "bar", ""} << "empty file name";
    QTest::newRow("option without its value") << QStringList{"foo", "bar", "site", "--mask"} << "option --mask needs a value";
    QTest::newRow("flag with a value") << QStringList{"--backup=yes", "foo", "bar", "site"} << "option --backup takes no value";
    QTest::newRow("unknown report form") << QStringList{"--report", "xml", "foo", "bar", "site"} << "--report takes tsv or json";
    QTest::newRow("empty mask") << QStringList{"--mask=", "foo", "bar", "site"} << "empty file mask";
    QTest::newRow("list with paths") << QStringList{"--list", "l.txt", "foo", "bar", "site"} << "no files or folders go with --list";
    QTest::newRow("list with a mask") << QStringList{"--list", "l.txt", "--mask", "*.htm", "foo", "bar"} << "apply to folders, not to --list";
    QTest::newRow("list without recursion") << QStringList{"--list", "l.txt", "--no-recurse", "foo", "bar"} << "apply to folders, not to --list";
    QTest::newRow("list with a walk's option") << QStringList{"--list", "l.txt", "--hidden", "foo", "bar"} << "apply to folders, not to --list";
    QTest::newRow("list with an exclude") << QStringList{"--list", "l.txt", "--exclude", "a", "foo", "bar"} << "apply to folders, not to --list";
    QTest::newRow("ini without a template") << QStringList{"--ini", "x.ini", "foo", "bar", "site"} << "--ini is only for use with --template";
    QTest::newRow("diff with a report") << QStringList{"--diff", "--report", "json", "foo", "bar", "site"} << "--diff and --report do not go together";
    QTest::newRow("empty template name") << QStringList{"--template=", "site"} << "empty template name";
    QTest::newRow("unknown colour") << QStringList{"--color", "sometimes", "foo", "bar", "site"} << "--color takes auto, always or never";
    QTest::newRow("an unknown letter in a bundle") << QStringList{"-iz", "foo", "bar", "site"} << "unknown option -z";
    // The error names the option by its long form although the short one was typed, so -j and
    // --jobs share one message.
    QTest::newRow("short jobs out of range") << QStringList{"-j0", "foo", "bar", "site"} << "--jobs takes a number from 1 to";
    QTest::newRow("NUL-separated without a list") << QStringList{"-0", "foo", "bar", "site"} << "-0 applies to a list";
    QTest::newRow("a short hex escape") << QStringList{"-E", "a", "\\x4", "site"} << "\\x needs two hex digits";
    // Two hex digits are not enough by themselves: \xe9 is beyond ASCII and is refused, while \x41
    // is accepted in goodCommandLines. The message is the same as for a single digit.
    QTest::newRow("a hex escape past ASCII") << QStringList{"-E", "a", "\\xe9", "site"} << "\\x needs two hex digits";
    QTest::newRow("undo with walk options") << QStringList{"--undo", "--hidden"} << "--undo goes with no other option than --report";
    // The name is checked for each -t, so a valid first template does not cover for an empty
    // second one.
    QTest::newRow("an empty second template") << QStringList{"-t", "One", "-t", "", "site"} << "empty template name";
    QTest::newRow("a table and a template") << QStringList{"--pairs", "p.tsv", "-t", "One", "site"} << "--pairs and --template do not go together";
    QTest::newRow("two tables") << QStringList{"--pairs", "p.tsv", "--pairs", "q.tsv", "site"} << "--pairs may be given only once";
    QTest::newRow("a table without a name") << QStringList{"--pairs=", "site"} << "empty table file name";
    QTest::newRow("a table without paths") << QStringList{"--pairs", "p.tsv"} << "no files or folders given";
    QTest::newRow("a table and an ini") << QStringList{"--pairs", "p.tsv", "--ini", "x.ini", "site"} << "--ini is only for use with --template";
    // Standard input can be read just once, so the table and the list cannot both come from it.
    // Either of them alone may, as two rows of goodCommandLines show.
    QTest::newRow("table and list both from standard input") << QStringList{"--pairs", "-", "--list", "-"} << "standard input cannot be both the table (--pairs -) and the list (--list -)";
    QTest::newRow("undo with a table") << QStringList{"--undo", "--pairs", "p.tsv"} << "--undo goes with no other option than --report";
    QTest::newRow("history with a table") << QStringList{"--history", "--pairs", "p.tsv"} << "--history goes with no other option";
    // clang-format on
}

// In filter mode the text itself comes through standard input, and what chooses it is the absence
// of paths together with an input that is not a terminal. The terminal column says which input to
// assume, so the result does not depend on how the tests are started.
void TestCliArgs::filterModeOnlyFromAPipe_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("outcome"); // the options, or the error
    // clang-format off
    QTest::newRow("two texts from a pipe") << QStringList{"foo", "bar"} << false << "search=foo replacement=bar paths= filter";
    QTest::newRow("with options") << QStringList{"-iE", "f(o)", "$1", "--encoding", "cp1251"} << false << "search=f(o) replacement=$1 paths= ignore-case regex encoding=windows-1251 filter";
    QTest::newRow("a template from a pipe") << QStringList{"--template", "Key"} << false << "template=Key paths= filter";
    // The same two texts as in the first row, with a terminal as input: nobody pipes a text in, so
    // this is a forgotten path and gets an error instead of a program that silently waits for
    // typing.
    QTest::newRow("two texts at a terminal") << QStringList{"foo", "bar"} << true << "no files or folders given";
    QTest::newRow("paths from a pipe are still paths") << QStringList{"foo", "bar", "site"} << false << "search=foo replacement=bar paths=site";
    // A stream has no file to back up, compare or leave untouched, so these options are refused
    // once filter mode is chosen.
    QTest::newRow("no dry run of a stream") << QStringList{"--dry-run", "foo", "bar"} << false << "no --diff, --backup or --dry-run";
    QTest::newRow("a table's file over a pipe") << QStringList{"--pairs", "p.tsv"} << false << "pairs=p.tsv paths= filter";
    QTest::newRow("two templates over a pipe") << QStringList{"-t", "One", "-t", "Two"} << false << "template=One,Two paths= filter";
    // The table uses up standard input, which leaves nothing to filter. Naming a file for the
    // table, as two rows above, keeps the pipe free for the text.
    QTest::newRow("a table from the pipe leaves no text") << QStringList{"--pairs", "-"} << false << "the table is read from standard input (--pairs -), so the text cannot be";
    // clang-format on
}

void TestCliArgs::filterModeOnlyFromAPipe()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(QString, outcome);
    CliOptions parsed;
    QString error;
    const bool ok = ParseArguments(Arguments(arguments), Language::English, parsed, &error, terminal);
    // The outcome column serves both results. Accepted options must match it exactly, while an
    // error must just contain it. A command line accepted or refused against expectation fails as
    // well, because a line of options and an error message do not match each other.
    QVERIFY2(ok ? Described(parsed) == outcome : error.contains(outcome),
        qPrintable(ok ? Described(parsed) : error));
}

namespace {

// Makes a problem with a detail text and a number, the offset that the messages about patterns and
// replacements print. Left out, the number is 0 and the message says "offset 0", as in the row of
// the named group.
FileProblem Detailed(ProblemKind kind, const char *detail, std::int64_t number = 0)
{
    FileProblem problem = FileProblem::WithDetail(kind, QString::fromUtf8(detail));
    problem.number = number;
    return problem;
}

} // namespace

// The same problem is worded in both languages, so a row shows at once if a message exists in one
// of them alone or puts its values in the wrong places. The detail from the pattern library stays
// in English in both.
void TestCliArgs::engineMessagesInTheUsersLanguage_data()
{
    QTest::addColumn<FileProblem>("problem");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("english");
    FileProblem named
        = FileProblem::WithPath(ProblemKind::BackupNameTaken, NativePath("a_backup.htm"));
    // clang-format off
    QTest::newRow("a pattern's error, the library's detail kept") << Detailed(ProblemKind::PatternSyntax, "missing closing parenthesis", 3) << "Ошибка в регулярном выражении (смещение 3): missing closing parenthesis" << "Error in the regular expression (offset 3): missing closing parenthesis";
    QTest::newRow("a replacement's error within another") << Detailed(ProblemKind::ReplacementNoGroup, "9", 2) << "Ошибка в строке замены (смещение 2): в выражении нет группы 9" << "Error in the replacement (offset 2): the pattern has no group 9";
    QTest::newRow("a named group") << Detailed(ProblemKind::ReplacementNoNamedGroup, "x") << "Ошибка в строке замены (смещение 0): в выражении нет группы с именем x" << "Error in the replacement (offset 0): the pattern has no group named x";
    QTest::newRow("a binary file") << FileProblem::Of(ProblemKind::BinarySkipped) << "Двоичный файл — пропущен" << "Binary file — skipped";
    QTest::newRow("a remark") << Detailed(ProblemKind::SearchNotRepresentable, "Windows-1251") << "Текст поиска не представим в кодировке Windows-1251" << "The search text cannot be written in Windows-1251";
    // A problem can hold its cause: the outer sentence comes first, then a colon and the cause in
    // the same language.
    QTest::newRow("a problem within") << FileProblem::Because(ProblemKind::NotDurable, FileProblem::Of(ProblemKind::OutOfMemory)) << "Новое содержимое не записано на диск: Недостаточно памяти" << "The new content was not written to disk: Not enough memory";
    QTest::newRow("a folder swapped") << FileProblem::Of(ProblemKind::FolderReplacedAfterWalk) << "Папка файла заменена после просмотра: файл не обработан" << "The file's folder was replaced after the walk: the file was not processed";
    // One error number gives Russian and English words in the same process, so the wording follows
    // the language asked for and not the locale the tests run in.
    QTest::newRow("the system's words") << FileProblem::System(EACCES) << "Отказано в доступе" << "Permission denied";
    QTest::newRow("within a message") << FileProblem::Because(ProblemKind::OriginalNotKept, FileProblem::System(ENOSPC)) << "Не удалось сохранить оригинал для отмены: На устройстве не осталось свободного места" << "Could not keep the original for the undo: No space left on device";
    QTest::newRow("with a name") << named << "Имя резервной копии a_backup.htm занято не файлом" << "The backup name a_backup.htm is taken by something that is not a file";
    // The path is added after the problem is made, hence a lambda called on the spot, which keeps
    // the row a single expression. In this kind the cause comes first and the place of the saved
    // content after it, unlike the problems above that begin with their own sentence.
    QTest::newRow("the new content left beside") << [] { FileProblem p = FileProblem::Because(ProblemKind::NewContentLeftBeside, FileProblem::System(EACCES)); p.paths.push_back(NativePath(".a.htm.verbmill-new")); return p; }() << "Отказано в доступе; всё новое содержимое — в .a.htm.verbmill-new" << "Permission denied; the whole new content is in .a.htm.verbmill-new";
    QTest::newRow("the original left beside") << [] { FileProblem p = FileProblem::Because(ProblemKind::OriginalLeftBeside, FileProblem::System(EACCES)); p.paths.push_back(NativePath(".a.htm.verbmill-new")); return p; }() << "Отказано в доступе; весь оригинал — в .a.htm.verbmill-new" << "Permission denied; the whole original is in .a.htm.verbmill-new";
    // Two independent problems of one file are joined with a semicolon in the order they were
    // given, and neither is taken as the cause of the other.
    QTest::newRow("a torn page rolled forward, then a remark") << FileProblem::Both(FileProblem::Of(ProblemKind::RewriteRolledForward), Detailed(ProblemKind::SearchNotRepresentable, "Windows-1251")) << "Прерванная замена завершена: новое содержимое взято из полной копии; Текст поиска не представим в кодировке Windows-1251" << "The interrupted rewrite was finished: the new content came from its whole copy; The search text cannot be written in Windows-1251";
    QTest::newRow("a torn page rolled back") << FileProblem::Of(ProblemKind::RewriteRolledBack) << "Прерванная замена отменена: оригинал возвращён из журнала" << "The interrupted rewrite was rolled back: the original came back from the journal";
    QTest::newRow("a journal's file there already") << FileProblem::WithPath(ProblemKind::Exists, NativePath("/j/header")) << "/j/header уже существует" << "/j/header exists";
    // clang-format on
}

void TestCliArgs::engineMessagesInTheUsersLanguage()
{
    QFETCH(FileProblem, problem);
    QFETCH(QString, russian);
    QFETCH(QString, english);
    QCOMPARE(Describe(problem, Language::English), english);
    QCOMPARE(Describe(problem, Language::Russian), russian);
}

// Each row must be refused, and for the stated reason: checking the return value alone would let a
// command line pass that fails on some other mistake. The parsed options are not looked at after a
// refusal.
void TestCliArgs::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CliOptions parsed;
    QString error;
    QVERIFY(!ParseArguments(Arguments(arguments), Language::English, parsed, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestCliArgs::textsAreDecodedFromTheLocale()
{
    CliOptions parsed;
    QString error;
    // The tests run in a UTF-8 locale: a byte that is no UTF-8 comes out as the window's
    // field would give it, U+FFFD.
    const QList<QByteArray> arguments {"caf\xe9", "\xd0\xb4", "site"};
    QVERIFY(ParseArguments(arguments, Language::English, parsed, &error));
    QCOMPARE(parsed.search, QString::fromLocal8Bit("caf\xe9"));
    // The line above compares with Qt's own decoding of the same bytes; this one fixes the actual
    // result, so the test does not merely agree with whatever the locale happens to give.
    QCOMPARE(parsed.search, QString::fromUtf16(u"caf\xfffd"));
    QCOMPARE(parsed.replacement, QString::fromUtf16(u"\x0434"));
    // A path keeps its own bytes, so a name that is not UTF-8 still opens.
    QVERIFY(ParseArguments({"a", "b", "caf\xe9.htm"}, Language::English, parsed, &error));
    // The options object is reused on purpose or not, but the check depends on it being filled
    // afresh: the first parse left "site" in the paths, and the first path must now be the new
    // one. The byte E9 has to come through unchanged, whereas in a search text it turned into
    // U+FFFD.
    QCOMPARE(parsed.paths.at(0).native(), std::string("caf\xe9.htm"));
}

void TestCliArgs::messagesInTheLanguageAsked()
{
    CliOptions parsed;
    QString error;
    QVERIFY(
        !ParseArguments({"--frobnicate", "2", "a", "b", "c"}, Language::Russian, parsed, &error));
    QCOMPARE(error, QStringLiteral("неизвестный параметр --frobnicate"));
    // The bad value contains "%2" so that a message built by filling numbered places one after
    // another would be caught: the value has to appear exactly as typed.
    QVERIFY(!ParseArguments({"--jobs", "x%2", "a", "b", "c"}, Language::Russian, parsed, &error));
    QCOMPARE(error, QStringLiteral("--jobs принимает число от 1 до 64, а не «x%2»"));
    QVERIFY(UsageLine(Language::Russian).startsWith(QStringLiteral("Использование:")));
    QVERIFY(UsageLine(Language::English).startsWith(QStringLiteral("Usage:")));
    QVERIFY(HelpText(Language::English).contains(QStringLiteral("LC_MESSAGES")));
    QVERIFY(HelpText(Language::Russian).contains(QStringLiteral("LC_MESSAGES")));
}

// The columns are the values of the environment variables, with an empty array for one that is not
// set. The first non-empty of LC_ALL, LC_MESSAGES and LANG gives the locale, and LANGUAGE can then
// override it, unless the locale is C or missing.
void TestCliArgs::languageFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QByteArray>("languageList"); // LANGUAGE
    QTest::addColumn<Language>("language");
    // clang-format off
    QTest::newRow("nothing set: the C locale's") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << Language::English;
    QTest::newRow("russian LANG") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << QByteArray() << Language::Russian;
    QTest::newRow("english LANG") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray() << Language::English;
    QTest::newRow("C locale") << QByteArray() << QByteArray() << QByteArray("C.UTF-8") << QByteArray() << Language::English;
    QTest::newRow("POSIX") << QByteArray("POSIX") << QByteArray() << QByteArray() << QByteArray() << Language::English;
    QTest::newRow("LC_MESSAGES over LANG") << QByteArray() << QByteArray("en_GB") << QByteArray("ru_RU") << QByteArray() << Language::English;
    // The language part of the name decides, not the country: ru_UA is Russian, and the two weaker
    // variables with other languages do not matter.
    QTest::newRow("LC_ALL over the rest") << QByteArray("ru_UA.UTF-8") << QByteArray("de_DE") << QByteArray("en_US") << QByteArray() << Language::Russian;
    QTest::newRow("empty LC_ALL does not decide") << QByteArray() << QByteArray("ru_RU") << QByteArray("en_US") << QByteArray() << Language::Russian;
    QTest::newRow("another language's locale") << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray() << Language::English;
    QTest::newRow("LANGUAGE over the locale") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray("ru:en") << Language::Russian;
    QTest::newRow("LANGUAGE english over a russian locale") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << QByteArray("en_GB:ru") << Language::English;
    // The list is searched from the left for a language that has messages: "de" and "fr" have
    // none, so "ru_RU" is taken. In the next row nothing in the list fits, and the Russian locale
    // decides.
    QTest::newRow("LANGUAGE's first language with messages") << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray("de:fr:ru_RU") << Language::Russian;
    QTest::newRow("LANGUAGE of none, the locale decides") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << QByteArray("de:fr") << Language::Russian;
    QTest::newRow("LANGUAGE does not count under C") << QByteArray("C") << QByteArray() << QByteArray() << QByteArray("ru") << Language::English;
    QTest::newRow("LANGUAGE does not count without a locale") << QByteArray() << QByteArray() << QByteArray() << QByteArray("ru") << Language::English;
    // clang-format on
}

void TestCliArgs::languageFromTheEnvironment()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(QByteArray, languageList);
    QFETCH(Language, language);
    // The values are passed in as arguments, so the test need not change the environment of its
    // own process.
    QCOMPARE(LanguageOf(lcAll, lcMessages, lang, languageList), language);
}

// Progress needs a terminal and then either many files or a long time. The limit on files lies
// between 200, which shows nothing, and 201, which does. A run of three files shows it by its time
// alone, at 1001. Without a terminal neither 5000 files nor a long time is enough.
void TestCliArgs::progressOnlyOnALongRunOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("wanted");
    // clang-format off
    QTest::newRow("short run") << true << 10 << qint64(50) << false;
    QTest::newRow("many files") << true << 201 << qint64(0) << true;
    QTest::newRow("two hundred files") << true << 200 << qint64(0) << false;
    QTest::newRow("slow run") << true << 3 << qint64(1001) << true;
    QTest::newRow("many files, no terminal") << false << 5000 << qint64(0) << false;
    QTest::newRow("slow run, no terminal") << false << 3 << qint64(60000) << false;
    // clang-format on
}

void TestCliArgs::progressOnlyOnALongRunOnATerminal()
{
    QFETCH(bool, terminal);
    QFETCH(int, total);
    QFETCH(qint64, elapsed);
    QFETCH(bool, wanted);
    QCOMPARE(ProgressWanted(terminal, total, elapsed), wanted);
}

// The full bar is 40 marks wide, and the filled part is the share of files done: 150 of 300 gives
// 20.
void TestCliArgs::progressLine_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("filled");
    // clang-format off
    QTest::newRow("start") << 0 << 300 << 0;
    QTest::newRow("half") << 150 << 300 << 20;
    QTest::newRow("end") << 300 << 300 << 40;
    // With no files there is no share to compute, and dividing by the total would be a division by
    // zero. The bar is expected full, as nothing is left to do.
    QTest::newRow("nothing to do") << 0 << 0 << 40;
    // clang-format on
}

void TestCliArgs::progressLine()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, filled);
    const QByteArray line = ProgressLine(done, total);
    // Drawn over itself: a carriage return and no line break.
    QVERIFY(line.startsWith("\r["));
    QVERIFY(!line.contains('\n'));
    QCOMPARE(line.count('#'), filled);
    // The counts stand right after the closing bracket, as in "] 150/300", and end the line with
    // no padding after them.
    QVERIFY(line.endsWith("] " + QByteArray::number(done) + '/' + QByteArray::number(total)));
}

// The rows fix which code wins when several things went wrong: a cancelled run gives 130 even
// after a failed file, lost durability gives 3 even with a failed file, and a failed file or an
// incomplete walk gives 1.
void TestCliArgs::exitCodes_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("durabilityError");
    QTest::addColumn<bool>("fileFailed");
    QTest::addColumn<bool>("walkIncomplete");
    QTest::addColumn<int>("code");
    // clang-format off
    QTest::newRow("success") << false << 0 << false << false << 0;
    QTest::newRow("a file failed") << false << 0 << true << false << 1;
    QTest::newRow("a folder left out") << false << 0 << false << true << 1;
    QTest::newRow("not durable") << false << EIO << false << false << 3;
    QTest::newRow("not durable outweighs a failed file") << false << EIO << true << false << 3;
    QTest::newRow("cancelled") << true << 0 << false << false << 130;
    QTest::newRow("cancelled after a failed file") << true << 0 << true << false << 130;
    // clang-format on
}

void TestCliArgs::exitCodes()
{
    QFETCH(bool, cancelled);
    QFETCH(int, durabilityError);
    QFETCH(bool, fileFailed);
    QFETCH(bool, walkIncomplete);
    QFETCH(int, code);
    RunResult result;
    result.cancelled = cancelled;
    // The error is set just for a nonzero number, because a result that keeps its initial value is
    // what stands for a run whose files reached the disk.
    if (durabilityError != 0)
        result.durabilityError = FileProblem::System(durabilityError);
    QCOMPARE(ExitCodeOf(result, fileFailed, walkIncomplete), code);
}

void TestCliArgs::notDurableFilesEachOnALine_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QByteArray>("text");
    QStringList many;
    QByteArray manyLines;
    // Builds the file list and the expected lines side by side, in the same order, from p0 to p24.
    // The number is large enough to show a text that would cut the list short or sum it up.
    for (int n = 0; n < 25; ++n) {
        many << QStringLiteral("/site/p%1.htm").arg(n);
        manyLines += "/site/p" + QByteArray::number(n) + ".htm\n";
    }
    // clang-format off
    QTest::newRow("durable: nothing") << 0 << QStringList{} << Language::English << QByteArray();
    // With a reason but no files known, the text is the first line alone, still ended by a line
    // break.
    QTest::newRow("the reason alone") << EIO << QStringList{} << Language::English
        << QByteArray("verbmill-cli: the rewritten files may not have reached the disk: Input/output error\n");
    // Paths are printed as they are, one on a line, so the space in "b c.htm" needs no quotes. The
    // program's name at the start is the same in both languages; the sentence and the system's
    // words change.
    QTest::newRow("two files, in Russian") << EIO << QStringList{"/site/a.htm", "/site/sub/b c.htm"} << Language::Russian
        << QByteArray("verbmill-cli: изменённые файлы могли не дойти до диска: Ошибка ввода/вывода\n/site/a.htm\n/site/sub/b c.htm\n");
    QTest::newRow("every one of many") << ENOSPC << many << Language::English
        << "verbmill-cli: the rewritten files may not have reached the disk: No space left on device\n" + manyLines;
    // clang-format on
}

void TestCliArgs::notDurableFilesEachOnALine()
{
    QFETCH(int, reason);
    QFETCH(QStringList, files);
    QFETCH(Language, language);
    QFETCH(QByteArray, text);
    // A result with neither an error nor files, as in the first row, must give an empty text, so a
    // caller can print what it gets without asking first.
    RunResult result;
    if (reason != 0)
        result.durabilityError = FileProblem::System(reason);
    for (const QString &file : files)
        result.notDurable.push_back(PathFromQString(file));
    QCOMPARE(NotDurableText(result, language), text);
}

// Runs the tests with a core application and no window system, so they need no display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestCliArgs)
#include "tst_cliargs.moc"
