#include "fileio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace verbmill::io {

namespace {

std::atomic<unsigned> g_tempCounter {0};

QString TextOf(const std::error_code &code)
{
    return QString::fromLocal8Bit(code.message());
}

QString NotRegularText()
{
    return QStringLiteral("Not a regular file");
}

QString TooLargeText()
{
    return QStringLiteral("File too large (over 1 GiB)");
}

NativePath FolderOf(const NativePath &file)
{
    NativePath folder = file.parent_path();
    return folder.empty() ? NativePath(".") : folder;
}

NativePath TempNameIn(const NativePath &folder)
{
    // A short name of its own: a name derived from the file's could exceed the name limit.
    static const unsigned long pid = static_cast<unsigned long>(::getpid());
    const std::string name = ".verbmill-" + std::to_string(pid) + "-"
        + std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
    return folder / NativePath(name);
}

QString ErrnoText(int err)
{
    return TextOf(std::error_code(err, std::generic_category()));
}

void SetError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool KindError(const struct stat &st, QString *error)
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

} // namespace

bool ReadRegularFile(
    const NativePath &file, QByteArray &content, FileIdentity &identity, QString *error)
{
    // What the entry is, asked through its folder before it is opened: opening a FIFO, even
    // without waiting, would let a writer blocked on it go on and then die of SIGPIPE.
    const int folder = ::open(FolderOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    struct stat st { };
    const NativePath name = file.filename();
    if (::fstatat(folder, name.empty() ? "." : name.c_str(), &st, 0) != 0) {
        SetError(error, ErrnoText(errno));
        ::close(folder);
        return false;
    }
    if (KindError(st, error)) {
        ::close(folder);
        return false;
    }
    // O_NONBLOCK and the kind checked again through the descriptor: the entry may have been
    // swapped for a FIFO meanwhile. O_NOCTTY: a terminal does not become ours.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    ::close(folder);
    if (fd < 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        SetError(error, ErrnoText(errno));
        ::close(fd);
        return false;
    }
    if (KindError(st, error)) {
        ::close(fd);
        return false;
    }
    // Read up to the size fstat gave. What a writer appends meanwhile would be lost with the
    // old file at the rename anyway, so no further read is spent looking for it.
    content = QByteArray(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    AdviseHugePages(content);
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(
            fd, content.data() + filled, static_cast<std::size_t>(content.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, ErrnoText(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break; // it shrank
        filled += n;
    }
    ::close(fd);
    content.resize(filled);
    identity.size = filled;
    identity.mode = st.st_mode & 07777;
    identity.owner = st.st_uid;
    identity.group = st.st_gid;
    identity.accessTimeNs = Nanoseconds(st.st_atim);
    identity.modifyTimeNs = Nanoseconds(st.st_mtim);
    return true;
}

Presence ProbeEntry(const NativePath &path, QString *error)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        SetError(error, ErrnoText(errno));
        return Presence::Unknown;
    }
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return Presence::OtherKind;
    return S_ISREG(st.st_mode) ? Presence::RegularFile : Presence::OtherKind;
}

bool CheckWritable(const NativePath &file, QString *error)
{
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        SetError(error, ErrnoText(errno));
        return false;
    }
    return true;
}

bool WriteTempBeside(const NativePath &beside, const std::vector<QByteArrayView> &parts,
    const FileIdentity &identity, bool keepTimes, NativePath &temp, QString *error)
{
    const NativePath folder = FolderOf(beside);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameIn(folder);
        // 0600 until the content is in: nobody else reads a half-written copy.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) {
            SetError(error, ErrnoText(errno));
            return false;
        }
    }
    if (fd < 0) {
        SetError(error, ErrnoText(EEXIST));
        return false;
    }
    int err = 0;
    bool ok = WriteAll(fd, parts, err);
    // Owner before mode: a change of owner clears set-user-ID bits that fchmod then restores.
    // A process that may not give the file away (EPERM) keeps itself as owner.
    static const uid_t ownUser = ::geteuid();
    static const gid_t ownGroup = ::getegid();
    if (ok && (identity.owner != ownUser || identity.group != ownGroup)
        && ::fchown(fd, identity.owner, identity.group) != 0 && errno != EPERM) {
        err = errno;
        ok = false;
    }
    if (ok && ::fchmod(fd, static_cast<mode_t>(identity.mode)) != 0) {
        err = errno;
        ok = false;
    }
    if (ok && keepTimes) {
        const struct timespec times[2]
            = {Timespec(identity.accessTimeNs), Timespec(identity.modifyTimeNs)};
        if (::futimens(fd, times) != 0) {
            err = errno;
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, ErrnoText(err));
    }
    return ok;
}

bool RenameNoReplace(
    const NativePath &from, const NativePath &to, bool &alreadyThere, QString *error)
{
    alreadyThere = false;
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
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
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            alreadyThere = true;
        else
            SetError(error, ErrnoText(errno));
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

void RemoveQuietly(const NativePath &file)
{
    ::unlink(file.c_str());
}

bool ResolveLinks(const NativePath &file, NativePath &target, QString *error)
{
    struct stat st { };
    if (::lstat(file.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        target = file;
        return true;
    }
    std::error_code code;
    target = std::filesystem::canonical(file, code);
    if (code) {
        SetError(error, TextOf(code));
        return false;
    }
    return true;
}

void DurabilityLog::noteWritten(const NativePath &file)
{
    m_folders.insert(FolderOf(file).native());
}

bool DurabilityLog::makeDurable(QString *error)
{
    bool ok = true;
    std::set<dev_t> synced;
    for (const auto &folder : m_folders) {
        // A folder removed since holds nothing of ours to make durable.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        if (::fstat(fd, &st) == 0 && synced.insert(st.st_dev).second) {
#ifdef __linux__
            if (::syncfs(fd) != 0 && ok) {
                ok = false;
                SetError(error, ErrnoText(errno));
            }
#else
            ::sync();
#endif
        }
        ::close(fd);
    }
    m_folders.clear();
    return ok;
}

bool RenameReplacing(const NativePath &from, const NativePath &to, QString *error)
{
    std::error_code code;
    std::filesystem::rename(from, to, code);
    if (code) {
        SetError(error, TextOf(code));
        return false;
    }
    return true;
}

} // namespace verbmill::io
