#pragma once

#include "verbmill/history.h"
#include "nativename.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The sweep of the journals a run pruned, in a process of its own: detached (a shell does not
// wait for it, Ctrl+C does not reach it), at the lowest CPU and I/O priority, so that the
// program that asked for it never waits for it, not even to end (a thread of its own in the
// middle of a starved read at the idle I/O priority would hold the program's exit until the
// read is served). It is the program itself, started again with a hidden option. The command
// line starts it once it has ended; the window at once, and goes on.
namespace verbmill {

// The hidden option, followed by ROOT, the runs kept, the bytes kept ("-": the default) and
// the descriptor to wait on for the end of the program that started it ("-": none).
inline constexpr char kSweepOption[] = "--sweep-journal";

// When the sweep begins: once the program that starts it has ended (call it once, near the
// end), or at once.
enum class SweepStart { AfterThisProgram, Now };

// Starts program detached, with kSweepOption, to sweep root; returns at once, without waiting
// for the sweep. False when it could not be started (the next run's sweep takes the pruned
// journals then).
bool StartDetachedSweep(const QString &program, const NativePath &root,
    const JournalLimits &limits, SweepStart start = SweepStart::AfterThisProgram);

// Whether the program was started to sweep (its first argument is kSweepOption).
bool IsSweepCommand(const QList<QByteArray> &arguments);
// The sweep itself, at low priority, on the calling thread. Returns the exit code: 0, or 2
// for arguments it cannot use.
int RunSweepCommand(const QList<QByteArray> &arguments);

} // namespace verbmill
