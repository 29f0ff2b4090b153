#pragma once

#include "verbmill/jobs.h"
#include "verbmill/problem.h"
#include "verbmill/report.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace verbmill {

// What a job makes of a text that is no file: the file step's own stage (the size limit, the
// binary probe, the encoding, the search and the splice), for filter mode.
struct TextRewrite {
    QByteArray text; // the new bytes; empty where nothing was replaced (the input stands)
    std::int64_t sizeBefore = 0;
    int replacements = 0;
    // In a run by a table, where replacements is not 0: the pairs that made them, how many each.
    std::vector<PairCount> pairCounts;
    QByteArray encoding; // the encoding the texts were given in (canonical); empty when none
    FileProblem failure; // why the text stays as it came
    FileProblem note; // a remark on a text rewritten or left (binary, a search not representable)
    bool binary = false; // left as a binary text (ReplaceJob::skipBinary)
};
TextRewrite RewriteText(QByteArrayView input, const ReplaceJob &job);

} // namespace verbmill
