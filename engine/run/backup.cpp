#include "verbmill/backup.h"

#include <sys/stat.h>

namespace verbmill {

namespace {

constexpr std::string_view kBackupMark = "_backup";

} // namespace

NativePath BackupName(const NativePath &file)
{
    NativePath::string_type name = file.native();
    const auto lastSeparator = name.rfind('/');
    const auto nameStart = lastSeparator == name.npos ? 0 : lastSeparator + 1;
    const auto dot = name.find('.', nameStart);
    name.insert(dot == name.npos ? nameStart : dot, kBackupMark);
    return NativePath(std::move(name));
}

QString BackupName(const QString &file)
{
    return PathToQString(BackupName(PathFromQString(file)));
}

NativePath BackedUpFile(const NativePath &file)
{
    NativePath::string_type name = file.native();
    const auto lastSeparator = name.rfind('/');
    const auto nameStart = lastSeparator == name.npos ? 0 : lastSeparator + 1;
    const auto dot = name.find('.', nameStart);
    // The mark stands right before the first dot, or at the start of a dotless name.
    const auto markEnd = dot == name.npos ? nameStart + kBackupMark.size() : dot;
    if (markEnd < nameStart + kBackupMark.size() || markEnd > name.size())
        return {};
    const auto markStart = markEnd - kBackupMark.size();
    if (std::string_view(name).substr(markStart, kBackupMark.size()) != kBackupMark)
        return {};
    name.erase(markStart, kBackupMark.size());
    NativePath original(std::move(name));
    // «_backup» alone is no file's backup; and what is left must be a name the rule itself
    // takes back to file, so that the two never part.
    if (original.native().size() == nameStart || BackupName(original) != file)
        return {};
    return original;
}

bool IsBackup(const NativePath &file)
{
    const NativePath original = BackedUpFile(file);
    struct stat st { };
    return !original.empty() && ::stat(original.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace verbmill
