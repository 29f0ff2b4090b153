#include "verbmill/pairs.h"

#include <QHash>

namespace verbmill {

FileProblem CheckPairs(const std::vector<TextPair> &pairs, const SearchOptions &options)
{
    if (pairs.size() > kMaxPairs) {
        FileProblem problem = FileProblem::Of(ProblemKind::PairTableTooLarge);
        problem.number = std::int64_t(kMaxPairs);
        return problem;
    }
    // One combined pattern would give each pair's groups numbers of their own; taken as
    // literals instead, a table of patterns would silently find something else.
    if (options.regex)
        return FileProblem::Of(ProblemKind::PairRegexRefused);
    // Ignoring case, the run matches a letter with every letter of its simple case folding,
    // as the folded texts compare here; whole words do not change what a text finds.
    QHash<QString, std::size_t> firstRow;
    firstRow.reserve(qsizetype(pairs.size()));
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        const QString &search = pairs[at].search;
        if (search.isEmpty()) {
            FileProblem problem = FileProblem::Of(ProblemKind::PairSearchEmpty);
            problem.number = std::int64_t(at + 1);
            return problem;
        }
        const QString key = options.ignoreCase ? search.toCaseFolded() : search;
        if (const auto found = firstRow.constFind(key); found != firstRow.cend()) {
            FileProblem problem = FileProblem::WithDetail(ProblemKind::PairDuplicate, search);
            problem.number = std::int64_t(at + 1);
            problem.of = std::int64_t(*found + 1);
            return problem;
        }
        firstRow.insert(key, at);
    }
    return {};
}

} // namespace verbmill
