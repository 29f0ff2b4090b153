#include "direntry.h"
#include "mask.h"
#include "pagelist.h"

#include <QString>

#include <chrono>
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

    int added() const { return m_added; }

    void walk(const std::string &folder);

private:
    bool readFolder(const std::string &folder, std::string &names, std::vector<Entry> &entries);
    // Lets window events through when the interval has passed; true when the walk must stop.
    bool pauseAndCheckStop();

    const WalkHooks &m_hooks;
    std::vector<NativePath> &m_pageList;
    std::unordered_set<FolderId, FolderIdHash> m_entered;
    std::chrono::steady_clock::time_point m_lastEvents;
    int m_added = 0;
    bool m_stopped = false;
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
    if (m_hooks.stopRequested && m_hooks.stopRequested())
        m_stopped = true;
    return m_stopped;
}

// Lists one folder into names/entries: matching files and sub-folders, in enumeration order.
// The folder is read whole and closed before any sub-folder is entered, so a deep tree holds
// one open folder at a time. False when the folder cannot be opened or was entered before.
bool Walker::readFolder(const std::string &folder, std::string &names, std::vector<Entry> &entries)
{
    // The full path, not a descriptor of the parent: a folder whose path the system cannot
    // open holds files that a list run could not open either.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat folderStat { };
    // A link back up the tree, or a second link to one folder, finds the folder already entered.
    if (::fstat(fd, &folderStat) != 0
        || !m_entered.insert({folderStat.st_dev, folderStat.st_ino}).second) {
        ::close(fd);
        return false;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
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
        entries.push_back({static_cast<std::uint32_t>(names.size()),
            static_cast<std::uint32_t>(name.size()), isFolder});
        names.append(name);
    }
    ::closedir(dir);
    return true;
}

void Walker::walk(const std::string &folder)
{
    std::string names;
    std::vector<Entry> entries;
    if (!readFolder(folder, names, entries))
        return;

    // A separator is added even when the folder already ends with one ("/" gives "//name").
    std::string path = folder;
    path.push_back('/');
    const size_t prefixLength = path.size();
    for (const Entry &entry : entries) {
        path.resize(prefixLength);
        path.append(names, entry.offset, entry.length);
        if (entry.folder) {
            walk(path);
            if (m_stopped || pauseAndCheckStop())
                return;
            continue;
        }
        m_pageList.emplace_back(path);
        ++m_added;
        if (pauseAndCheckStop())
            return;
    }
}

} // namespace

int CollectFiles(
    const NativePath &folder, const WalkHooks &hooks, std::vector<NativePath> &pageList)
{
    Walker walker(hooks, pageList);
    walker.walk(folder.native());
    return walker.added();
}

} // namespace verbmill
