// A table of pairs against a plain reference of its rule: at each place of the text, from the
// start, every pair is tried there by the single search of that pair with the same options
// (the plain literal one with none), the longest match wins (the earlier row among equal
// ones), and the search goes on after it; no match, and it goes on one byte further. The
// table must give those matches and pairs, also when each find() may start its match only in
// a short part of the text (as a file step asks part by part).
//
// Input: the options (a byte: ignore case, whole words, UTF-8 / Windows-1251 / KOI8-R, bytes
// as they are or each one a letter of a few that meet often), the length of the parts, the
// number of pairs and the length of each (these from the end, as FuzzedDataProvider takes
// numbers), their search texts, then the text.

#include "fuzzsupport.h"
#include "pairsearch.h"
#include "searchpattern.h"
#include "verbmill/encoding.h"

#include <QByteArray>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

struct Found {
    qsizetype begin;
    qsizetype end;
    int pair;
    bool operator==(const Found &) const = default;
};

const SingleByteTable &EncodingTable(const char *encoding)
{
    static std::map<std::string, SingleByteTable> tables;
    auto &table = tables[encoding];
    if (table[0] == 0 && table['a'] == 0)
        DecodeSingleBytes(encoding, table);
    return table;
}

std::vector<Found> Reference(const std::vector<QByteArray> &searches, const QByteArray &text,
    const SearchOptions &options, const SingleByteTable *singleBytes)
{
    std::vector<std::unique_ptr<Matcher>> matchers;
    std::vector<std::shared_ptr<const CompiledSearch>> compiled;
    for (const QByteArray &search : searches) {
        if (!options.any()) {
            matchers.push_back(std::make_unique<LiteralMatcher>(search, "x"));
            continue;
        }
        FileProblem error;
        compiled.push_back(CompiledSearch::Compile(search, "x", options, singleBytes, &error));
        Require(compiled.back() != nullptr, "the single search of a text compiles");
        matchers.push_back(compiled.back()->matcher());
    }
    std::vector<Found> found;
    qsizetype at = 0;
    while (at < text.size()) {
        Found best {-1, -1, -1};
        for (std::size_t k = 0; k < matchers.size(); ++k) {
            MatchSpan match;
            if (matchers[k]->find(text, at, at, false, match, nullptr) == FindOutcome::Found
                && match.begin == at && match.end > best.end)
                best = {match.begin, match.end, int(k)};
        }
        if (best.pair < 0) {
            ++at;
            continue;
        }
        found.push_back(best);
        at = best.end;
    }
    return found;
}

std::vector<Found> TableMatches(
    const CompiledPairs &compiled, const QByteArray &text, qsizetype part)
{
    const auto matcher = compiled.matcher();
    std::vector<Found> found;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype lastStart
            = part > 0 ? std::min(text.size() - 1, from + part - 1) : text.size() - 1;
        MatchSpan match;
        FileProblem error;
        const FindOutcome outcome = matcher->find(text, from, lastStart, false, match, &error);
        Require(outcome != FindOutcome::Failed, "a table's search does not fail");
        if (outcome == FindOutcome::None) {
            from = lastStart + 1;
            continue;
        }
        Require(match.begin >= from && match.begin <= lastStart && match.end > match.begin
                && match.end <= text.size(),
            "a match starts in the part asked for");
        found.push_back({match.begin, match.end, matcher->pair()});
        Require(matcher->replacement(text) == QByteArray::number(matcher->pair()),
            "the replacement is its pair's");
        from = match.end;
    }
    return found;
}

// A few characters that make the rule's cases often: letters in both cases, ones whose folded
// case has another length in UTF-8, a word character and a sign, breaks.
const char16_t kLetters[] = u"abAB _\r\nкКёЁsſ\u212A1";

// Each byte as one of kLetters in the encoding (those it has).
QByteArray AsLetters(const std::string &bytes, const char *encoding)
{
    QString text;
    for (const char b : bytes)
        text += QChar(kLetters[static_cast<unsigned char>(b) % (std::size(kLetters) - 1)]);
    if (!encoding)
        return text.toUtf8();
    QByteArray out;
    for (const QChar c : text) {
        QByteArray one;
        if (EncodeText(QString(c), encoding, one))
            out += one;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    const qsizetype part = input.ConsumeIntegralInRange<int>(0, 16);
    const int pairs = input.ConsumeIntegralInRange<int>(1, 8);
    const SearchOptions options {(flags & 1) != 0, (flags & 2) != 0, false};
    const char *encodings[] = {nullptr, "windows-1251", "KOI8-R"};
    const char *encoding = encodings[(flags >> 2) % 3];
    const SingleByteTable *singleBytes = encoding ? &EncodingTable(encoding) : nullptr;
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
    const bool letters = (flags & 0x40) != 0;
    for (int k = 0; k < pairs; ++k) {
        const std::string bytes
            = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 12));
        QByteArray search(bytes.data(), qsizetype(bytes.size()));
        // A table's texts come from its rows' characters: valid UTF-8, or bytes of the
        // single-byte encoding that stand for a character.
        if (letters)
            search = AsLetters(bytes, encoding);
        else if (!encoding)
            search = QString::fromUtf8(search).toUtf8();
        else
            search.removeIf(
                [&](char c) { return (*singleBytes)[static_cast<unsigned char>(c)] == u'\uFFFD'; });
        if (search.isEmpty())
            search = "a";
        searches.push_back(search);
        replacements.push_back(QByteArray::number(k));
    }
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray text
        = letters ? AsLetters(rest, encoding) : QByteArray(rest.data(), qsizetype(rest.size()));
    // A few exact pairs are each searched by themselves, more by the automaton: the table as
    // it is, and with pairs after it (that the reference has too) so that there are more.
    for (const bool more : {false, true}) {
        if (more) {
            for (int k = 0; k < 8; ++k) {
                searches.push_back("zq" + QByteArray::number(k) + "qz");
                replacements.push_back(QByteArray::number(searches.size() - 1));
            }
        }
        const std::vector<Found> expected = Reference(searches, text, options, singleBytes);
        FileProblem error;
        const auto compiled = CompiledPairs::Compile(searches, replacements,
            std::vector<bool>(searches.size(), true), options, singleBytes, &error);
        Require(compiled != nullptr, "the table compiles");
        Require(TableMatches(*compiled, text, 0) == expected, "the matches of the reference");
        if (part > 0)
            Require(
                TableMatches(*compiled, text, part) == expected, "the same matches part by part");
    }
    return 0;
}
