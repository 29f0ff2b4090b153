#pragma once

#include "verbmill/history.h"
#include "nativename.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The command line's sweep of the journals a run pruned. The program ends right after its
// run, and a shell or script waits for it: the pruned files are removed by a process of its
// own instead, detached (the shell does not wait for it, Ctrl+C does not reach it), at the
// lowest CPU and I/O priority. It is the program itself, started again with a hidden option.
namespace verbmill::cli {

// The hidden option, followed by ROOT, the runs kept, the bytes kept ("-": the default) and
// the descriptor to wait on for the end of the program that started it ("-": none).
inline constexpr char kSweepOption[] = "--sweep-journal";

// Starts program detached, with kSweepOption, to sweep root once this program has ended (so
// call it once, near the end); returns at once, without waiting for the sweep. False when it
// could not be started (the next run's sweep takes the pruned journals then).
bool StartDetachedSweep(
    const QString &program, const NativePath &root, const JournalLimits &limits);

// Whether the program was started to sweep (its first argument is kSweepOption).
bool IsSweepCommand(const QList<QByteArray> &arguments);
// The sweep itself, at low priority, on the calling thread. Returns the exit code: 0, or 2
// for arguments it cannot use.
int RunSweepCommand(const QList<QByteArray> &arguments);

} // namespace verbmill::cli
