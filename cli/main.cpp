#include "clirun.h"
#include "systemreason.h"
#include "settingspath.h"
#include "sweepprocess.h"

#include <QCoreApplication>
#include <QFile>

#include <optional>
#include <utility>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The arguments' own bytes: a path that is not valid in the locale still opens.
    QList<QByteArray> arguments;
    for (int at = 1; at < argc; ++at)
        arguments << QByteArray(argv[at]);
    // This program started again, detached, to remove what a run pruned.
    if (verbmill::IsSweepCommand(arguments))
        return verbmill::RunSweepCommand(arguments);
    QCoreApplication app(argc, argv);

    verbmill::CancelFlag cancel;
    verbmill::cli::InstallSignalHandlers(&cancel);
    verbmill::cli::CliEnvironment environment;
    environment.language = verbmill::LanguageOfEnvironment();
    // The system's reasons in rows and messages follow the chosen language too.
    verbmill::SetRussianSystemReasons(environment.language == verbmill::Language::Russian);
    environment.programDir = QCoreApplication::applicationDirPath();
    environment.configDir = verbmill::UserConfigDir(); // the window's folder: one template file
    environment.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    environment.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    environment.noColor = !qEnvironmentVariableIsEmpty("NO_COLOR");
    environment.dumbTerminal = qgetenv("TERM") == "dumb";
    environment.cancel = &cancel;
    environment.journalRoot = verbmill::DefaultJournalRoot();
    // The sweep a run asks for is started once the report is out, in a process of its own:
    // neither this program nor the shell waiting for it waits for the sweep.
    std::optional<std::pair<verbmill::NativePath, verbmill::JournalLimits>> sweep;
    verbmill::SetJournalSweeper(
        [&sweep](const verbmill::NativePath &root, const verbmill::JournalLimits &limits) {
            sweep.emplace(root, limits);
        });

    QFile in;
    in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered);
    environment.input = &in;
    QFile out;
    QFile err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    const int code = verbmill::cli::RunCli(arguments, environment, out, err);
    if (sweep) {
        verbmill::StartDetachedSweep(
            QCoreApplication::applicationFilePath(), sweep->first, sweep->second);
    }
    return code;
}
