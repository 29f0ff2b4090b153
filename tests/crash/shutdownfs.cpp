// shutdownfs [--delay MS] MOUNTPOINT: shuts the file system down at once, as a power cut
// would, through the shutdown ioctl that XFS, ext4, btrfs and f2fs share (xfstests' godown).
// The log is not flushed, so what was not yet on disk is lost; the mount then only answers
// EIO until it is unmounted and mounted again, which replays its log.
#include <linux/fs.h>
#include <linux/types.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

// Older kernel headers name the ioctl only in each file system's own header.
#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
#ifndef FS_SHUTDOWN_FLAGS_NOLOGFLUSH
#define FS_SHUTDOWN_FLAGS_NOLOGFLUSH 0x2
#endif

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: shutdownfs [--delay MS] MOUNTPOINT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    long delayMs = 0;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--delay") == 0) {
        if (arg + 1 >= argc)
            return Usage();
        char *end = nullptr;
        delayMs = std::strtol(argv[arg + 1], &end, 10);
        if (*argv[arg + 1] == '\0' || *end != '\0' || delayMs < 0)
            return Usage();
        arg += 2;
    }
    if (arg + 1 != argc)
        return Usage();
    const char *mountPoint = argv[arg];

    // Opened before the wait, so the moment of the shutdown is not also the moment of a lookup.
    const int fd = ::open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "shutdownfs: %s: %s\n", mountPoint, std::strerror(errno));
        return 1;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    __u32 flags = FS_SHUTDOWN_FLAGS_NOLOGFLUSH;
    if (::ioctl(fd, FS_IOC_SHUTDOWN, &flags) != 0) {
        const int error = errno;
        std::fprintf(stderr, "shutdownfs: shutdown of %s: %s\n", mountPoint, std::strerror(error));
        ::close(fd);
        // The file system cannot be shut down: the caller skips rather than fails.
        return error == ENOTTY || error == EOPNOTSUPP ? 77 : 1;
    }
    ::close(fd);
    return 0;
}
