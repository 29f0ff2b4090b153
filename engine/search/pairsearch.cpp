#include "pairsearch.h"

#include "bytesearch.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <new>

namespace verbmill {

namespace {

// How the bytes of a text and of the searches are compared.
enum class Folding {
    Exact, // the bytes as they are
    Bytes, // each byte by its case partner in a single-byte encoding
    Utf8, // each UTF-8 character by its folded case, which may have another length
};

// Up to this many pairs an exact search looks for each pair by itself with memmem, which
// goes through a text far faster than the automaton steps a byte (bench/bench_pairmatch).
constexpr std::size_t kDirectPairs = 6;

// The character a UTF-8 text holds at text[at], and its length; -1 (length 1) for a byte that
// starts no valid sequence: an overlong form, a surrogate, beyond U+10FFFF or cut short, as
// PCRE2 takes them in its invalid-UTF mode.
char32_t DecodeAt(const unsigned char *text, qsizetype size, qsizetype at, int &length)
{
    length = 1;
    const unsigned b = text[at];
    if (b < 0x80)
        return b;
    int more = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1;
        cp = b & 0x1F;
        least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2;
        cp = b & 0x0F;
        least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3;
        cp = b & 0x07;
        least = 0x10000;
    } else {
        return char32_t(-1);
    }
    if (size - at <= more)
        return char32_t(-1);
    for (int k = 1; k <= more; ++k) {
        const unsigned c = text[at + k];
        if ((c & 0xC0) != 0x80)
            return char32_t(-1);
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return char32_t(-1);
    length = more + 1;
    return cp;
}

int EncodeUtf8(char32_t cp, unsigned char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// The one character that stands for every character the single search with ignore case
// (PCRE2, caseless with Unicode properties) takes as the same letter: Unicode's simple case
// folding, which also joins K and the Kelvin sign, s and long s, the three sigmas.
char32_t FoldCase(char32_t cp)
{
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return QChar::toCaseFolded(cp);
}

// A letter, a digit or an underscore, as PCRE2 takes \w with Unicode properties.
bool WordCharacter(char32_t cp)
{
    if (cp < 0x80)
        return cp == '_' || (cp >= '0' && cp <= '9') || ((cp | 32) >= 'a' && (cp | 32) <= 'z');
    return QChar::isLetterOrNumber(cp);
}

// For each first byte of a UTF-8 sequence, the first bytes its characters' folded forms may
// have: where the automaton may start on a byte of the text.
const std::array<std::bitset<256>, 256> &FoldedFirstBytes()
{
    static const std::array<std::bitset<256>, 256> table = [] {
        std::array<std::bitset<256>, 256> made {};
        unsigned char bytes[4];
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            EncodeUtf8(cp, bytes);
            const unsigned char lead = bytes[0];
            EncodeUtf8(FoldCase(cp), bytes);
            made[lead].set(bytes[0]);
        }
        return made;
    }();
    return table;
}

constexpr std::uint32_t kRoot = 0;

// A key per byte of a single-byte encoding, the same for a letter and its case partner: the
// smaller of the two bytes, the partner found as the single search's character tables find
// it (the encoding's character in the other case, where the encoding has it).
std::array<std::uint8_t, 256> ByteCaseKeys(const SingleByteTable &chars)
{
    std::vector<int> byteOf(0x10000, -1);
    for (int b = 0xFF; b >= 0x80; --b) {
        if (chars[std::size_t(b)] != u'\uFFFD')
            byteOf[chars[std::size_t(b)]] = b; // the first byte of a character given twice
    }
    const auto byteFor = [&](QChar c, int otherwise) {
        if (c.unicode() < 0x80)
            return int(c.unicode());
        return byteOf[c.unicode()] >= 0 ? byteOf[c.unicode()] : otherwise;
    };
    std::array<std::uint8_t, 256> keys {};
    for (int b = 0; b < 0x100; ++b) {
        const bool known = b < 0x80 || chars[std::size_t(b)] != u'\uFFFD';
        const QChar c = b < 0x80 ? QChar(b) : QChar(chars[std::size_t(b)]);
        const int partner = !known ? b
            : c.isLower()          ? byteFor(c.toUpper(), b)
                                   : byteFor(c.toLower(), b);
        keys[std::size_t(b)] = std::uint8_t(std::min(b, partner));
    }
    return keys;
}

} // namespace

struct CompiledPairs::Data {
    Folding folding = Folding::Exact;
    bool wholeWord = false;
    bool singleBytes = false; // the text is in a single-byte encoding, not UTF-8
    // Each byte's form in the automaton (the text's bytes of a single-byte encoding by their
    // case partner; ASCII of UTF-8 by its lower case when ignoring case).
    std::array<std::uint8_t, 256> foldByte {};
    // A single-byte encoding's letters, digits and underscore.
    std::array<bool, 256> wordByte {};
    // The text's bytes on which a match may start.
    std::array<bool, 256> startByte {};
    int startBytes = 0; // how many bytes startByte holds
    // For the bytes as they are or by a single-byte encoding's case: a bit for each two bytes
    // of the text a search may start with (any second one after a search of one byte).
    std::vector<std::uint64_t> startPairs;
    unsigned char onlyStartByte = 0; // the one there is, when startBytes is 1
    std::vector<QByteArray> replacements;

    // An exact table of a few pairs: each searched by itself.
    std::vector<int> direct;
    std::vector<QByteArray> directSearch;

    // The automaton over the searches' folded bytes, its states in breadth-first order: the
    // children of state s are the states [firstChild[s], firstChild[s + 1]), in the order of
    // the bytes label[] that lead to them.
    std::vector<std::uint32_t> firstChild;
    std::vector<std::uint8_t> label;
    std::vector<std::uint32_t> fail;
    std::vector<std::uint32_t> depth; // folded bytes from the root
    std::vector<std::int32_t> pairAt; // the pair whose search ends here, or -1
    std::vector<std::uint32_t> outLink; // the nearest state down the failure chain with a pair
    std::vector<std::uint32_t> firstOut; // the state itself where it has a pair, else outLink
    std::vector<std::uint64_t> outBits; // a bit for each state where firstOut is not the root
    // The first states (the root, then those one and two bytes deep, as many as fit in 4 MB)
    // with each byte's next state in a row of 256, failures taken: the text's bytes mostly
    // lead back to these, and then cost one look each.
    std::vector<std::uint32_t> dense;
    std::uint32_t denseStates = 1;
    std::size_t longest = 0; // folded bytes of the longest search

    bool useDirect() const { return !direct.empty(); }
    bool empty() const { return direct.empty() && firstChild.size() <= 2; }

    std::uint32_t rootNext(std::uint8_t b) const { return dense[b]; }
    // Whether some pair ends at this state: a small bit set looked at for every byte, so that
    // firstOut is read only where one does.
    bool endsPair(std::uint32_t s) const { return (outBits[s >> 6] >> (s & 63)) & 1; }

    std::uint32_t child(std::uint32_t s, std::uint8_t b) const
    {
        const std::uint32_t lo = firstChild[s];
        const std::uint32_t hi = firstChild[s + 1];
        const auto at = std::lower_bound(label.begin() + lo, label.begin() + hi, b);
        return at != label.begin() + hi && *at == b ? std::uint32_t(at - label.begin()) : kRoot;
    }

    std::uint32_t step(std::uint32_t s, std::uint8_t b) const
    {
        for (;;) {
            if (s < denseStates)
                return dense[(std::size_t(s) << 8) | b];
            const std::uint32_t lo = firstChild[s];
            const std::uint32_t hi = firstChild[s + 1];
            if (hi - lo <= 8) {
                for (std::uint32_t c = lo; c < hi; ++c) {
                    if (label[c] == b)
                        return c;
                }
            } else {
                const auto at = std::lower_bound(label.begin() + lo, label.begin() + hi, b);
                if (at != label.begin() + hi && *at == b)
                    return std::uint32_t(at - label.begin());
            }
            s = fail[s];
        }
    }
};

namespace {

// The search's bytes as the automaton compares them.
QByteArray FoldedKey(const QByteArray &search, const CompiledPairs::Data &d)
{
    if (d.folding == Folding::Exact)
        return search;
    QByteArray key;
    key.reserve(search.size());
    if (d.folding == Folding::Bytes) {
        for (const char c : search)
            key += char(d.foldByte[static_cast<unsigned char>(c)]);
        return key;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(search.constData());
    unsigned char folded[4];
    for (qsizetype at = 0; at < search.size();) {
        int length = 1;
        const char32_t cp = DecodeAt(bytes, search.size(), at, length);
        if (cp == char32_t(-1)) {
            key += search[at]; // no character: found nowhere in a text either
        } else {
            const int n = EncodeUtf8(FoldCase(cp), folded);
            key.append(reinterpret_cast<const char *>(folded), n);
        }
        at += length;
    }
    return key;
}

void BuildAutomaton(
    CompiledPairs::Data &d, const std::vector<QByteArray> &keys, const std::vector<int> &pairs)
{
    std::vector<int> order(pairs);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int cmp = std::memcmp(keys[a].constData(), keys[b].constData(),
            std::size_t(std::min(keys[a].size(), keys[b].size())));
        if (cmp != 0)
            return cmp < 0;
        if (keys[a].size() != keys[b].size())
            return keys[a].size() < keys[b].size();
        return a < b;
    });
    // Each state's searches are a range of the sorted ones sharing its bytes; a state's
    // children are made in the order states are met, so each one's are consecutive.
    struct Range {
        std::uint32_t lo;
        std::uint32_t hi;
    };
    std::vector<Range> ranges {{0, std::uint32_t(order.size())}};
    d.label.assign(1, 0);
    d.depth.assign(1, 0);
    d.pairAt.assign(1, -1);
    d.firstChild.clear();
    for (std::uint32_t s = 0; s < ranges.size(); ++s) {
        const Range range = ranges[s];
        const qsizetype at = qsizetype(d.depth[s]);
        std::uint32_t i = range.lo;
        // The searches that end here come first; the earliest row among equal ones wins.
        if (i < range.hi && keys[order[i]].size() == at) {
            d.pairAt[s] = order[i];
            while (i < range.hi && keys[order[i]].size() == at)
                ++i;
        }
        d.firstChild.push_back(std::uint32_t(ranges.size()));
        while (i < range.hi) {
            const char b = keys[order[i]][at];
            std::uint32_t j = i + 1;
            while (j < range.hi && keys[order[j]][at] == b)
                ++j;
            ranges.push_back({i, j});
            d.label.push_back(std::uint8_t(b));
            d.depth.push_back(std::uint32_t(at + 1));
            d.pairAt.push_back(-1);
            i = j;
        }
    }
    d.firstChild.push_back(std::uint32_t(ranges.size()));
    ranges.clear();
    ranges.shrink_to_fit();
    const std::uint32_t states = std::uint32_t(d.label.size());
    d.dense.assign(256, kRoot);
    d.denseStates = 1;
    for (std::uint32_t c = d.firstChild[0]; c < d.firstChild[1]; ++c)
        d.dense[d.label[c]] = c;
    d.fail.assign(states, kRoot);
    d.outLink.assign(states, kRoot);
    d.firstOut.assign(states, kRoot);
    for (std::uint32_t s = 0; s < states; ++s) {
        for (std::uint32_t c = d.firstChild[s]; c < d.firstChild[s + 1]; ++c) {
            const std::uint32_t f = s == kRoot ? kRoot : d.step(d.fail[s], d.label[c]);
            d.fail[c] = f;
            d.outLink[c] = d.pairAt[f] >= 0 ? f : d.outLink[f];
        }
        d.firstOut[s] = d.pairAt[s] >= 0 ? s : d.outLink[s];
    }
    d.outBits.assign((states + 63) / 64, 0);
    for (std::uint32_t s = 0; s < states; ++s) {
        if (d.firstOut[s] != kRoot)
            d.outBits[s >> 6] |= std::uint64_t(1) << (s & 63);
    }
    // In breadth-first order a state's failure comes before it, so its row is made first.
    constexpr std::uint32_t kMostDense = (4 << 20) / (256 * sizeof(std::uint32_t));
    std::uint32_t dense = 1;
    while (dense < states && dense < kMostDense && d.depth[dense] <= 2)
        ++dense;
    d.dense.resize(std::size_t(dense) << 8);
    for (std::uint32_t s = 1; s < dense; ++s) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t c = d.child(s, std::uint8_t(b));
            d.dense[(std::size_t(s) << 8) | std::size_t(b)]
                = c != kRoot ? c : d.dense[(std::size_t(d.fail[s]) << 8) | std::size_t(b)];
        }
    }
    d.denseStates = dense;
    for (const int pair : pairs)
        d.longest = std::max(d.longest, std::size_t(keys[pair].size()));
}

// The best match found so far in one search.
struct Best {
    qsizetype begin = -1;
    qsizetype end = -1;
    int pair = -1;
    bool found() const { return pair >= 0; }
    // Leftmost first, then the longest.
    void offer(qsizetype b, qsizetype e, int p)
    {
        if (!found() || b < begin || (b == begin && e > end)) {
            begin = b;
            end = e;
            pair = p;
        }
    }
};

class TablePairMatcher final : public PairMatcher {
public:
    explicit TablePairMatcher(const CompiledPairs::Data &data)
        : m_data(data)
    {
        if (m_data.folding == Folding::Utf8) {
            std::size_t size = 8;
            while (size <= m_data.longest + 4)
                size *= 2;
            m_origin.assign(size, 0);
            m_mask = size - 1;
        }
        if (m_data.useDirect())
            m_next.assign(m_data.direct.size(), {});
    }

    FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart, bool afterEmpty,
        MatchSpan &match, FileProblem *error) override
    {
        static_cast<void>(afterEmpty); // a search text is never empty
        static_cast<void>(error);
        lastStart = std::min(lastStart, text.size() - 1);
        if (from < 0 || from > lastStart || m_data.empty())
            return FindOutcome::None;
        Best best;
        if (m_data.useDirect())
            findDirect(text, from, lastStart, best);
        else if (m_data.folding == Folding::Utf8)
            findFolded(text, from, lastStart, best);
        else if (m_data.folding == Folding::Bytes)
            findBytes<true>(text, from, lastStart, best);
        else
            findBytes<false>(text, from, lastStart, best);
        if (!best.found())
            return FindOutcome::None;
        m_pair = best.pair;
        match.begin = best.begin;
        match.end = best.end;
        return FindOutcome::Found;
    }

    QByteArrayView replacement(QByteArrayView text) override
    {
        static_cast<void>(text);
        return m_data.replacements[std::size_t(m_pair)];
    }

    int pair() const override { return m_pair; }

private:
    // Whether text[begin, end) has no word character of the encoding on either side.
    bool wordAlone(QByteArrayView text, qsizetype begin, qsizetype end) const
    {
        const auto *t = reinterpret_cast<const unsigned char *>(text.data());
        if (m_data.singleBytes) {
            return (begin == 0 || !m_data.wordByte[t[begin - 1]])
                && (end >= text.size() || !m_data.wordByte[t[end]]);
        }
        if (begin > 0) {
            qsizetype at = begin - 1;
            while (at > 0 && begin - at < 4 && (t[at] & 0xC0) == 0x80)
                --at;
            int length = 1;
            const char32_t before = DecodeAt(t, text.size(), at, length);
            if (at + length == begin && before != char32_t(-1) && WordCharacter(before))
                return false;
        }
        if (end < text.size()) {
            int length = 1;
            const char32_t after = DecodeAt(t, text.size(), end, length);
            if (after != char32_t(-1) && WordCharacter(after))
                return false;
        }
        return true;
    }

    // The automaton over the bytes as they are or by the table's case.
    template<bool Fold>
    void findBytes(QByteArrayView text, qsizetype from, qsizetype lastStart, Best &best) const
    {
        const auto *t = reinterpret_cast<const unsigned char *>(text.data());
        const qsizetype size = text.size();
        const CompiledPairs::Data &d = m_data;
        std::uint32_t state = kRoot;
        for (qsizetype i = from; i < size; ++i) {
            if (state == kRoot) {
                if (best.found())
                    return;
                i = skipToPairStart(t, size, i, lastStart);
                if (i > lastStart)
                    return;
            }
            state = d.step(state, Fold ? d.foldByte[t[i]] : t[i]);
            const qsizetype end = i + 1;
            if (d.endsPair(state)) {
                for (std::uint32_t o = d.firstOut[state]; o != kRoot; o = d.outLink[o]) {
                    const qsizetype begin = end - qsizetype(d.depth[o]);
                    if (begin > lastStart)
                        break;
                    if (d.wholeWord && !wordAlone(text, begin, end))
                        continue;
                    best.offer(begin, end, d.pairAt[o]);
                    break;
                }
            }
            // Before lastStart a state off the root holds a start at i at the latest: its
            // depth is only looked at past it, or once something is found.
            if (best.found() || i >= lastStart) {
                const qsizetype live = end - qsizetype(d.depth[state]);
                if (best.found() ? live > best.begin : live > lastStart)
                    return;
            }
        }
    }

    // The first place from i on where a search may start by its first two bytes.
    qsizetype skipToPairStart(
        const unsigned char *t, qsizetype size, qsizetype i, qsizetype lastStart) const
    {
        const CompiledPairs::Data &d = m_data;
        const std::uint64_t *pairs = d.startPairs.data();
        for (;;) {
            i = skipToStart(t, i, lastStart);
            if (i > lastStart || i + 1 >= size)
                return i;
            const unsigned two = unsigned(t[i]) << 8 | t[i + 1];
            if ((pairs[two >> 6] >> (two & 63)) & 1)
                return i;
            ++i;
        }
    }

    qsizetype skipToStart(const unsigned char *t, qsizetype i, qsizetype lastStart) const
    {
        const CompiledPairs::Data &d = m_data;
        if (d.startBytes == 1) {
            const void *hit = std::memchr(t + i, d.onlyStartByte, std::size_t(lastStart + 1 - i));
            return hit ? static_cast<const unsigned char *>(hit) - t : lastStart + 1;
        }
        while (i <= lastStart && !d.startByte[t[i]])
            ++i;
        return i;
    }

    // The automaton over UTF-8 characters by their folded case, whose bytes may be more or
    // fewer than the text's: m_origin keeps where in the text each folded byte came from.
    void findFolded(QByteArrayView text, qsizetype from, qsizetype lastStart, Best &best)
    {
        const auto *t = reinterpret_cast<const unsigned char *>(text.data());
        const qsizetype size = text.size();
        const CompiledPairs::Data &d = m_data;
        std::uint32_t state = kRoot;
        std::size_t fed = 0; // folded bytes given to the automaton
        unsigned char folded[4];
        for (qsizetype i = from; i < size;) {
            if (state == kRoot) {
                if (best.found())
                    return;
                i = skipToPairStart(t, size, i, lastStart);
                if (i > lastStart)
                    return;
            }
            int length = 1;
            const char32_t cp = t[i] < 0x80 ? t[i] : DecodeAt(t, size, i, length);
            const qsizetype end = i + length;
            if (cp == char32_t(-1)) {
                // No match takes in a byte that is not a character.
                state = kRoot;
            } else {
                if (cp < 0x80) {
                    m_origin[fed & m_mask] = i;
                    state = d.step(state, d.foldByte[cp]);
                    ++fed;
                } else {
                    const int n = EncodeUtf8(FoldCase(cp), folded);
                    for (int k = 0; k < n; ++k) {
                        m_origin[(fed + std::size_t(k)) & m_mask] = i;
                        state = d.step(state, folded[k]);
                    }
                    fed += std::size_t(n);
                }
                if (d.endsPair(state)) {
                    for (std::uint32_t o = d.firstOut[state]; o != kRoot; o = d.outLink[o]) {
                        const qsizetype begin = m_origin[(fed - d.depth[o]) & m_mask];
                        if (begin > lastStart)
                            break;
                        if (d.wholeWord && !wordAlone(text, begin, end))
                            continue;
                        best.offer(begin, end, d.pairAt[o]);
                        break;
                    }
                }
            }
            if (best.found() || i >= lastStart) {
                const qsizetype live
                    = state == kRoot ? end : m_origin[(fed - d.depth[state]) & m_mask];
                if (best.found() ? live > best.begin : live > lastStart)
                    return;
            }
            i = end;
        }
    }

    // Each pair's next place, kept while the search goes on through the same text.
    struct Next {
        qsizetype at = -1; // where the pair was found, or -1
        qsizetype clearTo = -1; // no start of the pair from where it was looked for up to here
    };

    void findDirect(QByteArrayView text, qsizetype from, qsizetype lastStart, Best &best)
    {
        // A search from the start is of a new text, if at the same place as the last.
        if (text.data() != m_text || text.size() != m_size || from < m_from || from == 0) {
            std::fill(m_next.begin(), m_next.end(), Next {});
            m_text = text.data();
            m_size = text.size();
        }
        m_from = from;
        const CompiledPairs::Data &d = m_data;
        for (std::size_t k = 0; k < d.direct.size(); ++k) {
            Next &next = m_next[k];
            const QByteArray &search = d.directSearch[k];
            if (next.at < from && !(next.at < 0 && next.clearTo >= lastStart)) {
                qsizetype at = std::max(from, next.at < 0 ? next.clearTo + 1 : from);
                next = {};
                for (;;) {
                    const qsizetype end = std::min(text.size(), lastStart + search.size());
                    const std::ptrdiff_t hit = at < end
                        ? FindBytes(text.data() + at, std::size_t(end - at), search.constData(),
                            std::size_t(search.size()))
                        : -1;
                    if (hit < 0) {
                        next.clearTo = lastStart;
                        break;
                    }
                    at += hit;
                    if (!d.wholeWord || wordAlone(text, at, at + search.size())) {
                        next.at = at;
                        break;
                    }
                    ++at;
                }
            }
            if (next.at >= 0 && next.at <= lastStart)
                best.offer(next.at, next.at + search.size(), d.direct[k]);
        }
    }

    const CompiledPairs::Data &m_data;
    int m_pair = -1;
    std::vector<qsizetype> m_origin; // by folded byte, modulo its size
    std::size_t m_mask = 0;
    std::vector<Next> m_next;
    const char *m_text = nullptr;
    qsizetype m_size = -1;
    qsizetype m_from = 0;
};

} // namespace

CompiledPairs::CompiledPairs()
    : d(std::make_unique<Data>())
{
}

CompiledPairs::~CompiledPairs() = default;

std::shared_ptr<const CompiledPairs> CompiledPairs::Compile(const std::vector<QByteArray> &searches,
    const std::vector<QByteArray> &replacements, const std::vector<bool> &searchable,
    const SearchOptions &options, const SingleByteTable *singleBytes, FileProblem *error)
{
    try {
        std::shared_ptr<CompiledPairs> made(new CompiledPairs);
        Data &d = *made->d;
        d.wholeWord = options.wholeWord;
        d.singleBytes = singleBytes != nullptr;
        d.folding = !options.ignoreCase ? Folding::Exact
            : singleBytes               ? Folding::Bytes
                                        : Folding::Utf8;
        for (int b = 0; b < 256; ++b) {
            d.foldByte[b] = std::uint8_t(b);
            const QChar c = b < 0x80 || !singleBytes ? QChar(b) : QChar((*singleBytes)[b]);
            const bool known = b < 0x80 || (singleBytes && (*singleBytes)[b] != u'\uFFFD');
            d.wordByte[b] = known && (b == '_' || c.isLetterOrNumber());
        }
        if (d.folding == Folding::Utf8) {
            for (int b = 'A'; b <= 'Z'; ++b)
                d.foldByte[b] = std::uint8_t(b + 32);
        } else if (d.folding == Folding::Bytes) {
            d.foldByte = ByteCaseKeys(*singleBytes);
        }
        d.replacements = replacements;
        d.replacements.resize(searches.size());
        std::vector<int> pairs;
        for (std::size_t i = 0; i < searches.size(); ++i) {
            const QByteArray &search = searches[i];
            // As the plain search: an empty text or one holding a break matches nowhere.
            if ((i < searchable.size() && !searchable[i]) || search.isEmpty()
                || search.contains('\r') || search.contains('\n'))
                continue;
            pairs.push_back(int(i));
        }
        if (d.folding == Folding::Exact && pairs.size() <= kDirectPairs) {
            for (const int pair : pairs) {
                // An earlier row with the same text wins.
                const QByteArray &search = searches[std::size_t(pair)];
                if (std::find(d.directSearch.begin(), d.directSearch.end(), search)
                    == d.directSearch.end()) {
                    d.direct.push_back(pair);
                    d.directSearch.push_back(search);
                }
            }
            return made;
        }
        std::vector<QByteArray> keys(searches.size());
        for (const int pair : pairs)
            keys[std::size_t(pair)] = FoldedKey(searches[std::size_t(pair)], d);
        BuildAutomaton(d, keys, pairs);
        keys.clear();
        if (d.folding == Folding::Utf8) {
            const auto &firstBytes = FoldedFirstBytes();
            for (int lead = 0; lead < 256; ++lead) {
                for (int b = 0; b < 256 && !d.startByte[lead]; ++b)
                    d.startByte[lead]
                        = firstBytes[lead].test(b) && d.rootNext(std::uint8_t(b)) != kRoot;
            }
        } else {
            for (int b = 0; b < 256; ++b)
                d.startByte[b] = d.rootNext(d.foldByte[b]) != kRoot;
        }
        // In UTF-8 a character beyond ASCII may fold to anything: a pair of bytes with one
        // is let through.
        const bool utf8 = d.folding == Folding::Utf8;
        d.startPairs.assign(65536 / 64, 0);
        for (int first = 0; first < 256; ++first) {
            if (!d.startByte[first])
                continue;
            const std::uint32_t s = d.rootNext(d.foldByte[first]);
            for (int second = 0; second < 256; ++second) {
                if ((utf8 && (first >= 0x80 || second >= 0x80)) || d.pairAt[s] >= 0
                    || d.child(s, d.foldByte[second]) != kRoot) {
                    const unsigned two = unsigned(first) << 8 | unsigned(second);
                    d.startPairs[two >> 6] |= std::uint64_t(1) << (two & 63);
                }
            }
        }
        for (int b = 0; b < 256; ++b) {
            if (d.startByte[b]) {
                ++d.startBytes;
                d.onlyStartByte = static_cast<unsigned char>(b);
            }
        }
        return made;
    } catch (const std::bad_alloc &) {
        if (error)
            *error = FileProblem::Of(ProblemKind::OutOfMemory);
        return nullptr;
    }
}

std::unique_ptr<PairMatcher> CompiledPairs::matcher() const
{
    return std::make_unique<TablePairMatcher>(*d);
}

std::size_t CompiledPairs::memoryBytes() const
{
    const auto bytesOf = [](const auto &v) { return v.capacity() * sizeof(v[0]); };
    std::size_t bytes = sizeof(Data) + bytesOf(d->firstChild) + bytesOf(d->label) + bytesOf(d->fail)
        + bytesOf(d->depth) + bytesOf(d->pairAt) + bytesOf(d->outLink) + bytesOf(d->firstOut)
        + bytesOf(d->outBits) + bytesOf(d->dense) + bytesOf(d->startPairs) + bytesOf(d->direct)
        + bytesOf(d->replacements) + bytesOf(d->directSearch);
    for (const QByteArray &r : d->replacements)
        bytes += std::size_t(r.capacity());
    for (const QByteArray &s : d->directSearch)
        bytes += std::size_t(s.capacity());
    return bytes;
}

} // namespace verbmill
