#include "fileio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace verbmill::io {

namespace {

std::atomic<unsigned> g_tempCounter {0};
// Names tried for a new file before giving up. A name is taken only by a file another process
// of the same PID (a PID reused after a crash) left, or by one made on purpose: each attempt
// takes the next number, so a few suffice; 100 leave room for a folder full of such leftovers
// without looping for ever on a folder that refuses every name.
constexpr int kNameAttempts = 100;

FileProblem NotRegularText()
{
    return FileProblem::Of(ProblemKind::NotRegularFile);
}

FileProblem TooLargeText()
{
    return FileProblem::Of(ProblemKind::TooLarge);
}

NativePath FolderOf(const NativePath &file)
{
    NativePath folder = file.parent_path();
    return folder.empty() ? NativePath(".") : folder;
}

// The name an entry has in its folder; a path ending in a separator names the folder itself.
const char *EntryName(const NativePath &name)
{
    return name.empty() ? "." : name.c_str();
}

NativePath TempName()
{
    // A short name of its own: a name derived from the file's could exceed the name limit.
    const std::string name = ".verbmill-" + std::to_string(static_cast<long>(::getpid())) + "-"
        + std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
    return NativePath(name);
}

FileProblem ErrnoText(int err)
{
    return FileProblem::System(err);
}

void SetError(FileProblem *error, const FileProblem &text)
{
    if (error)
        *error = text;
}

bool KindError(const struct stat &st, FileProblem *error)
{
    if (S_ISDIR(st.st_mode)) {
        SetError(error, ErrnoText(EISDIR));
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(error, NotRegularText());
        return true;
    }
    if (st.st_size > kMaxFileSize) {
        SetError(error, TooLargeText());
        return true;
    }
    return false;
}

std::int64_t Nanoseconds(const struct timespec &ts)
{
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What fstat told of a file, as the step keeps it (all but the size read).
void TakeIdentity(const struct stat &st, FileIdentity &identity)
{
    identity.mode = st.st_mode & 07777;
    identity.owner = st.st_uid;
    identity.group = st.st_gid;
    identity.accessTimeNs = Nanoseconds(st.st_atim);
    identity.modifyTimeNs = Nanoseconds(st.st_mtim);
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.statSize = st.st_size;
    identity.changeTimeNs = Nanoseconds(st.st_ctim);
    identity.links = st.st_nlink;
}

// A second name in folder for the open file: the very inode, whatever its name leads to now.
// Through /proc, which any user may do; AT_EMPTY_PATH needs a capability, so it is only the
// way where /proc is not mounted. False with the system's error number in err.
bool LinkDescriptor(int file, int folder, const NativePath &name, int &err)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == ENOENT && ::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    err = errno;
    return false;
}

// Whether the entry is still the file that was read: the same inode, size and times.
bool SameAsRead(const struct stat &st, const FileIdentity &identity)
{
    return st.st_dev == identity.device && st.st_ino == identity.inode
        && st.st_size == identity.statSize && Nanoseconds(st.st_mtim) == identity.modifyTimeNs
        && Nanoseconds(st.st_ctim) == identity.changeTimeNs;
}

struct timespec Timespec(std::int64_t ns)
{
    struct timespec ts { };
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Writes the parts with as few system calls as writev allows, resuming after short writes.
bool WriteAll(int fd, const std::vector<QByteArrayView> &parts, int &err)
{
    constexpr std::size_t kBatch = 512; // well below IOV_MAX
    std::vector<struct iovec> batch;
    batch.reserve(std::min(parts.size(), kBatch));
    std::size_t next = 0;
    while (next < parts.size()) {
        batch.clear();
        for (; next < parts.size() && batch.size() < kBatch; ++next) {
            if (!parts[next].isEmpty())
                batch.push_back({const_cast<char *>(parts[next].data()),
                    static_cast<std::size_t>(parts[next].size())});
        }
        std::size_t first = 0;
        while (first < batch.size()) {
            const ssize_t n
                = ::writev(fd, batch.data() + first, static_cast<int>(batch.size() - first));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            std::size_t left = static_cast<std::size_t>(n);
            while (first < batch.size() && left >= batch[first].iov_len)
                left -= batch[first++].iov_len;
            if (left > 0) {
                batch[first].iov_base = static_cast<char *>(batch[first].iov_base) + left;
                batch[first].iov_len -= left;
            }
        }
    }
    return true;
}

// A large buffer is filled at once: with huge pages the kernel takes one fault per 2 MB
// instead of one per 4 KB, which is most of the cost of reading a large file from cache.
void AdviseHugePages(QByteArray &buffer)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (buffer.size() < qsizetype(4 * kHuge))
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(buffer.size())) & ~(kHuge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(buffer);
#endif
}

// Up to this many symbolic links are followed from one entry, as the kernel does.
constexpr int kMaxLinks = 40;

// Copies every extended attribute of one open file to another, ACLs (system.posix_acl_*)
// among them. The security and trusted ones are the system's: where it will not let them
// be set, the new file keeps what the system gave it.
bool CopyAttributes(int from, int to, FileProblem *error)
{
    std::vector<char> names(1024);
    ssize_t listed = 0;
    for (;;) {
        listed = ::flistxattr(from, names.data(), names.size());
        if (listed >= 0)
            break;
        if (errno == ENOTSUP)
            return true; // a file system without attributes has none to keep
        if (errno != ERANGE) {
            SetError(error, ErrnoText(errno));
            return false;
        }
        names.resize(names.size() * 4);
    }
    std::vector<char> value(4096);
    for (ssize_t at = 0; at < listed;) {
        const char *name = names.data() + at;
        const std::string_view text(name);
        at += static_cast<ssize_t>(text.size()) + 1;
        ssize_t size = 0;
        for (;;) {
            size = ::fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE)
                break;
            value.resize(value.size() * 4);
        }
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            SetError(error, ErrnoText(errno));
            return false;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
            const bool system = text.starts_with("security.") || text.starts_with("trusted.");
            if (system && (errno == EPERM || errno == EACCES || errno == ENOTSUP))
                continue;
            FileProblem problem
                = FileProblem::Because(ProblemKind::AttributeNotKept, ErrnoText(errno));
            problem.detail = QString::fromLocal8Bit(name);
            SetError(error, problem);
            return false;
        }
    }
    return true;
}

// The process id in the name of a temporary file, .verbmill-PID-N.tmp; 0 for any other name.
pid_t StrayOwner(const char *name)
{
    const std::string_view text(name);
    constexpr std::string_view kStart = ".verbmill-";
    constexpr std::string_view kEnd = ".tmp";
    if (text.size() <= kStart.size() + kEnd.size() || !text.starts_with(kStart)
        || !text.ends_with(kEnd))
        return 0;
    const std::string_view middle
        = text.substr(kStart.size(), text.size() - kStart.size() - kEnd.size());
    const auto dash = middle.find('-');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 18
            && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == middle.npos || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)))
        return 0;
    const long long pid = std::stoll(std::string(middle.substr(0, dash)));
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

constexpr std::string_view kCopyEnd = ".verbmill-new";
constexpr std::string_view kUnnamedCopyStart = ".verbmill-new-";

// The file a whole copy named .NAME.verbmill-new was written for (NewFile::createCopyOf);
// empty for any other name.
std::string_view CopiedFile(std::string_view name)
{
    if (name.size() <= 1 + kCopyEnd.size() || name.front() != '.' || !name.ends_with(kCopyEnd))
        return {};
    const std::string_view file = name.substr(1, name.size() - 1 - kCopyEnd.size());
    return file == "." || file == ".." ? std::string_view() : file;
}

// Calls each with the folder's descriptor as listed and the name of each of its entries. A
// folder that cannot be listed has none.
void ForEachEntry(int folder, const std::function<void(int listed, const char *name)> &each)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    while (const struct dirent *entry = ::readdir(entries))
        each(listed, entry->d_name);
    ::closedir(entries);
}

// Opens the entry for reading when it is a copy whose writer has ended: a regular file (a
// link is not followed, a FIFO never opened) whose lock nobody holds. The lock is this
// descriptor's while copy stays open.
bool OpenEndedCopy(int folder, const char *name, Handle &copy, struct stat &st)
{
    struct stat entry { };
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode))
        return false;
    copy.reset(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return copy.valid() && ::fstat(copy.get(), &st) == 0 && st.st_dev == entry.st_dev
        && st.st_ino == entry.st_ino && ::flock(copy.get(), LOCK_EX | LOCK_NB) == 0;
}

// Reads count bytes at offset at; false when the file ends first.
bool ReadAt(int file, char *into, std::size_t count, off_t at)
{
    while (count > 0) {
        const ssize_t n = ::pread(file, into, count, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        count -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// Whether two open files hold the same size bytes, compared a piece at a time: either may be
// as large as a run takes.
bool SameBytes(int first, int second, off_t size)
{
    constexpr off_t kPiece = off_t(1) << 20;
    std::vector<char> one(static_cast<std::size_t>(std::min(size, kPiece)));
    std::vector<char> other(one.size());
    for (off_t at = 0; at < size;) {
        const auto count = static_cast<std::size_t>(std::min(size - at, kPiece));
        if (!ReadAt(first, one.data(), count, at) || !ReadAt(second, other.data(), count, at)
            || std::memcmp(one.data(), other.data(), count) != 0)
            return false;
        at += static_cast<off_t>(count);
    }
    return true;
}

// A whole copy an in-place rewrite left beside file goes once its writer has ended, but never
// while it may be the only whole copy of what file should hold: only when file is gone, or
// holds the same bytes (the rewrite ended, or was completed since). A file left midway holds
// other bytes and keeps it; undo removes it once the original is back.
void RemoveEndedCopy(int folder, const char *name, const std::string &file)
{
    Handle copy;
    struct stat copied { };
    if (!OpenEndedCopy(folder, name, copy, copied))
        return;
    bool spare = false;
    struct stat target { };
    if (::fstatat(folder, file.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        spare = errno == ENOENT;
    } else if (S_ISREG(target.st_mode) && target.st_size == copied.st_size) {
        const Handle original(::openat(
            folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        spare = original.valid() && SameBytes(copy.get(), original.get(), copied.st_size);
    }
    // Only the file looked at: another sweep may have removed it and a writer taken the name.
    struct stat now { };
    if (spare && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == copied.st_dev && now.st_ino == copied.st_ino)
        ::unlinkat(folder, name, 0);
}

bool StatFolder(int descriptor, Folder &folder, FileProblem *error)
{
    struct stat st { };
    if (::fstat(descriptor, &st) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    folder.descriptor = descriptor;
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    return true;
}

bool ReadLink(int folder, const char *name, std::string &text, FileProblem *error)
{
    text.resize(256);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
        if (n < 0) {
            SetError(error, ErrnoText(errno));
            return false;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return true;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_descriptor, -1));
    return *this;
}

void Handle::reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

bool FolderRecord::sameAsBefore(
    const NativePath::string_type &path, std::uint64_t device, std::uint64_t inode)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto [seen, first] = m_seen.try_emplace(path, device, inode);
    return first || seen->second == std::make_pair(device, inode);
}

bool FolderRecord::firstWriteIn(std::uint64_t device, std::uint64_t inode)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_writtenIn.emplace(device, inode).second;
}

bool FolderCache::open(const NativePath &file, Folder &folder, FileProblem *error)
{
    // The file of the same folder as the last, as most are: known without making its folder's
    // path.
    const NativePath::string_type &whole = file.native();
    const std::size_t cut = m_lastPath.size();
    if (m_last.valid() && cut > 0 && m_lastPath.back() != '/' && whole.size() > cut + 1
        && whole[cut] == '/' && whole.compare(0, cut, m_lastPath) == 0
        && whole.find('/', cut + 1) == NativePath::string_type::npos) {
        folder = m_lastFolder;
        return true;
    }
    const NativePath path = FolderOf(file);
    if (m_last.valid() && path.native() == m_lastPath) {
        folder = m_lastFolder;
        return true;
    }
    // O_PATH: a folder that may be searched but not listed still gives its files.
    Handle opened(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    Folder found;
    if (!StatFolder(opened.get(), found, error))
        return false;
    if (!m_record->sameAsBefore(path.native(), found.device, found.inode)) {
        SetError(error, FileProblem::Of(ProblemKind::FolderReplacedDuringRun));
        return false;
    }
    m_last = std::move(opened);
    m_lastPath = path.native();
    m_lastFolder = found;
    folder = found;
    return true;
}

bool ResolveEntry(const Folder &folder, const NativePath &name, Target &target, FileProblem *error)
{
    target.folder = folder;
    target.name = name;
    target.ownedFolder.reset();
    for (int links = 0;; ++links) {
        // What the entry is, asked through its folder before it is opened: opening a FIFO,
        // even without waiting, would let a writer blocked on it go on and then die of
        // SIGPIPE.
        struct stat st { };
        const char *entry = EntryName(target.name);
        if (::fstatat(target.folder.descriptor, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            SetError(error, ErrnoText(errno));
            return false;
        }
        if (!S_ISLNK(st.st_mode))
            return !KindError(st, error);
        if (links == kMaxLinks) {
            SetError(error, ErrnoText(ELOOP));
            return false;
        }
        std::string text;
        if (!ReadLink(target.folder.descriptor, entry, text, error))
            return false;
        const NativePath pointed(text);
        NativePath nextName = pointed.filename();
        if (pointed.has_parent_path()) {
            // The target's folder, relative to the link's own (an absolute one ignores it).
            Handle opened(::openat(target.folder.descriptor, pointed.parent_path().c_str(),
                O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!opened.valid()) {
                SetError(error, ErrnoText(errno));
                return false;
            }
            if (!StatFolder(opened.get(), target.folder, error))
                return false;
            target.ownedFolder = std::move(opened);
        }
        target.name = std::move(nextName);
    }
}

bool OpenRegularFile(
    const Target &target, Handle &opened, FileIdentity &identity, FileProblem *error)
{
    // O_NOFOLLOW: an entry swapped for a link since it was resolved is not followed.
    // O_NONBLOCK and the kind checked again through the descriptor: it may have been swapped
    // for a FIFO meanwhile. O_NOCTTY: a terminal does not become ours.
    opened.reset(::openat(target.folder.descriptor, EntryName(target.name),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    struct stat st { };
    if (::fstat(opened.get(), &st) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (KindError(st, error))
        return false;
    identity.size = 0;
    TakeIdentity(st, identity);
    return true;
}

// Reads the opened file into all of content, which has its size at the stat; a file that
// shrank meanwhile leaves content as long as what was read.
static bool FillFromFile(
    const Handle &opened, QByteArray &content, FileIdentity &identity, FileProblem *error)
{
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(opened.get(), content.data() + filled,
            static_cast<std::size_t>(content.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, ErrnoText(errno));
            return false;
        }
        if (n == 0)
            break; // it shrank
        filled += n;
    }
    content.resize(filled);
    identity.size = filled;
    return true;
}

bool ReadOpenedFile(
    const Handle &opened, QByteArray &content, FileIdentity &identity, FileProblem *error)
{
    // Read up to the size fstat gave. What a writer appends meanwhile would be lost with the
    // old file at the rename anyway, so no further read is spent looking for it.
    content = QByteArray(static_cast<qsizetype>(identity.statSize), Qt::Uninitialized);
    AdviseHugePages(content);
    return FillFromFile(opened, content, identity, error);
}

bool ReadOpenedFileInto(
    const Handle &opened, QByteArray &content, FileIdentity &identity, FileProblem *error)
{
    const qsizetype size = static_cast<qsizetype>(identity.statSize);
    if (!content.isDetached() || content.capacity() < size)
        return ReadOpenedFile(opened, content, identity, error);
    content.resize(size);
    return FillFromFile(opened, content, identity, error);
}

bool LookAtEntry(const Folder &folder, const NativePath &name, std::uint64_t &device,
    std::uint64_t &inode, bool &plainFile)
{
    struct stat st { };
    if (::fstatat(folder.descriptor, EntryName(name), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    plainFile = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) && ::fstatat(folder.descriptor, EntryName(name), &st, 0) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return S_ISREG(st.st_mode);
}

ListedOpen OpenListedFile(const Folder &folder, const NativePath &name, Target &target,
    Handle &opened, FileIdentity &identity, FileProblem *error)
{
    target.folder = folder;
    target.name = name;
    target.ownedFolder.reset();
    // As OpenRegularFile: a link is not followed, a FIFO put in its place meanwhile does not
    // block, a terminal does not become ours; the kind is checked through the descriptor.
    opened.reset(::openat(folder.descriptor, EntryName(name),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.valid()) {
        if (errno == ELOOP)
            return ListedOpen::Link;
        SetError(error, ErrnoText(errno));
        return ListedOpen::Failed;
    }
    struct stat st { };
    if (::fstat(opened.get(), &st) != 0) {
        SetError(error, ErrnoText(errno));
        opened.reset();
        return ListedOpen::Failed;
    }
    if (KindError(st, error)) {
        opened.reset();
        return ListedOpen::Failed;
    }
    identity.size = 0;
    TakeIdentity(st, identity);
    return ListedOpen::Opened;
}

bool ReadRegularFile(const Target &target, QByteArray &content, FileIdentity &identity,
    Handle &opened, FileProblem *error)
{
    return OpenRegularFile(target, opened, identity, error)
        && ReadOpenedFile(opened, content, identity, error);
}

bool NewFileKeepsIdentity(const FileIdentity &identity)
{
    if (identity.links > 1)
        return false;
    const uid_t self = ::geteuid();
    if (self == 0)
        return true;
    if (identity.owner != self)
        return false;
    if (identity.group == ::getegid())
        return true;
    // Asked every time: a process may change its groups between runs.
    std::vector<gid_t> groups(64);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0) {
        count = ::getgroups(0, nullptr);
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        count = ::getgroups(count, groups.data());
    }
    return count > 0
        && std::find(groups.begin(), groups.begin() + count, static_cast<gid_t>(identity.group))
        != groups.begin() + count;
}

bool ReadRegularFile(
    const NativePath &file, QByteArray &content, FileIdentity &identity, FileProblem *error)
{
    FolderCache folders;
    Folder folder;
    Target target;
    Handle opened;
    return folders.open(file, folder, error) && ResolveEntry(folder, file.filename(), target, error)
        && ReadRegularFile(target, content, identity, opened, error);
}

Presence ProbeEntry(const Folder &folder, const NativePath &name, FileProblem *error)
{
    struct stat st { };
    if (::fstatat(folder.descriptor, EntryName(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        SetError(error, ErrnoText(errno));
        return Presence::Unknown;
    }
    if (S_ISLNK(st.st_mode) && ::fstatat(folder.descriptor, EntryName(name), &st, 0) != 0)
        return Presence::OtherKind;
    return S_ISREG(st.st_mode) ? Presence::RegularFile : Presence::OtherKind;
}

bool StillAsRead(const Folder &folder, const NativePath &name, const FileIdentity &identity,
    bool &same, FileProblem *error)
{
    struct stat st { };
    if (::fstatat(folder.descriptor, EntryName(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            SetError(error, ErrnoText(errno));
            return false;
        }
        same = false;
        return true;
    }
    same = SameAsRead(st, identity);
    return true;
}

bool CheckWritable(const Folder &folder, const NativePath &name, FileProblem *error)
{
    if (::faccessat(folder.descriptor, EntryName(name), W_OK, AT_EACCESS) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool NewFile::create(const Folder &folder, bool unnamedAllowed, FileProblem *error)
{
    discard();
    m_folder = folder.descriptor;
#ifdef O_TMPFILE
    if (unnamedAllowed) {
        // 0600 until the content is in: nobody else reads a half-written copy.
        const int fd = ::openat(folder.descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_file.reset(fd);
            return true;
        }
        // A file system (or kernel) without unnamed files; a folder we may not write to
        // fails the same way below.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            SetError(error, ErrnoText(errno));
            return false;
        }
    }
#else
    static_cast<void>(unnamedAllowed);
#endif
    return createNamed(
        folder, [](int) { return TempName(); }, error);
}

bool NewFile::createNamed(
    const Folder &folder, const std::function<NativePath(int)> &nameFor, FileProblem *error)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const NativePath name = nameFor(attempt);
        const int fd = ::openat(folder.descriptor, name.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            m_file.reset(fd);
            m_name = name;
            return true;
        }
        if (errno != EEXIST) {
            SetError(error, ErrnoText(errno));
            return false;
        }
    }
    SetError(error, ErrnoText(EEXIST));
    return false;
}

bool NewFile::write(const std::vector<QByteArrayView> &parts, FileProblem *error)
{
    int err = 0;
    if (!WriteAll(m_file.get(), parts, err)) {
        SetError(error, ErrnoText(err));
        return false;
    }
    return true;
}

bool NewFile::createCopyOf(const Folder &folder, const NativePath &file, FileProblem *error)
{
    discard();
    m_folder = folder.descriptor;
    const std::string own = "." + file.native() + ".verbmill-new";
    for (int attempt = 0;; ++attempt) {
        // One left by an earlier crash may hold the only whole copy: never reused.
        if (!createNamed(
                folder,
                [&own](int attempt) {
                    return attempt == 0 && own.size() <= NAME_MAX
                        ? NativePath(own)
                        : NativePath(".verbmill-new-"
                            + std::to_string(static_cast<long>(::getpid())) + "-"
                            + std::to_string(g_tempCounter.fetch_add(1)));
                },
                error))
            return false;
        // Held while the descriptor stays open, and gone with the process however it ends: a
        // later run tells a copy whose writer lives from one a killed run left
        // (RemoveStrayTemporaries). A sweep that came between the open and the lock may have
        // taken the empty copy for a dead one's: the name must still be this file.
        int locked = 0;
        while ((locked = ::flock(m_file.get(), LOCK_EX)) != 0 && errno == EINTR) { }
        if (locked != 0) {
            SetError(error, ErrnoText(errno));
            discard();
            return false;
        }
        struct stat mine { };
        struct stat named { };
        if (::fstat(m_file.get(), &mine) == 0
            && ::fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            return true;
        m_file.reset();
        m_name.clear(); // not unlinked: the name is no longer this file's
        if (attempt == 2) {
            SetError(error, ErrnoText(ENOENT));
            return false;
        }
    }
}

void NewFile::startWriteback()
{
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint: a file system that cannot start it now writes it at the sync.
    ::sync_file_range(m_file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool NewFile::identify(FileIdentity &identity, FileProblem *error) const
{
    if (!IdentifyOpenFile(m_file.get(), identity, error))
        return false;
    identity.size = identity.statSize;
    return true;
}

void NewFile::keep()
{
    m_file.reset();
    m_name.clear();
}

bool NewFile::sync(FileProblem *error)
{
    ++SyncsMade().fileData;
    if (::fdatasync(m_file.get()) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool NewFile::waitWritten(FileProblem *error)
{
    ++SyncsMade().writtenWaits;
    if (::sync_file_range(m_file.get(), 0, 0,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
        != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool NewFile::finish(
    const FileIdentity &identity, int attributesFrom, bool keepTimes, FileProblem *error)
{
    const int fd = m_file.get();
    // Owner before mode: a change of owner clears set-user-ID bits that fchmod then restores.
    // A process that may not give the file away (EPERM) keeps itself as owner; the step
    // rewrites such a file in place rather than through a new one. Compared with what the new
    // file got, not with the process: in a set-group-ID folder it takes the folder's group.
    struct stat made { };
    if (::fstat(fd, &made) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if ((made.st_uid != identity.owner || made.st_gid != identity.group)
        && ::fchown(fd, identity.owner, identity.group) != 0 && errno != EPERM) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    // A new file takes the folder's default ACL, which may grant what the original never did;
    // it gets the original's own ACL, or none, instead.
    if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP
        && errno != EOPNOTSUPP) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (attributesFrom >= 0 && !CopyAttributes(attributesFrom, fd, error))
        return false;
    if (::fchmod(fd, static_cast<mode_t>(identity.mode)) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (keepTimes) {
        const struct timespec times[2]
            = {Timespec(identity.accessTimeNs), Timespec(identity.modifyTimeNs)};
        if (::futimens(fd, times) != 0) {
            SetError(error, ErrnoText(errno));
            return false;
        }
    }
    return true;
}

bool NewFile::linkAs(const NativePath &name, int &err)
{
    return LinkDescriptor(m_file.get(), m_folder, name, err);
}

// A failed close (a network file system's late write error) means the content may be bad.
bool NewFile::close(FileProblem *error)
{
    if (::close(m_file.release()) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool NewFile::replace(const NativePath &name, FileProblem *error)
{
    // An unnamed file cannot replace another at once: it gets a hidden name only now, for the
    // rename's sake.
    for (int attempt = 0; m_name.empty(); ++attempt) {
        const NativePath temp = TempName();
        int err = 0;
        if (linkAs(temp, err)) {
            m_name = temp;
        } else if (err != EEXIST || attempt == kNameAttempts - 1) {
            SetError(error, ErrnoText(err));
            return false;
        }
    }
    if (!close(error))
        return false;
    if (::renameat(m_folder, m_name.c_str(), m_folder, EntryName(name)) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    m_name.clear();
    return true;
}

bool NewFile::publishNoReplace(const NativePath &name, bool &alreadyThere, FileProblem *error)
{
    alreadyThere = false;
    if (m_name.empty()) {
        // A link fails when the name exists, as it should.
        int err = 0;
        if (!linkAs(name, err)) {
            if (err == EEXIST)
                alreadyThere = true;
            else
                SetError(error, ErrnoText(err));
            return false;
        }
        if (!close(error)) {
            ::unlinkat(m_folder, EntryName(name), 0);
            return false;
        }
        return true;
    }
    if (!close(error))
        return false;
#ifdef __linux__
    if (::renameat2(m_folder, m_name.c_str(), m_folder, EntryName(name), RENAME_NOREPLACE) == 0) {
        m_name.clear();
        return true;
    }
    if (errno == EEXIST) {
        alreadyThere = true;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        SetError(error, ErrnoText(errno));
        return false;
    }
#endif
    // Where the file system cannot rename without replacing, a hard link gives the same
    // guarantee: it fails when the name exists.
    if (::linkat(m_folder, m_name.c_str(), m_folder, EntryName(name), 0) != 0) {
        if (errno == EEXIST)
            alreadyThere = true;
        else
            SetError(error, ErrnoText(errno));
        return false;
    }
    return true; // the temporary name goes with discard()
}

void NewFile::discard()
{
    m_file.reset();
    if (!m_name.empty())
        ::unlinkat(m_folder, m_name.c_str(), 0);
    m_name.clear();
}

bool OverwriteInPlace(const Folder &folder, const NativePath &name, const FileIdentity &identity,
    const std::vector<QByteArrayView> &parts, bool &changed, bool &touched, FileProblem *error)
{
    changed = false;
    touched = false;
    Handle file(::openat(folder.descriptor, EntryName(name),
        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    struct stat st { };
    if (::fstat(file.get(), &st) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || !SameAsRead(st, identity)) {
        changed = true;
        return false;
    }
    off_t size = 0;
    for (const QByteArrayView part : parts)
        size += part.size();
    // The room a longer content needs, taken before a byte changes, so that a full disk
    // leaves the file as it was. Some file systems cannot reserve; they find out as they write.
    if (size > st.st_size && ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    touched = true;
    int err = 0;
    if (!WriteAll(file.get(), parts, err)) {
        SetError(error, ErrnoText(err));
        return false;
    }
    // On disk before the whole copy beside it is removed: overwritten blocks are not ordered
    // against the journal, so a crash could otherwise leave neither whole.
    ++SyncsMade().fileData;
    if (::ftruncate(file.get(), size) != 0 || ::fdatasync(file.get()) != 0
        || ::close(file.release()) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool LinkOpenFile(int file, const Folder &to, const NativePath &name, FileProblem *error)
{
    int err = 0;
    if (LinkDescriptor(file, to.descriptor, name, err))
        return true;
    SetError(error, ErrnoText(err));
    return false;
}

bool MoveEntry(const Folder &from, const NativePath &fromName, const Folder &to,
    const NativePath &toName, FileProblem *error)
{
    if (::renameat(from.descriptor, EntryName(fromName), to.descriptor, EntryName(toName)) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool RemoveEntry(const Folder &folder, const NativePath &name, FileProblem *error)
{
    if (::unlinkat(folder.descriptor, EntryName(name), 0) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool SetTimes(const Folder &folder, const NativePath &name, std::int64_t accessTimeNs,
    std::int64_t modifyTimeNs, FileProblem *error)
{
    const struct timespec times[2] = {Timespec(accessTimeNs), Timespec(modifyTimeNs)};
    if (::utimensat(folder.descriptor, EntryName(name), times, AT_SYMLINK_NOFOLLOW) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool ModifyTime(
    const Folder &folder, const NativePath &name, std::int64_t &modifyTimeNs, FileProblem *error)
{
    struct stat st { };
    if (::fstatat(folder.descriptor, EntryName(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    modifyTimeNs = Nanoseconds(st.st_mtim);
    return true;
}

bool OpenAppend(const Folder &folder, const NativePath &name, Handle &file, FileProblem *error)
{
    file.reset(::openat(folder.descriptor, EntryName(name),
        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!file.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool WriteAppended(const Handle &file, QByteArrayView bytes, FileProblem *error)
{
    int err = 0;
    if (!WriteAll(file.get(), {bytes}, err)) {
        SetError(error, ErrnoText(err));
        return false;
    }
    return true;
}

bool SyncData(const Handle &file, FileProblem *error)
{
    ++SyncsMade().fileData;
    if (::fdatasync(file.get()) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool WaitWritten(const Handle &file, FileProblem *error)
{
    return WaitWritten(file.get(), error);
}

bool WaitWritten(int file, FileProblem *error)
{
    ++SyncsMade().writtenWaits;
    if (::sync_file_range(file, 0, 0,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
        != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool SyncFolder(const Folder &folder, FileProblem *error)
{
    ++SyncsMade().folders;
    if (::fsync(folder.descriptor) == 0)
        return true;
    // A folder the run walks is held by a path descriptor (O_PATH), which fsync refuses: the
    // folder itself is opened through it for the sync.
    if (errno == EBADF) {
        const Handle opened(::openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (opened.valid() && ::fsync(opened.get()) == 0)
            return true;
    }
    SetError(error, ErrnoText(errno));
    return false;
}

bool OpenFolder(const NativePath &path, Folder &folder, Handle &handle, FileProblem *error)
{
    Handle opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (!StatFolder(opened.get(), folder, error))
        return false;
    handle = std::move(opened);
    return true;
}

void HoldFolder(const Handle &handle)
{
    // flock belongs to the open file description: another descriptor of the same folder,
    // even in this process, is refused an exclusive lock while this one holds it.
    ::flock(handle.get(), LOCK_SH);
}

bool FolderInUse(const NativePath &path, Handle &hold)
{
    hold.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (hold.valid() && ::flock(hold.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        hold.reset();
        return true;
    }
    return false;
}

bool FolderCache::firstWriteIn(const Folder &folder)
{
    return m_record->firstWriteIn(folder.device, folder.inode);
}

void RemoveStrayTemporaries(const Folder &folder)
{
    ForEachEntry(folder.descriptor, [](int listed, const char *name) {
        if (const std::string_view file = CopiedFile(name); !file.empty()) {
            RemoveEndedCopy(listed, name, std::string(file));
            return;
        }
        const pid_t pid = StrayOwner(name);
        // kill(pid, 0) fails with ESRCH only when no such process exists; EPERM means one
        // does, of another user.
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            return;
        // Whatever its owner: NewFile::finish may have given it the page's before the kill.
        struct stat st { };
        if (::fstatat(listed, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(listed, name, 0);
    });
}

std::vector<NativePath> CopiesLeftFor(
    const Folder &folder, const NativePath &name, std::int64_t size, bool anyName)
{
    std::vector<NativePath> found;
    const auto take = [&found, size](int from, const char *entry) {
        Handle copy;
        struct stat st { };
        if (OpenEndedCopy(from, entry, copy, st) && st.st_size == size)
            found.emplace_back(entry);
    };
    const std::string own = "." + name.native() + std::string(kCopyEnd);
    if (own.size() <= NAME_MAX)
        take(folder.descriptor, own.c_str());
    if (anyName) {
        ForEachEntry(folder.descriptor, [&take](int listed, const char *entry) {
            if (std::string_view(entry).starts_with(kUnnamedCopyStart))
                take(listed, entry);
        });
    }
    return found;
}

namespace {

BatchSync WayAsked()
{
    const QByteArray asked = qgetenv("VERBMILL_COMMIT_SYNC");
    if (asked == "files")
        return BatchSync::Files;
    if (asked == "serial")
        return BatchSync::Serial;
    if (asked == "syncfs")
        return BatchSync::WholeFileSystem;
    return BatchSync::Range;
}

std::atomic<BatchSync> &Way()
{
    static std::atomic<BatchSync> way {WayAsked()};
    return way;
}

// The byte of the lock file that stands for a file: its device and inode mixed (splitmix64) into
// the positive offsets. Two files that meet on one byte only wait for each other.
std::int64_t LockByte(std::uint64_t device, std::uint64_t inode)
{
    std::uint64_t z = device * 0x9E3779B97F4A7C15ULL + inode;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::int64_t>(z >> 2);
}

bool LockRange(int file, std::int64_t from, std::int64_t length, short type)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(from);
    lock.l_len = static_cast<off_t>(length);
    int result = 0;
    while ((result = ::fcntl(file, F_OFD_SETLK, &lock)) != 0 && errno == EINTR) { }
    return result == 0;
}

} // namespace

BatchSync BatchSyncWay()
{
    return Way();
}

void SetBatchSyncWay(BatchSync way)
{
    Way() = way;
}

bool JournalOrdersData(const Folder &folder)
{
    constexpr long kExt4 = 0xEF53; // ext2 and ext3 share it
    constexpr long kXfs = 0x58465342;
    struct statfs fs { };
    if (::fstatfs(folder.descriptor, &fs) != 0)
        return false;
    if (static_cast<long>(fs.f_type) == kXfs)
        return true;
    if (static_cast<long>(fs.f_type) != kExt4)
        return false;
    // ext4 only with its journal (jbd2 commits one transaction after the other, each after the
    // data written before it): the kernel lists it as /proc/fs/jbd2/DEVICE-INODE.
    static std::mutex mutex;
    static std::map<std::uint64_t, bool> known;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = known.find(folder.device); found != known.end())
        return found->second;
    bool journaled = false;
    char link[64];
    std::snprintf(
        link, sizeof link, "/sys/dev/block/%u:%u", ::major(folder.device), ::minor(folder.device));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        const char *slash = std::strrchr(target, '/');
        const std::string device = std::string(slash ? slash + 1 : target) + "-";
        if (DIR *listed = ::opendir("/proc/fs/jbd2")) {
            while (const dirent *entry = ::readdir(listed))
                journaled = journaled || std::string_view(entry->d_name).starts_with(device);
            ::closedir(listed);
        }
    }
    known[folder.device] = journaled;
    return journaled;
}

SyncCounts &SyncsMade()
{
    static SyncCounts counts;
    return counts;
}

SyncThreads::SyncThreads(int threads)
{
    for (int i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer threads: the calling thread does the rest
        }
    }
}

SyncThreads::~SyncThreads()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_started.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void SyncThreads::runTasks()
{
    for (std::size_t index; (index = m_next.fetch_add(1)) < m_count;)
        (*m_task)(index);
}

void SyncThreads::work()
{
    std::size_t seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_started.wait(lock, [&] { return m_stopping || m_generation != seen; });
        if (m_stopping)
            return;
        seen = m_generation;
        ++m_busy;
        lock.unlock();
        runTasks();
        lock.lock();
        if (--m_busy == 0)
            m_ended.notify_all();
    }
}

void SyncThreads::forEach(std::size_t count, const std::function<void(std::size_t)> &task)
{
    if (count == 0)
        return;
    if (count == 1 || m_threads.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    const std::lock_guard<std::mutex> turn(m_turn);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        ++m_generation;
    }
    m_started.notify_all();
    runTasks();
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every index is taken; the threads still in one finish it. A thread that wakes late finds
    // none left and leaves at once.
    m_ended.wait(lock, [this] { return m_busy == 0; });
    m_task = nullptr;
    m_count = 0;
}

namespace {

// Syncs in flight at once: enough that a journal commit takes most of a batch, few enough to
// cost little to start.
constexpr int kSyncThreads = 15;

} // namespace

DurabilityLog::DurabilityLog() = default;
DurabilityLog::~DurabilityLog() = default;

SyncThreads &DurabilityLog::threads()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_threads)
        m_threads = std::make_unique<SyncThreads>(kSyncThreads);
    return *m_threads;
}

namespace {

// The lock file's layout: the files' bytes below kFileBytes (LockByte's range), each run's byte
// of presence at kFileBytes, shared by all.
constexpr std::int64_t kFileBytes = std::int64_t(1) << 62;
constexpr std::int64_t kPresence = kFileBytes;
// How often a run that holds every byte looks for another run: what that run may wait for
// before it has all but the files in this one's hands.
constexpr std::chrono::milliseconds kPresenceLook {2};

// Whether a run other than the one of file's description holds its byte of presence.
bool OtherRunPresent(int file)
{
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kPresence);
    lock.l_len = 1;
    if (::fcntl(file, F_OFD_GETLK, &lock) != 0)
        return true; // not known: as if there were, which costs a byte per file and no more
    return lock.l_type != F_UNLCK;
}

} // namespace

FileLocks::~FileLocks()
{
    if (m_watcher.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_watchMutex);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_watcher.join();
    }
}

bool FileLocks::open(const NativePath &path, FileProblem *error)
{
    m_file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_file.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    // Presence first, then the look for others: of two runs that start at once, at least the
    // second sees the first. Holding every byte needs that nobody holds any, so a run that
    // comes between the look and the lock only makes this one take bytes one by one.
    LockRange(m_file.get(), kPresence, 1, F_RDLCK);
    if (!OtherRunPresent(m_file.get()) && LockRange(m_file.get(), 0, kFileBytes, F_WRLCK)) {
        m_all.store(true, std::memory_order_release);
        m_watcher = std::thread([this] { watch(); });
    }
    return true;
}

void FileLocks::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_stop.wait_for(lock, kPresenceLook, [this] { return m_stopping; })) {
        if (OtherRunPresent(m_file.get())) {
            lock.unlock();
            share();
            return;
        }
    }
}

void FileLocks::share()
{
    std::array<std::unique_lock<std::mutex>, kShards> shards;
    for (std::size_t i = 0; i < kShards; ++i)
        shards[i] = std::unique_lock<std::mutex>(m_shards[i].mutex);
    std::vector<std::int64_t> held;
    for (const Shard &shard : m_shards)
        for (const auto &[at, takers] : shard.held)
            held.push_back(at);
    std::sort(held.begin(), held.end());
    // Each gap unlocked on its own: the bytes in this run's hands stay locked throughout.
    std::int64_t from = 0;
    for (const std::int64_t at : held) {
        if (at > from)
            LockRange(m_file.get(), from, at - from, F_UNLCK);
        from = at + 1;
    }
    if (from < kFileBytes)
        LockRange(m_file.get(), from, kFileBytes - from, F_UNLCK);
    m_all.store(false, std::memory_order_release);
}

bool FileLocks::tryLock(std::uint64_t device, std::uint64_t inode, bool *sinceStart)
{
    const std::int64_t at = LockByte(device, inode);
    Shard &shard = shardOf(at);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    const bool all = m_all.load(std::memory_order_acquire);
    if (sinceStart)
        *sinceStart = all;
    if (const auto held = shard.held.find(at); held != shard.held.end()) {
        ++held->second;
        return true;
    }
    if (!all && !LockRange(m_file.get(), at, 1, F_WRLCK)) {
        // Only another run's lock makes it wait; a lock the system refuses for any other
        // reason leaves the run as it was without locks.
        if (errno == EAGAIN || errno == EACCES)
            return false;
    }
    shard.held.emplace(at, 1);
    return true;
}

void FileLocks::unlock(std::uint64_t device, std::uint64_t inode)
{
    const std::int64_t at = LockByte(device, inode);
    Shard &shard = shardOf(at);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    const auto held = shard.held.find(at);
    if (held == shard.held.end() || --held->second > 0)
        return;
    shard.held.erase(held);
    if (!m_all.load(std::memory_order_acquire))
        LockRange(m_file.get(), at, 1, F_UNLCK);
}

void DurabilityLog::noteWritten(const Folder &folder, const NativePath *file)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_places.find({folder.device, folder.inode});
    if (found == m_places.end()) {
        // fsync and syncfs need a descriptor that is more than a path; a folder that cannot be
        // read is synced through the whole system instead.
        Place place;
        place.device = folder.device;
        place.folder.reset(::openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        found
            = m_places.emplace(std::make_pair(folder.device, folder.inode), std::move(place)).first;
    }
    found->second.dirty = true;
    if (file)
        found->second.unsynced.emplace_back(m_noted++, *file);
}

bool DurabilityLog::syncFolders(FileProblem *error)
{
    struct Job {
        Place *place;
        std::uint64_t before;
        int result = 0; // 0, or the system's error number
    };
    std::vector<Job> jobs;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &[key, place] : m_places) {
            if (place.dirty) {
                place.dirty = false;
                jobs.push_back({&place, m_noted});
            }
        }
    }
    const auto sync = [&jobs](std::size_t i) {
        Job &job = jobs[i];
        const int descriptor = job.place->folder.get();
        if (descriptor < 0) {
            ++SyncsMade().wholeFileSystem;
            ::sync();
            return;
        }
        ++SyncsMade().folders;
        if (::fsync(descriptor) != 0)
            job.result = errno;
    };
    // One folder or none (a dry run's) starts no threads: fifteen of them cost a list's run
    // some 5 ms at its end.
    if (jobs.size() > 1) {
        threads().forEach(jobs.size(), sync);
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            sync(i);
    }
    bool ok = true;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const Job &job : jobs) {
        auto &unsynced = job.place->unsynced;
        if (job.result != 0) {
            job.place->dirty = true;
            if (ok)
                SetError(error, ErrnoText(job.result));
            ok = false;
            continue;
        }
        unsynced.erase(std::remove_if(unsynced.begin(), unsynced.end(),
                           [&job](const auto &noted) { return noted.first < job.before; }),
            unsynced.end());
    }
    return ok;
}

bool DurabilityLog::syncFileSystem(const Folder &folder, FileProblem *error)
{
    std::uint64_t before = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        before = m_noted;
    }
    ++SyncsMade().wholeFileSystem;
    if (::syncfs(folder.descriptor) != 0) {
        // A path descriptor: the folder itself, opened through it.
        const Handle opened(::openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened.valid() || ::syncfs(opened.get()) != 0) {
            SetError(error, ErrnoText(errno));
            return false;
        }
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[key, place] : m_places) {
        if (place.device != folder.device)
            continue;
        place.dirty = false;
        place.unsynced.erase(std::remove_if(place.unsynced.begin(), place.unsynced.end(),
                                 [before](const auto &noted) { return noted.first < before; }),
            place.unsynced.end());
    }
    return true;
}

bool DurabilityLog::makeDurable(FileProblem *error)
{
    bool ok = true;
    if (BatchSyncWay() == BatchSync::WholeFileSystem) {
        std::map<std::uint64_t, int> devices;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto &[key, place] : m_places)
                if (place.dirty && place.folder.valid())
                    devices.emplace(place.device, place.folder.get());
        }
        for (const auto &[device, descriptor] : devices) {
            Folder folder;
            folder.descriptor = descriptor;
            folder.device = device;
            FileProblem reason;
            if (!syncFileSystem(folder, &reason) && ok) {
                SetError(error, reason);
                ok = false;
            }
        }
    }
    FileProblem reason;
    if (!syncFolders(&reason) && ok) {
        SetError(error, reason);
        ok = false;
    }
    std::vector<std::pair<std::uint64_t, NativePath>> failed;
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[key, place] : m_places)
        if (place.dirty)
            failed.insert(failed.end(), place.unsynced.begin(), place.unsynced.end());
    std::sort(failed.begin(), failed.end());
    m_notDurable.clear();
    for (auto &[order, file] : failed)
        m_notDurable.push_back(std::move(file));
    m_places.clear();
    return ok;
}

std::vector<NativePath> DurabilityLog::notDurable() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_notDurable;
}

bool DuplicateFolder(const Folder &from, Folder &to, Handle &handle, FileProblem *error)
{
    handle.reset(::fcntl(from.descriptor, F_DUPFD_CLOEXEC, 0));
    if (!handle.valid()) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    to = from;
    to.descriptor = handle.get();
    return true;
}

bool IdentifyPath(const NativePath &path, FileIdentity &identity)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    TakeIdentity(st, identity);
    return true;
}

bool IdentifyOpenFile(int file, FileIdentity &identity, FileProblem *error)
{
    struct stat st { };
    if (::fstat(file, &st) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    TakeIdentity(st, identity);
    return true;
}

std::size_t OpenFileLimit()
{
    struct rlimit limit { };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    constexpr rlim_t kEnough = 1 << 20;
    return limit.rlim_cur == RLIM_INFINITY
        ? std::size_t(kEnough)
        : static_cast<std::size_t>(std::min(limit.rlim_cur, kEnough));
}

} // namespace verbmill::io
