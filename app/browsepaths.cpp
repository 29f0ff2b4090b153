/*
 * Turns folder names into absolute paths, changes the process's working directory and lists
 * entries, throwing IoError when one of these steps fails. JoinPath and IsUnder work on text
 * alone. They therefore count on the clean form that AbsoluteFolder returns.
 */
#include "browsepaths.h"

#include "guard.h"
#include "nativename.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

namespace verbmill::browsing {

QString CurrentFolder()
{
    // getcwd allocates a buffer as long as the path needs.
    const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    if (!current)
        throw IoError(errno);
    return NameFromNative(current.get());
}

QString AbsoluteFolder(const QString &dir)
{
    if (dir.isEmpty())
        throw IoError(ENOENT);
    // Not QDir::isRelativePath: a backslash is an ordinary name character here.
    QString path = dir;
    if (!path.startsWith(kSlash))
        path = CurrentFolder() + kSlash + path;
    // Cleans the text without looking at the disk: "/home/ann/../bob/" becomes "/home/bob", even
    // if "ann" is a symbolic link.
    return QDir::cleanPath(path);
}

void EnterFolder(const QString &folder)
{
    if (::chdir(NameToNative(folder).c_str()) != 0)
        throw IoError(errno);
}

QStringList ReadFolder(const QString &folder, EntryKind kind, const QString &mask)
{
    FolderListing listing = ListFolder(folder, kind, mask);
    if (!listing.ok)
        throw IoError(listing.errnoValue);
    return std::move(listing.names);
}

QString JoinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(kSlash) ? folder + name : folder + kSlash + name;
}

bool IsUnder(const QString &path, const QString &root)
{
    if (root.endsWith(kSlash))
        return path.startsWith(root) || path + kSlash == root;
    // The added slash keeps "/home/annex" from counting as under "/home/ann".
    return path == root || path.startsWith(root + kSlash);
}

} // namespace verbmill::browsing
