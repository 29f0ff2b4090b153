#include "textstage.h"

#include "verbmill/limits.h"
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

bool ChooseTexts(QByteArrayView content, EncodedTexts &texts, const SearchCache *search,
    const EncodingChoice &choice, TextChoice &chosen, FileProblem &refusal)
{
    // ASCII texts have the same bytes in every encoding a run works in: only a content that
    // is no text of single bytes or UTF-8 (a UTF-16 mark) needs a look, and that look is
    // cheap.
    chosen.texts = &texts.utf8();
    chosen.mark = MarkOf(content);
    chosen.encoding.clear();
    // Ignoring case and whole words go by the encoding's letters even for ASCII texts.
    if (!texts.ascii() || search
        || (chosen.mark != ByteOrderMark::None && chosen.mark != ByteOrderMark::Utf8)) {
        FileEncoding decided = DecideEncoding(content, choice);
        if (!decided.refusal.isEmpty()) {
            refusal = std::move(decided.refusal);
            return false;
        }
        chosen.encoding = decided.name;
        if (!chosen.encoding.isEmpty())
            chosen.texts = &texts.in(chosen.encoding);
    }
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
    EncodedTexts texts(job.search, job.replacement);
    std::optional<SearchCache> search;
    if (job.options.any())
        search.emplace(job.options);
    TextChoice chosen;
    if (!ChooseTexts(
            input, texts, search ? &*search : nullptr, job.encoding, chosen, result.failure))
        return result;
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
    switch (RewriteContent(input, chosen, search ? &*search : nullptr, hooks, count, rewritten,
        result.failure, result.note)) {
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
