#pragma once

#include "verbmill/report.h"

#include <vector>

namespace verbmill::testsupport {

// Gathers the change records that come with the rows, as the window does for its review.
// Header-only: only suites that link the engine use it.
class ChangeGathering : public RunObserver {
public:
    std::vector<FileChanges> changes;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        if (row.changes)
            changes.push_back(*row.changes);
    }
};

} // namespace verbmill::testsupport
