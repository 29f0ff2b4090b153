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
    std::vector<qsizetype> starts; // where each line begins in text
    starts.reserve(lines.size());
    for (const Line &line : lines)
        starts.push_back(line.text.data() - text.data());
    const auto lineOf = [&](qsizetype at) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), at);
        return std::max<qsizetype>(0, (after - starts.begin()) - 1);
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

    // The lines a replacement runs over are changed as one: each group's first line holds
    // the new text of them all, with the break of its last, and lastOf says where it ends.
    std::vector<QByteArray> rewritten(lines.size());
    std::vector<bool> changed(lines.size(), false);
    std::vector<qsizetype> lastOf(lines.size(), -1);
    const std::vector<Replacement> &all = replacements;
    for (std::size_t next = 0; next < all.size();) {
        const qsizetype first = lineOf(all[next].at);
        qsizetype last = lineOf(std::max(all[next].at, all[next].at + all[next].length - 1));
        std::size_t end = next + 1;
        while (end < all.size() && lineOf(all[end].at) <= last) {
            last = std::max(last, lineOf(std::max(all[end].at, all[end].at + all[end].length - 1)));
            ++end;
        }
        const qsizetype from = starts[std::size_t(first)];
        const Line &lastLine = lines[std::size_t(last)];
        const qsizetype to = (lastLine.lineBreak.data()
                ? lastLine.lineBreak.data() - text.data() + lastLine.lineBreak.size()
                : starts[std::size_t(last)] + lastLine.text.size());
        QByteArray after;
        qsizetype copied = from;
        for (std::size_t r = next; r < end; ++r) {
            after += text.sliced(copied, all[r].at - copied);
            after += all[r].with;
            copied = all[r].at + all[r].length;
        }
        after += text.sliced(copied, to - copied);
        if (after != text.sliced(from, to - from)) {
            for (qsizetype l = first; l <= last; ++l)
                changed[std::size_t(l)] = true;
            rewritten[std::size_t(first)] = std::move(after);
            lastOf[std::size_t(first)] = last;
        }
        next = end;
    }
    const auto firstChange = std::find(changed.begin(), changed.end(), true);
    if (firstChange == changed.end())
        return {};

    QByteArray diff = "--- " + name + "\n+++ " + name + '\n';
    const qsizetype total = static_cast<qsizetype>(lines.size());
    qsizetype newOffset = 0; // new lines minus old lines before the hunk
    qsizetype at = firstChange - changed.begin();
    while (at < total) {
        // A hunk: from the context before a change to the context after the last change
        // that no more than twice the context of unchanged lines parts from the one before,
        // as diff joins them.
        const qsizetype begin = std::max<qsizetype>(0, at - kContext);
        qsizetype lastChange = at;
        for (qsizetype next = at + 1; next < total && next <= lastChange + 2 * kContext + 1;
             ++next) {
            if (changed[next])
                lastChange = next;
        }
        const qsizetype end = std::min(total, lastChange + kContext + 1);
        QByteArray body;
        qsizetype newCount = 0;
        for (qsizetype line = begin; line < end; ++line) {
            if (!changed[line]) {
                AppendDiffLine(body, ' ', lines[line]);
                ++newCount;
                continue;
            }
            const qsizetype last = lastOf[std::size_t(line)];
            for (qsizetype removed = line; removed <= last; ++removed)
                AppendDiffLine(body, '-', lines[std::size_t(removed)]);
            for (const Line &added : SplitLines(rewritten[std::size_t(line)])) {
                AppendDiffLine(body, '+', added);
                ++newCount;
            }
            line = last;
        }
        const qsizetype oldCount = end - begin;
        diff += "@@ -" + Range(begin + 1, oldCount) + " +" + Range(begin + 1 + newOffset, newCount)
            + " @@\n" + body;
        newOffset += newCount - oldCount;
        at = end;
        while (at < total && !changed[at])
            ++at;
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
