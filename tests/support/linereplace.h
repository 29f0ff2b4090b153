#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace verbmill {

// One line rewritten the simplest way, for the tests and the fuzzer to hold the engine's
// rewrite of whole texts against.

// Where the line loop may stop.
class LineHooks {
public:
    virtual ~LineHooks() = default;
    // Called right after every replacement. Returns true when the run is to be cancelled.
    virtual bool afterReplacement() = 0;
};

// Replaces every non-overlapping occurrence of search in line by replacement, left to
// right, adding one to count for each. An inserted replacement is never searched again; an
// empty search matches nowhere. A line without it is not touched. Returns false when
// afterReplacement() asked to cancel: the line is then left exactly as it was.
bool ReplaceInLine(QByteArray &line, QByteArrayView search, QByteArrayView replacement,
    LineHooks &hooks, int &count);

} // namespace verbmill
