#include "verbmill/search.h"

#include "filesearch.h"
#include "fileio.h"
#include "pairtexts.h"
#include "searchpattern.h"
#include "textreplace.h"
#include "textstage.h"

#include <optional>

namespace verbmill {

struct JobSearch::Data {
    explicit Data(const ReplaceJob &job)
        : texts(job.search, job.replacement)
    {
        if (!job.pairs.empty())
            table.emplace(job.pairs, job.options);
        else if (job.options.any())
            search.emplace(job.options);
    }
    EncodedTexts texts;
    std::optional<SearchCache> search;
    std::optional<PairTexts> table; // a run by a table's
    PairMatchers pairMatchers; // its matchers, from file to file
    RecordingHooks hooks;
};

JobSearch::JobSearch(const ReplaceJob &job)
    : d(std::make_unique<Data>(job))
{
}

JobSearch::~JobSearch() = default;

bool JobSearch::replacementsIn(QByteArrayView text, const QByteArray &encoding,
    std::vector<Replacement> &replacements, FileProblem *error)
{
    replacements.clear();
    d->hooks.clear();
    if (d->table) {
        // The table in the encoding the run took, as the file step searched it there.
        TextChoice chosen;
        chosen.mark = MarkOf(text);
        chosen.encoding = encoding;
        chosen.table = &d->table->in(encoding);
        if (!chosen.table->compiled) {
            if (error)
                *error = chosen.table->error;
            return false;
        }
        int count = 0;
        std::vector<PairCount> counts;
        RewrittenText rewritten;
        FileProblem note;
        FileProblem failure;
        if (RewriteByTable(
                text, chosen, d->hooks, count, counts, rewritten, failure, note, &d->pairMatchers)
            != StageOutcome::Done) {
            if (error)
                *error = failure;
            return false;
        }
        replacements = d->hooks.replacements();
        return true;
    }
    const EncodedPair &texts = encoding.isEmpty() ? d->texts.utf8() : d->texts.in(encoding);
    if (!texts.searchFits)
        return true; // text the file's encoding cannot hold is not in the file
    FileSearch found;
    if (!SearchInFile(
            texts, encoding, MarkOf(text), d->search ? &*d->search : nullptr, found, error))
        return false;
    int count = 0;
    RewrittenText rewritten;
    if (ReplaceMatches(text, *found.matcher, d->hooks, count, rewritten, error, found.start)
        != RewriteOutcome::Done)
        return false;
    replacements = d->hooks.replacements();
    return true;
}

namespace {

// Whether a table's search made each replacement by the pair it was kept with.
bool SamePairs(const std::vector<Replacement> &replacements, const std::vector<std::int32_t> &pairs)
{
    if (pairs.empty())
        return true; // no table, or no record of its pairs
    if (pairs.size() != replacements.size())
        return false;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (replacements[i].pair != pairs[i])
            return false;
    return true;
}

} // namespace

bool ShowChanges(const NativePath &file, const FileChanges &changes, JobSearch &search,
    ShownChanges &shown, FileProblem *error)
{
    QByteArray content;
    if (!ReadFileBytes(file, content, error))
        return false;
    if (DigestOf(content) != changes.digest) {
        if (error)
            *error = FileProblem::Of(ProblemKind::ChangedSinceShown);
        return false;
    }
    std::vector<Replacement> replacements;
    if (!search.replacementsIn(content, changes.encoding, replacements, error))
        return false;
    // The same bytes and the same search give the same places; anything else is not what
    // was previewed, and showing it would let the user check off what will not be written.
    if (PlacesOf(replacements) != changes.places || !SamePairs(replacements, changes.pairs)) {
        if (error)
            *error = FileProblem::Of(ProblemKind::ChangedSinceShown);
        return false;
    }
    shown = DescribeChanges(content, replacements, kShownContext);
    return true;
}

bool ReadFileBytes(const NativePath &file, QByteArray &bytes, FileProblem *error)
{
    io::FileIdentity identity;
    return io::ReadRegularFile(file, bytes, identity, error);
}

} // namespace verbmill
