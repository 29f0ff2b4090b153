#include "pairsearch.h"

#include "bytesearch.h"

#include <QChar>

#include <hs/hs.h>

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

// The bytes Vectorscan goes through in one scan (and the longest search beyond): more than
// the 64 KB a file step asks for at a time, few enough that the matches kept stay small.
constexpr qsizetype kScanWindow = 256 << 10;
// The matches a scan keeps before only the best at each place are kept: at most one for each
// byte of the window then.
constexpr std::size_t kFoundBound = std::size_t(kScanWindow) * 2;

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

struct DatabaseFree {
    void operator()(hs_database_t *database) const { hs_free_database(database); }
};
struct ScratchFree {
    void operator()(hs_scratch_t *scratch) const { hs_free_scratch(scratch); }
};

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
    unsigned char onlyStartByte = 0; // the one there is, when startBytes is 1
    std::vector<QByteArray> replacements;

    PairEngine engine = PairEngine::Automaton;
    // Vectorscan's database of the folded searches, each by its pair's number, and the
    // scratch space each matcher copies.
    std::unique_ptr<hs_database_t, DatabaseFree> database;
    std::unique_ptr<hs_scratch_t, ScratchFree> scratch;
    std::vector<std::uint32_t> keyLength; // by pair: its folded bytes
    // The most bytes of the text a match may take: the longest search, in UTF-8 with ignore
    // case 4 bytes for each of its characters.
    qsizetype reach = 0;

    // The automaton over the searches' folded bytes, its states in breadth-first order: the
    // children of state s are the states [firstChild[s], firstChild[s + 1]), in the order of
    // the bytes label[] that lead to them.
    std::vector<std::uint32_t> firstChild;
    std::vector<std::uint8_t> label;
    std::vector<std::uint32_t> fail;
    std::vector<std::uint32_t> depth; // folded bytes from the root
    std::vector<std::int32_t> pairAt; // the pair whose search ends here, or -1
    std::vector<std::uint32_t> outLink; // the nearest state down the failure chain with a pair
    std::array<std::uint32_t, 256> rootNext {}; // kRoot where no search starts with the byte
    std::size_t longest = 0; // folded bytes of the longest search

    bool empty() const { return firstChild.size() <= 2; }

    std::uint32_t step(std::uint32_t s, std::uint8_t b) const
    {
        for (;;) {
            if (s == kRoot)
                return rootNext[b];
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
    d.rootNext.fill(kRoot);
    for (std::uint32_t c = d.firstChild[0]; c < d.firstChild[1]; ++c)
        d.rootNext[d.label[c]] = c;
    d.fail.assign(states, kRoot);
    d.outLink.assign(states, kRoot);
    for (std::uint32_t s = 0; s < states; ++s) {
        for (std::uint32_t c = d.firstChild[s]; c < d.firstChild[s + 1]; ++c) {
            const std::uint32_t f = s == kRoot ? kRoot : d.step(d.fail[s], d.label[c]);
            d.fail[c] = f;
            d.outLink[c] = d.pairAt[f] >= 0 ? f : d.outLink[f];
        }
    }
    for (const int pair : pairs)
        d.longest = std::max(d.longest, std::size_t(keys[pair].size()));
}

// Whether text[begin, end) has no word character of the encoding on either side.
bool WordAlone(const CompiledPairs::Data &data, QByteArrayView text, qsizetype begin, qsizetype end)
{
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    if (data.singleBytes) {
        return (begin == 0 || !data.wordByte[t[begin - 1]])
            && (end >= text.size() || !data.wordByte[t[end]]);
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

// Vectorscan's database of the searches' folded bytes as literals, pair i's by the number i;
// false where it cannot make one (no search, or its own limits).
bool BuildDatabase(
    CompiledPairs::Data &d, const std::vector<QByteArray> &keys, const std::vector<int> &pairs)
{
    d.keyLength.assign(keys.size(), 0);
    if (pairs.empty())
        return false;
    std::vector<const char *> expressions;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> ids;
    for (const int pair : pairs) {
        const QByteArray &key = keys[std::size_t(pair)];
        // Vectorscan 5.4 takes a literal that starts with a NUL byte for an empty one.
        if (key.startsWith('\0'))
            return false;
        expressions.push_back(key.constData());
        lengths.push_back(std::size_t(key.size()));
        ids.push_back(unsigned(pair));
        d.keyLength[std::size_t(pair)] = std::uint32_t(key.size());
        qsizetype characters = key.size();
        if (d.folding == Folding::Utf8) {
            characters = 0;
            for (const char c : key)
                characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            characters *= 4;
        }
        d.reach = std::max(d.reach, characters);
    }
    // Each match is reported by where it ends, its start known from its pair's length.
    const std::vector<unsigned> flags(pairs.size(), 0);
    hs_database_t *database = nullptr;
    hs_compile_error_t *compileError = nullptr;
    if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
            unsigned(pairs.size()), HS_MODE_BLOCK, nullptr, &database, &compileError)
        != HS_SUCCESS) {
        hs_free_compile_error(compileError);
        return false;
    }
    d.database.reset(database);
    hs_scratch_t *scratch = nullptr;
    if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS) {
        d.database.reset();
        return false;
    }
    d.scratch.reset(scratch);
    return true;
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
        if (m_data.folding == Folding::Utf8)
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
    bool wordAlone(QByteArrayView text, qsizetype begin, qsizetype end) const
    {
        return WordAlone(m_data, text, begin, end);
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
                i = skipToStart(t, i, lastStart);
                if (i > lastStart)
                    return;
            }
            state = d.step(state, Fold ? d.foldByte[t[i]] : t[i]);
            const qsizetype end = i + 1;
            for (std::uint32_t o = d.pairAt[state] >= 0 ? state : d.outLink[state]; o != kRoot;
                 o = d.outLink[o]) {
                const qsizetype begin = end - qsizetype(d.depth[o]);
                if (begin > lastStart)
                    break;
                if (d.wholeWord && !wordAlone(text, begin, end))
                    continue;
                best.offer(begin, end, d.pairAt[o]);
                break;
            }
            const qsizetype live = end - qsizetype(d.depth[state]);
            if (best.found() ? live > best.begin : live > lastStart)
                return;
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
                i = skipToStart(t, i, lastStart);
                if (i > lastStart)
                    return;
            }
            int length = 1;
            const char32_t cp = DecodeAt(t, size, i, length);
            const qsizetype end = i + length;
            if (cp == char32_t(-1)) {
                // No match takes in a byte that is not a character.
                state = kRoot;
            } else {
                const int n = EncodeUtf8(FoldCase(cp), folded);
                for (int k = 0; k < n; ++k) {
                    m_origin[(fed + std::size_t(k)) & m_mask] = i;
                    state = d.step(state, folded[k]);
                }
                fed += std::size_t(n);
                for (std::uint32_t o = d.pairAt[state] >= 0 ? state : d.outLink[state]; o != kRoot;
                     o = d.outLink[o]) {
                    const qsizetype begin = m_origin[(fed - d.depth[o]) & m_mask];
                    if (begin > lastStart)
                        break;
                    if (d.wholeWord && !wordAlone(text, begin, end))
                        continue;
                    best.offer(begin, end, d.pairAt[o]);
                    break;
                }
            }
            const qsizetype live = state == kRoot ? end : m_origin[(fed - d.depth[state]) & m_mask];
            if (best.found() ? live > best.begin : live > lastStart)
                return;
            i = end;
        }
    }

    const CompiledPairs::Data &m_data;
    int m_pair = -1;
    std::vector<qsizetype> m_origin; // by folded byte, modulo its size
    std::size_t m_mask = 0;
};

// Vectorscan's scan of a window of the text at a time, folded first where the table ignores
// case; every match of every pair there is kept, in order of place, the longest first, and
// each find() takes the first that starts where the search goes on.
class ScanPairMatcher final : public PairMatcher {
public:
    explicit ScanPairMatcher(const CompiledPairs::Data &data)
        : m_data(data)
    {
    }

    FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart, bool afterEmpty,
        MatchSpan &match, FileProblem *error) override
    {
        static_cast<void>(afterEmpty); // a search text is never empty
        lastStart = std::min(lastStart, text.size() - 1);
        if (from < 0 || from > lastStart)
            return FindOutcome::None;
        // A search from the start is of a new text, if at the same place as the last.
        if (text.data() != m_text || text.size() != m_size || from < m_from || from == 0) {
            m_text = text.data();
            m_size = text.size();
            m_scannedTo = -1;
            m_found.clear();
            m_next = 0;
        }
        m_from = from;
        for (;;) {
            while (m_next < m_found.size() && m_found[m_next].begin < from)
                ++m_next;
            if (m_next < m_found.size() && m_found[m_next].begin <= lastStart) {
                const Found &found = m_found[m_next];
                m_pair = found.pair;
                match.begin = found.begin;
                match.end = found.end;
                return FindOutcome::Found;
            }
            if (m_scannedTo >= lastStart)
                return FindOutcome::None;
            if (!scan(text, std::max(from, m_scannedTo + 1), error))
                return FindOutcome::Failed;
        }
    }

    QByteArrayView replacement(QByteArrayView text) override
    {
        static_cast<void>(text);
        return m_data.replacements[std::size_t(m_pair)];
    }

    int pair() const override { return m_pair; }

private:
    struct Found {
        qsizetype begin;
        qsizetype end;
        int pair;
    };

    // Every match that starts in a window's worth of the text from from on, into m_found;
    // m_scannedTo says how far.
    bool scan(QByteArrayView text, qsizetype from, FileProblem *error)
    {
        const qsizetype size = text.size();
        // No more than a window, so that the best at each place fit in kFoundBound.
        const qsizetype last = std::min(size - 1, from + kScanWindow - 1);
        const qsizetype end = std::min(size, last + 1 + m_data.reach);
        m_found.clear();
        m_next = 0;
        m_window = from;
        m_last = last;
        m_textNow = text;
        if (!m_scratch) {
            hs_scratch_t *copy = nullptr;
            if (hs_clone_scratch(m_data.scratch.get(), &copy) != HS_SUCCESS)
                return fail(error);
            m_scratch.reset(copy);
        }
        const char *bytes = text.data() + from;
        qsizetype length = end - from;
        if (m_data.folding != Folding::Exact) {
            fold(text, from, end);
            bytes = m_folded.data();
            length = qsizetype(m_folded.size());
        }
        if (hs_scan(m_data.database.get(), bytes, unsigned(length), 0, m_scratch.get(),
                &ScanPairMatcher::onMatch, this)
            != HS_SUCCESS)
            return fail(error);
        keepBest();
        m_scannedTo = last;
        return true;
    }

    // m_found in order of place, only the longest match at each (the earlier row among equal
    // ones): what find() takes from it, and a bound on it where many pairs match at each place.
    void keepBest()
    {
        std::sort(m_found.begin(), m_found.end(), [](const Found &a, const Found &b) {
            if (a.begin != b.begin)
                return a.begin < b.begin;
            if (a.end != b.end)
                return a.end > b.end;
            return a.pair < b.pair;
        });
        m_found.erase(std::unique(m_found.begin(), m_found.end(),
                          [](const Found &a, const Found &b) { return a.begin == b.begin; }),
            m_found.end());
    }

    static bool fail(FileProblem *error)
    {
        if (error)
            *error = FileProblem::Of(ProblemKind::OutOfMemory);
        return false;
    }

    // The window's bytes as the searches were folded. In UTF-8 a few characters fold to
    // another length (the Kelvin sign to k): m_shifts keeps, from each folded place after
    // one, how far the text's places are ahead of the folded ones.
    void fold(QByteArrayView text, qsizetype from, qsizetype end)
    {
        const auto *t = reinterpret_cast<const unsigned char *>(text.data());
        const std::uint8_t *foldByte = m_data.foldByte.data();
        if (m_data.folding == Folding::Bytes) {
            m_folded.resize(std::size_t(end - from));
            for (qsizetype i = from; i < end; ++i)
                m_folded[std::size_t(i - from)] = char(foldByte[t[i]]);
            return;
        }
        m_shifts.clear();
        // A character folds to at most half as many bytes again (Ⱥ, 2 bytes, to ⱥ, 3).
        m_folded.resize(std::size_t(end - from) * 3 / 2 + 8);
        char *out = m_folded.data();
        qsizetype written = 0;
        qsizetype shift = 0;
        unsigned char folded[4];
        for (qsizetype i = from; i < end;) {
            // Eight bytes of ASCII at a time: A to Z made lower case in one word.
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            std::uint64_t word = 0;
            if (end - i >= 8 && (std::memcpy(&word, t + i, 8), (word & kHigh) == 0)) {
                const std::uint64_t fromA = word + 0x3F3F3F3F3F3F3F3Full; // high bit: >= 'A'
                const std::uint64_t pastZ = word + 0x2525252525252525ull; // high bit: > 'Z'
                word |= ((fromA ^ pastZ) & kHigh) >> 2;
                std::memcpy(out + written, &word, 8);
                written += 8;
                i += 8;
                continue;
            }
            const unsigned b = t[i];
            if (b < 0x80) {
                out[written++] = char(foldByte[b]);
                ++i;
                continue;
            }
            int length = 1;
            const char32_t cp = DecodeAt(t, end, i, length);
            if (cp == char32_t(-1)) {
                // No search holds the byte 0xFF: no match takes in a byte that is no character.
                out[written++] = char(0xFF);
            } else {
                const int n = EncodeUtf8(FoldCase(cp), folded);
                std::memcpy(out + written, folded, std::size_t(n));
                written += n;
                if (n != length) {
                    shift += length - n;
                    m_shifts.push_back({written, shift});
                }
            }
            i += length;
        }
        m_folded.resize(std::size_t(written));
    }

    // The place in the text of a folded place of the window.
    qsizetype origin(qsizetype folded) const
    {
        const auto after = std::upper_bound(m_shifts.begin(), m_shifts.end(), folded,
            [](qsizetype at, const std::pair<qsizetype, qsizetype> &s) { return at < s.first; });
        return m_window + folded + (after == m_shifts.begin() ? 0 : std::prev(after)->second);
    }

    static int onMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void *self)
    {
        static_cast<ScanPairMatcher *>(self)->matched(int(id), qsizetype(to));
        return 0;
    }

    void matched(int pair, qsizetype to)
    {
        const qsizetype from = to - qsizetype(m_data.keyLength[std::size_t(pair)]);
        qsizetype begin = m_window + from;
        qsizetype end = m_window + to;
        if (m_data.folding == Folding::Utf8) {
            begin = origin(from);
            end = origin(to);
        }
        if (begin > m_last)
            return; // the next window has it whole
        if (m_data.wholeWord && !WordAlone(m_data, m_textNow, begin, end))
            return;
        m_found.push_back({begin, end, pair});
        // Vectorscan gives every pair's match at every place, in no set order.
        if (m_found.size() >= kFoundBound)
            keepBest();
    }

    const CompiledPairs::Data &m_data;
    std::unique_ptr<hs_scratch_t, ScratchFree> m_scratch; // made on the first scan
    int m_pair = -1;
    // The text the matches are of, and how far it has been scanned.
    const char *m_text = nullptr;
    qsizetype m_size = -1;
    qsizetype m_from = 0;
    qsizetype m_scannedTo = -1;
    std::vector<Found> m_found;
    std::size_t m_next = 0;
    // The window being scanned.
    QByteArrayView m_textNow;
    qsizetype m_window = 0;
    qsizetype m_last = 0;
    std::vector<char> m_folded;
    std::vector<std::pair<qsizetype, qsizetype>> m_shifts; // folded place, text ahead by
};

} // namespace

CompiledPairs::CompiledPairs()
    : d(std::make_unique<Data>())
{
}

CompiledPairs::~CompiledPairs() = default;

std::shared_ptr<const CompiledPairs> CompiledPairs::Compile(const std::vector<QByteArray> &searches,
    const std::vector<QByteArray> &replacements, const std::vector<bool> &searchable,
    const SearchOptions &options, const SingleByteTable *singleBytes, FileProblem *error,
    PairEngine engine)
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
        std::vector<QByteArray> keys(searches.size());
        for (const int pair : pairs)
            keys[std::size_t(pair)] = FoldedKey(searches[std::size_t(pair)], d);
        // A table with nothing to find needs no Vectorscan: the empty automaton finds nothing.
        if (!pairs.empty() && engine != PairEngine::Automaton && BuildDatabase(d, keys, pairs)) {
            d.engine = PairEngine::Vectorscan;
            return made;
        }
        if (!pairs.empty() && engine == PairEngine::Vectorscan) {
            if (error)
                *error = FileProblem::Of(ProblemKind::OutOfMemory);
            return nullptr;
        }
        BuildAutomaton(d, keys, pairs);
        keys.clear();
        if (d.folding == Folding::Utf8) {
            const auto &firstBytes = FoldedFirstBytes();
            for (int lead = 0; lead < 256; ++lead) {
                for (int b = 0; b < 256 && !d.startByte[lead]; ++b)
                    d.startByte[lead] = firstBytes[lead].test(b) && d.rootNext[b] != kRoot;
            }
        } else {
            for (int b = 0; b < 256; ++b)
                d.startByte[b] = d.rootNext[d.foldByte[b]] != kRoot;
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
    if (d->engine == PairEngine::Vectorscan)
        return std::make_unique<ScanPairMatcher>(*d);
    return std::make_unique<TablePairMatcher>(*d);
}

PairEngine CompiledPairs::engine() const
{
    return d->engine;
}

std::size_t CompiledPairs::memoryBytes() const
{
    const auto bytesOf = [](const auto &v) { return v.capacity() * sizeof(v[0]); };
    std::size_t bytes = sizeof(Data) + bytesOf(d->firstChild) + bytesOf(d->label) + bytesOf(d->fail)
        + bytesOf(d->depth) + bytesOf(d->pairAt) + bytesOf(d->outLink) + bytesOf(d->keyLength)
        + bytesOf(d->replacements);
    for (const QByteArray &r : d->replacements)
        bytes += std::size_t(r.capacity());
    std::size_t databaseBytes = 0;
    std::size_t scratchBytes = 0;
    if (d->database && hs_database_size(d->database.get(), &databaseBytes) == HS_SUCCESS)
        bytes += databaseBytes;
    if (d->scratch && hs_scratch_size(d->scratch.get(), &scratchBytes) == HS_SUCCESS)
        bytes += scratchBytes;
    return bytes;
}

} // namespace verbmill
