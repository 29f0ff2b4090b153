#pragma once

#include "language.h"
#include "verbmill/encoding.h"
#include "verbmill/matcher.h"
#include "nativename.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

namespace verbmill::cli {

enum class ReportFormat {
    Lines, // a line per file and the summary, for a person
    Tsv,
    Json,
};

// Whether the per-file lines and the diff are coloured.
enum class ColorChoice { Auto, Always, Never };

// What the command line asks for.
struct CliOptions {
    bool help = false;
    bool version = false;
    // From the command line, decoded from the locale as the window's fields are typed; the
    // run gives them each file's encoding.
    QString search;
    QString replacement;
    bool useTemplate = false;
    // The stored templates asked for, in the order given: one is a run by its pair, as the
    // window's pick of it; two or more are a run by the table of their pairs.
    QStringList templateKeys;
    // A table of pairs from a file (templates/pairfile.h: tab-separated, CSV by its name), "-"
    // for standard input: a run by the table. Not with --template nor with texts given.
    bool usePairs = false;
    NativePath pairsFile;
    QString iniFile; // empty: the default file
    bool useList = false;
    NativePath listFile; // "-": standard input
    bool nullSeparated = false; // the list's entries end with NUL bytes, not line breaks
    // Standard input to standard output: no path, no list, and input that is not a terminal.
    bool filter = false;
    // Files and folders, as given (native bytes, so any name opens).
    std::vector<NativePath> paths;
    QString mask = QStringLiteral("*.*");
    bool recurse = true;
    bool hidden = false; // the walk takes names starting with "."
    bool noIgnore = false; // the walk takes what .gitignore and .ignore files leave out
    bool follow = false; // the walk follows links to folders
    QStringList excludes; // globs the walk leaves out, relative to the walked folder
    bool binary = false; // files with a NUL byte near their start are rewritten too
    bool includeBackups = false; // backups beside their files are rewritten too
    bool quiet = false; // no per-file lines and no summary: only what went wrong
    ColorChoice color = ColorChoice::Auto;
    bool backup = false;
    bool dryRun = false;
    SearchOptions searchOptions; // -i, -w, -E
    bool diff = false; // a unified diff of each changed file in place of its line
    bool undo = false; // undo a run kept in the journal instead of replacing
    int undoRun = 1; // which: 1 the newest, as --history numbers them
    bool history = false; // list the kept runs an undo may take back
    bool noJournal = false; // keep no journal: the run cannot be undone
    // --encoding: "auto" (the default), "auto:FALLBACK" or a fixed encoding, checked.
    EncodingChoice encoding;
    int jobs = 0; // files worked on at once; 0 for the engine's default
    ReportFormat report = ReportFormat::Lines;
};

// What an option's value is: for the help (its name) and the completions (what they offer).
enum class ValueKind {
    None, // a flag
    Text, // anything
    File, // a file name
    Choice, // one of OptionSpec::choices (a completion offers them; parsing checks its own)
};

struct Parsing; // the options as they are being read, in cliargs.cpp

// One option of the command line, once: its names, its value, its help line and what it sets.
// Parsing, the help (and through help2man the manual page) and the bash and zsh completions
// are all made from the table of them, so none can know an option the others do not.
struct OptionSpec {
    char letter = 0; // the short name's letter ("-i"); 0 for none
    const char *name = nullptr; // the long name without its dashes ("ignore-case")
    ValueKind value = ValueKind::None;
    // The value's name in the help, English and Russian ("FILE", "ФАЙЛ"); also shown for an
    // option whose value is a separate argument ("--undo [N]").
    const char *valueName = nullptr;
    const char *valueNameRu = nullptr;
    const char *choices = nullptr; // ValueKind::Choice: the values offered, space-separated
    bool repeatable = false; // given again, it adds up (--mask, --exclude)
    bool alone = false; // goes with nothing else (--help, --version)
    // The help line, Russian and English, one paragraph the help wraps; the English one's first
    // clause (up to "; ", ": ", ", " or " (") is the zsh completion's description. "{keys}" and "{statuses}" stand for
    // the report's keys and statuses.
    const char *helpRu = nullptr;
    const char *helpEn = nullptr;
    // Takes the option (with its value, if it has one) into the options being read; false
    // with *error set, in language, for a value it cannot use.
    bool (*apply)(Parsing &parsing, const QByteArray &value, Language language, QString *error)
        = nullptr;

    bool takesValue() const { return value != ValueKind::None; }
};

// Every option the program knows, in the help's order; anything else starting with "-" is
// refused, so an option of a feature this program does not have is never taken for another.
std::span<const OptionSpec> OptionTable();

// An example of the help's and the manual page's: what it shows and the command.
struct CliExample {
    const char *whatRu;
    const char *whatEn;
    const char *commandRu; // nullptr: the same as commandEn
    const char *commandEn;
};
std::span<const CliExample> CliExamples();

// Reads the arguments (without the program name). False with *error set, in language,
// when they cannot be used; options is then in no defined state. The two texts alone make
// filter mode when the input is no terminal.
bool ParseArguments(const QList<QByteArray> &arguments, Language language, CliOptions &options,
    QString *error, bool inputIsTerminal = true);

// The escapes of a pattern's replacement typed on the command line: \n, \t, \r, \\ and
// \xHH (an ASCII character, 00 to 7F) become what they stand for; a backslash before
// anything else stays as typed. False with *error set for a \x without two hex digits of
// ASCII.
bool UnescapeReplacement(QString &replacement, Language language, QString *error);

QString UsageLine(Language language);
QString HelpText(Language language);

} // namespace verbmill::cli
