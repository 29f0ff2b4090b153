#include "clidiff.h"

#include "linereplace.h"

#include <algorithm>
#include <vector>

namespace verbmill::cli {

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

class NoCancel : public LineHooks {
public:
    bool afterReplacement() override { return false; }
};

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
    const QByteArray &name, QByteArrayView text, QByteArrayView search, QByteArrayView replacement)
{
    const std::vector<Line> lines = SplitLines(text);
    // Each changed line's new text, with the break it keeps.
    std::vector<QByteArray> rewritten(lines.size());
    std::vector<bool> changed(lines.size(), false);
    NoCancel hooks;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        QByteArray line = lines[at].text.toByteArray();
        int count = 0;
        ReplaceInLine(line, search, replacement, hooks, count);
        if (count == 0 || line == lines[at].text)
            continue;
        changed[at] = true;
        rewritten[at] = line + lines[at].lineBreak.toByteArray();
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
            AppendDiffLine(body, '-', lines[line]);
            for (const Line &added : SplitLines(rewritten[line])) {
                AppendDiffLine(body, '+', added);
                ++newCount;
            }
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

} // namespace verbmill::cli
