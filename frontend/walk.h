#pragma once

#include "nativename.h"
#include "pagelist.h"
#include "verbmill/run.h"

#include <QStringList>

#include <string>
#include <vector>

namespace verbmill {

// What a walk of folders for a run takes besides the window's walk (pagelist/): ignore rules,
// links, excludes and several masks, as a command line offers them.
struct WalkChoice {
    bool recurse = true;
    bool hidden = false; // names starting with "." too
    bool ignoreRules = true; // .gitignore (in a Git working tree) and .ignore files
    bool follow = false; // links to folders, as long as they stay within the walked folders
    QStringList excludes; // globs on the path relative to the walked folder
    QStringList masks; // on the file's name; empty takes every file
};

// What the walks of a run found.
struct WalkFound {
    std::vector<NativePath> files; // as the walk reached them: the folder given, then names
    std::vector<FolderIdentity> folders; // the folder each file was found in
    WalkSkips skips;
    int linksOutside = 0; // links left out because they lead out of the walked folders
};

// The folders' own paths with every link resolved: where a link found in a walk may lead.
std::vector<std::string> RealFolders(const std::vector<NativePath> &folders);

// Walks folder by choice, appending to found. Version-control folders (.git, .hg, .svn, CVS,
// _darcs, .bzr) are always left out; a link (to a file, or to a folder with follow) is taken
// only when what it leads to lies within one of the walked folders.
void WalkFolder(const NativePath &folder, const WalkChoice &choice,
    const std::vector<std::string> &walkedFolders, const WalkHooks &hooks, WalkFound &found);

// What each path gave, in the order given: a folder walked by choice (each within all the
// folders given), anything else taken as it is, with no folder (a missing one fails in the
// run, with its row).
std::vector<WalkFound> WalkPaths(
    const std::vector<NativePath> &paths, const WalkChoice &choice, const WalkHooks &hooks);

} // namespace verbmill
