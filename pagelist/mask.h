#pragma once

#include <QString>
#include <QStringList>

namespace verbmill {

// Matches a file name against a file mask the way Windows does: without regard to case,
// "*" for any run of characters, "?" for one character, and a trailing ".*" that also
// matches where the name ends ("a.*" matches "a", so "*.*" matches every name).
bool MatchesMask(const QString &name, const QString &mask);

// Whether any of the masks matches the name.
bool MatchesAnyMask(const QString &name, const QStringList &masks);

// True when the mask matches every name ("*", "*.*"), so a caller may skip the matching.
bool MaskMatchesEverything(const QString &mask);

} // namespace verbmill
