// The text replacement against a model of it: the text cut into lines at CR LF, lone CR and
// lone LF, each line rewritten alone by ReplaceInLine, the breaks put back as they were. Both
// forms of ReplaceInText must give those bytes and that count, or nothing when nothing was
// replaced; cancelled at the n-th replacement they must give nothing and say so.
//
// Input: n (0: never), a length and a byte for a run put before the text (from the last
// bytes), the search and the replacement texts (each up to a backslash that is not doubled),
// then the text. The run lets a small input reach past the 64 KB the rewrite works in, so
// that lines and breaks fall across the ends of its chunks.

#include "cancelat.h"
#include "fuzzsupport.h"
#include "linereplace.h"
#include "textreplace.h"

#include <QByteArray>
#include <QByteArrayView>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

// The size of the pieces ReplaceInText works through, as its header tells: about 64 KB.
constexpr std::size_t kChunk = 64 * 1024;

struct Model {
    QByteArray text;
    int count = 0;
};

Model ReplaceLineByLine(QByteArrayView text, QByteArrayView search, QByteArrayView replacement)
{
    Model model;
    struct : verbmill::LineHooks {
        bool afterReplacement() override { return false; }
    } never;
    model.text.reserve(text.size());
    QByteArray line; // one buffer for every line, as lines can be many and short
    qsizetype pos = 0;
    qsizetype cr = text.indexOf('\r');
    qsizetype lf = text.indexOf('\n');
    while (pos < text.size()) {
        // indexOf rather than a loop over the bytes, whose every comparison the fuzzer's
        // instrumentation would slow down; each found break is kept until passed.
        if (cr >= 0 && cr < pos)
            cr = text.indexOf('\r', pos);
        if (lf >= 0 && lf < pos)
            lf = text.indexOf('\n', pos);
        const qsizetype end = std::min(cr < 0 ? text.size() : cr, lf < 0 ? text.size() : lf);
        line.resize(0);
        line.append(text.sliced(pos, end - pos));
        Require(ReplaceInLine(line, search, replacement, never, model.count),
            "a line is rewritten when nothing cancels");
        model.text += line;
        qsizetype breakEnd = end;
        if (end < text.size()) {
            const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            breakEnd = end + (crLf ? 2 : 1);
        }
        model.text += text.sliced(end, breakEnd - end);
        pos = breakEnd;
    }
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int cancelAt = input.ConsumeIntegralInRange(0, 16);
    // In one input of eight a run ending right around 64 KB; a longer text slows the run down.
    const bool withRun = input.ConsumeIntegralInRange(0, 7) == 0;
    const std::size_t runLength
        = withRun ? kChunk - 8 + input.ConsumeIntegralInRange<std::size_t>(0, 16) : 0;
    const char runByte = input.ConsumeIntegral<char>();
    const std::string search = input.ConsumeRandomLengthString(32);
    const std::string replacement = input.ConsumeRandomLengthString(64);
    const std::string rest
        = std::string(runLength, runByte) + input.ConsumeRemainingBytesAsString();
    const QByteArrayView text(rest.data(), qsizetype(rest.size()));

    const Model model = ReplaceLineByLine(text, search, replacement);
    const bool cancelled = cancelAt > 0 && model.count >= cancelAt;

    CancelAt joinedHooks(cancelAt);
    int joinedCount = 0;
    QByteArray joined;
    const bool joinedDone
        = ReplaceInText(text, search, replacement, joinedHooks, joinedCount, joined);

    CancelAt piecesHooks(cancelAt);
    int piecesCount = 0;
    RewrittenText pieces;
    const bool piecesDone
        = ReplaceInText(text, search, replacement, piecesHooks, piecesCount, pieces);

    if (cancelled) {
        Require(!joinedDone && !piecesDone, "a cancel is reported");
        Require(joined.isEmpty() && pieces.isEmpty(), "a cancelled text gives nothing");
        return 0;
    }
    Require(joinedDone && piecesDone, "a text is rewritten when nothing cancels");
    Require(
        joinedCount == model.count && piecesCount == model.count, "the count is the lines' count");
    if (model.count == 0) {
        Require(joined.isEmpty() && pieces.isEmpty(), "a text without a replacement gives nothing");
        Require(model.text == text, "the model keeps a text without a replacement");
        return 0;
    }
    Require(joined == model.text, "the joined text is the lines rewritten");
    Require(pieces.join(text) == model.text, "the pieces are the lines rewritten");
    QByteArray fromViews;
    for (QByteArrayView view : pieces.views(text))
        fromViews += view;
    Require(fromViews == model.text, "the views are the lines rewritten");
    return 0;
}
