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

} // namespace

QByteArray UnifiedDiff(
    const QByteArray &name, QByteArrayView text, const std::vector<Replacement> &replacements)
{
    const std::vector<Line> lines = SplitLines(text);
    const auto startOf
        = [&](qsizetype line) { return lines[std::size_t(line)].text.data() - text.data(); };
    const auto lineOf = [&](qsizetype at) {
        const auto after = std::upper_bound(
            lines.begin(), lines.end(), at, [&](qsizetype offset, const Line &line) {
                return offset < line.text.data() - text.data();
            });
        return std::max<qsizetype>(0, (after - lines.begin()) - 1);
    };
    if (lines.empty()) {
        // An empty file that a pattern gave content (an empty match of ^).
        QByteArray added;
        for (const Replacement &replacement : replacements)
            added += replacement.with;
        if (added.isEmpty())
            return {};
        QByteArray body;
        const std::vector<Line> newLines = SplitLines(added);
        for (const Line &line : newLines)
            AppendDiffLine(body, '+', line);
        return "--- " + name + "\n+++ " + name + "\n@@ -0,0 "
            + Range(1, qsizetype(newLines.size())).prepend('+') + " @@\n" + body;
    }

    // The lines a replacement runs over are changed as one: a group, from its first line to
    // its last, whose new text (the replacements [begin, end) in the bytes of those lines) is
    // made again when it is written rather than kept: a diff of a large file with a change on
    // every line would otherwise hold the file's new text beside the diff.
    struct Group {
        qsizetype first = 0;
        qsizetype last = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
        qsizetype newLines = 0;
    };
    const auto newText = [&](const Group &group, QByteArray &into) {
        const Line &lastLine = lines[std::size_t(group.last)];
        const qsizetype to = lastLine.lineBreak.data()
            ? lastLine.lineBreak.data() - text.data() + lastLine.lineBreak.size()
            : startOf(group.last) + lastLine.text.size();
        into.clear();
        qsizetype copied = startOf(group.first);
        for (std::size_t r = group.begin; r < group.end; ++r) {
            into += text.sliced(copied, replacements[r].at - copied);
            into += replacements[r].with;
            copied = replacements[r].at + replacements[r].length;
        }
        into += text.sliced(copied, to - copied);
        return text.sliced(startOf(group.first), to - startOf(group.first));
    };
    const std::vector<Replacement> &all = replacements;
    std::vector<Group> groups;
    QByteArray after; // one group's new text at a time
    for (std::size_t next = 0; next < all.size();) {
        Group group;
        group.first = lineOf(all[next].at);
        group.last = lineOf(std::max(all[next].at, all[next].at + all[next].length - 1));
        std::size_t end = next + 1;
        while (end < all.size() && lineOf(all[end].at) <= group.last) {
            group.last = std::max(
                group.last, lineOf(std::max(all[end].at, all[end].at + all[end].length - 1)));
            ++end;
        }
        group.begin = next;
        group.end = end;
        const QByteArrayView before = newText(group, after);
        if (before != QByteArrayView(after)) {
            group.newLines = qsizetype(SplitLines(after).size());
            groups.push_back(group);
        }
        next = end;
    }
    if (groups.empty())
        return {};

    QByteArray diff = "--- " + name + "\n+++ " + name + '\n';
    const qsizetype total = static_cast<qsizetype>(lines.size());
    qsizetype newOffset = 0; // new lines minus old lines before the hunk
    for (std::size_t hunkFirst = 0; hunkFirst < groups.size();) {
        // A hunk: from the context before a change to the context after the last change
        // that no more than twice the context of unchanged lines parts from the one before,
        // as diff joins them.
        std::size_t hunkEnd = hunkFirst + 1;
        while (hunkEnd < groups.size()
            && groups[hunkEnd].first <= groups[hunkEnd - 1].last + 2 * kContext + 1)
            ++hunkEnd;
        const qsizetype begin = std::max<qsizetype>(0, groups[hunkFirst].first - kContext);
        const qsizetype end = std::min(total, groups[hunkEnd - 1].last + kContext + 1);
        qsizetype newCount = end - begin;
        for (std::size_t g = hunkFirst; g < hunkEnd; ++g)
            newCount += groups[g].newLines - (groups[g].last - groups[g].first + 1);
        const qsizetype oldCount = end - begin;
        diff += "@@ -" + Range(begin + 1, oldCount) + " +" + Range(begin + 1 + newOffset, newCount)
            + " @@\n";
        std::size_t g = hunkFirst;
        for (qsizetype line = begin; line < end; ++line) {
            if (g >= hunkEnd || line < groups[g].first) {
                AppendDiffLine(diff, ' ', lines[std::size_t(line)]);
                continue;
            }
            const Group &group = groups[g++];
            for (qsizetype removed = group.first; removed <= group.last; ++removed)
                AppendDiffLine(diff, '-', lines[std::size_t(removed)]);
            newText(group, after);
            for (const Line &added : SplitLines(after))
                AppendDiffLine(diff, '+', added);
            line = group.last;
        }
        newOffset += newCount - oldCount;
        hunkFirst = hunkEnd;
    }
    return diff;
}

QByteArray DiffPrinter::row(const ReportRow &row)
{
    if (!row.changes)
        return {};
    return UnifiedDiff(NameBytes(row.name), row.changes->text, row.changes->replacementsMade());
}

} // namespace verbmill
