#include "clirun.h"
#include "templatepath.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The arguments' own bytes: a path that is not valid in the locale still opens.
    QList<QByteArray> arguments;
    for (int at = 1; at < argc; ++at)
        arguments << QByteArray(argv[at]);
    QCoreApplication app(argc, argv);

    verbmill::CancelFlag cancel;
    verbmill::cli::InstallSignalHandlers(&cancel);
    verbmill::cli::CliEnvironment environment;
    environment.language = verbmill::cli::LanguageOfEnvironment();
    environment.programDir = QCoreApplication::applicationDirPath();
    environment.configDir = verbmill::UserConfigDir(); // the window's folder: one template file
    environment.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.cancel = &cancel;
    environment.journalRoot = verbmill::DefaultJournalRoot();

    QFile out;
    QFile err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    const int code = verbmill::cli::RunCli(arguments, environment, out, err);
    // The report is out; the old journals a run pruned go before the program does.
    verbmill::WaitForJournalSweep();
    return code;
}
