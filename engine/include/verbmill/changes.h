#pragma once

#include "verbmill/problem.h"
#include "nativename.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace verbmill {

// A file's bytes as they were when its changes were shown, so that a later run can tell
// whether another program changed them since: the size and a keyed 64-bit hash. Not a
// cryptographic one: it guards against another writer's edit (who could change the file
// after the run anyway), and it is taken of bytes the run has read already, so it must cost
// next to nothing. The key is drawn once per process, so the same bytes give the same
// digest within it and nobody outside can make two texts that collide on purpose.
struct ContentDigest {
    std::int64_t size = -1; // -1: no digest taken
    std::uint64_t hash = 0;

    bool isSet() const { return size >= 0; }
    friend bool operator==(const ContentDigest &, const ContentDigest &) = default;
};

ContentDigest DigestOf(QByteArrayView content);

// One replacement as the rewrite made it: the bytes [at, at + length) of the original gave
// way to with.
struct Replacement {
    qsizetype at = 0;
    qsizetype length = 0;
    QByteArrayView with;
    int pair = 0; // in a run by a table, the index of the pair that made it
};

// A range of a shown line's bytes.
struct ShownSpan {
    std::int32_t begin = 0;
    std::int32_t length = 0;
};

// One line as a review shows it: a line next to a change, or a changed line before and
// after the change. A long line is shown in pieces around its replacements, not whole.
struct ShownLine {
    enum class Kind : std::uint8_t { Context, Old, New };
    Kind kind = Kind::Context;
    bool clippedStart = false; // the line has bytes before the shown ones
    bool clippedEnd = false; // and after them
    std::int64_t number = 0; // 1-based, in the file as read
    std::int64_t offset = 0; // where the shown bytes start in the file (of the old line's)
    std::int32_t textBegin = 0; // in ShownChanges::text
    std::int32_t textLength = 0;
    std::int32_t marksBegin = 0; // in ShownChanges::marks: the replaced bytes of an old line,
    std::int32_t marksCount = 0; // the inserted ones of a new line
    // The replacement (in the file's text order) the line's first mark is; the others follow.
    std::int32_t firstReplacement = 0;
};

// The lines a review shows of one file's changes, made from the file's bytes.
struct ShownChanges {
    // In file order; each Old line is followed by its New line.
    std::vector<ShownLine> lines;
    std::vector<ShownSpan> marks;
    QByteArray text; // the shown bytes of every line, one after the other
    // More lines change than a review is given (a one-letter search over a huge file).
    bool incomplete = false;

    QByteArrayView textOf(const ShownLine &line) const;
    std::vector<ShownSpan> marksOf(const ShownLine &line) const;
};

// Where one replacement of a file's rewrite goes: the bytes [at, at + length) give way to
// withLength new ones. Sixteen bytes, as a preview keeps one for every replacement it finds.
struct ChangePlace {
    std::int64_t at = 0;
    std::int32_t length = 0;
    std::int32_t withLength = 0;
    friend bool operator==(const ChangePlace &, const ChangePlace &) = default;
};

// What a run would change in one file: enough to show it again from the file and to check
// before writing that the file is still the one shown; never a copy of its lines, which a
// review rebuilds from the file when it shows them (ShowChanges).
struct FileChanges {
    std::size_t index = 0; // the file's position in the plan
    int replacements = 0;
    ContentDigest digest;
    QByteArray encoding; // the file's, as the run decided it; empty for UTF-8 or pure ASCII
    // Every replacement of the rewrite, in text order, also one that gives the same bytes.
    std::vector<ChangePlace> places;
    // In a run by a table: the index of the pair that made each place, in the same order;
    // empty otherwise.
    std::vector<std::int32_t> pairs;
    // With ReplaceJob::recordText, for a front end that prints the changes itself (a diff):
    // the bytes the run searched (its read buffer, shared, not copied) and the new bytes of
    // every place, one after the other. Empty otherwise.
    QByteArray text;
    QByteArray inserted;

    // The replacements again, from places, inserted and text: their new bytes are views
    // into inserted.
    std::vector<Replacement> replacementsMade() const;
};

// Unchanged lines a review shows before and after each changed one.
inline constexpr int kShownContext = 2;

// The lines of a text that its replacements (in text order, not overlapping) change, with
// up to contextLines (at most kShownContext) unchanged lines before and after each, lines
// split as the rewrite splits them; the lines a replacement runs over are shown as one,
// numbered by the first. A line that comes out as it was is not a changed one.
ShownChanges DescribeChanges(QByteArrayView text, const std::vector<Replacement> &replacements,
    int contextLines = kShownContext);

// Where each replacement goes, as a run keeps them.
std::vector<ChangePlace> PlacesOf(const std::vector<Replacement> &replacements);

} // namespace verbmill
