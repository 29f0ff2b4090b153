#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace verbmill {

// What the line loop asks of its caller at each replacement.
class LineHooks {
public:
    virtual ~LineHooks() = default;
    // The replacement text, read afresh at each single replacement: an edit of the
    // replacement field during a run applies from the next replacement on.
    virtual QByteArray replacementText() = 0;
    // Called right after every replacement; the caller may let window events through
    // (rate-limited). Returns true when the run is to be cancelled.
    virtual bool afterReplacement() = 0;
};

// Replaces every non-overlapping occurrence of P in line, left to right, adding one to F
// for each. An inserted replacement is never searched again; an empty P matches nowhere.
// A line without P is not touched. Returns false when afterReplacement() asked to cancel:
// the line is then left exactly as it was before the call.
bool ReplaceInLine(QByteArray &line, QByteArrayView P, LineHooks &hooks, int &F);

} // namespace verbmill
