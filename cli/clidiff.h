#pragma once

#include "matcher.h"

#include <QByteArray>
#include <QByteArrayView>

namespace verbmill::cli {

// A unified diff (three lines of context) of what the run makes of text: each line as
// ReplaceInLine rewrites it, lines split at CR LF, lone CR and lone LF as the run splits
// them. Empty when nothing would change. Each diff line ends in LF (a CR LF break is kept
// whole); a last line without a break is marked as diff marks it.
QByteArray UnifiedDiff(
    const QByteArray &name, QByteArrayView text, QByteArrayView search, QByteArrayView replacement);
// The same for a search with options: the lines a match runs over are shown changed as one.
QByteArray UnifiedDiff(const QByteArray &name, QByteArrayView text, Matcher &matcher);

} // namespace verbmill::cli
