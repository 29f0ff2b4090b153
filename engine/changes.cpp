#include "changes.h"

#include "bytesearch.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace verbmill {

namespace {

// Unchanged lines shown before and after each changed one.
constexpr int kContextLines = 2;
// A line up to this many bytes is shown whole; a longer one in pieces around its changes,
// and a longer unchanged one by its start.
constexpr qsizetype kWholeLine = 240;
// Bytes of a long line kept on each side of the replacements a piece shows.
constexpr qsizetype kAround = 40;
// What one file may hold for the review. A file with more changes than that (a one-letter
// search over a huge file) is shown up to there: the offsets stay small, and a review
// could not show more anyway.
constexpr qsizetype kMostShownBytes = 16 * 1024 * 1024;

struct DigestKeys {
    std::size_t first = 0;
    std::size_t second = 0;
};

const DigestKeys &Keys()
{
    static const DigestKeys keys = [] {
        QRandomGenerator *random = QRandomGenerator::system();
        return DigestKeys {std::size_t(random->generate64()), std::size_t(random->generate64())};
    }();
    return keys;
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

bool Changes(const Replacement &r, QByteArrayView text)
{
    return r.with != text.sliced(r.at, r.length);
}

class Builder {
public:
    Builder(QByteArrayView text, FileChanges &out)
        : m_text(text)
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
        add(ShownLine::Kind::Context, number, false, clipped,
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

        for (const Replacement *r = first; r != last; ++r)
            m_marks.push_back({std::int32_t(r->at - from), std::int32_t(r->length)});
        add(ShownLine::Kind::Old, number, clippedStart, clippedEnd, m_text.sliced(from, to - from));

        QByteArray rewritten;
        qsizetype copied = from;
        for (const Replacement *r = first; r != last; ++r) {
            rewritten += m_text.sliced(copied, r->at - copied);
            m_marks.push_back({std::int32_t(rewritten.size()), std::int32_t(r->with.size())});
            rewritten += r->with;
            copied = r->at + r->length;
        }
        rewritten += m_text.sliced(copied, to - copied);
        add(ShownLine::Kind::New, number, clippedStart, clippedEnd, rewritten);
    }

    // A shown line with the marks gathered since the last one.
    void add(ShownLine::Kind kind, std::int64_t number, bool clippedStart, bool clippedEnd,
        QByteArrayView bytes)
    {
        ShownLine line;
        line.kind = kind;
        line.clippedStart = clippedStart;
        line.clippedEnd = clippedEnd;
        line.number = number;
        line.textBegin = std::int32_t(m_out.text.size());
        line.textLength = std::int32_t(bytes.size());
        line.marksBegin = std::int32_t(m_out.marks.size());
        line.marksCount = std::int32_t(m_marks.size());
        m_out.text += bytes;
        m_out.marks.insert(m_out.marks.end(), m_marks.begin(), m_marks.end());
        m_marks.clear();
        m_out.lines.push_back(line);
    }

    QByteArrayView m_text;
    FileChanges &m_out;
    std::vector<ShownSpan> m_marks;
};

} // namespace

ContentDigest DigestOf(QByteArrayView content)
{
    const DigestKeys &keys = Keys();
    ContentDigest digest;
    digest.size = content.size();
    digest.first = qHash(content, keys.first);
    digest.second = qHash(content, keys.second);
    return digest;
}

QString ChangedSinceShownText()
{
    return QStringLiteral("Файл изменён после просмотра");
}

QByteArrayView FileChanges::textOf(const ShownLine &line) const
{
    return QByteArrayView(text).sliced(line.textBegin, line.textLength);
}

std::vector<ShownSpan> FileChanges::marksOf(const ShownLine &line) const
{
    const auto first = marks.begin() + line.marksBegin;
    return std::vector<ShownSpan>(first, first + line.marksCount);
}

FileChanges DescribeChanges(QByteArrayView text, const std::vector<Replacement> &replacements)
{
    FileChanges out;
    Builder builder(text, out);
    // The unchanged lines since the last shown one, the latest kContextLines of them.
    std::array<std::pair<Line, std::int64_t>, kContextLines> before {};
    int beforeCount = 0;
    int afterLeft = 0; // unchanged lines still to show after a changed one
    std::size_t next = 0; // the first replacement not yet placed
    qsizetype at = 0;
    // Every line up to the last change is walked, if only to be counted.
    std::int64_t number = 1;
    while (at < text.size() && (next < replacements.size() || afterLeft > 0) && !builder.full()) {
        Line line = LineAt(text, at);
        std::size_t end = next;
        // A pattern's match may run over line breaks: the lines it spans are shown as one.
        std::int64_t spanned = 1;
        for (;;) {
            qsizetype reach = line.end;
            for (; end < replacements.size() && replacements[end].at < line.next; ++end)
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
            afterLeft = kContextLines;
        } else if (afterLeft > 0) {
            builder.context(line, number);
            --afterLeft;
        } else if (beforeCount < kContextLines) {
            before[std::size_t(beforeCount++)] = {line, number};
        } else {
            std::rotate(before.begin(), before.begin() + 1, before.end());
            before.back() = {line, number};
        }
        next = end;
        at = line.next;
        number += spanned;
    }
    out.incomplete = builder.full() && next < replacements.size();
    return out;
}

void ChangeLog::add(FileChanges changes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_files.push_back(std::move(changes));
}

std::vector<FileChanges> ChangeLog::take()
{
    std::vector<FileChanges> files;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        files.swap(m_files);
    }
    std::sort(files.begin(), files.end(),
        [](const FileChanges &a, const FileChanges &b) { return a.index < b.index; });
    return files;
}

} // namespace verbmill
