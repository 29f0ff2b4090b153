#include "verbmill/encoding.h"

#include <QMutexLocker>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <bit>
#include <cstring>

namespace verbmill {

namespace {

// The encodings offered by name, most used for Cyrillic sites first; those this system's
// converters do not know, or that are unusable, are left out when offered.
constexpr const char *kCandidates[] = {
    "UTF-8",
    "windows-1251",
    "KOI8-R",
    "IBM866",
    "ISO-8859-5",
    "KOI8-U",
    "x-mac-cyrillic",
    "IBM855",
    "windows-1250",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "windows-874",
    "ISO-8859-1",
    "ISO-8859-2",
    "ISO-8859-3",
    "ISO-8859-4",
    "ISO-8859-6",
    "ISO-8859-7",
    "ISO-8859-8",
    "ISO-8859-9",
    "ISO-8859-10",
    "ISO-8859-13",
    "ISO-8859-14",
    "ISO-8859-15",
    "ISO-8859-16",
    "IBM437",
    "IBM850",
    "IBM852",
    "macintosh",
};

constexpr qsizetype kDeclarationWindow = 1024;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

QByteArray LowerAscii(QByteArrayView bytes)
{
    QByteArray lower(bytes.size(), Qt::Uninitialized);
    std::transform(bytes.begin(), bytes.end(), lower.begin(), Lower);
    return lower;
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.' || c == ':';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The name after `at` in text: blanks, an optional '=' when equalsNeeded is false, blanks,
// an optional quote, then the name's characters.
QByteArray NameAfter(QByteArrayView text, qsizetype at, bool equalsNeeded)
{
    qsizetype i = at;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    if (i < text.size() && text[i] == '=') {
        ++i;
    } else if (equalsNeeded) {
        return {};
    }
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        ++i;
    const qsizetype begin = i;
    while (i < text.size() && IsNameChar(text[i]))
        ++i;
    return text.sliced(begin, i - begin).toByteArray();
}

EncodingKind ComputeKind(QByteArrayView name)
{
    QStringDecoder decoder(name.toByteArray().constData());
    QStringEncoder encoder(name.toByteArray().constData());
    if (!decoder.isValid() || !encoder.isValid())
        return EncodingKind::Unusable;
    if (qstrcmp(decoder.name(), kUtf8) == 0)
        return EncodingKind::Utf8;
    std::array<char16_t, 256> table {};
    return DecodeSingleBytes(name, table) ? EncodingKind::SingleByte : EncodingKind::Unusable;
}

struct KindCache {
    QMutex mutex;
    std::map<QByteArray, std::pair<EncodingKind, QByteArray>> entries; // guarded by mutex
};

KindCache &Kinds()
{
    static KindCache cache;
    return cache;
}

// The kind and canonical name of an encoding, worked out once per name in the process:
// trying a converter's bytes costs more than a file's whole decision.
std::pair<EncodingKind, QByteArray> Lookup(QByteArrayView name)
{
    KindCache &cache = Kinds();
    const QByteArray key = name.toByteArray();
    {
        QMutexLocker lock(&cache.mutex);
        const auto found = cache.entries.find(key);
        if (found != cache.entries.end())
            return found->second;
    }
    std::pair<EncodingKind, QByteArray> entry {ComputeKind(name), QByteArray()};
    if (entry.first != EncodingKind::Unusable)
        entry.second = QByteArray(QStringEncoder(key.constData()).name());
    QMutexLocker lock(&cache.mutex);
    cache.entries.emplace(key, entry);
    return entry;
}

bool IsSwappedControl(int c)
{
    return c == 0x1a || c == 0x1c || c == 0x7f;
}

bool IsUnicodeWide(QByteArrayView canonical)
{
    const QByteArray lower = LowerAscii(canonical);
    return lower.startsWith("utf-16") || lower.startsWith("utf-32") || lower.startsWith("ucs-")
        || lower.startsWith("utf16") || lower.startsWith("utf32");
}

FileProblem RefusedMark(ByteOrderMark mark)
{
    return FileProblem::WithDetail(
        ProblemKind::MarkNotSupported, QString::fromLatin1(MarkName(mark)));
}

FileProblem UnusableChoice(const QByteArray &name)
{
    return FileProblem::WithDetail(ProblemKind::EncodingNotSupported, QString::fromLatin1(name));
}

} // namespace

EncodingKind KindOf(QByteArrayView name)
{
    if (name.isEmpty())
        return EncodingKind::Unusable;
    return Lookup(name).first;
}

QByteArray CanonicalEncoding(QByteArrayView name)
{
    if (name.isEmpty())
        return {};
    return Lookup(name).second;
}

QString EncodingLabel(QByteArrayView canonical)
{
    const QByteArray lower = LowerAscii(canonical);
    if (lower.startsWith("windows-"))
        return QStringLiteral("Windows-") + QString::fromLatin1(canonical.sliced(8));
    if (lower == "ibm866")
        return QStringLiteral("CP866");
    return QString::fromLatin1(canonical);
}

QList<QByteArray> OfferedEncodings()
{
    QList<QByteArray> offered;
    for (const char *candidate : kCandidates) {
        const QByteArray canonical = CanonicalEncoding(candidate);
        if (!canonical.isEmpty() && !offered.contains(canonical))
            offered.append(canonical);
    }
    return offered;
}

// A name the converters do not know (or whose encoding is unusable) is kept as given, so
// that the files get a reason instead of another encoding than the one asked for.
QByteArray CanonicalOrAsGiven(QByteArrayView name)
{
    const QByteArray canonical = CanonicalEncoding(name);
    return canonical.isEmpty() ? name.toByteArray() : canonical;
}

EncodingChoice EncodingChoice::Fixed(QByteArrayView name)
{
    EncodingChoice choice;
    choice.fixed = CanonicalOrAsGiven(name);
    return choice;
}

EncodingChoice EncodingChoice::Auto(QByteArrayView fallback)
{
    EncodingChoice choice;
    choice.fallback = CanonicalOrAsGiven(fallback);
    return choice;
}

ByteOrderMark MarkOf(QByteArrayView content)
{
    const auto starts = [&](const char *bytes, qsizetype size) {
        return content.size() >= size && std::memcmp(content.data(), bytes, size) == 0;
    };
    // UTF-32LE's mark begins with UTF-16LE's: the longer one is looked for first.
    if (starts("\xff\xfe\x00\x00", 4))
        return ByteOrderMark::Utf32LE;
    if (starts("\x00\x00\xfe\xff", 4))
        return ByteOrderMark::Utf32BE;
    if (starts("\xef\xbb\xbf", 3))
        return ByteOrderMark::Utf8;
    if (starts("\xff\xfe", 2))
        return ByteOrderMark::Utf16LE;
    if (starts("\xfe\xff", 2))
        return ByteOrderMark::Utf16BE;
    return ByteOrderMark::None;
}

QByteArray MarkName(ByteOrderMark mark)
{
    switch (mark) {
    case ByteOrderMark::None:
        return {};
    case ByteOrderMark::Utf8:
        return kUtf8;
    case ByteOrderMark::Utf16LE:
        return "UTF-16LE";
    case ByteOrderMark::Utf16BE:
        return "UTF-16BE";
    case ByteOrderMark::Utf32LE:
        return "UTF-32LE";
    case ByteOrderMark::Utf32BE:
        return "UTF-32BE";
    }
    return {};
}

namespace {

// Whether the eight bytes at p are four well-formed two-byte sequences: in each 16-bit lane
// (lead byte first) a lead 110xxxxx that is not C0 or C1, then a continuation 10xxxxxx.
bool FourPairs(const unsigned char *p)
{
    if constexpr (std::endian::native != std::endian::little)
        return false; // the lanes below are read lead byte low
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & 0xc0e0c0e0c0e0c0e0ULL) != 0x80c080c080c080c0ULL)
        return false;
    // C0 and C1 have none of the lead's bits 1-4 set; adding 0x7FFF to each lane sets its top
    // bit exactly when one of them is (no lane can carry into the next).
    const std::uint64_t leadBits = word & 0x001e001e001e001eULL;
    constexpr std::uint64_t kTops = 0x8000800080008000ULL;
    return ((leadBits + 0x7fff7fff7fff7fffULL) & kTops) == kTops;
}

// Sixteen bytes as one vector (GCC and Clang lower this to the machine's vector
// instructions, SSE2 on x86-64, or to plain code elsewhere).
using Block = unsigned char __attribute__((vector_size(16)));

Block Load(const unsigned char *p)
{
    Block block;
    std::memcpy(&block, p, sizeof block);
    return block;
}

// Lanes of 0xFF where a byte leads a two-byte sequence (C2 to DF), else 0.
Block PairLeads(Block bytes)
{
    return reinterpret_cast<Block>(((bytes & 0xe0) == 0xc0) & ((bytes & 0x1e) != 0));
}

// How many of the sixteen bytes at p (a character's start, not the text's first byte) are
// ASCII and well-formed two-byte sequences, ending on a character's start: 16, 15 when the
// last byte leads a sequence, 0 when the block holds anything else (the byte-wise check
// takes it then). Every continuation must follow a lead, and every lead be followed by one.
int AsciiAndPairs(const unsigned char *p, bool &wide)
{
    const Block bytes = Load(p);
    const Block leads = PairLeads(bytes);
    const Block before = PairLeads(Load(p - 1));
    const Block continuations = reinterpret_cast<Block>((bytes & 0xc0) == 0x80);
    const Block other
        = reinterpret_cast<Block>(bytes >= 0xe0) | (((bytes & 0xe0) == 0xc0) & ~leads);
    const Block wrong = (continuations ^ before) | other;
    std::uint64_t halves[2];
    std::memcpy(halves, &wrong, sizeof halves);
    if ((halves[0] | halves[1]) != 0)
        return 0;
    std::memcpy(halves, &bytes, sizeof halves);
    wide = ((halves[0] | halves[1]) & 0x8080808080808080ULL) != 0;
    return p[15] >= 0xc2 && p[15] < 0xe0 ? 15 : 16;
}

} // namespace

Utf8Shape ShapeOf(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const begin = p;
    const unsigned char *const end = p + bytes.size();
    bool wide = false;
    while (p < end) {
        // Sixteen bytes of ASCII and two-byte sequences at a time, from a character's start.
        if (p > begin && end - p >= 16) {
            bool blockWide = false;
            if (const int taken = AsciiAndPairs(p, blockWide)) {
                wide = wide || blockWide;
                p += taken;
                continue;
            }
        }
        // Eight ASCII bytes at a time: most of a page is markup.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        wide = true;
        // Two-byte sequences (Cyrillic, Greek, accented Latin) in a row, four at a time where
        // they stand that way, with the ASCII between words, without going back to the word
        // check for each letter.
        for (;;) {
            if (end - p >= 8 && FourPairs(p)) {
                p += 8;
                continue;
            }
            if (p + 1 < end && static_cast<unsigned char>(*p - 0xc2) < 0x1e
                && (p[1] & 0xc0) == 0x80) {
                p += 2;
                while (p < end && *p < 0x80 && *p != '<')
                    ++p;
                continue;
            }
            break;
        }
        if (p >= end || *p < 0x80)
            continue;
        // A lone continuation, C0 or C1, or a two-byte lead the loop above did not take (its
        // second byte is missing or wrong).
        if (*p < 0xe0)
            return Utf8Shape::Invalid;
        const unsigned char first = *p;
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (first <= 0xef) {
            length = 3;
            if (first == 0xe0)
                low = 0xa0; // overlong
            else if (first == 0xed)
                high = 0x9f; // surrogates
        } else if (first <= 0xf4) {
            length = 4;
            if (first == 0xf0)
                low = 0x90; // overlong
            else if (first == 0xf4)
                high = 0x8f; // above U+10FFFF
        } else {
            return Utf8Shape::Invalid;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return Utf8Shape::Invalid;
        for (int k = 2; k < length; ++k) {
            if (p[k] < 0x80 || p[k] > 0xbf)
                return Utf8Shape::Invalid;
        }
        p += length;
    }
    return wide ? Utf8Shape::Utf8 : Utf8Shape::Ascii;
}

QByteArray DeclaredCharset(QByteArrayView content)
{
    const QByteArray head = LowerAscii(content.first(std::min(content.size(), kDeclarationWindow)));
    // An XML declaration stands first in its document (after a mark or blanks at most).
    qsizetype start = head.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (start < head.size() && IsSpace(head[start]))
        ++start;
    if (QByteArrayView(head).sliced(start).startsWith("<?xml")) {
        const qsizetype close = head.indexOf("?>", start);
        const qsizetype at = head.indexOf("encoding", start);
        if (at >= 0 && (close < 0 || at < close)) {
            const QByteArray name = NameAfter(head, at + 8, /*equalsNeeded=*/true);
            if (!name.isEmpty())
                return name;
        }
    }
    for (qsizetype at = head.indexOf("charset"); at >= 0; at = head.indexOf("charset", at + 7)) {
        // `charset=` in a meta element or a Content-Type; `@charset "..."` in a style sheet.
        const bool css = at > 0 && head[at - 1] == '@';
        const QByteArray name = NameAfter(head, at + 7, /*equalsNeeded=*/!css);
        if (!name.isEmpty())
            return name;
    }
    return {};
}

FileEncoding DecideEncoding(QByteArrayView content, const EncodingChoice &choice)
{
    FileEncoding decided;
    const ByteOrderMark mark = MarkOf(content);
    if (mark != ByteOrderMark::None && mark != ByteOrderMark::Utf8) {
        decided.refusal = RefusedMark(mark);
        return decided;
    }
    if (!choice.perFile()) {
        if (KindOf(choice.fixed) == EncodingKind::Unusable)
            decided.refusal = UnusableChoice(choice.fixed);
        else
            decided.name = choice.fixed;
        return decided;
    }
    if (mark == ByteOrderMark::Utf8) {
        decided.name = kUtf8;
        return decided;
    }
    switch (ShapeOf(content)) {
    case Utf8Shape::Ascii:
        return decided;
    case Utf8Shape::Utf8:
        decided.name = kUtf8;
        return decided;
    case Utf8Shape::Invalid:
        break;
    }
    const QByteArray declared = DeclaredCharset(content);
    if (!declared.isEmpty()) {
        const QByteArray canonical = CanonicalEncoding(declared);
        if (!canonical.isEmpty()) {
            decided.name = canonical;
            return decided;
        }
        // A known encoding of several bytes per character (Shift_JIS, GBK): the fallback's
        // bytes could match inside its characters. An unknown name (a typo) says nothing.
        QStringDecoder known(declared.constData());
        if (known.isValid() && !IsUnicodeWide(QByteArray(known.name()))) {
            decided.refusal = FileProblem::WithDetail(
                ProblemKind::DeclaredEncodingNotSupported, QString::fromLatin1(known.name()));
            return decided;
        }
    }
    if (KindOf(choice.fallback) == EncodingKind::Unusable)
        decided.refusal = UnusableChoice(choice.fallback);
    else
        decided.name = choice.fallback;
    return decided;
}

bool EncodeText(const QString &text, QByteArrayView encoding, QByteArray &bytes)
{
    bytes.clear();
    const QByteArray name = encoding.toByteArray();
    QStringEncoder encoder(name.constData());
    if (!encoder.isValid())
        return false;
    QByteArray encoded = encoder.encode(text);
    if (encoder.hasError())
        return false;
    // A converter may give a best fit ("е" for "ё") without calling it an error: only what
    // comes back as the same text counts.
    QStringDecoder decoder(name.constData());
    const QString back = decoder.decode(encoded);
    if (decoder.hasError() || back != text)
        return false;
    bytes = std::move(encoded);
    return true;
}

bool DecodeSingleBytes(QByteArrayView encoding, std::array<char16_t, 256> &table)
{
    const QByteArray name = encoding.toByteArray();
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    QStringEncoder encoder(name.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid() || !encoder.isValid())
        return false;
    bool anyHigh = false;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const QString one = decoder.decode(QByteArrayView(&byte, 1));
        if (one.size() != 1)
            return false;
        const char16_t unit = one.at(0).unicode();
        // Not ASCII-compatible: ASCII texts would change their meaning. The IBM PC code
        // pages swap three control characters (0x1A, 0x1C, 0x7F), which no one types.
        if (b < 0x80 && unit != b && !IsSwappedControl(b))
            return false;
        // A byte is a character of its own only when the character encodes back to it.
        const QByteArray back = encoder.encode(one);
        const bool defined = unit != 0xfffd && !encoder.hasError() && back.size() == 1
            && static_cast<unsigned char>(back[0]) == b;
        if (b < 0x80 && !defined)
            return false;
        if (b >= 0x80 && defined)
            anyHigh = true;
        table[static_cast<std::size_t>(b)] = defined ? unit : char16_t(0xfffd);
        encoder.resetState();
        decoder.resetState();
    }
    return anyHigh;
}

bool IsPortableAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(),
        [](QChar c) { return c.unicode() < 0x80 && !IsSwappedControl(c.unicode()); });
}

EncodedTexts::EncodedTexts(const QString &search, const QString &replacement)
    : m_search(search)
    , m_replacement(replacement)
    , m_ascii(IsPortableAscii(search) && IsPortableAscii(replacement))
{
    m_utf8 = std::make_unique<EncodedPair>();
    m_utf8->encoding = kUtf8;
    m_utf8->searchFits = EncodeText(search, kUtf8, m_utf8->search);
    m_utf8->replacementFits = EncodeText(replacement, kUtf8, m_utf8->replacement);
}

const EncodedPair &EncodedTexts::in(const QByteArray &encoding) const
{
    if (encoding == kUtf8)
        return *m_utf8;
    QMutexLocker lock(&m_mutex);
    std::unique_ptr<EncodedPair> &slot = m_byEncoding[encoding];
    if (!slot) {
        // Made under the lock: a few short texts, once per encoding of the run.
        auto pair = std::make_unique<EncodedPair>();
        pair->encoding = encoding;
        pair->searchFits = EncodeText(m_search, encoding, pair->search);
        pair->replacementFits = EncodeText(m_replacement, encoding, pair->replacement);
        slot = std::move(pair);
    }
    return *slot;
}

} // namespace verbmill
