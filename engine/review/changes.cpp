#include "verbmill/changes.h"

#include "bytesearch.h"
#include "fileio.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>

namespace verbmill {

namespace {

// A line up to this many bytes is shown whole; a longer one in pieces around its changes,
// and a longer unchanged one by its start.
constexpr qsizetype kWholeLine = 240;
// Bytes of a long line kept on each side of the replacements a piece shows.
constexpr qsizetype kAround = 40;
// What one file may hold for the review. A file with more changes than that (a one-letter
// search over a huge file) is shown up to there: the offsets stay small, and a review
// could not show more anyway.
constexpr qsizetype kMostShownBytes = 16 * 1024 * 1024;

std::size_t DigestKey()
{
    static const std::size_t key = std::size_t(QRandomGenerator::system()->generate64());
    return key;
}

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A line of the text: its bytes [begin, end), and where the next one starts (after the
// break: CR LF, a lone CR or a lone LF, as the rewrite splits lines).
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

Line LineAt(QByteArrayView text, qsizetype begin)
{
    const std::ptrdiff_t br
        = FindLineBreak(text.data() + begin, static_cast<std::size_t>(text.size() - begin));
    if (br < 0)
        return {begin, text.size(), text.size()};
    const qsizetype end = begin + br;
    qsizetype next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
        ++next;
    return {begin, end, next};
}

// The line breaks in text (CR LF, a lone CR, a lone LF), eight bytes at a time where there
// is no CR: counting lines between changes is most of what recording them costs.
std::int64_t CountLineBreaks(QByteArrayView text)
{
    if (text.size() <= 0)
        return 0;
    const char *p = text.data();
    const std::size_t size = std::size_t(text.size());
    if (std::memchr(p, '\r', size)) {
        std::int64_t count = 0;
        for (std::size_t i = 0; i < size; ++i)
            count += p[i] == '\n' || (p[i] == '\r' && (i + 1 == size || p[i + 1] != '\n'));
        return count;
    }
    constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL;
    std::int64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        const std::uint64_t v = word ^ kLf; // a zero byte where there was an LF
        const std::uint64_t zero = ~(((v & kLow) + kLow) | v | kLow);
        // 0x80 in each byte that was an LF; their sum in the top byte, without a popcount
        // instruction the build may not assume.
        count += std::int64_t((((zero >> 7) * 0x0101010101010101ULL) >> 56));
    }
    for (; i < size; ++i)
        count += p[i] == '\n';
    return count;
}

bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Where the line that holds offset at starts, looking back no further than from.
qsizetype LineStart(QByteArrayView text, qsizetype from, qsizetype at)
{
    while (at > from && text[at - 1] != '\n' && text[at - 1] != '\r')
        --at;
    return at;
}

bool Changes(const Replacement &r, QByteArrayView text)
{
    return r.with != text.sliced(r.at, r.length);
}

class Builder {
public:
    Builder(QByteArrayView text, const Replacement *replacements, ShownChanges &out)
        : m_text(text)
        , m_replacements(replacements)
        , m_out(out)
    {
    }

    bool full() const { return m_out.text.size() >= kMostShownBytes; }

    void context(const Line &line, std::int64_t number)
    {
        qsizetype end = line.end;
        bool clipped = false;
        if (end - line.begin > kWholeLine) {
            end = line.begin + kWholeLine;
            while (end > line.begin && IsContinuationByte(m_text[end]))
                --end; // not in the middle of a character
            clipped = true;
        }
        add(ShownLine::Kind::Context, number, line.begin, false, clipped,
            m_text.sliced(line.begin, end - line.begin));
    }

    // A changed line: whole when short, else one piece for each cluster of replacements
    // that lie close together, with some bytes around it.
    void changed(
        const Line &line, std::int64_t number, const Replacement *first, const Replacement *last)
    {
        const bool whole = line.end - line.begin <= kWholeLine;
        for (const Replacement *begin = first; begin != last;) {
            const Replacement *end = begin + 1;
            if (whole) {
                end = last;
            } else {
                while (end != last && end->at - ((end - 1)->at + (end - 1)->length) <= 2 * kAround
                    && end->at + end->length - begin->at <= kWholeLine)
                    ++end;
            }
            if (std::any_of(
                    begin, end, [this](const Replacement &r) { return Changes(r, m_text); }))
                piece(line, number, begin, end, whole);
            begin = end;
        }
    }

private:
    void piece(const Line &line, std::int64_t number, const Replacement *first,
        const Replacement *last, bool whole)
    {
        const qsizetype firstAt = first->at;
        const qsizetype lastEnd = (last - 1)->at + (last - 1)->length;
        qsizetype from = whole ? line.begin : std::max(line.begin, firstAt - kAround);
        qsizetype to = whole ? line.end : std::min(line.end, lastEnd + kAround);
        // A piece neither starts nor ends in the middle of a character.
        while (from < firstAt && IsContinuationByte(m_text[from]))
            ++from;
        while (to > lastEnd && to < line.end && IsContinuationByte(m_text[to]))
            --to;
        const bool clippedStart = from > line.begin;
        const bool clippedEnd = to < line.end;

        // Straight into the file's shown bytes and marks: no line of its own to copy.
        start(ShownLine::Kind::Old, number, from, clippedStart, clippedEnd);
        m_line.firstReplacement = std::int32_t(first - m_replacements);
        m_out.text += m_text.sliced(from, to - from);
        for (const Replacement *r = first; r != last; ++r)
            m_out.marks.push_back({std::int32_t(r->at - from), std::int32_t(r->length)});
        finish();

        start(ShownLine::Kind::New, number, from, clippedStart, clippedEnd);
        m_line.firstReplacement = std::int32_t(first - m_replacements);
        const qsizetype begin = m_out.text.size();
        qsizetype copied = from;
        for (const Replacement *r = first; r != last; ++r) {
            m_out.text += m_text.sliced(copied, r->at - copied);
            m_out.marks.push_back(
                {std::int32_t(m_out.text.size() - begin), std::int32_t(r->with.size())});
            m_out.text += r->with;
            copied = r->at + r->length;
        }
        m_out.text += m_text.sliced(copied, to - copied);
        finish();
    }

    void add(ShownLine::Kind kind, std::int64_t number, qsizetype offset, bool clippedStart,
        bool clippedEnd, QByteArrayView bytes)
    {
        start(kind, number, offset, clippedStart, clippedEnd);
        m_out.text += bytes;
        finish();
    }

    // A shown line: its bytes and marks are what the file's text and marks get between
    // start() and finish().
    void start(ShownLine::Kind kind, std::int64_t number, qsizetype offset, bool clippedStart,
        bool clippedEnd)
    {
        m_line = ShownLine();
        m_line.kind = kind;
        m_line.offset = offset;
        m_line.clippedStart = clippedStart;
        m_line.clippedEnd = clippedEnd;
        m_line.number = number;
        m_line.textBegin = std::int32_t(m_out.text.size());
        m_line.marksBegin = std::int32_t(m_out.marks.size());
    }

    void finish()
    {
        m_line.textLength = std::int32_t(m_out.text.size() - m_line.textBegin);
        m_line.marksCount = std::int32_t(m_out.marks.size() - m_line.marksBegin);
        m_out.lines.push_back(m_line);
    }

    QByteArrayView m_text;
    const Replacement *m_replacements; // the first of the text's
    ShownChanges &m_out;
    ShownLine m_line; // the one being made
};

} // namespace

ContentDigest DigestOf(QByteArrayView content)
{
    ContentDigest digest;
    digest.size = content.size();
    digest.hash = qHash(content, DigestKey());
    return digest;
}

QByteArrayView ShownChanges::textOf(const ShownLine &line) const
{
    return QByteArrayView(text).sliced(line.textBegin, line.textLength);
}

std::vector<ShownSpan> ShownChanges::marksOf(const ShownLine &line) const
{
    const auto first = marks.begin() + line.marksBegin;
    return std::vector<ShownSpan>(first, first + line.marksCount);
}

ShownChanges DescribeChanges(
    QByteArrayView text, const std::vector<Replacement> &replacements, int contextLines)
{
    contextLines = std::clamp(contextLines, 0, kShownContext);
    ShownChanges out;
    // Most changed lines hold one replacement: an old and a new line for each, and the
    // context asked for.
    out.lines.reserve(replacements.size() * std::size_t(2 + 2 * contextLines));
    out.marks.reserve(replacements.size() * 2);
    Builder builder(text, replacements.data(), out);
    // The unchanged lines since the last shown one, the latest contextLines of them.
    std::array<std::pair<Line, std::int64_t>, kShownContext> before {};
    int beforeCount = 0;
    int afterLeft = 0; // unchanged lines still to show after a changed one
    std::size_t next = 0; // the first replacement not yet placed
    qsizetype at = 0;
    // Every line up to the last change is walked, if only to be counted.
    std::int64_t number = 1;
    // An empty text is one empty line, which an insertion at its start changes.
    while ((at < text.size() || (text.isEmpty() && next < replacements.size()))
        && (next < replacements.size() || afterLeft > 0) && !builder.full()) {
        if (contextLines == 0) {
            // Without context, the lines up to the next change are only counted; an
            // insertion after the final break belongs to the line that break ends.
            qsizetype target = std::max(at, replacements[next].at);
            if (target == text.size() && target > at && IsBreak(text[target - 1])) {
                --target;
                if (target > at && text[target] == '\n' && text[target - 1] == '\r')
                    --target;
            }
            const qsizetype start = LineStart(text, at, target);
            number += CountLineBreaks(text.sliced(at, start - at));
            at = start;
        }
        Line line = LineAt(text, at);
        std::size_t end = next;
        // A pattern's match may run over line breaks: the lines it spans are shown as one.
        std::int64_t spanned = 1;
        for (;;) {
            qsizetype reach = line.end;
            // The last line takes what is inserted at the very end of the text too.
            for (; end < replacements.size()
                 && (replacements[end].at < line.next || line.next >= text.size());
                 ++end)
                reach = std::max(reach, replacements[end].at + replacements[end].length);
            if (reach <= line.end)
                break;
            if (line.next >= text.size()) {
                line.end = reach; // into the last break
                break;
            }
            const Line more = LineAt(text, line.next);
            line.end = more.end;
            line.next = more.next;
            ++spanned;
        }
        const Replacement *first = replacements.data() + next;
        const Replacement *last = replacements.data() + end;
        if (std::any_of(first, last, [text](const Replacement &r) { return Changes(r, text); })) {
            for (int i = 0; i < beforeCount; ++i)
                builder.context(before[std::size_t(i)].first, before[std::size_t(i)].second);
            beforeCount = 0;
            builder.changed(line, number, first, last);
            afterLeft = contextLines;
        } else if (afterLeft > 0) {
            builder.context(line, number);
            --afterLeft;
        } else if (contextLines == 0) {
            // an unchanged line (a replacement giving its own bytes): nothing to keep
        } else if (beforeCount < contextLines) {
            before[std::size_t(beforeCount++)] = {line, number};
        } else {
            std::rotate(before.begin(), before.begin() + 1, before.begin() + contextLines);
            before[std::size_t(contextLines - 1)] = {line, number};
        }
        next = end;
        at = line.next;
        number += spanned;
    }
    out.incomplete = builder.full() && next < replacements.size();
    return out;
}

std::vector<ChangePlace> PlacesOf(const std::vector<Replacement> &replacements)
{
    std::vector<ChangePlace> places;
    places.reserve(replacements.size()); // exactly: a preview keeps millions of them
    for (const Replacement &r : replacements)
        places.push_back({r.at, std::int32_t(r.length), std::int32_t(r.with.size())});
    return places;
}

std::vector<Replacement> FileChanges::replacementsMade() const
{
    std::vector<Replacement> all;
    all.reserve(places.size());
    qsizetype from = 0;
    const QByteArrayView bytes(inserted);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const ChangePlace &place = places[i];
        // Places that do not fit what was kept (a record without its text) give no bytes.
        const qsizetype length = from + place.withLength <= bytes.size() ? place.withLength : 0;
        all.push_back({qsizetype(place.at), qsizetype(place.length), bytes.sliced(from, length),
            i < pairs.size() ? int(pairs[i]) : 0});
        from += length;
    }
    return all;
}

} // namespace verbmill
