#pragma once

#include <string_view>

#include <dirent.h>

namespace verbmill {

// What a folder entry leads to, links followed.
enum class EntryType {
    File, // a regular file
    Folder,
    Other, // a FIFO, socket or device, or a link that leads nowhere
};

// The type of entry in the open folder. The folder listing's own type answers for most
// entries; only links and entries the file system leaves untyped cost a look at the target.
EntryType TypeOfEntry(DIR *folder, const dirent &entry);

// True when name holds a CR or LF. A page list holds one path per line, so such a name
// would come back from the list as other paths.
bool HoldsLineBreak(std::string_view name);

// The one rule for which entries count as files, for the folder walk and the folder listing
// alike: a regular file or a link to one, whose name fits on one line of a page list.
bool CountsAsFile(EntryType type, std::string_view name);

} // namespace verbmill
