#pragma once

#include "cliargs.h"
#include "jsonprinter.h"
#include "linesprinter.h"
#include "tsvprinter.h"
#include "verbmill/run.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

namespace verbmill::cli {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitFileFailed = 1, // some file, or some folder of a walk, was not processed
    kExitUsage = 2, // the command line, or a list or template it names, cannot be used
    kExitNotDurable = 3, // the rewritten files may not have reached the disk
    kExitCancelled = 130, // Ctrl+C, as a shell reports a program ended by SIGINT
};

// What the program takes from its surroundings, so that a test may set each.
struct CliEnvironment {
    Language language = Language::Russian;
    QString programDir; // a Verbmill.ini here is the default template file
    QString configDir; // else the one here
    bool errorIsTerminal = false; // the progress bar is drawn only on a terminal
    CancelFlag *cancel = nullptr; // set by Ctrl+C; may be null
    // Where runs keep the journals --undo takes back; empty: runs keep none.
    NativePath journalRoot;
    // Standard input: a list given as "-", the text of filter mode. Null: none (empty).
    QIODevice *input = nullptr;
    bool inputIsTerminal = true; // the two texts alone are then a usage error, not a filter
    bool outputIsTerminal = false; // --color auto colours only a terminal's output
    bool noColor = false; // NO_COLOR is set: auto never colours
    bool dumbTerminal = false; // TERM=dumb, a terminal without colours: auto never colours
    // A test seam: called as the run takes up each entry of the plan.
    std::function<void(std::size_t index)> fileStarting;
};

// How much of the journal is kept: [Undo] Kept and MaxSize of that file, else the defaults.
JournalLimits KeptJournals(const CliEnvironment &environment);
// What is wrong with those keys, a line each: a value given that is not of their form, for
// which the default is used.
QStringList JournalSettingWarnings(const CliEnvironment &environment);

// A kept run as --history lists it: its number (1 the newest), its start, its file count and
// its texts, tab-separated; an undo's own run is marked, and so is a damaged journal.
QString HistoryLine(int number, const JournalRun &run, Language language);
// What is damaged in a kept run's journal, each naming its file (in the engine's words).
QStringList DamageOf(const JournalRun &run);

// The plan the options ask for. Folders are walked (or listed, without recursion), files
// are taken as given, whatever the mask; a file reached twice (through a link, a hard link,
// two overlapping folders) is taken once. warnings gets what a walk had to leave out (a run
// that follows is then incomplete); notes what it left out by its rules and counted. False
// with *error set when the list or template named cannot be used.
bool BuildPlan(const CliOptions &options, const CliEnvironment &environment, ReplaceJob &plan,
    QStringList &warnings, QString *error, QStringList *notes = nullptr);

// Filter mode: the text of input, its search and replacement made as in a file, to out.
// A text the run would leave alone (a binary one, one whose encoding is refused) comes out as
// it went in. Returns the exit code.
int RunFilter(const CliOptions &options, const CliEnvironment &environment, QIODevice &input,
    QIODevice &out, QIODevice &err);

// The colours of the per-file lines and the diff, for a terminal.
QByteArray Coloured(const QByteArray &line, const ReportRow &row);
QByteArray ColouredDiff(const QByteArray &diff);

// The window's two labels, a line each.
QString SummaryOf(const RunCounters &counters, Language language);

// A bar only on a terminal, and only for a run long enough to want one.
bool ProgressWanted(bool terminal, int total, qint64 elapsedMilliseconds);
// While the total may still grow (the walk goes on), it is shown with a "+" after it.
QByteArray ProgressLine(int done, int total, bool totalFinal = true);

int ExitCodeOf(const RunResult &result, bool someFileFailed, bool walkIncomplete);
// For a run whose files may not have reached the disk: the reason, then every file it names,
// one per line as its own bytes. Empty for a durable run.
QByteArray NotDurableText(const RunResult &result, Language language);

// The whole program on its arguments (without its name): parse, build the plan, run it,
// report on out and err. Returns the exit code.
int RunCli(const QList<QByteArray> &arguments, const CliEnvironment &environment, QIODevice &out,
    QIODevice &err);

// Ctrl+C sets flag (and nothing else), so a run stops between steps and leaves the file in
// progress as it was. A closed pipe on the output fails the write instead of ending the
// program mid-run.
void InstallSignalHandlers(CancelFlag *flag);

} // namespace verbmill::cli
