#pragma once

#include "textreplace.h"

namespace verbmill::fuzz {

// Cancels at the replacement of the given number; 0 never does.
class CancelAt : public TextHooks {
public:
    explicit CancelAt(int replacement)
        : m_cancelAt(replacement)
    {
    }
    bool afterReplacement() override { return ++m_replacements == m_cancelAt; }
    bool betweenLines() override { return false; }

private:
    int m_cancelAt;
    int m_replacements = 0;
};

} // namespace verbmill::fuzz
