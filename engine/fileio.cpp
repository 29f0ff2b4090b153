/*
 * Reads a file whole, writes a replacement to a temporary file in the same folder, moves it into
 * place by rename, and finally flushes what was written to disk. The system calls are implemented
 * twice, for POSIX and for Windows, over shared helpers for names and error texts. The
 * FileIdentity filled by ReadRegularFile goes into WriteTempBeside, so the new file can take over
 * mode and times. The temporary has to lie in the target's folder, because a rename is atomic only
 * within one file system. Written files are noted in a DurabilityLog, whose makeDurable does the
 * slow syncing in one go.
 */
#include "fileio.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace verbmill::io {

namespace {

// Shared by all threads of the process; fetch_add gives each caller a different number without a
// lock.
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

// A bare name such as "a.txt" has an empty parent path, and opening an empty path fails, so the
// current folder is spelled out as ".".
NativePath FolderOf(const NativePath &file)
{
    NativePath folder = file.parent_path();
    return folder.empty() ? NativePath(".") : folder;
}

// The process id keeps two running processes apart and the counter keeps calls within one process
// apart, for example .verbmill-4711-0.tmp and then .verbmill-4711-1.tmp. A leftover from an
// earlier process with the same id can still clash, so callers create the file exclusively and ask
// for another name when it exists.
NativePath TempNameIn(const NativePath &folder)
{
    // A short name of its own: a name derived from the file's could exceed the name limit.
#ifdef _WIN32
    static const unsigned long pid = GetCurrentProcessId();
#else
    static const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    const std::string name = ".verbmill-" + std::to_string(pid) + "-"
        + std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
    return folder / NativePath(name);
}

} // namespace

#ifndef _WIN32

namespace {

QString ErrnoText(int err)
{
    return TextOf(std::error_code(err, std::generic_category()));
}

// True means the entry is refused and error holds the reason. The size is compared last because it
// says something about content only for a regular file; exactly 1 GiB still passes.
bool KindError(const struct stat &st, QString &error)
{
    if (S_ISDIR(st.st_mode)) {
        error = ErrnoText(EISDIR);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularText();
        return true;
    }
    if (st.st_size > kMaxFileSize) {
        error = TooLargeText();
        return true;
    }
    return false;
}

// One signed 64-bit count, so 1 s and 500000000 ns become 1500000000. The range reaches about 292
// years to either side of 1970.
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
    // The iovec entries are copies of pointer and length, so advancing them after a short write
    // leaves the caller's views as they were.
    std::vector<struct iovec> batch;
    batch.reserve(std::min(parts.size(), kBatch));
    std::size_t next = 0;
    while (next < parts.size()) {
        batch.clear();
        for (; next < parts.size() && batch.size() < kBatch; ++next) {
            // Empty parts take up no slot in the batch. The const_cast is needed only because
            // iovec has a non-const pointer; writev just reads through it.
            if (!parts[next].isEmpty())
                batch.push_back({const_cast<char *>(parts[next].data()),
                    static_cast<std::size_t>(parts[next].size())});
        }
        std::size_t first = 0;
        while (first < batch.size()) {
            const ssize_t n
                = ::writev(fd, batch.data() + first, static_cast<int>(batch.size() - first));
            if (n < 0) {
                // A signal arrived before anything was written, so the same call can simply be
                // repeated.
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            // Drops the entries written completely, then moves the start of the one cut short.
            // With entries of 10 and 20 bytes and n = 15, the first is consumed, 5 remain, and the
            // second goes on at offset 5 with 15 bytes to write.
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
    // Below 8 MB the advice is not worth a system call.
    if (buffer.size() < qsizetype(4 * kHuge))
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Start rounded up and end rounded down to 2 MB, so that only whole huge pages inside the
    // buffer are advised. A buffer from 3 MB to 11 MB gives the range 4 MB to 10 MB. The result of
    // madvise is ignored: it is a hint, and reading works without it.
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
    const NativePath &file, QByteArray &content, FileIdentity &identity, QString &error)
{
    // O_NONBLOCK: a FIFO opens without waiting for a writer, and fstat then refuses it
    // before a byte is read. O_NOCTTY: a terminal does not become ours.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    // Kind and size are taken from the open descriptor rather than the path, so they describe the
    // very file that is read even if the name is given to another one meanwhile.
    struct stat st { };
    if (::fstat(fd, &st) != 0 || KindError(st, error)) {
        // KindError has already set its own text when it refused; only a failed fstat leaves error
        // empty and needs errno. This counts on error being empty on entry.
        if (error.isEmpty())
            error = ErrnoText(errno);
        ::close(fd);
        return false;
    }
    // Read up to the size fstat gave. What a writer appends meanwhile would be lost with the
    // old file at the rename anyway, so no further read is spent looking for it.
    content = QByteArray(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    AdviseHugePages(content);
    // read may return less than asked, so the loop continues at filled until the buffer is full or
    // the file ends.
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(
            fd, content.data() + filled, static_cast<std::size_t>(content.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break; // it shrank
        filled += n;
    }
    ::close(fd);
    // Cuts off the uninitialized tail when the file shrank: with a size of 100 and only 60 bytes
    // delivered, content and identity.size both become 60.
    content.resize(filled);
    identity.size = filled;
    // Drops the file type bits and keeps the permissions along with set-user-ID, set-group-ID and
    // sticky, which is the form fchmod takes.
    identity.mode = st.st_mode & 07777;
    identity.owner = st.st_uid;
    identity.group = st.st_gid;
    identity.accessTimeNs = Nanoseconds(st.st_atim);
    identity.modifyTimeNs = Nanoseconds(st.st_mtim);
    return true;
}

// lstat sees the link itself, so a dangling link is found as an entry and not reported as missing.
// Errors other than ENOENT, such as a folder that may not be searched, leave the question open and
// give Unknown.
Presence ProbeEntry(const NativePath &path, QString &error)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        error = ErrnoText(errno);
        return Presence::Unknown;
    }
    // For a link, stat overwrites st with the data of its target, so the line below judges the
    // target: a link to a regular file counts as RegularFile.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return Presence::OtherKind;
    return S_ISREG(st.st_mode) ? Presence::RegularFile : Presence::OtherKind;
}

// AT_EACCESS asks with the effective user and group, the ones a real open is checked against;
// plain access would use the real ones.
bool CheckWritable(const NativePath &file, QString &error)
{
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool WriteTempBeside(const NativePath &beside, const std::vector<QByteArrayView> &parts,
    const FileIdentity &identity, bool keepTimes, NativePath &temp, QString &error)
{
    const NativePath folder = FolderOf(beside);
    int fd = -1;
    // Only a name already taken leads to another attempt, each with the next counter value. Other
    // errors, such as a missing folder or a full disk, would come back every time and end the call
    // at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameIn(folder);
        // 0600 until the content is in: nobody else reads a half-written copy.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) {
            error = ErrnoText(errno);
            return false;
        }
    }
    if (fd < 0) {
        error = ErrnoText(EEXIST);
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
    // Times come after the content because each write sets the modification time anew.
    if (ok && keepTimes) {
        const struct timespec times[2]
            = {Timespec(identity.accessTimeNs), Timespec(identity.modifyTimeNs)};
        if (::futimens(fd, times) != 0) {
            err = errno;
            ok = false;
        }
    }
    // The descriptor is closed whether or not an earlier step failed, and some file systems report
    // a failed write only here. The test of ok keeps the first error from being replaced by a
    // later one.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = ErrnoText(err);
    }
    return ok;
}

bool RenameNoReplace(
    const NativePath &from, const NativePath &to, bool &alreadyThere, QString &error)
{
    // True together with a false result tells the caller that the name is taken; for other
    // failures it stays false and error has the reason.
    alreadyThere = false;
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        alreadyThere = true;
        return false;
    }
    // EINVAL means the file system does not know the flag, ENOSYS that the kernel lacks the call.
    // Just these two go on to the hard link, where both names exist for a moment until the old one
    // is removed.
    if (errno != EINVAL && errno != ENOSYS) {
        error = ErrnoText(errno);
        return false;
    }
#endif
    // Where the file system cannot rename without replacing, a hard link gives the same
    // guarantee: it fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            alreadyThere = true;
        else
            error = ErrnoText(errno);
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

void RemoveQuietly(const NativePath &file)
{
    ::unlink(file.c_str());
}

bool ResolveLinks(const NativePath &file, NativePath &target, QString &error)
{
    struct stat st { };
    // Only the last component is examined. A path that is no link comes back unchanged, even if
    // folders in it are links; a path that lstat cannot read goes on to canonical, which supplies
    // the error.
    if (::lstat(file.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        target = file;
        return true;
    }
    std::error_code code;
    target = std::filesystem::canonical(file, code);
    if (code) {
        error = TextOf(code);
        return false;
    }
    return true;
}

void DurabilityLog::noteWritten(const NativePath &file)
{
    m_folders.insert(FolderOf(file).native());
}

// Syncs each file system once, told apart by device number: three folders on two devices take two
// syncs. A failure does not stop the loop, and the first error is the one reported. The list is
// emptied in either case, so a second call does not retry.
bool DurabilityLog::makeDurable(QString &error)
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
                error = ErrnoText(errno);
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

#else // _WIN32

namespace {

// Has to be called right after the failing call, since a later API call can overwrite the thread's
// last error.
QString LastErrorText()
{
    return TextOf(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// Owns a Windows handle and closes it on every way out of a function. Copying is ruled out because
// two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h)
        : m_h(h)
    {
    }
    ~Handle()
    {
        if (valid())
            CloseHandle(m_h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_h; }
    // Closes early where the result matters or the file must be free for the next step. Resetting
    // m_h keeps the destructor from closing again.
    bool close()
    {
        const bool ok = CloseHandle(m_h) != 0;
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

std::int64_t FileTimeNs(const FILETIME &ft)
{
    return ((std::int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) * 100;
}

FILETIME FileTimeOf(std::int64_t ns)
{
    const std::int64_t ticks = ns / 100;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

} // namespace

bool ReadRegularFile(
    const NativePath &file, QByteArray &content, FileIdentity &identity, QString &error)
{
    // Backup semantics let a folder be opened too, so that it is refused below as not regular
    // instead of with an access error. Sharing for reading only makes the open fail while another
    // process has the file open for writing.
    Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        error = LastErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) {
        error = LastErrorText();
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || GetFileType(h.get()) != FILE_TYPE_DISK) {
        error = NotRegularText();
        return false;
    }
    const std::int64_t size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxFileSize) {
        error = TooLargeText();
        return false;
    }
    content = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::int64_t filled = 0;
    while (filled < size) {
        DWORD n = 0;
        // The cast to DWORD loses nothing, as size was limited to 1 GiB above.
        if (!ReadFile(
                h.get(), content.data() + filled, static_cast<DWORD>(size - filled), &n, nullptr)) {
            error = LastErrorText();
            return false;
        }
        if (n == 0)
            break;
        filled += n;
    }
    content.resize(static_cast<qsizetype>(filled));
    identity.size = filled;
    identity.mode = info.dwFileAttributes;
    identity.accessTimeNs = FileTimeNs(info.ftLastAccessTime);
    identity.modifyTimeNs = FileTimeNs(info.ftLastWriteTime);
    return true;
}

Presence ProbeEntry(const NativePath &path, QString &error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return Presence::Missing;
        error = LastErrorText();
        return Presence::Unknown;
    }
    // Reparse points, which include symbolic links, count as OtherKind without a look at their
    // target.
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        ? Presence::OtherKind
        : Presence::RegularFile;
}

// Tests the read-only attribute alone; access rights are not consulted, and attributes that cannot
// be read do not count as a refusal.
bool CheckWritable(const NativePath &file, QString &error)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        error = TextOf(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
        return false;
    }
    return true;
}

bool WriteTempBeside(const NativePath &beside, const std::vector<QByteArrayView> &parts,
    const FileIdentity &identity, bool keepTimes, NativePath &temp, QString &error)
{
    const NativePath folder = FolderOf(beside);
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TempNameIn(folder);
        // Share mode 0 keeps others from opening the file until it is closed, and CREATE_NEW fails
        // when the name exists.
        raw = CreateFileW(
            temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            error = LastErrorText();
            return false;
        }
    }
    Handle h(raw);
    if (!h.valid()) {
        error = LastErrorText();
        return false;
    }
    bool ok = true;
    for (const QByteArrayView part : parts) {
        qsizetype written = 0;
        while (ok && written < part.size()) {
            DWORD n = 0;
            // WriteFile takes a 32-bit length, so a larger part goes out in pieces of at most 1
            // GiB.
            const DWORD chunk
                = static_cast<DWORD>(std::min<qsizetype>(part.size() - written, 1 << 30));
            ok = WriteFile(h.get(), part.data() + written, chunk, &n, nullptr) != 0;
            written += n;
        }
    }
    if (ok && keepTimes) {
        const FILETIME access = FileTimeOf(identity.accessTimeNs);
        const FILETIME modify = FileTimeOf(identity.modifyTimeNs);
        ok = SetFileTime(h.get(), nullptr, &access, &modify) != 0;
    }
    // Fetched before the close below, which could replace the last error.
    if (!ok)
        error = LastErrorText();
    if (!h.close() && ok) {
        error = LastErrorText();
        ok = false;
    }
    if (ok) {
        // Here mode holds file attributes, not permission bits. Only these three are carried over,
        // and when none is set NORMAL stands in, because an attribute value of 0 would leave the
        // file's attributes as they are.
        const DWORD keep = identity.mode
            & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        SetFileAttributesW(temp.c_str(), keep ? keep : FILE_ATTRIBUTE_NORMAL);
    } else {
        // Possible only because the handle is already closed; with share mode 0 the open file
        // could not be deleted.
        DeleteFileW(temp.c_str());
    }
    return ok;
}

bool RenameNoReplace(
    const NativePath &from, const NativePath &to, bool &alreadyThere, QString &error)
{
    alreadyThere = false;
    // With no flags the move neither replaces an existing file nor falls back to copying across
    // volumes.
    if (MoveFileExW(from.c_str(), to.c_str(), 0))
        return true;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        alreadyThere = true;
    else
        error = LastErrorText();
    return false;
}

void RemoveQuietly(const NativePath &file)
{
    DeleteFileW(file.c_str());
}

bool ResolveLinks(const NativePath &file, NativePath &target, QString &error)
{
    std::error_code code;
    // Also false when the status cannot be read, so a missing file comes back as its own target
    // and the failure shows at its next use.
    if (!std::filesystem::is_symlink(file, code)) {
        target = file;
        return true;
    }
    target = std::filesystem::canonical(file, code);
    if (code) {
        error = TextOf(code);
        return false;
    }
    return true;
}

void DurabilityLog::noteWritten(const NativePath &file)
{
    m_files.push_back(file);
}

bool DurabilityLog::makeDurable(QString &error)
{
    bool ok = true;
    for (const auto &file : m_files) {
        // FlushFileBuffers needs write access, and the full sharing mode lets the open succeed
        // beside other users of the file. Files that cannot be opened are passed over.
        Handle h(CreateFileW(file.c_str(), GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
            nullptr));
        // The flush stands before the test of ok, so the remaining files are still flushed after a
        // failure while the first error is kept.
        if (h.valid() && !FlushFileBuffers(h.get()) && ok) {
            ok = false;
            error = LastErrorText();
        }
    }
    m_files.clear();
    return ok;
}

#endif

// Shared by both platforms, since the standard rename replaces an existing file on each.
bool RenameReplacing(const NativePath &from, const NativePath &to, QString &error)
{
    std::error_code code;
    std::filesystem::rename(from, to, code);
    if (code) {
        error = TextOf(code);
        return false;
    }
    return true;
}

} // namespace verbmill::io
