// The text replacement against a model of it: the text cut into lines at CR LF, lone CR and
// lone LF, each line rewritten alone by ReplaceInLine, the breaks put back as they were. Both
// forms of ReplaceInText must give those bytes and that count, or nothing when nothing was
// replaced; cancelled at the n-th replacement they must give nothing and say so.
//
// Input: n (0: never, from the last byte), the search and the replacement texts (each up to
// a backslash that is not doubled), then the text.

#include "fuzzsupport.h"
#include "textreplace.h"

#include <QByteArray>
#include <QByteArrayView>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

// Cancels at the replacement of the given number; 0 never does.
class CancelAt : public TextHooks {
public:
    explicit CancelAt(int replacement)
        : m_cancelAt(replacement)
    {
    }
    bool afterReplacement() override { return ++m_replacements == m_cancelAt; }
    bool betweenLines() override { return false; }

private:
    int m_cancelAt;
    int m_replacements = 0;
};

struct Model {
    QByteArray text;
    int count = 0;
};

Model ReplaceLineByLine(QByteArrayView text, QByteArrayView search, QByteArrayView replacement)
{
    Model model;
    CancelAt never(0);
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        QByteArray line = text.sliced(pos, end - pos).toByteArray();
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
    const std::string search = input.ConsumeRandomLengthString(32);
    const std::string replacement = input.ConsumeRandomLengthString(64);
    const std::string rest = input.ConsumeRemainingBytesAsString();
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
