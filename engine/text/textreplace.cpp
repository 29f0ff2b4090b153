#include "textreplace.h"

#include "bytesearch.h"

#include <algorithm>
#include <cstring>

namespace verbmill {

namespace {

// Lines without an occurrence are never looked at one by one: the search runs over whole
// chunks of lines, and only a line that holds the search text is looked for its end. A chunk
// also bounds the time between two chances to let events through.
constexpr std::size_t kChunkSize = 64 * 1024;
// Runs of the original shorter than this are copied into the rewritten text.
constexpr qsizetype kCopyBelow = 1024;
// The sizes of the blocks that hold the new bytes: the first, and the most any grows to.
constexpr qsizetype kFirstBlock = 4 * 1024;
constexpr qsizetype kLargestBlock = 4 * 1024 * 1024;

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

} // namespace

void RecordingHooks::replaced(qsizetype at, qsizetype length, QByteArrayView with)
{
    if (!m_keep)
        return;
    m_replacements.push_back({at, length, {}});
    m_with.emplace_back(m_inserted.size(), with.size());
    m_inserted += with;
}

void RecordingHooks::pairMade(int pair)
{
    if (m_keep && !m_replacements.empty())
        m_replacements.back().pair = pair;
}

const std::vector<Replacement> &RecordingHooks::replacements()
{
    // The views are made only now: the bytes they point into move as m_inserted grows.
    for (std::size_t i = 0; i < m_replacements.size(); ++i)
        m_replacements[i].with
            = QByteArrayView(m_inserted).sliced(m_with[i].first, m_with[i].second);
    return m_replacements;
}

void RecordingHooks::clear()
{
    // Their room goes too: a file with a change on every line leaves tens of MB of it.
    std::vector<Replacement>().swap(m_replacements);
    std::vector<std::pair<qsizetype, qsizetype>>().swap(m_with);
    m_inserted = QByteArray();
}

void RewrittenText::countAgainst(qsizetype allowance, std::function<void(qsizetype)> grow)
{
    m_allowed = allowance;
    m_grow = std::move(grow);
}

void RewrittenText::clear()
{
    m_pieces.clear();
    m_blocks.clear();
    m_blockBytes = 0;
}

void RewrittenText::count(qsizetype bytes)
{
    const qsizetype held = m_blockBytes + m_pieceBytes;
    if (m_grow && held + bytes > m_allowed) {
        m_grow(held + bytes - m_allowed);
        m_allowed = held + bytes;
    }
}

void RewrittenText::addPiece(const Piece &piece)
{
    if (m_pieces.size() == m_pieces.capacity()) {
        // Grown here rather than by push_back, so that the room is counted before it is made;
        // each piece also gets a view when the text is written out.
        constexpr qsizetype kPerPiece = sizeof(Piece) + sizeof(QByteArrayView);
        const std::size_t room = std::max<std::size_t>(64, 2 * m_pieces.capacity());
        const qsizetype more = qsizetype(room - m_pieces.capacity()) * kPerPiece;
        count(more);
        m_pieces.reserve(room);
        m_pieceBytes += more;
    }
    m_pieces.push_back(piece);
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
    addPiece({begin, end, kOriginal});
}

void RewrittenText::startBlock()
{
    // Small at first, as most files get a few short replacements; then doubling, so a
    // large rewrite needs few blocks, up to a size whose unused rest hardly counts.
    const qsizetype capacity
        = m_blocks.empty() ? kFirstBlock : std::min(m_blocks.back().capacity * 2, kLargestBlock);
    count(capacity);
    // Left uninitialised: a page of the block costs memory only once it is written.
    m_blocks.push_back({std::unique_ptr<char[]>(new char[std::size_t(capacity)]), 0, capacity});
    m_blockBytes += capacity;
}

void RewrittenText::addNew(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (m_blocks.empty() || m_blocks.back().size == m_blocks.back().capacity)
            startBlock();
        Block &block = m_blocks.back();
        const qsizetype take = std::min(bytes.size(), block.capacity - block.size);
        std::memcpy(block.bytes.get() + block.size, bytes.data(), std::size_t(take));
        // New bytes follow the last piece directly when it is new too and in this block.
        const int index = static_cast<int>(m_blocks.size() - 1);
        if (m_pieces.empty() || m_pieces.back().block != index)
            addPiece({block.size, block.size, index});
        block.size += take;
        m_pieces.back().end = block.size;
        bytes = bytes.sliced(take);
    }
}

std::vector<QByteArrayView> RewrittenText::views(QByteArrayView original) const
{
    std::vector<QByteArrayView> out;
    out.reserve(m_pieces.size());
    for (const Piece &piece : m_pieces) {
        const char *from = piece.block == kOriginal
            ? original.data()
            : m_blocks[std::size_t(piece.block)].bytes.get();
        out.emplace_back(from + piece.begin, piece.end - piece.begin);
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

namespace {

// The rewrite for any matcher; made for the literal one too, whose calls the compiler can then
// make directly, so that the plain search pays nothing for going through a matcher.
template<class AnyMatcher>
RewriteOutcome Rewrite(QByteArrayView text, AnyMatcher &matcher, TextHooks &hooks, int &count,
    RewrittenText &rewritten, FileProblem *error, qsizetype begin)
{
    rewritten.clear();
    // The matcher sees the text from begin on as all there is; the pieces and the hooks go by
    // the whole text, whose first bytes stay as they are.
    const QByteArrayView body = text.sliced(begin);
    const char *t = body.data();
    const std::size_t size = static_cast<std::size_t>(body.size());
    const auto stop = [&](RewriteOutcome outcome) {
        rewritten.clear();
        return outcome;
    };
    qsizetype copied = 0; // text[0, copied) is already covered by pieces
    qsizetype from = 0; // where the next match may start, in body
    bool afterEmpty = false;
    bool replaced = false;
    std::size_t chunkBegin = 0;
    for (;;) {
        // Matches are looked for chunk by chunk, so a long text without one still lets the
        // hooks in; a match that starts in a chunk may run on past its end.
        const std::size_t chunkEnd
            = ChunkEnd(t, size, std::max(chunkBegin, static_cast<std::size_t>(from)));
        // Only the last chunk lets a match start at the very end (an empty one, as for $).
        const qsizetype lastStart = qsizetype(chunkEnd == size ? size : chunkEnd - 1);
        MatchSpan match;
        while (from <= lastStart) {
            const FindOutcome found = matcher.find(body, from, lastStart, afterEmpty, match, error);
            if (found == FindOutcome::Failed)
                return stop(RewriteOutcome::Failed);
            if (found == FindOutcome::None)
                break;
            rewritten.keepOriginal(copied, begin + match.begin, text);
            const QByteArrayView with = matcher.replacement(body);
            rewritten.addNew(with);
            copied = begin + match.end;
            ++count;
            replaced = true;
            hooks.replaced(begin + match.begin, match.end - match.begin, with);
            if (hooks.afterReplacement())
                return stop(RewriteOutcome::Cancelled);
            afterEmpty = match.begin == match.end;
            from = match.end;
        }
        if (hooks.betweenLines())
            return stop(RewriteOutcome::Cancelled);
        if (chunkEnd >= size)
            break;
        chunkBegin = chunkEnd;
        if (from < qsizetype(chunkBegin)) {
            // Nothing more started in that chunk: the next search begins afresh at its end.
            from = qsizetype(chunkBegin);
            afterEmpty = false;
        }
    }
    if (replaced)
        rewritten.keepOriginal(copied, text.size(), text);
    return RewriteOutcome::Done;
}

} // namespace

RewriteOutcome ReplaceMatches(QByteArrayView text, Matcher &matcher, TextHooks &hooks, int &count,
    RewrittenText &rewritten, FileProblem *error, qsizetype begin)
{
    if (auto *literal = dynamic_cast<LiteralMatcher *>(&matcher))
        return Rewrite(text, *literal, hooks, count, rewritten, error, begin);
    return Rewrite(text, matcher, hooks, count, rewritten, error, begin);
}

bool ReplaceInText(QByteArrayView text, QByteArrayView search, QByteArrayView replacement,
    TextHooks &hooks, int &count, RewrittenText &rewritten)
{
    LiteralMatcher matcher(search, replacement);
    // The literal matcher never fails.
    return Rewrite(text, matcher, hooks, count, rewritten, nullptr, 0) == RewriteOutcome::Done;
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
