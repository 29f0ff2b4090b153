#pragma once

#include <QString>

#include <sys/resource.h>

// Ways to make a write fail on purpose. Tests run as root in CI, where a read-only file or
// folder is still writable, so these work for root too.
namespace verbmill::testsupport {

// Lowers the size limit of the files this process writes while it lives; a write past it
// fails with EFBIG ("File too large"), as the SIGXFSZ it would raise is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // False when the limit could not be lowered; the test should then skip.
    bool ok() const { return m_ok; }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

// Sets or clears the immutable attribute (chattr +i) of a file or folder. Needs root (or
// CAP_LINUX_IMMUTABLE) and a file system that has the attribute; false with the system's
// reason otherwise, and the test should then skip.
bool SetImmutable(const QString &path, bool on, QString *error = nullptr);

// Clears the immutable attribute of path, when set, as the test ends, so that its temporary
// folder can be removed whatever way the test left.
struct ImmutableGuard {
    QString path;
    ~ImmutableGuard();
};

// Drops the file-system identity to "nobody" while it lives, so a root test process meets
// permissions the way a user does. active() is false when the system refuses the change.
class NobodyFsUid {
public:
    NobodyFsUid();
    ~NobodyFsUid();
    NobodyFsUid(const NobodyFsUid &) = delete;
    NobodyFsUid &operator=(const NobodyFsUid &) = delete;
    bool active() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace verbmill::testsupport
