#include "searchpattern.h"

#include "verbmill/encoding.h"
#include "textreplace.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QHash>
#include <QLocale>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace verbmill {

namespace {

// The layout of PCRE2's character tables (what pcre2_maketables() makes from a C locale):
// lower case, flipped case, class bitmaps, character types.
constexpr int kLowerCase = 0;
constexpr int kFlipCase = 256;
constexpr int kClassBits = 512;
constexpr int kCharTypes = kClassBits + 320;
constexpr int kTablesLength = kCharTypes + 256;
enum ClassBits {
    kSpaceClass = 0,
    kXdigitClass = 32,
    kDigitClass = 64,
    kUpperClass = 96,
    kLowerClass = 128,
    kWordClass = 160,
    kGraphClass = 192,
    kPrintClass = 224,
    kPunctClass = 256,
    kCntrlClass = 288,
};
enum CharType {
    kSpaceType = 0x01,
    kLetterType = 0x02,
    kLowerType = 0x04,
    kDigitType = 0x08,
    kWordType = 0x10
};

// A matcher's stack for JIT code that needs more than the 32 KB PCRE2 takes by default: deep
// patterns over long lines (a lazy .*? across a big line) fail otherwise.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMost = 8 * 1024 * 1024;

// The processor time a pattern may spend on one file: PCRE2's match limit holds each attempt at
// one place, not the attempts at every place of a long line, which may add up to hours. Far
// beyond what other patterns need: PCRE2 goes through hundreds of MB a second.
constexpr std::int64_t kSearchBaseNs = 1'000'000'000;
constexpr std::int64_t kSearchBytesPerSecond = 5 << 20;
// Attempts between two looks at the clock; each attempt is held by the match limit.
constexpr unsigned kAttemptsPerLook = 4;

bool AsciiDigit(int b)
{
    return b >= '0' && b <= '9';
}

bool AsciiXdigit(int b)
{
    return AsciiDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

bool AsciiSpace(int b)
{
    return b == ' ' || (b >= '\t' && b <= '\r');
}

// PCRE2's tables for a single-byte encoding: ASCII as in the C locale, and bytes 0x80 to 0xFF
// by the characters the encoding gives them, so that a Cyrillic letter is a letter with its
// case partner (Ё and ё among them) and a word character for \w, \b and whole words.
std::vector<std::uint8_t> TablesFor(const SingleByteTable &chars)
{
    std::vector<std::uint8_t> tables(kTablesLength, 0);
    QHash<char16_t, int> byteOf;
    for (int b = 0x80; b < 0x100; ++b) {
        if (chars[b] != u'\uFFFD' && !byteOf.contains(chars[b]))
            byteOf.insert(chars[b], b);
    }
    const auto charOf = [&](int b) { return b < 0x80 ? QChar(b) : QChar(chars[b]); };
    const auto byteFor = [&](QChar c, int otherwise) {
        if (c.unicode() < 0x80)
            return int(c.unicode());
        return byteOf.value(c.unicode(), otherwise);
    };
    for (int b = 0; b < 0x100; ++b) {
        const QChar c = charOf(b);
        const bool known = b < 0x80 || chars[b] != u'\uFFFD';
        const bool lower = known && c.isLower();
        const bool upper = known && c.isUpper();
        const bool word = known && (c.isLetterOrNumber() || b == '_');
        const bool space = b < 0x80 ? AsciiSpace(b) : known && c.isSpace();
        const bool print = known && c.isPrint();
        const bool graph = print && !space;
        tables[kLowerCase + b] = std::uint8_t(known ? byteFor(c.toLower(), b) : b);
        tables[kFlipCase + b] = std::uint8_t(!known ? b
                : lower                             ? byteFor(c.toUpper(), b)
                                                    : byteFor(c.toLower(), b));
        const auto set = [&](int cls, bool on) {
            if (on)
                tables[kClassBits + cls + b / 8] |= std::uint8_t(1u << (b & 7));
        };
        set(kSpaceClass, space);
        set(kXdigitClass, b < 0x80 && AsciiXdigit(b));
        set(kDigitClass, b < 0x80 && AsciiDigit(b));
        set(kUpperClass, upper);
        set(kLowerClass, lower);
        set(kWordClass, word);
        set(kGraphClass, graph);
        set(kPrintClass, print);
        set(kPunctClass, graph && !c.isLetterOrNumber());
        set(kCntrlClass, known && c.category() == QChar::Other_Control);
        int type = 0;
        if (space)
            type |= kSpaceType;
        if (known && c.isLetter())
            type |= kLetterType;
        if (lower)
            type |= kLowerType;
        if (b < 0x80 && AsciiDigit(b))
            type |= kDigitType;
        if (word)
            type |= kWordType;
        tables[kCharTypes + b] = std::uint8_t(type);
    }
    return tables;
}

// The exact text as a pattern: ASCII letters and digits and every non-ASCII byte as they are,
// every other byte as an escape, so nothing in it is taken as syntax.
QByteArray EscapedLiteral(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            out += ch;
        else
            out += "\\x{" + QByteArray::number(b, 16) + '}';
    }
    return out;
}

// PCRE2's \h and \v (and \H, \V) stand for fixed code points, which in byte mode are the
// Latin-1 bytes 0x85 and 0xA0 whatever the encoding (in CP866 the letters Е and а): written out
// instead as classes of the encoding's own spaces and breaks. Inside a class only the positive
// forms are written out; \Q...\E is left as it is.
QByteArray SpacesOfEncoding(QByteArrayView pattern, const SingleByteTable &chars)
{
    QByteArray horizontal = "\\x{9}\\x{20}";
    QByteArray vertical = "\\x{a}\\x{b}\\x{c}\\x{d}";
    for (int b = 0x80; b < 0x100; ++b) {
        const char16_t c = chars[std::size_t(b)];
        const QByteArray escaped = "\\x{" + QByteArray::number(b, 16) + '}';
        if (c != u'\uFFFD' && QChar(c).category() == QChar::Separator_Space)
            horizontal += escaped;
        if (c == u'\u0085' || c == u'\u2028' || c == u'\u2029')
            vertical += escaped;
    }
    QByteArray out;
    bool inClass = false;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (quoted) {
            quoted = !(c == '\\' && next == 'E');
            out += c;
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            ++i;
            if (next == 'Q') {
                quoted = true;
                out += "\\Q";
            } else if (next == 'h' || next == 'v') {
                const QByteArray &members = next == 'h' ? horizontal : vertical;
                out += inClass ? members : '[' + members + ']';
            } else if ((next == 'H' || next == 'V') && !inClass) {
                out += "[^" + (next == 'H' ? horizontal : vertical) + ']';
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        out += c;
        if (!inClass && c == '[') {
            inClass = true;
            // A ] right at the start (after a ^) is a member, not the end.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']')
                out += pattern[++i];
        } else if (inClass && c == '[' && next == ':') {
            const qsizetype end = pattern.indexOf(":]", i + 2);
            if (end > 0) {
                out += pattern.sliced(i + 1, end + 2 - (i + 1));
                i = end + 1;
            }
        } else if (inClass && c == ']') {
            inClass = false;
        }
    }
    return out;
}

QString PcreMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    // The library's number where it has no text for it.
    return n < 0 ? QString::number(code)
                 : QString::fromUtf8(reinterpret_cast<const char *>(buffer), n);
}

// Characters before a byte offset of the text, in the encoding it is written in.
qsizetype CharactersBefore(QByteArrayView text, qsizetype offset, bool utf)
{
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    return utf ? QString::fromUtf8(text.first(offset)).size() : offset;
}

struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// Whether the compiled pattern starts or ends on the fixed byte 0xFF.
bool EndsOnByteFF(const pcre2_code *code)
{
    std::uint32_t firstType = 0;
    std::uint32_t first = 0;
    std::uint32_t lastType = 0;
    std::uint32_t last = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &firstType);
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &first);
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &lastType);
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &last);
    return (firstType == 1 && first == 0xFF) || (lastType == 1 && last == 0xFF);
}

struct Part {
    QByteArray bytes; // copied as they are when group is negative
    int group = -1;
};

bool NameCharacter(char c, bool first)
{
    const auto b = static_cast<unsigned char>(c);
    return b == '_' || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')
        || (!first && b >= '0' && b <= '9');
}

// The replacement of a pattern: $$ is a dollar; $N, ${N} a group by number (0 the whole
// match), $name and ${name} one by name. Anything else after a dollar is refused rather than
// guessed at, with its offset.
bool ParseReplacement(QByteArrayView text, const pcre2_code *code, bool utf,
    std::vector<Part> &parts, FileProblem *error)
{
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    QByteArray literal;
    const auto fail = [&](qsizetype at, ProblemKind what, QString detail = {}) {
        if (error) {
            *error = FileProblem::WithDetail(what, std::move(detail));
            error->number = CharactersBefore(text, at, utf);
        }
        return false;
    };
    const auto addGroup = [&](qsizetype at, QByteArrayView ref) {
        bool number = !ref.isEmpty();
        for (const char c : ref)
            number = number && c >= '0' && c <= '9';
        int group = -1;
        if (number) {
            bool ok = false;
            const qlonglong n = ref.toByteArray().toLongLong(&ok);
            if (!ok || n > qlonglong(groups))
                return fail(at, ProblemKind::ReplacementNoGroup, QString::fromLatin1(ref));
            group = int(n);
        } else {
            bool valid = !ref.isEmpty();
            for (qsizetype i = 0; i < ref.size(); ++i)
                valid = valid && NameCharacter(ref[i], i == 0);
            if (!valid)
                return fail(at, ProblemKind::ReplacementBadDollar);
            const QByteArray name = ref.toByteArray();
            group = pcre2_substring_number_from_name(
                code, reinterpret_cast<PCRE2_SPTR>(name.constData()));
            if (group < 0) {
                return fail(at, ProblemKind::ReplacementNoNamedGroup, QString::fromUtf8(name));
            }
        }
        if (!literal.isEmpty())
            parts.push_back({std::move(literal), -1});
        literal.clear();
        parts.push_back({{}, group});
        return true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != '$') {
            literal += text[i++];
            continue;
        }
        const qsizetype at = i;
        if (i + 1 >= text.size())
            return fail(at, ProblemKind::ReplacementBadDollar);
        const char next = text[i + 1];
        if (next == '$') {
            literal += '$';
            i += 2;
        } else if (next == '{') {
            const qsizetype close = text.indexOf('}', i + 2);
            if (close < 0)
                return fail(at, ProblemKind::ReplacementNoClosingBrace);
            if (!addGroup(at, text.sliced(i + 2, close - i - 2)))
                return false;
            i = close + 1;
        } else if (next >= '0' && next <= '9') {
            qsizetype end = i + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            if (!addGroup(at, text.sliced(i + 1, end - i - 1)))
                return false;
            i = end;
        } else if (NameCharacter(next, true)) {
            qsizetype end = i + 1;
            while (end < text.size() && NameCharacter(text[end], false))
                ++end;
            if (!addGroup(at, text.sliced(i + 1, end - i - 1)))
                return false;
            i = end;
        } else {
            return fail(at, ProblemKind::ReplacementBadDollar);
        }
    }
    if (!literal.isEmpty())
        parts.push_back({std::move(literal), -1});
    return true;
}

// What a pattern needs after it before a closing parenthesis of a group put around it: \E
// closes a \Q it left open; a break ends a comment of (?x) that would swallow the parenthesis
// (so the pattern with \E and a parenthesis compiles alone).
template<typename Compile> QByteArray ClosingTail(const QByteArray &pattern, const Compile &compile)
{
    QByteArray tail = "\\E";
    int unused = 0;
    PCRE2_SIZE unusedOffset = 0;
    if (compile(pattern + "\\E)", unused, unusedOffset))
        tail += '\n';
    return tail;
}

// The length of the options and verbs a pattern starts with, such as (*UTF) or
// (*LIMIT_MATCH=1000): PCRE2 takes them only at the very start.
qsizetype LeadingVerbs(QByteArrayView pattern)
{
    qsizetype at = 0;
    for (;;) {
        if (!pattern.sliced(at).startsWith("(*"))
            return at;
        qsizetype end = at + 2;
        while (end < pattern.size()
            && ((pattern[end] >= 'A' && pattern[end] <= 'Z') || pattern[end] == '_'))
            ++end;
        if (end == at + 2)
            return at;
        if (end < pattern.size() && pattern[end] == '=') {
            ++end;
            while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9')
                ++end;
        }
        if (end >= pattern.size() || pattern[end] != ')')
            return at;
        at = end + 1;
    }
}

// Bytes that stand for themselves in a pattern, outside a class.
bool PlainPatternByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
        || std::strchr(" \"'=<>/-,:;!@%&~_#`", c) != nullptr;
}

// The pattern with a callout in each attempt at a place. Right at the start it would cost
// PCRE2's JIT its fast look for the first characters (3 to 10 times the time of a pattern
// such as ne+dle): so where the pattern begins with fixed characters and has no alternative
// ("|") the callout comes after them, a+ giving its first a to them as a(?C)a*. An attempt
// that does not get past them costs no more than they do.
template<typename Compile>
QByteArray TimedPattern(const QByteArray &pattern, bool utf, const Compile &compile)
{
    const qsizetype verbs = LeadingVerbs(pattern);
    if (pattern.contains('|'))
        return pattern.first(verbs) + "(?C)(?:" + pattern.sliced(verbs)
            + ClosingTail(pattern, compile) + ')';
    qsizetype at = verbs;
    if (pattern.sliced(at).startsWith("\\b"))
        at += 2;
    else if (pattern.sliced(at).startsWith('^'))
        at += 1;
    const qsizetype fixedFrom = at;
    qsizetype lastChar = at; // where the last fixed character begins
    while (at < pattern.size() && PlainPatternByte(pattern[at])) {
        lastChar = at++;
        while (
            utf && at < pattern.size() && (static_cast<unsigned char>(pattern[at]) & 0xC0) == 0x80)
            ++at; // the rest of the character
    }
    const char next = at < pattern.size() ? pattern[at] : '\0';
    if (at > fixedFrom && next == '+') {
        const QByteArray repeated = pattern.sliced(lastChar, at - lastChar);
        return pattern.first(at) + "(?C)" + repeated + '*' + pattern.sliced(at + 1);
    }
    // A repeated last character is no fixed one.
    if (at > fixedFrom && (next == '*' || next == '?' || next == '{'))
        at = lastChar;
    if (at == fixedFrom)
        at = verbs;
    return pattern.first(at) + "(?C)" + pattern.sliced(at);
}

} // namespace

struct CompiledSearch::Data {
    std::vector<std::uint8_t> tables; // the code points into them: freed after it
    CodePtr code;
    bool utf = true;
    bool nowhere = false; // an empty search, or a plain text holding a break
    bool crlfIsBreak = true; // an empty match never splits a CR LF pair
    bool crlfGuard = true; // no match starts inside a CR LF pair (a pattern naming neither)
    bool jit = false;
    bool timed = false; // each attempt goes through a callout that keeps the file's time
    std::vector<Part> replacement;
};

namespace {

std::int64_t Nanoseconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class PatternMatcher : public Matcher {
public:
    explicit PatternMatcher(const CompiledSearch::Data &data)
        : m_data(data)
    {
        if (m_data.nowhere)
            return;
        m_matchData = pcre2_match_data_create_from_pattern(m_data.code.get(), nullptr);
        m_context = pcre2_match_context_create(nullptr);
        if (!m_matchData || !m_context)
            throw std::bad_alloc();
        if (m_data.timed)
            pcre2_set_callout(m_context, &PatternMatcher::attempt, this);
        if (m_data.jit) {
            m_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMost, nullptr);
            if (m_stack)
                pcre2_jit_stack_assign(m_context, nullptr, m_stack);
        }
    }
    ~PatternMatcher() override
    {
        pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
        pcre2_match_data_free(m_matchData);
    }
    PatternMatcher(const PatternMatcher &) = delete;
    PatternMatcher &operator=(const PatternMatcher &) = delete;

    FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart, bool afterEmpty,
        MatchSpan &match, FileProblem *error) override
    {
        if (m_data.nowhere)
            return FindOutcome::None;
        if (from == 0 && !afterEmpty)
            m_checked = nullptr; // a new text, if at the same address
        if (m_data.timed && ((from == 0 && !afterEmpty) || text.data() != m_text))
            startClock(text);
        if (afterEmpty) {
            // As Perl does: first a match that is not empty at the same place, then one
            // character on (a CR LF pair counts as one, so nothing lands between them).
            const FindOutcome retry = nonEmptyAt(text, from, lastStart, match, error);
            if (retry != FindOutcome::None)
                return retry;
            if (from >= text.size())
                return FindOutcome::None;
            from = nextCharacter(text, from);
            if (from > lastStart)
                return FindOutcome::None;
        }
        return run(text, from, lastStart, 0, match, error);
    }

    QByteArrayView replacement(QByteArrayView text) override
    {
        const std::vector<Part> &parts = m_data.replacement;
        if (parts.empty())
            return {};
        if (parts.size() == 1 && parts[0].group < 0)
            return parts[0].bytes;
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(m_matchData);
        const std::uint32_t pairs = pcre2_get_ovector_count(m_matchData);
        m_expanded.clear();
        for (const Part &part : parts) {
            if (part.group < 0) {
                m_expanded += part.bytes;
                continue;
            }
            // A group that took no part in the match puts nothing in.
            if (std::uint32_t(part.group) >= pairs || ovector[2 * part.group] == PCRE2_UNSET)
                continue;
            const PCRE2_SIZE begin = ovector[2 * part.group];
            const PCRE2_SIZE end = ovector[2 * part.group + 1];
            if (end > begin)
                m_expanded += text.sliced(qsizetype(begin), qsizetype(end - begin));
        }
        return m_expanded;
    }

private:
    // A match that is not empty at from. PCRE2's JIT takes no PCRE2_ANCHORED: with it PCRE2
    // runs its interpreter, which in UTF mode checks the UTF-8 of the rest of the text at each
    // call, so a pattern of empty matches (x*) took a minute on 300 KB. In a text of valid
    // UTF-8 the offset limit holds the JIT's search at the place just as well. In one with an
    // invalid sequence the interpreter goes through the valid parts one by one, beyond the
    // place, with ends of their own (pcre2_substitute, the reference, does the same): there,
    // and in a single-byte text, which it checks for nothing, the interpreter still answers.
    FindOutcome nonEmptyAt(QByteArrayView text, qsizetype from, qsizetype lastStart,
        MatchSpan &match, FileProblem *error)
    {
        if (m_data.utf && validThroughout(text))
            return run(text, from, from, PCRE2_NOTEMPTY_ATSTART, match, error);
        return run(text, from, lastStart, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, match, error);
    }

    // Whether the text is valid UTF-8 from end to end; found out once per text.
    bool validThroughout(QByteArrayView text)
    {
        if (text.data() == m_checked && text.size() == m_checkedSize)
            return m_valid;
        m_checked = text.data();
        m_checkedSize = text.size();
        m_valid = text.isValidUtf8();
        return m_valid;
    }

    // A new text: its time starts now, and it may take more the longer it is.
    void startClock(QByteArrayView text)
    {
        m_text = text.data();
        m_allowedNs
            = kSearchBaseNs + std::int64_t(text.size()) * 1'000'000'000 / kSearchBytesPerSecond;
        m_cpuStart = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
        // The processor time is a system call; the coarse wall clock, which runs at least as
        // fast, is only a read, so it says when the other is worth a look.
        m_lookAt = Nanoseconds(CLOCK_MONOTONIC_COARSE) + m_allowedNs;
        m_attempts = 0;
        m_overTime = false;
    }

    // PCRE2's callout in each attempt that gets past the pattern's fixed first characters:
    // false once the file's time is spent.
    bool inTime()
    {
        if (++m_attempts % kAttemptsPerLook != 0)
            return true;
        const std::int64_t now = Nanoseconds(CLOCK_MONOTONIC_COARSE);
        if (now < m_lookAt)
            return true;
        const std::int64_t spent = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - m_cpuStart;
        if (spent >= m_allowedNs) {
            m_overTime = true;
            return false;
        }
        m_lookAt = now + (m_allowedNs - spent);
        return true;
    }

    static int attempt(pcre2_callout_block *, void *self)
    {
        return static_cast<PatternMatcher *>(self)->inTime() ? 0 : PCRE2_ERROR_CALLOUT;
    }

    qsizetype nextCharacter(QByteArrayView text, qsizetype at) const
    {
        ++at;
        if (m_data.crlfIsBreak && at < text.size() && text[at - 1] == '\r' && text[at] == '\n')
            return at + 1;
        if (m_data.utf) {
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                ++at;
        }
        return at;
    }

    FindOutcome run(QByteArrayView text, qsizetype from, qsizetype lastStart, std::uint32_t flags,
        MatchSpan &match, FileProblem *error)
    {
        pcre2_set_offset_limit(m_context, PCRE2_SIZE(lastStart));
        // An empty view may have no data at all; PCRE2 wants a pointer all the same.
        static const char kNothing = 0;
        const char *subject = text.data() ? text.data() : &kNothing;
        for (;;) {
            const int rc = pcre2_match(m_data.code.get(), reinterpret_cast<PCRE2_SPTR>(subject),
                PCRE2_SIZE(text.size()), PCRE2_SIZE(from), flags, m_matchData, m_context);
            if (rc == PCRE2_ERROR_NOMATCH)
                return FindOutcome::None;
            if (rc < 0) {
                if (error && rc == PCRE2_ERROR_CALLOUT && m_overTime) {
                    *error = FileProblem::Of(ProblemKind::SearchTimeBound);
                    error->number = std::int64_t(m_allowedNs);
                } else if (error) {
                    *error = FileProblem::WithDetail(ProblemKind::PatternRun, PcreMessage(rc));
                }
                return FindOutcome::Failed;
            }
            // No match starts between the CR and the LF of a pair unless the pattern names
            // one of them: so PCRE2 says, and so its interpreter and its UTF mode go, but
            // 10.42's JIT in byte mode starts there all the same.
            const qsizetype start = qsizetype(pcre2_get_startchar(m_matchData));
            if (m_data.crlfGuard && flags == 0 && start > from && start < text.size()
                && text[start - 1] == '\r' && text[start] == '\n') {
                from = start + 1;
                if (from > lastStart)
                    return FindOutcome::None;
                continue;
            }
            break;
        }
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(m_matchData);
        match.begin = qsizetype(ovector[0]);
        // \K may put the start after the end; the replaced text is then empty.
        match.end = std::max(qsizetype(ovector[1]), match.begin);
        return FindOutcome::Found;
    }

    const CompiledSearch::Data &m_data;
    pcre2_match_data *m_matchData = nullptr;
    pcre2_match_context *m_context = nullptr;
    pcre2_jit_stack *m_stack = nullptr;
    QByteArray m_expanded; // the last replacement with groups in it
    // Whether the text m_checked of m_checkedSize bytes is valid UTF-8.
    const char *m_checked = nullptr;
    qsizetype m_checkedSize = -1;
    bool m_valid = false;
    // The time of the text searched (timed patterns only).
    const char *m_text = nullptr;
    std::int64_t m_allowedNs = 0;
    std::int64_t m_cpuStart = 0;
    std::int64_t m_lookAt = 0; // on the coarse wall clock
    unsigned m_attempts = 0;
    bool m_overTime = false;
};

struct ContextDeleter {
    void operator()(pcre2_compile_context *context) const { pcre2_compile_context_free(context); }
};

} // namespace

CompiledSearch::CompiledSearch()
    : d(std::make_unique<Data>())
{
}

CompiledSearch::~CompiledSearch() = default;

std::shared_ptr<const CompiledSearch> CompiledSearch::Compile(QByteArrayView search,
    QByteArrayView replacement, const SearchOptions &options, const SingleByteTable *singleBytes,
    FileProblem *error)
{
    std::shared_ptr<CompiledSearch> made(new CompiledSearch);
    Data &d = *made->d;
    d.utf = singleBytes == nullptr;
    const bool literal = !options.regex;
    // As in the plain search: an empty text matches nowhere, and so does a plain text with a
    // break, which no line holds.
    if (search.isEmpty() || (literal && (search.contains('\r') || search.contains('\n')))) {
        d.nowhere = true;
        return made;
    }
    if (singleBytes)
        d.tables = TablesFor(*singleBytes);
    std::unique_ptr<pcre2_compile_context, ContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context)
        throw std::bad_alloc();
    // The breaks of the files a run meets: CR LF, CR and LF; ^, $ and . go by them.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    // \R is one of those breaks too, not also U+0085 (in a single-byte encoding a byte of a
    // letter or a sign).
    pcre2_set_bsr(context.get(), PCRE2_BSR_ANYCRLF);
    if (singleBytes)
        pcre2_set_character_tables(context.get(), d.tables.data());
    std::uint32_t flags = PCRE2_MULTILINE | PCRE2_USE_OFFSET_LIMIT;
    // \C could end a match inside a character, and a replacement then cut it in two.
    flags |= d.utf ? PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C
                   : PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    if (options.ignoreCase)
        flags |= PCRE2_CASELESS;
    // PCRE2 10.42 takes the byte 0xFF for no word character when it makes repeats possessive
    // at compile time: \w+я would eat the я of Windows-1251 and then miss.
    if (singleBytes && d.tables[kCharTypes + 0xFF] & kWordType)
        flags |= PCRE2_NO_AUTO_POSSESS;

    const QByteArray pattern = literal ? EscapedLiteral(search)
        : singleBytes                  ? SpacesOfEncoding(search, *singleBytes)
                                       : search.toByteArray();
    const auto compile = [&](const QByteArray &text, int &code, PCRE2_SIZE &offset) {
        return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.constData()),
            PCRE2_SIZE(text.size()), flags, &code, &offset, context.get()));
    };
    int code = 0;
    PCRE2_SIZE offset = 0;
    // The pattern alone first, so that its errors and their offsets are the user's own.
    CodePtr compiled = compile(pattern, code, offset);
    QByteArray final = pattern;
    if (compiled && options.wholeWord) {
        // Not PCRE2's \b: a text that begins or ends with a non-word character must still
        // have no word character beside it. \E closes a \Q the pattern left open; a pattern
        // that swallows a closing parenthesis ends in a comment of (?x), which a break ends.
        const QByteArray head = "(?<!\\w)(?:";
        final = head + pattern + ClosingTail(pattern, compile) + ")(?!\\w)";
        compiled = compile(final, code, offset);
        offset = offset > PCRE2_SIZE(head.size()) ? offset - head.size() : 0;
    }
    if (compiled && !d.utf && d.tables[kFlipCase + 0xFF] != 0xFF && EndsOnByteFF(compiled.get())) {
        // PCRE2 10.42 misses a caseless match whose first or last fixed byte is 0xFF (я in
        // Windows-1251, Ъ in KOI8-R) with tables of its own: without the start-up shortcut
        // it matches them.
        flags |= PCRE2_NO_START_OPTIMIZE;
        compiled = compile(final, code, offset);
    }
    if (!compiled) {
        if (error) {
            *error = FileProblem::WithDetail(ProblemKind::PatternSyntax, PcreMessage(code));
            error->number = literal ? 0 : CharactersBefore(search, qsizetype(offset), d.utf);
        }
        return nullptr;
    }
    std::uint32_t newline = 0;
    pcre2_pattern_info(compiled.get(), PCRE2_INFO_NEWLINE, &newline);
    d.crlfIsBreak = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY
        || newline == PCRE2_NEWLINE_ANYCRLF;
    std::uint32_t namesBreak = 0;
    pcre2_pattern_info(compiled.get(), PCRE2_INFO_HASCRORLF, &namesBreak);
    d.crlfGuard = d.crlfIsBreak && namesBreak == 0;
    d.code = std::move(compiled);
    if (!literal) {
        // A callout in each attempt keeps the file's time (PatternMatcher): only a pattern
        // can take that long, a plain text's attempt at a place is as long as the text.
        int unused = 0;
        PCRE2_SIZE unusedOffset = 0;
        CodePtr timed = compile(TimedPattern(final, d.utf, compile), unused, unusedOffset);
        if (timed) {
            d.code = std::move(timed);
            d.timed = true;
        }
    }
    // Compiled to machine code where PCRE2 has JIT for this processor; the interpreter
    // otherwise gives the same matches, only slower.
    d.jit = pcre2_jit_compile(d.code.get(), PCRE2_JIT_COMPLETE) == 0;
    if (literal) {
        d.replacement.push_back({replacement.toByteArray(), -1});
    } else if (!ParseReplacement(replacement, d.code.get(), d.utf, d.replacement, error)) {
        return nullptr;
    }
    return made;
}

std::unique_ptr<Matcher> CompiledSearch::matcher() const
{
    return std::make_unique<PatternMatcher>(*d);
}

const CompiledSearch *SearchCache::in(
    const QByteArray &encoding, const EncodedPair &texts, FileProblem *error)
{
    // A file that needed no decision searches as UTF-8 does: one compiled search for both.
    const bool utf8 = encoding.isEmpty() || KindOf(encoding) == EncodingKind::Utf8;
    const QByteArray key = utf8 ? QByteArray(kUtf8) : encoding;
    QMutexLocker lock(&m_mutex);
    auto found = m_byEncoding.find(key);
    if (found == m_byEncoding.end()) {
        Entry entry;
        SingleByteTable table {};
        if (!utf8 && !DecodeSingleBytes(encoding, table)) {
            entry.error = FileProblem::WithDetail(
                ProblemKind::OptionsNotInEncoding, EncodingLabel(encoding));
        } else {
            // A replacement the encoding cannot hold only counts the places: the step
            // refuses the file where one would go in.
            entry.search = CompiledSearch::Compile(texts.search,
                texts.replacementFits ? texts.replacement : QByteArray(), m_options,
                utf8 ? nullptr : &table, &entry.error);
        }
        found = m_byEncoding.emplace(key, std::move(entry)).first;
    }
    if (!found->second.search && error)
        *error = found->second.error;
    return found->second.search.get();
}

bool CheckSearch(const QString &search, const QString &replacement, const SearchOptions &options,
    FileProblem *error)
{
    return CompiledSearch::Compile(search.toUtf8(), replacement.toUtf8(), options, nullptr, error)
        != nullptr;
}

bool CheckSearch(const ReplaceJob &job, FileProblem *error)
{
    if (job.pairs.empty())
        return CheckSearch(job.search, job.replacement, job.options, error);
    FileProblem problem = CheckPairs(job.pairs, job.options);
    if (problem.isEmpty())
        return true;
    if (error)
        *error = std::move(problem);
    return false;
}

} // namespace verbmill
