#pragma once

#include "nativename.h"

#include <QString>

// The backups a run makes beside the files it rewrites: one rule names them, and the same rule
// tells a backup from an ordinary file.
namespace verbmill {

// The name of a file's backup: the folder part unchanged; within the file's own name, the
// name up to its first dot, then "_backup", then the whole rest from that dot. A name
// without a dot gets "_backup" in front. «index.htm» gives «index_backup.htm», «README»
// gives «_backupREADME».
NativePath BackupName(const NativePath &file);
QString BackupName(const QString &file);

// The file in the same folder whose BackupName file is, or empty when no name gives file's
// name (no "_backup" where the rule puts it). Only the name is looked at.
NativePath BackedUpFile(const NativePath &file);

// Whether file is a backup as a run makes it: its name is a BackupName, and the file it would
// be the backup of is there beside it (a regular file, or a link to one). «x_backup.htm» with
// no «x.htm» beside it is an ordinary file. Names are compared byte for byte, as the rule makes
// them.
bool IsBackup(const NativePath &file);

} // namespace verbmill
