#include "clisweep.h"

#include <QFile>

#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace verbmill::cli {

namespace {

// Where close_range is missing: more descriptors than this program ever holds.
constexpr int kDescriptorsClosed = 1024;
// In the sweep's process before its exec: the end of the pipe that tells it this program has
// ended.
constexpr int kGateDescriptor = STDERR_FILENO + 1;

} // namespace

QList<QByteArray> SweepArguments(const NativePath &root, const JournalLimits &limits)
{
    return {QByteArray(kSweepOption), QByteArray::fromStdString(root.native()),
        QByteArray::number(limits.runs),
        limits.bytes ? QByteArray::number(qint64(*limits.bytes)) : QByteArray("-")};
}

bool StartDetachedSweep(const QString &program, const NativePath &root, const JournalLimits &limits)
{
    // Everything the children need is made before the fork: after it, in a program that may
    // have threads, only calls that are safe in a signal handler are made.
    const QByteArray path = QFile::encodeName(program);
    std::vector<std::string> words {path.toStdString()};
    for (const QByteArray &argument : SweepArguments(root, limits))
        words.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The sweep starts once this program has ended, so that none of its work falls within
    // the program's time: it waits for the end of a pipe whose other end only this program
    // holds (closed on exec, should it start another program).
    int gate[2] = {-1, -1};
    if (::pipe2(gate, O_CLOEXEC) != 0)
        gate[0] = gate[1] = -1;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(gate[0]);
        ::close(gate[1]);
        return false;
    }
    if (child == 0) {
        // A session of its own (no terminal's Ctrl+C), then a grandchild that init adopts:
        // nobody waits for it, and it leaves no zombie behind.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        if (gate[0] >= 0 && gate[0] != kGateDescriptor)
            ::dup2(gate[0], kGateDescriptor);
        // Nothing of the caller's: a pipe it left open would keep a shell's $(...) waiting.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (::close_range(kGateDescriptor + 1, ~0U, 0) != 0) {
            for (int descriptor = kGateDescriptor + 1; descriptor < kDescriptorsClosed;
                 ++descriptor)
                ::close(descriptor);
        }
        if (gate[0] >= 0) {
            char ignored = 0;
            while (::read(kGateDescriptor, &ignored, 1) < 0 && errno == EINTR) { }
            ::close(kGateDescriptor);
        }
        ::chdir("/");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Its end stays open until this program ends.
    ::close(gate[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsSweepCommand(const QList<QByteArray> &arguments)
{
    return !arguments.isEmpty() && arguments.constFirst() == kSweepOption;
}

int RunSweepCommand(const QList<QByteArray> &arguments)
{
    if (arguments.size() != 4 || arguments[1].isEmpty())
        return 2;
    bool number = false;
    JournalLimits limits(arguments[2].toInt(&number));
    if (!number)
        return 2;
    if (arguments[3] != "-") {
        limits.bytes = arguments[3].toLongLong(&number);
        if (!number)
            return 2;
    }
    LowerOwnPriority();
    SweepJournals(NativePath(arguments[1].toStdString()), limits);
    return 0;
}

} // namespace verbmill::cli
