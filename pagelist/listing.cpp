#include "listing.h"

#include "direntry.h"
#include "mask.h"
#include "nativename.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace verbmill {

namespace {

FolderListing Failure(int errnoValue)
{
    FolderListing failed;
    failed.errnoValue = errnoValue;
    return failed;
}

} // namespace

FolderListing ListFolder(const QString &folder, EntryKind kind, const QString &mask)
{
    // A path naming a FIFO fails at once instead of waiting for a writer.
    const std::string path = NameToNative(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failure(errno);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int reason = errno;
        ::close(fd);
        return Failure(reason);
    }

    const QStringList masks = mask.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    FolderListing listing;
    int readError = 0;
    for (;;) {
        // readdir tells the end from a failure only by errno.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            readError = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        // Hidden names, and with them "." and "..".
        if (name.front() == '.')
            continue;
        if (kind == EntryKind::Files) {
            const QString text = NameFromNative(name);
            if (MatchesAnyMask(text, masks) && CountsAsFile(TypeOfEntry(dir, *entry), name))
                listing.names.append(text);
        } else if (TypeOfEntry(dir, *entry) == EntryType::Folder) {
            // Only a folder's name is converted: a folder of a site holds thousands of files.
            listing.names.append(NameFromNative(name));
        }
    }
    ::closedir(dir);
    if (readError != 0)
        return Failure(readError);

    SortWithoutCase(listing.names);
    listing.ok = true;
    return listing;
}

void SortWithoutCase(QStringList &names)
{
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    for (QString &name : names)
        keyed.emplace_back(name.toCaseFolded(), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<size_t>(i)].second);
}

} // namespace verbmill
