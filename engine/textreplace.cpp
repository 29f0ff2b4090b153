#include "textreplace.h"

#include "bytesearch.h"

#include <algorithm>

namespace verbmill {

namespace {

// Lines without an occurrence are never looked at one by one: the search runs over whole
// chunks of lines, and only a line that holds P is cut out and given to ReplaceInLine.
// A chunk also bounds the time between two chances to let events through.
constexpr std::size_t kChunkSize = 64 * 1024;

// End of the chunk that starts at begin: about kChunkSize on, pushed forward to the end of
// the line then in progress, its break included, so a chunk always holds whole lines.
std::size_t ChunkEnd(const char *text, std::size_t size, std::size_t begin)
{
    std::size_t end = std::min(size, begin + kChunkSize);
    if (end == size)
        return end;
    const std::ptrdiff_t br = FindLineBreak(text + end - 1, size - (end - 1));
    if (br < 0)
        return size;
    end = end - 1 + static_cast<std::size_t>(br) + 1;
    if (text[end - 1] == '\r' && end < size && text[end] == '\n')
        ++end;
    return end;
}

bool Searchable(QByteArrayView P)
{
    return !P.isEmpty() && !P.contains('\r') && !P.contains('\n');
}

} // namespace

bool ReplaceInText(QByteArrayView text, QByteArrayView P, TextHooks &hooks, int &F,
                   QByteArray &rewritten)
{
    rewritten.clear();
    const char *t = text.data();
    const std::size_t size = static_cast<std::size_t>(text.size());
    const std::size_t patternSize = static_cast<std::size_t>(P.size());
    const bool searchable = Searchable(P);
    if (size == 0)
        return !hooks.betweenLines(); // an empty file is one empty line

    bool changed = false;
    std::size_t copied = 0; // text[0, copied) is already in rewritten
    std::size_t chunkBegin = 0;
    while (chunkBegin < size) {
        const std::size_t chunkEnd = ChunkEnd(t, size, chunkBegin);
        std::size_t from = chunkBegin;
        while (searchable) {
            const std::ptrdiff_t hit = FindBytes(t + from, chunkEnd - from, P.data(), patternSize);
            if (hit < 0)
                break;
            const std::size_t at = from + static_cast<std::size_t>(hit);
            const std::size_t lineBegin = from + LineStartBefore(t + from, at - from);
            const std::size_t afterHit = at + patternSize;
            const std::ptrdiff_t br = FindLineBreak(t + afterHit, chunkEnd - afterHit);
            const std::size_t lineEnd = br < 0 ? chunkEnd : afterHit + static_cast<std::size_t>(br);

            QByteArray line(t + lineBegin, static_cast<qsizetype>(lineEnd - lineBegin));
            if (!ReplaceInLine(line, P, hooks, F)) {
                rewritten.clear();
                return false;
            }
            if (!changed) {
                rewritten.reserve(text.size() + text.size() / 8);
                changed = true;
            }
            rewritten.append(t + copied, static_cast<qsizetype>(lineBegin - copied));
            rewritten.append(line);
            copied = lineEnd;
            if (hooks.betweenLines()) {
                rewritten.clear();
                return false;
            }
            from = lineEnd;
        }
        chunkBegin = chunkEnd;
        if (hooks.betweenLines()) {
            rewritten.clear();
            return false;
        }
    }
    if (changed)
        rewritten.append(t + copied, static_cast<qsizetype>(size - copied));
    return true;
}

} // namespace verbmill
