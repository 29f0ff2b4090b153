#include "textstage.h"

#include "verbmill/limits.h"
#include "pairtexts.h"
#include "searchpattern.h"
#include "verbmill/textstage.h"

#include <optional>

#include <algorithm>

namespace verbmill {

namespace {

// The encoding's name for a message, made only for one.
QString Label(const TextChoice &chosen)
{
    return EncodingLabel(chosen.encoding.isEmpty() ? QByteArray(kUtf8) : chosen.encoding);
}

} // namespace

bool TooLargeText(std::int64_t size)
{
    return size > kMaxFileSize;
}

bool LooksBinary(QByteArrayView content)
{
    return content.first(std::min(content.size(), kBinaryProbeBytes)).contains('\0');
}

FileProblem TooLargeRewrite(std::int64_t size)
{
    FileProblem problem = FileProblem::Of(ProblemKind::RewriteTooLarge);
    problem.number = (2 * size + kRewriteAllowance) >> 20;
    return problem;
}

namespace {

// The content's mark, and its encoding where the texts need one: plainAscii texts have the same
// bytes in every encoding a run works in, so only a content that is no text of single bytes or
// UTF-8 (a UTF-16 mark) then needs the look. False with the refusal of an encoding the run
// cannot work in.
bool DecideIfNeeded(QByteArrayView content, bool plainAscii, const EncodingChoice &choice,
    TextChoice &chosen, FileProblem &refusal)
{
    chosen.mark = MarkOf(content);
    chosen.encoding.clear();
    if (plainAscii && (chosen.mark == ByteOrderMark::None || chosen.mark == ByteOrderMark::Utf8))
        return true;
    FileEncoding decided = DecideEncoding(content, choice);
    if (!decided.refusal.isEmpty()) {
        refusal = std::move(decided.refusal);
        return false;
    }
    chosen.encoding = decided.name;
    return true;
}

} // namespace

bool ChooseTexts(QByteArrayView content, EncodedTexts &texts, const SearchCache *search,
    const EncodingChoice &choice, TextChoice &chosen, FileProblem &refusal)
{
    chosen.texts = &texts.utf8();
    // Ignoring case and whole words go by the encoding's letters even for ASCII texts.
    if (!DecideIfNeeded(content, texts.ascii() && !search, choice, chosen, refusal))
        return false;
    if (!chosen.encoding.isEmpty())
        chosen.texts = &texts.in(chosen.encoding);
    return true;
}

StageOutcome RewriteContent(QByteArrayView content, const TextChoice &chosen, SearchCache *search,
    TextHooks &hooks, int &count, RewrittenText &rewritten, FileProblem &failure, FileProblem &note)
{
    count = 0;
    if (!chosen.texts->searchFits) {
        // Text the encoding cannot hold is not in the content: nothing to find.
        note = FileProblem::WithDetail(ProblemKind::SearchNotRepresentable, Label(chosen));
        return StageOutcome::Done;
    }
    // A replacement the encoding cannot hold is only a fault where it would go in: the
    // search counts the places, and the content is refused below if it has one.
    FileSearch found;
    if (!SearchInFile(*chosen.texts, chosen.encoding, chosen.mark, search, found, &failure))
        return StageOutcome::Failed;
    switch (
        ReplaceMatches(content, *found.matcher, hooks, count, rewritten, &failure, found.start)) {
    case RewriteOutcome::Done:
        break;
    case RewriteOutcome::Cancelled:
        return StageOutcome::Cancelled;
    case RewriteOutcome::Failed:
        return StageOutcome::Failed;
    }
    if (count != 0 && !chosen.texts->replacementFits) {
        failure = FileProblem::WithDetail(ProblemKind::ReplacementNotRepresentable, Label(chosen));
        return StageOutcome::Failed;
    }
    return StageOutcome::Done;
}

bool ChooseTable(QByteArrayView content, PairTexts &table, const EncodingChoice &choice,
    TextChoice &chosen, FileProblem &refusal)
{
    // As for one pair: ASCII texts need no encoding unless the options or a mark ask for one.
    chosen.texts = nullptr;
    if (!DecideIfNeeded(content, table.ascii() && !table.options().any(), choice, chosen, refusal))
        return false;
    chosen.table = &table.in(chosen.encoding);
    if (!chosen.table->compiled) {
        refusal = chosen.table->error;
        return false;
    }
    return true;
}

namespace {

// Tells the rewrite's hooks, and the table's counts, which pair made each replacement.
class PairHooks : public TextHooks {
public:
    PairHooks(TextHooks &inner, const PairMatcher &matcher, std::vector<int> &made)
        : m_inner(inner)
        , m_matcher(matcher)
        , m_made(made)
    {
    }
    bool afterReplacement() override { return m_inner.afterReplacement(); }
    bool betweenLines() override { return m_inner.betweenLines(); }
    void replaced(qsizetype at, qsizetype length, QByteArrayView with) override
    {
        m_inner.replaced(at, length, with);
        const int pair = m_matcher.pair();
        m_made.push_back(pair);
        m_inner.pairMade(pair);
    }

private:
    TextHooks &m_inner;
    const PairMatcher &m_matcher;
    std::vector<int> &m_made;
};

} // namespace

StageOutcome RewriteByTable(QByteArrayView content, const TextChoice &chosen, TextHooks &hooks,
    int &count, std::vector<PairCount> &pairCounts, RewrittenText &rewritten,
    FileProblem &failure, FileProblem &note, PairMatchers *matchers)
{
    count = 0;
    pairCounts.clear();
    const EncodedTable &table = *chosen.table;
    if (table.firstUnsearchable >= 0) {
        // Those pairs have nothing to find here; the others search as ever.
        note = FileProblem::WithDetail(ProblemKind::PairSearchNotRepresentable, Label(chosen));
        note.number = table.firstUnsearchable + 1;
    }
    std::unique_ptr<PairMatcher> own;
    PairMatcher &matcher = matchers ? matchers->of(table) : *(own = table.compiled->matcher());
    std::vector<int> made; // the pair of each replacement, in text order
    PairHooks counting(hooks, matcher, made);
    // As the search with options for one pair: a UTF-8 mark is no part of the text.
    const qsizetype start = table.options.any() && chosen.mark == ByteOrderMark::Utf8 ? 3 : 0;
    switch (ReplaceMatches(content, matcher, counting, count, rewritten, &failure, start)) {
    case RewriteOutcome::Done:
        break;
    case RewriteOutcome::Cancelled:
        return StageOutcome::Cancelled;
    case RewriteOutcome::Failed:
        return StageOutcome::Failed;
    }
    if (count == 0)
        return StageOutcome::Done;
    if (!table.allReplaceable) {
        int first = -1;
        for (const int pair : made)
            if (!table.replaceable[std::size_t(pair)] && (first < 0 || pair < first))
                first = pair;
        if (first >= 0) {
            failure = FileProblem::WithDetail(
                ProblemKind::PairReplacementNotRepresentable, Label(chosen));
            failure.number = first + 1;
            rewritten.clear();
            return StageOutcome::Failed;
        }
    }
    pairCounts = CountByPair(std::move(made));
    return StageOutcome::Done;
}

namespace {

// Hooks that stop a rewrite once it outgrows its bound.
class BoundHooks : public NeverCancel {
public:
    bool afterReplacement() override { return stopped; }
    bool betweenLines() override { return stopped; }
    bool stopped = false;
};

} // namespace

TextRewrite RewriteText(QByteArrayView input, const ReplaceJob &job)
{
    TextRewrite result;
    result.sizeBefore = input.size();
    if (TooLargeText(input.size())) {
        result.failure = FileProblem::Of(ProblemKind::TooLarge);
        return result;
    }
    if (job.skipBinary && LooksBinary(input)) {
        result.binary = true;
        result.note = FileProblem::Of(ProblemKind::BinarySkipped);
        return result;
    }
    const bool byTable = !job.pairs.empty();
    std::optional<EncodedTexts> texts;
    std::optional<SearchCache> search;
    std::optional<PairTexts> table;
    TextChoice chosen;
    if (!byTable) {
        texts.emplace(job.search, job.replacement);
        if (job.options.any())
            search.emplace(job.options);
        if (!ChooseTexts(
                input, *texts, search ? &*search : nullptr, job.encoding, chosen, result.failure))
            return result;
    } else {
        // Filter mode is handed the job as its front end made it: a table it could not run
        // leaves the text as it came.
        result.failure = CheckPairs(job.pairs, job.options);
        if (!result.failure.isEmpty())
            return result;
        table.emplace(job.pairs, job.options);
        if (!ChooseTable(input, *table, job.encoding, chosen, result.failure))
            return result;
    }
    result.encoding = chosen.encoding;
    BoundHooks hooks;
    RewrittenText rewritten;
    std::int64_t grown = 0;
    rewritten.countAgainst(input.size(), [&](qsizetype more) {
        grown += more;
        if (grown > input.size() + kRewriteAllowance)
            hooks.stopped = true;
    });
    int count = 0;
    const StageOutcome outcome = byTable
        ? RewriteByTable(
            input, chosen, hooks, count, result.pairCounts, rewritten, result.failure, result.note)
        : RewriteContent(input, chosen, search ? &*search : nullptr, hooks, count, rewritten,
            result.failure, result.note);
    switch (outcome) {
    case StageOutcome::Done:
        break;
    case StageOutcome::Cancelled:
        result.failure = TooLargeRewrite(input.size());
        return result;
    case StageOutcome::Failed:
        return result;
    }
    result.replacements = count;
    if (count != 0)
        result.text = rewritten.join(input);
    return result;
}

} // namespace verbmill
