#pragma once

#include "verbmill/encoding.h"
#include "nativename.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace verbmill::cli {

// The language of the program's own messages. The reasons the system and the engine give
// for a failed file are passed on as they come.
enum class Language { Russian, English };

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as for
// other programs; Russian when none is set or the one that decides starts with "ru".
Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang);
Language LanguageOfEnvironment();

// The message in the language asked for.
QString Say(Language language, const char *russian, const char *english);

enum class ReportFormat {
    Lines, // a line per file and the summary, for a person
    Tsv,
    Json,
};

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
    NativePath listFile;
    // Files and folders, as given (native bytes, so any name opens).
    std::vector<NativePath> paths;
    QString mask = QStringLiteral("*.*");
    bool recurse = true;
    bool backup = false;
    bool dryRun = false;
    bool ignoreCase = false;
    bool word = false; // whole words
    bool regex = false;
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
// when they cannot be used; options is then in no defined state.
bool ParseArguments(
    const QList<QByteArray> &arguments, Language language, CliOptions &options, QString *error);

QString UsageLine(Language language);
QString HelpText(Language language);

} // namespace verbmill::cli
