#include "textreplace.h"

#include "bytesearch.h"

#include <algorithm>

namespace verbmill {

namespace {

// Lines without an occurrence are never looked at one by one: the search runs over whole
// chunks of lines, and only a line that holds the search text is cut out and given to
// ReplaceInLine. A chunk also bounds the time between two chances to let events through.
constexpr std::size_t kChunkSize = 64 * 1024;
// Runs of the original shorter than this are copied into the rewritten text.
constexpr qsizetype kCopyBelow = 1024;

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

bool Searchable(QByteArrayView search)
{
    return !search.isEmpty() && !search.contains('\r') && !search.contains('\n');
}

} // namespace

void RewrittenText::clear()
{
    m_pieces.clear();
    m_new.clear();
}

void RewrittenText::keepOriginal(qsizetype begin, qsizetype end, QByteArrayView original)
{
    if (end <= begin)
        return;
    // A short run is copied: a piece of its own would cost more than its bytes.
    if (end - begin < kCopyBelow) {
        addNew(original.sliced(begin, end - begin));
        return;
    }
    m_pieces.push_back({begin, end, false});
}

void RewrittenText::addNew(QByteArrayView bytes)
{
    if (m_pieces.empty() || !m_pieces.back().isNew)
        m_pieces.push_back({m_new.size(), m_new.size(), true});
    m_new.append(bytes);
    m_pieces.back().end = m_new.size();
}

std::vector<QByteArrayView> RewrittenText::views(QByteArrayView original) const
{
    std::vector<QByteArrayView> out;
    out.reserve(m_pieces.size());
    const QByteArrayView added(m_new);
    for (const Piece &piece : m_pieces) {
        const QByteArrayView from = piece.isNew ? added : original;
        out.push_back(from.sliced(piece.begin, piece.end - piece.begin));
    }
    return out;
}

QByteArray RewrittenText::join(QByteArrayView original) const
{
    QByteArray out;
    const std::vector<QByteArrayView> parts = views(original);
    qsizetype size = 0;
    for (const QByteArrayView part : parts)
        size += part.size();
    out.reserve(size);
    for (const QByteArrayView part : parts)
        out.append(part);
    return out;
}

bool ReplaceInText(QByteArrayView text, QByteArrayView search, QByteArrayView replacement,
    TextHooks &hooks, int &count, RewrittenText &rewritten)
{
    rewritten.clear();
    const char *t = text.data();
    const std::size_t size = static_cast<std::size_t>(text.size());
    const std::size_t patternSize = static_cast<std::size_t>(search.size());
    const bool searchable = Searchable(search);
    if (size == 0)
        return !hooks.betweenLines(); // an empty file is one empty line

    const auto keepOriginal = [&](std::size_t begin, std::size_t end) {
        rewritten.keepOriginal(qsizetype(begin), qsizetype(end), text);
    };
    const auto cancel = [&] {
        rewritten.clear();
        return false;
    };
    std::size_t copied = 0; // text[0, copied) is already covered by pieces
    std::size_t chunkBegin = 0;
    while (chunkBegin < size) {
        const std::size_t chunkEnd = ChunkEnd(t, size, chunkBegin);
        std::size_t from = chunkBegin;
        while (searchable) {
            const std::ptrdiff_t hit
                = FindBytes(t + from, chunkEnd - from, search.data(), patternSize);
            if (hit < 0)
                break;
            const std::size_t at = from + static_cast<std::size_t>(hit);
            const std::size_t lineBegin = from + LineStartBefore(t + from, at - from);
            const std::size_t afterHit = at + patternSize;
            const std::ptrdiff_t br = FindLineBreak(t + afterHit, chunkEnd - afterHit);
            const std::size_t lineEnd = br < 0 ? chunkEnd : afterHit + static_cast<std::size_t>(br);

            QByteArray line(t + lineBegin, static_cast<qsizetype>(lineEnd - lineBegin));
            if (!ReplaceInLine(line, search, replacement, hooks, count))
                return cancel();
            keepOriginal(copied, lineBegin);
            rewritten.addNew(line);
            copied = lineEnd;
            if (hooks.betweenLines())
                return cancel();
            from = lineEnd;
        }
        chunkBegin = chunkEnd;
        if (hooks.betweenLines())
            return cancel();
    }
    if (!rewritten.isEmpty())
        keepOriginal(copied, size);
    return true;
}

bool ReplaceInText(QByteArrayView text, QByteArrayView search, QByteArrayView replacement,
    TextHooks &hooks, int &count, QByteArray &rewritten)
{
    RewrittenText pieces;
    const bool done = ReplaceInText(text, search, replacement, hooks, count, pieces);
    rewritten = pieces.join(text);
    return done;
}

} // namespace verbmill
