#pragma once

#include "nativename.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// What can go wrong with a file or a run, as values: the engine and its file layer say which
// kind and which errno, the front ends word it (frontend/problemtext.h) in their language.
namespace verbmill {

// A kind's code (KindCode) and its words (Describe) are each one switch over this list, with
// no default: a kind added here and left out there does not build (-Werror=switch).
enum class ProblemKind {
    None, // no problem
    System, // the system refused, errno says why
    ChangedByOther, // another program changed the file since the read
    ChangedSinceShown, // the file's bytes are not those a review showed
    FolderReplacedAfterWalk, // the folder the walk went through is another one now
    FolderReplacedDuringRun, // a folder was swapped while the file was being written
    BinarySkipped, // a note: left untouched as a binary file
    BackupLeft, // a note: a backup, left as it is
    SearchNotRepresentable, // a note: detail is the encoding's label
    ReplacementNotRepresentable, // detail is the encoding's label
    MarkNotSupported, // a UTF-16 or UTF-32 byte order mark; detail names it
    DeclaredEncodingNotSupported, // detail is the encoding the file declares
    EncodingNotSupported, // detail is the encoding asked for
    OptionsNotInEncoding, // search options need letters the encoding lacks; detail its label
    NotRegularFile,
    TooLarge, // over kMaxFileSize
    OutOfMemory,
    SearchTimeBound, // number is the bound in nanoseconds of processor time
    PatternRun, // the pattern library stopped a search; detail is its text
    PatternSyntax, // number is the offset in characters, detail the library's text
    ReplacementNoGroup, // number is the offset, detail the group's number
    ReplacementNoNamedGroup, // number is the offset, detail the group's name
    ReplacementBadDollar, // number is the offset
    ReplacementNoClosingBrace, // number is the offset
    OriginalNotKept, // the undo's copy of the original could not be made: cause says why
    NewContentLeftBeside, // cause says why the rewrite broke off; paths[0] holds the new content
    OriginalLeftBeside, // cause says why the undo broke off; paths[0] holds the original
    NotDurable, // the new content may not be on disk: cause says why
    ContentNotTaken, // the file took fewer bytes than it was given
    AttributeNotKept, // detail is the attribute's name, cause why
    BackupNameTaken, // paths[0] is the backup's name, taken by something that is no file
    Exists, // paths[0] was there already
    FolderNotMade, // paths[0] could not be made: cause says why, when known
    NoOriginalKept, // undo: nothing was kept of the file
    TimesNotRestored, // undo, a note: cause says why
    ChangedSinceRun, // undo: the file is not what the run left
    RemovedSinceRun, // undo: the run's file is gone
    RewriteTooLarge, // the new content would pass its bound: number is the bound in MiB
    JournalRecordDamaged, // undo: the file's record in paths[0] is damaged at line number
    JournalDamaged, // the journal paths[0] is damaged at line number
    JournalRecordsLost, // the journal paths[0] has no records but number originals
    NotAJournal, // paths[0] is no run's journal: passed over
    KeptOriginalNotRegular, // undo: the kept original paths[0] is not a regular file
    KeptOriginalIncomplete, // undo: paths[0] holds number bytes of the whole's `of`
    KeptOriginalMismatch, // undo: paths[0] does not match its record
    UndoNotKept, // a note: the undo's own journal did not keep the file (cause says why)
    RewriteRolledForward, // a note: an interrupted rewrite was finished from its whole new copy
    RewriteRolledBack, // a note: an interrupted rewrite was rolled back to the journal's original
    NoViewer, // a note of the window's: the desktop has no application to show the file
    // The window could not enter a folder (errnoValue): worded as the run-time library words
    // an input/output error, the same in every language.
    FolderNotEntered,
    JobInconsistent, // a job's lists are longer than its files; detail names them
    // A table of replacements (verbmill/pairs.h). number is the pair's 1-based row (of the
    // table, or the line of its file), of the earlier row where one is named.
    PairSearchEmpty, // the row's search text is empty
    PairDuplicate, // rows `of` and number search for the same text (detail) under the options
    PairRegexRefused, // a table cannot be searched as regular expressions
    PairTableTooLarge, // more rows than a table takes: number is the bound
    PairNoTab, // the file's line number has no tab between its two texts
    PairNul, // the file's line number holds a NUL byte
    PairInvalidUtf8, // the file's line number is no valid UTF-8
    PairBadEscape, // the file's line number holds an escape other than tab, break, return, backslash
    PairBadQuote, // the CSV file's line number has a quote left open or a stray one
    PairFileUnreadable, // the table's file paths[0] could not be read: cause says why
    // A row of a run by a table: the pair number's replacement cannot be written in the file's
    // encoding (detail its label), and the pair matches there: the file is left as it was.
    PairReplacementNotRepresentable,
    // A note of such a row: the pair number's search text cannot be written in the file's
    // encoding (detail its label): that pair has nothing to find there.
    PairSearchNotRepresentable,
    // The file's line number holds a record of `of` fields, not two: a tab-separated line
    // with a second tab, a CSV record of one field or of three.
    PairFieldCount,
    Unexpected, // an exception the run did not expect; detail is its text
};

// One problem. Only what its kind says is set; the rest stays empty.
struct FileProblem {
    ProblemKind kind = ProblemKind::None;
    int errnoValue = 0; // ProblemKind::System
    QString detail; // a value, never a sentence: a label, a name, the library's own text
    std::vector<NativePath> paths;
    std::int64_t number = 0; // an offset, a bound, a line or a count
    std::int64_t of = 0; // the whole that number is a part of
    std::shared_ptr<const FileProblem> cause; // what led to it, where its kind has one
    // A second remark of the same row, told after this one ("; " between).
    std::shared_ptr<const FileProblem> also;

    bool isEmpty() const { return kind == ProblemKind::None; }
    void clear() { *this = FileProblem(); }
    // The same kind and values, causes compared whole.
    bool operator==(const FileProblem &other) const;

    static FileProblem Of(ProblemKind kind)
    {
        FileProblem problem;
        problem.kind = kind;
        return problem;
    }
    static FileProblem System(int errnoValue);
    static FileProblem WithDetail(ProblemKind kind, QString detail);
    static FileProblem WithPath(ProblemKind kind, NativePath path);
    // kind caused by cause (kept whole).
    static FileProblem Because(ProblemKind kind, FileProblem cause);
    // first, then more: two remarks of one row (either may be empty).
    static FileProblem Both(FileProblem first, FileProblem more);
};

// The problem's stable short code for scripts ("not-found", "changed-by-other"): the same in
// every language and release. A system problem has its errno's code, or "system-error".
const char *ProblemCode(const FileProblem &problem);
const char *KindCode(ProblemKind kind);

// Every kind but None, in declaration order: for a table of all of them.
const std::vector<ProblemKind> &AllProblemKinds();

} // namespace verbmill
