// The table file's reader and writer: any bytes read in either form, or are refused with a
// line; what is read has non-empty search texts, each on a later line than the one before, and
// writes and reads back the same pairs; pairs taken from the input write and read back the
// same.
//
// Input: the form (its first byte), a count, that many pairs of texts, then, whole, a table.

#include "fuzzsupport.h"
#include "pairfile.h"

#include <QByteArray>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

// Written in form, the pairs read back as they were, each pair on a later line.
void RequireRoundTrip(const std::vector<TextPair> &pairs, PairFileForm form)
{
    std::vector<TextPair> read;
    std::vector<std::int64_t> lines;
    FileProblem error;
    const QByteArray bytes = FormatPairs(pairs, form);
    Require(ParsePairs(bytes, form, read, &error, &lines), "what is written reads");
    Require(read == pairs, "what is written reads back the same pairs");
    Require(lines.size() == pairs.size(), "each pair has its line");
    for (std::size_t at = 0; at < lines.size(); ++at) {
        Require(lines[at] >= 1 && (at == 0 || lines[at] > lines[at - 1]), "lines go forward");
        if (form == PairFileForm::Tsv)
            Require(lines[at] == std::int64_t(at + 1), "a tab-separated pair is one line");
    }
}

// A text of the input as a user could type it: valid UTF-8 (the decoder's replacement where
// the bytes were not), no NUL, which no table file holds.
QString TextOf(const std::string &bytes)
{
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    text.remove(QChar(0));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const PairFileForm form = input.ConsumeBool() ? PairFileForm::Csv : PairFileForm::Tsv;
    const int count = input.ConsumeIntegralInRange(0, 6);
    std::vector<TextPair> pairs;
    for (int i = 0; i < count; ++i) {
        TextPair pair {TextOf(input.ConsumeRandomLengthString(48)),
            TextOf(input.ConsumeRandomLengthString(48))};
        if (!pair.search.isEmpty())
            pairs.push_back(std::move(pair));
    }
    RequireRoundTrip(pairs, form);

    const std::string table = input.ConsumeRemainingBytesAsString();
    const QByteArrayView bytes(table.data(), qsizetype(table.size()));
    for (const PairFileForm each : {PairFileForm::Tsv, PairFileForm::Csv}) {
        std::vector<TextPair> read {{QStringLiteral("left"), QString()}};
        std::vector<std::int64_t> lines;
        FileProblem error;
        if (!ParsePairs(bytes, each, read, &error, &lines)) {
            Require(read.empty() && lines.empty(), "a refused table gives no pairs");
            Require(error.kind != ProblemKind::None, "a refusal says why");
            Require(error.number >= 1 && error.number <= qsizetype(table.size()) + 1,
                "a refusal names a line of the file");
            continue;
        }
        Require(lines.size() == read.size(), "each pair read has its line");
        for (std::size_t at = 0; at < read.size(); ++at) {
            Require(!read[at].search.isEmpty(), "no search text read is empty");
            Require(lines[at] >= 1 && (at == 0 || lines[at] > lines[at - 1]), "lines go forward");
        }
        RequireRoundTrip(read, each);
    }
    return 0;
}
