#pragma once

#include "verbmill/changes.h"
#include "verbmill/matcher.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace verbmill {

// Where rewriting a whole text may stop a run.
class TextHooks {
public:
    virtual ~TextHooks() = default;
    // Called right after every replacement. Returns true when the run is to be cancelled.
    virtual bool afterReplacement() = 0;
    // A point between lines: after every chunk of about 64 KB of whole lines, and after the
    // last line. Returns true when the run is to be cancelled.
    virtual bool betweenLines() = 0;
    // Right before afterReplacement(): the bytes [at, at + length) of the text give way to
    // with. For a client that shows the changes.
    virtual void replaced(qsizetype at, qsizetype length, QByteArrayView with)
    {
        static_cast<void>(at);
        static_cast<void>(length);
        static_cast<void>(with);
    }
    // Right after replaced(), in a run by a table: the index of the pair that made it.
    virtual void pairMade(int pair) { static_cast<void>(pair); }
};

// Hooks that never cancel, for a client that rewrites a text in one go.
class NeverCancel : public TextHooks {
public:
    bool afterReplacement() override { return false; }
    bool betweenLines() override { return false; }
};

// Hooks that never cancel and keep where each replacement went and what went in: a copy, as a
// pattern's replacement ($1) is made afresh for each match. Keeping can be turned off, for a
// rewrite whose changes nobody looks at.
class RecordingHooks : public NeverCancel {
public:
    explicit RecordingHooks(bool keep = true)
        : m_keep(keep)
    {
    }
    void replaced(qsizetype at, qsizetype length, QByteArrayView with) override;
    void pairMade(int pair) override;
    // The replacements so far, their new bytes held by this object; valid until the next
    // replacement or clear().
    const std::vector<Replacement> &replacements();
    void clear();

private:
    const bool m_keep;
    std::vector<Replacement> m_replacements;
    std::vector<std::pair<qsizetype, qsizetype>> m_with; // in m_inserted
    QByteArray m_inserted;
};

// A rewritten text as pieces, so that a large file with a few replacements is written out
// without first being copied whole: long runs of the original text, and the new bytes (the
// replacements and the short runs between them) in blocks of their own. A block is never
// moved or grown once made, so adding bytes never copies those already held, and the
// memory it takes stays near the size of the new bytes however many lines change.
class RewrittenText {
public:
    bool isEmpty() const { return m_pieces.empty(); }
    // What the blocks and pieces may take before more is asked of grow, which is told of each
    // further block or room for pieces before it is made (and may wait for it): for a budget
    // shared with other work. Kept by clear(); what grow granted is not given back.
    void countAgainst(qsizetype allowance, std::function<void(qsizetype)> grow);
    void clear();
    void keepOriginal(qsizetype begin, qsizetype end, QByteArrayView original);
    void addNew(QByteArrayView bytes);
    // The pieces in order, as views into original and into this object.
    std::vector<QByteArrayView> views(QByteArrayView original) const;
    QByteArray join(QByteArrayView original) const;

private:
    static constexpr int kOriginal = -1;
    struct Piece {
        qsizetype begin = 0;
        qsizetype end = 0;
        int block = kOriginal; // an index into m_blocks, or a range of the original text
    };
    struct Block {
        std::unique_ptr<char[]> bytes;
        qsizetype size = 0;
        qsizetype capacity = 0;
    };
    void startBlock();
    void addPiece(const Piece &piece);
    void count(qsizetype bytes);

    std::vector<Piece> m_pieces;
    std::vector<Block> m_blocks;
    std::function<void(qsizetype)> m_grow;
    qsizetype m_allowed = 0;
    qsizetype m_blockBytes = 0; // the capacity of the blocks held
    qsizetype m_pieceBytes = 0; // room for pieces, and their views
};

// Rewrites text as the plain run does: every occurrence of search, left to right and never
// overlapping, becomes replacement (an inserted replacement is never searched again), and
// everything else stays byte for byte: every line its own break (CR LF, lone CR or lone LF), a
// missing final break missing, NUL bytes and invalid UTF-8 as they were. A search never
// spans a break, so a search text holding CR or LF matches nowhere.
// On return count holds the replacements added; rewritten holds the new text when count
// grew and is left empty otherwise. Returns false when a hook asked to cancel (rewritten
// is then empty).
bool ReplaceInText(QByteArrayView text, QByteArrayView search, QByteArrayView replacement,
    TextHooks &hooks, int &count, RewrittenText &rewritten);
// The same, with the new text joined into one array.
bool ReplaceInText(QByteArrayView text, QByteArrayView search, QByteArrayView replacement,
    TextHooks &hooks, int &count, QByteArray &rewritten);

enum class RewriteOutcome {
    Done,
    Cancelled, // a hook asked to cancel
    Failed, // the matcher gave up; *error says why
};

// Rewrites the whole text with a matcher: every match, left to right and never overlapping,
// becomes the matcher's replacement; the bytes between matches, breaks among them, stay as
// they were. A match may span lines where the matcher's search says so. An empty match is
// replaced too, and the next one is looked for one character on. The hooks are asked after
// every replacement and after every chunk of about 64 KB. count and rewritten as for
// ReplaceInText; on a cancel or a failure rewritten is empty.
// The matcher sees the text from begin on (a UTF-8 byte order mark left out) as all there is;
// the bytes before it stay as they are.
RewriteOutcome ReplaceMatches(QByteArrayView text, Matcher &matcher, TextHooks &hooks, int &count,
    RewrittenText &rewritten, FileProblem *error, qsizetype begin = 0);

} // namespace verbmill
