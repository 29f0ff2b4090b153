#include "diffprinter.h"

#include <algorithm>
#include <vector>

namespace verbmill {

namespace {

constexpr qsizetype kContext = 3;

// A line as the run sees it: its bytes and its own break (empty on a last line without one).
struct Line {
    QByteArrayView text;
    QByteArrayView lineBreak;
};

std::vector<Line> SplitLines(QByteArrayView text)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\n' && c != '\r')
            continue;
        const qsizetype breakSize
            = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        lines.push_back({text.sliced(start, at - start), text.sliced(at, breakSize)});
        at += breakSize - 1;
        start = at + 1;
    }
    if (start < text.size())
        lines.push_back({text.sliced(start), {}});
    return lines;
}

// One line of the diff: a lone CR break is shown as a line end, as a diff reader expects.
void AppendDiffLine(QByteArray &diff, char mark, const Line &line)
{
    diff += mark;
    diff += line.text;
    if (line.lineBreak.isEmpty())
        diff += "\n\\ No newline at end of file\n";
    else if (line.lineBreak == "\r")
        diff += '\n';
    else
        diff += line.lineBreak;
}

QByteArray Range(qsizetype start, qsizetype count)
{
    // Diff names an empty range by the line before it.
    return QByteArray::number(count == 0 ? start - 1 : start) + ',' + QByteArray::number(count);
}

// UnifiedDiff for count replacements, each made by replacementAt(index): a file's change records
// give them without a vector of them all beside the diff.
template<typename ReplacementAt>
QByteArray DiffOf(const QByteArray &name, QByteArrayView text, std::size_t count,
    const ReplacementAt &replacementAt)
{
    // Where each line starts, as SplitLines cuts them; the lines themselves are made when they
    // are written, so that a large file's diff holds little beside the file and the diff.
    std::vector<qsizetype> starts;
    {
        qsizetype count = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (text[at] == '\n'
                || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')))
                ++count;
        }
        starts.reserve(std::size_t(count + 1));
        qsizetype start = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
            starts.push_back(start);
            start = at + 1;
        }
        if (start < text.size())
            starts.push_back(start);
    }
    const qsizetype total = static_cast<qsizetype>(starts.size());
    // Where line ends, its break included.
    const auto endOf = [&](qsizetype line) {
        return line + 1 < total ? starts[std::size_t(line + 1)] : text.size();
    };
    const auto lineAt = [&](qsizetype line) {
        const qsizetype begin = starts[std::size_t(line)];
        const qsizetype end = endOf(line);
        qsizetype breakSize = 0;
        if (end > begin && text[end - 1] == '\n')
            breakSize = end - begin >= 2 && text[end - 2] == '\r' ? 2 : 1;
        else if (end > begin && text[end - 1] == '\r')
            breakSize = 1;
        return Line {
            text.sliced(begin, end - begin - breakSize), text.sliced(end - breakSize, breakSize)};
    };
    const auto lineOf = [&](qsizetype at) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), at);
        return std::max<qsizetype>(0, (after - starts.begin()) - 1);
    };
    if (starts.empty()) {
        // An empty file that a pattern gave content (an empty match of ^).
        QByteArray added;
        for (std::size_t r = 0; r < count; ++r)
            added += replacementAt(r).with;
        if (added.isEmpty())
            return {};
        QByteArray body;
        const std::vector<Line> newLines = SplitLines(added);
        for (const Line &line : newLines)
            AppendDiffLine(body, '+', line);
        return "--- " + name + "\n+++ " + name + "\n@@ -0,0 "
            + Range(1, qsizetype(newLines.size())).prepend('+') + " @@\n" + body;
    }

    QByteArray diff = "--- " + name + "\n+++ " + name + '\n';
    const qsizetype headerSize = diff.size();
    // Room for each changed line twice and a little more: growing a diff of a large file a
    // step at a time would hold a copy of it beside the next step. Pages never written take
    // no memory.
    diff.reserve(headerSize + 2 * text.size() + (text.size() >> 3) + 4096);
    // The hunk being written: its first line, where its header goes once its counts are
    // known, the next line of the file to write, its new lines so far.
    bool open = false;
    qsizetype hunkBegin = 0;
    qsizetype headerAt = 0;
    qsizetype written = 0;
    qsizetype newCount = 0;
    qsizetype lastChanged = 0;
    qsizetype newOffset = 0; // new lines minus old lines before the hunk
    const auto context = [&](qsizetype upTo) {
        for (; written < upTo; ++written, ++newCount)
            AppendDiffLine(diff, ' ', lineAt(written));
    };
    const auto close = [&] {
        const qsizetype end = std::min(total, lastChanged + kContext + 1);
        context(end);
        const qsizetype oldCount = end - hunkBegin;
        diff.insert(headerAt,
            "@@ -" + Range(hunkBegin + 1, oldCount) + " +"
                + Range(hunkBegin + 1 + newOffset, newCount) + " @@\n");
        newOffset += newCount - oldCount;
        open = false;
    };
    // The lines a replacement runs over are changed as one: a group, whose new text is made
    // into one buffer, compared with the old, and written.
    QByteArray after;
    for (std::size_t next = 0; next < count;) {
        const Replacement firstOfGroup = replacementAt(next);
        const qsizetype first = lineOf(firstOfGroup.at);
        qsizetype last
            = lineOf(std::max(firstOfGroup.at, firstOfGroup.at + firstOfGroup.length - 1));
        std::size_t end = next + 1;
        for (; end < count; ++end) {
            const Replacement more = replacementAt(end);
            if (lineOf(more.at) > last)
                break;
            last = std::max(last, lineOf(std::max(more.at, more.at + more.length - 1)));
        }
        const qsizetype from = starts[std::size_t(first)];
        const qsizetype to = endOf(last);
        after.clear();
        qsizetype copied = from;
        for (std::size_t r = next; r < end; ++r) {
            const Replacement one = replacementAt(r);
            after += text.sliced(copied, one.at - copied);
            after += one.with;
            copied = one.at + one.length;
        }
        after += text.sliced(copied, to - copied);
        next = end;
        if (QByteArrayView(after) == text.sliced(from, to - from))
            continue;
        // A hunk runs from the context before a change to the context after the last change
        // that no more than twice the context of unchanged lines parts from the one before,
        // as diff joins them.
        if (open && first > lastChanged + 2 * kContext + 1)
            close();
        if (!open) {
            open = true;
            hunkBegin = std::max<qsizetype>(0, first - kContext);
            headerAt = diff.size();
            written = hunkBegin;
            newCount = 0;
        }
        context(first);
        for (qsizetype removed = first; removed <= last; ++removed)
            AppendDiffLine(diff, '-', lineAt(removed));
        for (const Line &added : SplitLines(after)) {
            AppendDiffLine(diff, '+', added);
            ++newCount;
        }
        written = last + 1;
        lastChanged = last;
    }
    if (!open && diff.size() == headerSize)
        return {};
    if (open)
        close();
    return diff;
}

} // namespace

QByteArray UnifiedDiff(
    const QByteArray &name, QByteArrayView text, const std::vector<Replacement> &replacements)
{
    return DiffOf(name, text, replacements.size(), [&](std::size_t r) { return replacements[r]; });
}

QByteArray DiffPrinter::row(const ReportRow &row)
{
    if (!row.changes)
        return {};
    // As FileChanges::replacementsMade gives them, one at a time: where each one's new bytes
    // start in inserted.
    const FileChanges &changes = *row.changes;
    const QByteArrayView inserted(changes.inserted);
    std::vector<qsizetype> from(changes.places.size());
    qsizetype at = 0;
    for (std::size_t r = 0; r < changes.places.size(); ++r) {
        from[r] = at;
        const ChangePlace &place = changes.places[r];
        if (at + place.withLength <= inserted.size())
            at += place.withLength;
    }
    return DiffOf(NameBytes(row.name), changes.text, changes.places.size(), [&](std::size_t r) {
        const ChangePlace &place = changes.places[r];
        // Places that do not fit what was kept (a record without its text) give no bytes.
        const qsizetype length
            = from[r] + place.withLength <= inserted.size() ? place.withLength : 0;
        return Replacement {
            qsizetype(place.at), qsizetype(place.length), inserted.sliced(from[r], length)};
    });
}

} // namespace verbmill
