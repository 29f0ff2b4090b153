#include "appsetup.h"
#include "strchang.h"
#include "sweepprocess.h"

#include <QApplication>
#include <QByteArray>
#include <QList>

int main(int argc, char *argv[])
{
    // This program started again, detached, to remove what a run pruned.
    QList<QByteArray> arguments;
    for (int at = 1; at < argc; ++at)
        arguments << QByteArray(argv[at]);
    if (verbmill::IsSweepCommand(arguments))
        return verbmill::RunSweepCommand(arguments);
    QApplication app(argc, argv);
    // Before the window is made, so that every dialog it makes speaks Russian.
    verbmill::PrepareApplication(app);
    // The sweep after each run goes to a process of its own, which begins at once: a closed
    // window's process then ends with its last run, never held by a sweep's disk reads.
    const QString program = QCoreApplication::applicationFilePath();
    verbmill::SetJournalSweeper(
        [program](const verbmill::NativePath &root, const verbmill::JournalLimits &limits) {
            verbmill::StartDetachedSweep(program, root, limits, verbmill::SweepStart::Now);
        });
    TForm2 Form2;
    Form2.show();
    return app.exec();
}
