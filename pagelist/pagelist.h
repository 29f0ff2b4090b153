#pragma once

#include "nativename.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace verbmill {

// What the folder walk asks of the window.
struct WalkHooks {
    // The current file mask, read afresh for every folder entered.
    std::function<QString()> currentMask;
    // A chance to let window events through after a collected file (the walk rate-limits it).
    std::function<void()> letEventsThrough;
    // True once the program is asked to end: the walk stops at once.
    std::function<bool()> stopRequested;
    // Told each folder as the walk enters it, before it looks at what the folder holds: its
    // path as the walk reached it and what it is (device, inode).
    std::function<void(const std::string &path, std::uint64_t device, std::uint64_t inode)>
        folderEntered;
    // Asked of every sub-folder and of every file the mask takes, in the folder at path:
    // true leaves it out (a folder with all it holds). link: the entry itself is a symbolic
    // link. Not set: nothing is left out.
    std::function<bool(const std::string &path, std::string_view name, bool folder, bool link)>
        leaveOut;
    // Told each file right after it is collected: its inode as the folder's listing gives it,
    // and whether the entry itself is a symbolic link.
    std::function<void(std::uint64_t inode, bool link)> fileAdded;
};

// What a walk left out, and why.
struct WalkSkips {
    // Matching files whose path is longer than the system's limit: no run could open them.
    // The walk still goes down into folders below the limit to count these.
    int pathTooLong = 0;
    // Folders that could not be opened (no permission, an input/output error, too many open
    // files); what they hold is unknown and not counted.
    int unopenedFolders = 0;
};

// Walks folder and all its sub-folders (hidden ones too), depth first, in enumeration order,
// appending folder + separator + name for every file whose name matches the current mask to
// pageList, as native bytes. Returns the number of files added. A folder is entered only
// once per walk, so a link leading back up the tree cannot loop. Links are followed (unless
// hooks.leaveOut leaves them out, as it may leave out any entry); what
// counts as a file is CountsAsFile's rule (no FIFOs, sockets, devices, dangling links or
// names holding a line break), a folder whose name holds a line break is not entered, and a
// folder that cannot be opened contributes nothing. A file whose path is longer than the
// system opens is left out. What was left out for those two reasons is counted in *skipped
// (may be null). Empty hooks are allowed (the mask is then "*.*").
int CollectFiles(const NativePath &folder, const WalkHooks &hooks,
    std::vector<NativePath> &pageList, WalkSkips *skipped = nullptr);

// Reads a page list file: entries split at CR LF, lone CR and lone LF; a final break makes
// no empty last entry; a NUL byte ends the text. Replaces entries on success. False with
// *error set (the system's reason) when the file cannot be read; entries is then untouched.
bool ReadPageList(const NativePath &file, std::vector<NativePath> &entries, QString *error);

// The entries of page list text, as ReadPageList splits them (a NUL byte ends the text).
std::vector<NativePath> SplitPageList(QByteArrayView text);

// Writes the entries, each followed by CR LF, atomically. False with *error set to the
// system's reason when the file cannot be written, or when an entry holds a CR, LF or NUL
// (it would not read back); an existing file then stays as it was.
bool WritePageList(const NativePath &file, const std::vector<NativePath> &entries, QString *error);

} // namespace verbmill
