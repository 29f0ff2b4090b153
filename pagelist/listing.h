#pragma once

#include <QString>
#include <QStringList>

namespace verbmill {

enum class EntryKind { Files, Folders };

// One folder's entries of one kind, or why the folder could not be read.
struct FolderListing {
    bool ok = false;
    int errnoValue = 0; // the system's reason when !ok
    QStringList names; // bare names, sorted without regard to case, when ok
};

// Lists the visible entries of one kind in folder; names starting with "." are hidden.
// Files are the entries that count as files (see CountsAsFile) and match one of the
// ";"-separated patterns of mask (an empty mask matches none). Folders are sub-folders and
// links to them; the mask is not used. An entry that cannot be examined (removed meanwhile,
// a link that leads nowhere) is left out and is no failure of the folder.
FolderListing ListFolder(const QString &folder, EntryKind kind, const QString &mask = {});

// Sorts by case-folded name, which orders alike in every locale; equal folds fall back to
// the exact name, so the order never depends on the order the folder was read in.
void SortWithoutCase(QStringList &names);

} // namespace verbmill
