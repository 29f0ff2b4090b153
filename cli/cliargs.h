#pragma once

#include "language.h"
#include "verbmill/encoding.h"
#include "verbmill/matcher.h"
#include "nativename.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
    QString templateKey;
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
