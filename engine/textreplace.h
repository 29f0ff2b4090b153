#pragma once

#include "linereplace.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace verbmill {

// What rewriting a whole text asks of its caller beyond the line hooks.
class TextHooks : public LineHooks {
public:
    // A point between lines: after every line that held a replacement, after every chunk of
    // about 64 KB of lines without one, and after the last line. Returns true when the run
    // is to be cancelled.
    virtual bool betweenLines() = 0;
};

// A rewritten text as pieces, so that a large file with a few replacements is written out
// without first being copied whole: runs of the original text and the rewritten lines.
struct RewrittenText {
    struct Piece {
        qsizetype begin = 0; // a run text[begin, end) of the original, when line < 0
        qsizetype end = 0;
        int line = -1; // else lines[line]
    };
    std::vector<Piece> pieces;
    std::vector<QByteArray> lines;

    bool isEmpty() const { return pieces.empty(); }
    void clear();
    // The pieces as views; they point into original and into lines.
    std::vector<QByteArrayView> views(QByteArrayView original) const;
    QByteArray join(QByteArrayView original) const;
};

// Rewrites text line by line, as ReplaceInLine would rewrite each of its lines, and keeps
// everything else byte for byte: every line its own break (CR LF, lone CR or lone LF), a
// missing final break missing, NUL bytes and invalid UTF-8 as they were. A search never
// spans a break, so a P holding CR or LF matches nowhere.
// On return F holds the replacements added; rewritten holds the new text when F grew and is
// left empty otherwise. Returns false when a hook asked to cancel (rewritten is then empty).
bool ReplaceInText(QByteArrayView text, QByteArrayView P, TextHooks &hooks, int &F,
                   RewrittenText &rewritten);
// The same, with the new text joined into one array.
bool ReplaceInText(QByteArrayView text, QByteArrayView P, TextHooks &hooks, int &F,
                   QByteArray &rewritten);

} // namespace verbmill
