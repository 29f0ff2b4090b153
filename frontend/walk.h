#pragma once

#include "nativename.h"
#include "pagelist.h"
#include "verbmill/run.h"

#include <QStringList>

#include <functional>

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

// The files of a walk as it goes, in its order, a piece at a time (files and folders only).
using WalkPieces = std::function<void(WalkFound &piece)>;

// Walks folder by choice, appending to found. Version-control folders (.git, .hg, .svn, CVS,
// _darcs, .bzr) are always left out; a link (to a file, or to a folder with follow) is taken
// only when what it leads to lies within one of the walked folders. With pieces, the files go
// there as the walk finds them (a folder walked without recurse, once it is sorted) and found
// keeps only what was left out.
void WalkFolder(const NativePath &folder, const WalkChoice &choice,
    const std::vector<std::string> &walkedFolders, const WalkHooks &hooks, WalkFound &found,
    const WalkPieces &pieces = {});

// What each path gave, in the order given: a folder walked by choice (each within all the
// folders given), anything else taken as it is, with no folder (a missing one fails in the
// run, with its row).
// With pieces, the files go there as they are found, in the same order, and what is returned
// holds only what was left out.
std::vector<WalkFound> WalkPaths(const std::vector<NativePath> &paths, const WalkChoice &choice,
    const WalkHooks &hooks, const WalkPieces &pieces = {});

} // namespace verbmill
