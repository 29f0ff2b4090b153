#include "journalspace.h"

#include "verbmill/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace verbmill {

namespace {

// st_blocks counts in these, whatever the file system's block size.
constexpr std::int64_t kStatBlockBytes = 512;
constexpr int kLowestNice = 19;
// From the kernel's ioprio.h, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

} // namespace

std::int64_t JournalBytes(const NativePath &folder)
{
    const int listed = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listed < 0)
        return 0;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return 0;
    }
    std::int64_t bytes = 0;
    while (const dirent *entry = ::readdir(entries)) {
        struct stat st { };
        if (::fstatat(::dirfd(entries), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A second link is a live page's (or another journal's) inode: its blocks stay used
        // whether the journal goes or not.
        if (S_ISREG(st.st_mode) && st.st_nlink == 1)
            bytes += std::int64_t(st.st_blocks) * kStatBlockBytes;
    }
    ::closedir(entries);
    return bytes;
}

std::int64_t DefaultJournalBytes(const NativePath &root)
{
    struct statvfs fs { };
    if (::statvfs(root.c_str(), &fs) != 0)
        return kJournalBytesCap;
    const std::int64_t total = std::int64_t(fs.f_blocks) * std::int64_t(fs.f_frsize);
    return std::min(kJournalBytesCap, total / 100 * kJournalBytesPercent);
}

void LowerOwnPriority()
{
    // On Linux both go by thread: the rest of the program keeps its own.
    const long thread = ::syscall(SYS_gettid);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kLowestNice);
#ifdef SYS_ioprio_set
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread, kIoprioClassIdle << kIoprioClassShift);
#endif
}

bool LockRootForSweep(const NativePath &root, io::Handle &handle)
{
    handle.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid())
        return false;
    // Another sweep may hold it for a while; this one then finds its work done.
    while (::flock(handle.get(), LOCK_EX) != 0 && errno == EINTR) { }
    return true;
}

} // namespace verbmill
