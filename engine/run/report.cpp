#include "verbmill/report.h"

namespace verbmill {

const FileProblem &ProblemOf(const ReportRow &row)
{
    return row.failed() ? row.failure : row.note;
}

} // namespace verbmill
