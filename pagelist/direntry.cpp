#include "direntry.h"

#include <sys/stat.h>

namespace verbmill {

EntryType TypeOfEntry(DIR *folder, const dirent &entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return EntryType::File;
    case DT_DIR:
        return EntryType::Folder;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat target { };
        if (::fstatat(::dirfd(folder), entry.d_name, &target, 0) != 0)
            return EntryType::Other;
        if (S_ISREG(target.st_mode))
            return EntryType::File;
        if (S_ISDIR(target.st_mode))
            return EntryType::Folder;
        return EntryType::Other;
    }
    default:
        return EntryType::Other;
    }
}

bool HoldsLineBreak(std::string_view name)
{
    return name.find_first_of("\r\n") != std::string_view::npos;
}

bool CountsAsFile(EntryType type, std::string_view name)
{
    // FIFOs, sockets and devices are not pages: a run opening a FIFO would wait forever for
    // a writer, and a device is nothing a site maintainer means to rewrite.
    return type == EntryType::File && !HoldsLineBreak(name);
}

} // namespace verbmill
