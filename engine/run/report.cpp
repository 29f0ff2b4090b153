/*
 * Picks the problem that a report row tells and counts replacements by pair.
 */
#include "verbmill/report.h"

#include <algorithm>

namespace verbmill {

const FileProblem &ProblemOf(const ReportRow &row)
{
    return row.failed() ? row.failure : row.note;
}

std::vector<PairCount> CountByPair(std::vector<int> pairsMade)
{
    // Sorting puts equal numbers side by side: {2, 0, 2} gives pair 0 once, then pair 2 twice.
    std::sort(pairsMade.begin(), pairsMade.end());
    std::vector<PairCount> counts;
    for (const int pair : pairsMade) {
        if (counts.empty() || counts.back().pair != pair)
            counts.push_back({pair, 0});
        ++counts.back().count;
    }
    return counts;
}

} // namespace verbmill
