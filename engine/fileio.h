#pragma once

#include "nativename.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <set>
#include <vector>

// The few file system operations the file step needs, each reporting the system's own
// reason on failure in *error (error may be null; it is left alone on success). Each platform has
// its own source (fileio_posix.cpp); this header is the whole of what they share.
namespace verbmill::io {

// Files larger than this are refused: the step holds a file and its rewrite in memory.
constexpr std::int64_t kMaxFileSize = std::int64_t(1) << 30;

// What the step keeps of a file it read, to give the same identity to what it writes.
struct FileIdentity {
    std::int64_t size = 0;
    unsigned mode = 0; // permission bits (POSIX)
    unsigned owner = 0; // uid (POSIX)
    unsigned group = 0; // gid (POSIX)
    std::int64_t accessTimeNs = 0;
    std::int64_t modifyTimeNs = 0;
};

// Reads a regular file whole. Anything else (missing, a folder, a FIFO, a device, larger
// than kMaxFileSize, unreadable) fails with a clear reason, without blocking and without
// reading a byte of a non-regular file.
bool ReadRegularFile(
    const NativePath &file, QByteArray &content, FileIdentity &identity, QString *error);

enum class Presence { Missing, RegularFile, OtherKind, Unknown };
// Whether a directory entry of that name exists (a dangling link counts as OtherKind).
// Unknown comes with the system's reason in error.
Presence ProbeEntry(const NativePath &path, QString *error);

// Whether the process may write to the file itself (a read-only file is not rewritten,
// even though the folder would allow replacing it).
bool CheckWritable(const NativePath &file, QString *error);

// Writes the parts, in order, to a new, hidden file in the folder of beside, with the
// permission bits and, where the process may set them, the owner and group of identity;
// with keepTimes also its access and modification times. On failure nothing is left behind.
bool WriteTempBeside(const NativePath &beside, const std::vector<QByteArrayView> &parts,
    const FileIdentity &identity, bool keepTimes, NativePath &temp, QString *error);

// Renames from over to, replacing an existing file atomically.
bool RenameReplacing(const NativePath &from, const NativePath &to, QString *error);

// Renames from to to unless an entry named to exists; then alreadyThere is set and from
// is left for the caller to remove.
bool RenameNoReplace(
    const NativePath &from, const NativePath &to, bool &alreadyThere, QString *error);

void RemoveQuietly(const NativePath &file);

// Where a link points in the end; the path itself when it is not a link.
bool ResolveLinks(const NativePath &file, NativePath &target, QString *error);

// The files a run wrote, made durable once at its end rather than one by one: syncfs() on
// each file system written.
class DurabilityLog {
public:
    void noteWritten(const NativePath &file);
    // False with the system's reason when what was written may not have reached the disk.
    bool makeDurable(QString *error);

private:
    // The folders written to; one of each file system is enough to sync it.
    std::set<NativePath::string_type> m_folders;
};

} // namespace verbmill::io
