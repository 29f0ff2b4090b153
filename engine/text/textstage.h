#pragma once

#include "filesearch.h"
#include "textreplace.h"
#include "verbmill/encoding.h"
#include "verbmill/problem.h"
#include "verbmill/report.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// The one text stage of a run, bytes and a job's texts in, new bytes, a count and a problem
// out, with no file in sight: the file step takes it in its stages (between its reads and its
// commit), filter mode (RewriteText, verbmill/textstage.h) in one go. So both refuse the same
// sizes and binaries, take the same encodings and splice the same bytes.
namespace verbmill {

class PairMatchers;
class PairTexts;
class SearchCache;
struct EncodedTable;

// A text larger than a run takes (kMaxFileSize).
bool TooLargeText(std::int64_t size);
// A binary text: a NUL byte among its first kBinaryProbeBytes.
bool LooksBinary(QByteArrayView content);

// The most a rewrite's new bytes may take beside a text of size bytes: twice the text and
// kRewriteAllowance. A rewrite that would outgrow it is refused before it does.
constexpr std::int64_t kRewriteAllowance = std::int64_t(32) << 20;
FileProblem TooLargeRewrite(std::int64_t size);

// The texts a content gets: one pair's, or a table's.
struct TextChoice {
    const EncodedPair *texts = nullptr;
    const EncodedTable *table = nullptr;
    QByteArray encoding; // canonical; empty for UTF-8 or ASCII that needed none
    ByteOrderMark mark = ByteOrderMark::None;
};
// The encoding of content's texts: a look only where the texts are not ASCII, the search has
// options (search: they go by the encoding's letters) or a mark is no text of single bytes or
// UTF-8. False with the refusal when the content's encoding cannot be worked in.
bool ChooseTexts(QByteArrayView content, EncodedTexts &texts, const SearchCache *search,
    const EncodingChoice &choice, TextChoice &chosen, FileProblem &refusal);

// The same for a run by a table: the table's texts in content's encoding, decided where
// some text is not ASCII, the search has options, or a mark asks for it.
bool ChooseTable(QByteArrayView content, PairTexts &table, const EncodingChoice &choice,
    TextChoice &chosen, FileProblem &refusal);

enum class StageOutcome { Done, Cancelled, Failed };
// The search and the replacement of content in the chosen texts: count replacements into
// rewritten (pieces, RewrittenText), hooks told of each. note gets the remark of a search text
// the encoding cannot hold (nothing to find); failure why the content stays as it is (a
// replacement the encoding cannot hold, the search giving up).
StageOutcome RewriteContent(QByteArrayView content, const TextChoice &chosen, SearchCache *search,
    TextHooks &hooks, int &count, RewrittenText &rewritten, FileProblem &failure,
    FileProblem &note);

// The same by the chosen table, in one pass: hooks are told the pair of each replacement
// (pairMade), and pairCounts gets the pairs that made them and how many each (CountByPair),
// where count is not 0 (emptied otherwise). note names the first pair whose search the
// encoding cannot hold; failure the first pair that matches and whose replacement it cannot
// hold (the content then stays as it is). The matcher comes from matchers where given (a
// worker's, kept from file to file), else is made for the call.
StageOutcome RewriteByTable(QByteArrayView content, const TextChoice &chosen, TextHooks &hooks,
    int &count, std::vector<PairCount> &pairCounts, RewrittenText &rewritten,
    FileProblem &failure, FileProblem &note, PairMatchers *matchers = nullptr);

} // namespace verbmill
