#pragma once

#include <QString>

namespace verbmill {

// Matches a file name against a file mask the way Windows does: without regard to case,
// "*" for any run of characters, "?" for one character, and a trailing ".*" that also
// matches a name without an extension (so "*.*" matches every name).
bool MatchesMask(const QString &name, const QString &mask);

} // namespace verbmill
