/*
 * Makes file operations fail through the kernel itself: a size limit, the immutable flag, or a
 * file system user without root's rights. The guard objects undo their change when destroyed.
 */
#include "writefailure.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace verbmill::testsupport {

namespace {

bool Fail(QString *error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::generic_category().message(code));
    return false;
}

} // namespace

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, the write
    // fails with EFBIG instead.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = bytes;
    m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_oldHandler);
}

bool SetImmutable(const QString &path, bool on, QString *error)
{
    // O_NONBLOCK: the path may name a FIFO, which must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, errno);
    // The current flags are read first so that setting or clearing one bit keeps the others.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Saved before close(), which may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (!ok)
        return Fail(error, code);
    return true;
}

ImmutableGuard::~ImmutableGuard()
{
    if (!path.isEmpty())
        SetImmutable(path, false);
}

NobodyFsUid::NobodyFsUid()
{
    ::setfsuid(65534);
    // setfsuid() reports no error and returns the previous id, so this second call gives 65534
    // only if the first took effect.
    m_active = ::setfsuid(65534) == 65534;
}

NobodyFsUid::~NobodyFsUid()
{
    ::setfsuid(0);
}

} // namespace verbmill::testsupport
