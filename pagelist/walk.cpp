#include "direntry.h"
#include "mask.h"
#include "pagelist.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace verbmill {

namespace {

// Window events are let through at most this often: often enough that the window repaints
// and a close gets through, rarely enough that the walk is not spent in the event loop.
constexpr auto kEventInterval = std::chrono::milliseconds(5);

// The mask the filter selector falls back to when it has no entries.
const QString kFallbackMask = QStringLiteral("*.*");

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

struct FolderIdHash {
    size_t operator()(const FolderId &id) const
    {
        return std::hash<std::uint64_t>()(
            static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull
            ^ static_cast<std::uint64_t>(id.device));
    }
};

// One entry kept from a folder's listing: the name lives in the folder's shared name buffer.
struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    bool folder;
    bool link;
    std::uint64_t inode;
};

// The mask works on text; names that are plain ASCII take the cheap road there.
QString NameAsText(std::string_view name)
{
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return NameFromNative(name);
    }
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Whether the entry is itself a symbolic link (not what it leads to).
bool IsLink(DIR *dir, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_LNK;
    struct stat own { };
    return ::fstatat(::dirfd(dir), entry.d_name, &own, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(own.st_mode);
}

// The longest path the system opens: PATH_MAX counts the terminating NUL.
constexpr size_t kLongestPath = PATH_MAX - 1;

// A folder opened through a relative path longer than this is kept open as the base the
// folders below it are opened from. A relative path is then at most this plus one name,
// well within the limit, however deep the tree, while a deep tree costs one descriptor per
// this many bytes of path.
constexpr size_t kBaseDistance = PATH_MAX / 2;

// A folder being walked: its listing and how far the walk has got through it.
struct Frame {
    std::string names; // the names of entries, one after the other
    std::vector<Entry> entries;
    size_t next = 0;
    size_t pathLength = 0; // the folder's path is the walk's path cut to this length
    bool ownsBase = false; // the folder is the last of the walk's bases
};

// Where folders are opened from: a descriptor and the offset in the walk's path where the
// part relative to it starts.
struct Base {
    int fd;
    size_t start;
};

class Walker {
public:
    Walker(const WalkHooks &hooks, std::vector<NativePath> &pageList)
        // The clock starts at its epoch, so the first file collected lets events through
        // at once, however short the walk.
        : m_hooks(hooks)
        , m_pageList(pageList)
        , m_lastEvents()
    {
    }
    // The bases still open when the walk ends early, by a stop or a failed allocation.
    ~Walker()
    {
        for (size_t i = 1; i < m_bases.size(); ++i)
            ::close(m_bases[i].fd);
    }
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    int added() const { return m_added; }
    const WalkSkips &skipped() const { return m_skipped; }

    void walk(const std::string &folder);

private:
    // Opens and lists the folder at m_path as the next frame; false when it cannot be opened
    // or was entered before.
    bool enterFolder();
    void leaveFolder();
    bool readFolder(Frame &frame);
    // Lets window events through when the interval has passed; true when the walk must stop.
    bool pauseAndCheckStop();

    const WalkHooks &m_hooks;
    std::vector<NativePath> &m_pageList;
    std::unordered_set<FolderId, FolderIdHash> m_entered;
    std::chrono::steady_clock::time_point m_lastEvents;
    // The path of the entry at hand; each frame's folder is a prefix of it.
    std::string m_path;
    // Frames are reused from one folder to the next, with their buffers; the walk goes as
    // deep as the tree without using the call stack.
    std::vector<Frame> m_frames;
    size_t m_depth = 0;
    std::vector<Base> m_bases {{AT_FDCWD, 0}};
    int m_added = 0;
    WalkSkips m_skipped;
};

bool Walker::pauseAndCheckStop()
{
    if (m_hooks.letEventsThrough) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastEvents >= kEventInterval) {
            m_hooks.letEventsThrough();
            m_lastEvents = std::chrono::steady_clock::now();
        }
    }
    return m_hooks.stopRequested && m_hooks.stopRequested();
}

bool Walker::enterFolder()
{
    if (m_depth == m_frames.size())
        m_frames.emplace_back();
    Frame &frame = m_frames[m_depth];
    frame.names.clear();
    frame.entries.clear();
    frame.next = 0;
    frame.pathLength = m_path.size();
    frame.ownsBase = false;
    if (!readFolder(frame))
        return false;
    ++m_depth;
    return true;
}

void Walker::leaveFolder()
{
    const Frame &frame = m_frames[--m_depth];
    if (frame.ownsBase) {
        ::close(m_bases.back().fd);
        m_bases.pop_back();
    }
}

// Lists one folder into the frame: matching files and sub-folders, in enumeration order.
// The folder is read whole and closed before any sub-folder is entered, so a deep tree holds
// one open folder at a time, besides its bases.
bool Walker::readFolder(Frame &frame)
{
    // Through its path from the last base: the full path itself until that grows past
    // kBaseDistance, then the same names from a folder on the way, kept open.
    const Base &base = m_bases.back();
    const size_t relativeLength = m_path.size() - base.start;
    const int fd = ::openat(
        base.fd, m_path.c_str() + base.start, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A folder gone or replaced by a file since it was listed held nothing left out.
        if (errno != ENOENT && errno != ENOTDIR)
            ++m_skipped.unopenedFolders;
        return false;
    }
    struct stat folderStat { };
    // A link back up the tree, or a second link to one folder, finds the folder already entered.
    if (::fstat(fd, &folderStat) != 0
        || !m_entered.insert({folderStat.st_dev, folderStat.st_ino}).second) {
        ::close(fd);
        return false;
    }
    if (m_hooks.folderEntered)
        m_hooks.folderEntered(m_path, folderStat.st_dev, folderStat.st_ino);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        ++m_skipped.unopenedFolders;
        return false;
    }

    const QString mask = m_hooks.currentMask ? m_hooks.currentMask() : kFallbackMask;
    const bool takeEveryName = MaskMatchesEverything(mask);

    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const EntryType type = TypeOfEntry(dir, *entry);
        const bool isFolder = type == EntryType::Folder;
        if (isFolder) {
            // Every path below a folder whose name holds a line break would hold it too.
            if (HoldsLineBreak(name))
                continue;
        } else if (!CountsAsFile(type, name)
            || (!takeEveryName && !MatchesMask(NameAsText(name), mask))) {
            continue;
        }
        const bool link = (m_hooks.leaveOut || m_hooks.fileAdded) && IsLink(dir, *entry);
        if (m_hooks.leaveOut && m_hooks.leaveOut(m_path, name, isFolder, link))
            continue;
        frame.entries.push_back({static_cast<std::uint32_t>(frame.names.size()),
            static_cast<std::uint32_t>(name.size()), isFolder, link,
            static_cast<std::uint64_t>(entry->d_ino)});
        frame.names.append(name);
    }
    if (relativeLength > kBaseDistance) {
        // Without a descriptor to spare the folders below are opened through ever longer
        // paths, and those past the limit are counted as not opened.
        const int baseFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (baseFd >= 0) {
            m_bases.push_back({baseFd, m_path.size() + 1});
            frame.ownsBase = true;
        }
    }
    ::closedir(dir);
    return true;
}

void Walker::walk(const std::string &folder)
{
    m_path = folder;
    if (!enterFolder())
        return;
    while (m_depth > 0) {
        Frame &frame = m_frames[m_depth - 1];
        if (frame.next == frame.entries.size()) {
            leaveFolder();
            if (m_depth > 0 && pauseAndCheckStop())
                break;
            continue;
        }
        const Entry &entry = frame.entries[frame.next++];
        // A separator is added even when the folder already ends with one ("/" gives "//name").
        m_path.resize(frame.pathLength);
        m_path.push_back('/');
        m_path.append(frame.names, entry.offset, entry.length);
        if (entry.folder) {
            if (!enterFolder() && pauseAndCheckStop())
                break;
            continue;
        }
        // A page list entry is a path, and a run cannot open a path the system refuses.
        if (m_path.size() > kLongestPath) {
            ++m_skipped.pathTooLong;
        } else {
            m_pageList.emplace_back(m_path);
            ++m_added;
            if (m_hooks.fileAdded)
                m_hooks.fileAdded(entry.inode, entry.link);
        }
        if (pauseAndCheckStop())
            break;
    }
}

} // namespace

int CollectFiles(const NativePath &folder, const WalkHooks &hooks,
    std::vector<NativePath> &pageList, WalkSkips *skipped)
{
    Walker walker(hooks, pageList);
    walker.walk(folder.native());
    if (skipped)
        *skipped = walker.skipped();
    return walker.added();
}

} // namespace verbmill
