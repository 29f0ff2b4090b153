#pragma once

#include "listing.h"

#include <QString>
#include <QStringList>

// The folder paths the browsing widgets share. Paths are '/'-separated; failures are thrown
// as AppError (IoError) with the system's errno.
namespace verbmill::browsing {

inline constexpr QLatin1Char kSlash('/');

// The process's current directory.
QString CurrentFolder();
// An absolute path without "." and ".." parts and without a trailing "/" (except for the
// root). Relative paths count from the process's current directory.
QString AbsoluteFolder(const QString &dir);
// Makes folder the process's current directory.
void EnterFolder(const QString &folder);
// The entries of one kind the lists show; throws IoError when the folder cannot be read.
QStringList ReadFolder(const QString &folder, EntryKind kind, const QString &mask = {});
QString JoinPath(const QString &folder, const QString &name);
// Whether path is root or lies below it.
bool IsUnder(const QString &path, const QString &root);

} // namespace verbmill::browsing
