#include "sweepprocess.h"

#include <QFile>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace verbmill {

namespace {

// In the sweep's process: the end of the pipe that tells it the program that started it has
// ended.
constexpr int kGateDescriptor = STDERR_FILENO + 1;
const QByteArray kNoGate = QByteArrayLiteral("-");

// Until the other end closes: every process that held it has ended.
void WaitForGate(int gate)
{
    char ignored = 0;
    while (::read(gate, &ignored, 1) < 0 && errno == EINTR) { }
    ::close(gate);
}

} // namespace

bool StartDetachedSweep(const QString &program, const NativePath &root,
    const JournalLimits &limits, SweepStart start)
{
    // The sweep starts once this program has ended, so that none of its work falls within the
    // program's time: it waits for the end of a pipe whose other end only this program holds
    // (closed on exec, should it start another program).
    int gate[2] = {-1, -1};
    const bool gated = start == SweepStart::AfterThisProgram && ::pipe2(gate, O_CLOEXEC) == 0;
    const QByteArray path = QFile::encodeName(program);
    std::vector<std::string> words {path.toStdString(), kSweepOption, root.native(),
        std::to_string(limits.runs),
        limits.bytes ? std::to_string(*limits.bytes) : kNoGate.toStdString(),
        gated ? std::to_string(kGateDescriptor) : kNoGate.toStdString()};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // A session of its own, so that no terminal's Ctrl+C reaches it and a shell does not wait
    // for it; nothing of this program's open files, so that a pipe on its output (a shell's
    // $(...)) ends with it. Started as by vfork: the program pays for no copy of itself, and
    // the sweep, once this program has ended, is the child of init (or of a subreaper).
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_RDWR, 0);
    if (gated)
        posix_spawn_file_actions_adddup2(&actions, gate[0], kGateDescriptor);
    // Without a gate its place is closed too: whatever this program holds there is not the
    // sweep's (a window's display connection, say).
    posix_spawn_file_actions_addclosefrom_np(
        &actions, gated ? kGateDescriptor + 1 : kGateDescriptor);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (gated)
        ::close(gate[0]); // the write end stays open until this program ends
    if (spawned == 0 && start == SweepStart::Now) {
        // A program that lives on reaps its sweep, or each would stay a zombie until it ends.
        // Waiting is no work a program's end has to wait for.
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            }).detach();
        } catch (const std::system_error &) {
            // No thread to spare: the zombie goes when this program ends.
        }
    }
    return spawned == 0;
}

bool IsSweepCommand(const QList<QByteArray> &arguments)
{
    return !arguments.isEmpty() && arguments.constFirst() == kSweepOption;
}

int RunSweepCommand(const QList<QByteArray> &arguments)
{
    if (arguments.size() != 5 || arguments[1].isEmpty())
        return 2;
    bool number = false;
    JournalLimits limits(arguments[2].toInt(&number));
    if (!number)
        return 2;
    if (arguments[3] != kNoGate) {
        limits.bytes = arguments[3].toLongLong(&number);
        if (!number)
            return 2;
    }
    int gate = -1;
    if (arguments[4] != kNoGate) {
        gate = arguments[4].toInt(&number);
        if (!number || gate < 0)
            return 2;
    }
    LowerOwnPriority();
    if (gate >= 0)
        WaitForGate(gate);
    SweepJournals(NativePath(arguments[1].toStdString()), limits);
    return 0;
}

} // namespace verbmill
