#pragma once

#include "verbmill/changes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace verbmill::cli {

// A unified diff (three lines of context) of what the replacements (in text order, as the
// engine's search gives them) make of text, lines split at CR LF, lone CR and lone LF as the
// run splits them; the lines a replacement runs over are shown changed as one. Empty when
// nothing would change. Each diff line ends in LF (a CR LF break is kept whole); a last line
// without a break is marked as diff marks it.
QByteArray UnifiedDiff(
    const QByteArray &name, QByteArrayView text, const std::vector<Replacement> &replacements);

} // namespace verbmill::cli
