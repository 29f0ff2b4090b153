/*
 * Builds the values that describe why something failed and gives each a short text code. The
 * factory functions start from a problem of one kind and fill in what goes with it: an errno, a
 * detail, a path or a cause. Problems link to others through two shared pointers, cause and also,
 * which comparison and Both follow recursively. ProblemCode picks between two tables, one by errno
 * and one by kind.
 */
#include "verbmill/problem.h"

#include <cerrno>

namespace verbmill {

// A value of 0 is stored as EIO, so System(0) equals System(EIO) and both get the code "io-error".
FileProblem FileProblem::System(int errnoValue)
{
    FileProblem problem = Of(ProblemKind::System);
    // A failure with no errno left behind still is one.
    problem.errnoValue = errnoValue != 0 ? errnoValue : EIO;
    return problem;
}

FileProblem FileProblem::WithDetail(ProblemKind kind, QString detail)
{
    FileProblem problem = Of(kind);
    problem.detail = std::move(detail);
    return problem;
}

FileProblem FileProblem::WithPath(ProblemKind kind, NativePath path)
{
    FileProblem problem = Of(kind);
    problem.paths.push_back(std::move(path));
    return problem;
}

FileProblem FileProblem::Because(ProblemKind kind, FileProblem cause)
{
    FileProblem problem = Of(kind);
    // An empty cause leaves the pointer null instead of pointing at an empty problem. Readers can
    // thus take a set pointer as a real cause, and the result equals a problem of this kind made
    // without one.
    if (!cause.isEmpty())
        problem.cause = std::make_shared<const FileProblem>(std::move(cause));
    return problem;
}

bool FileProblem::operator==(const FileProblem &other) const
{
    // Every field has to be compared here or below, or two problems that differ only in a
    // forgotten one count as equal. The pointers are compared just for being set or not; once that
    // matches, the last line can dereference the other side's without a check of its own.
    if (kind != other.kind || errnoValue != other.errnoValue || detail != other.detail
        || paths != other.paths || number != other.number || of != other.of
        || bool(cause) != bool(other.cause) || bool(also) != bool(other.also))
        return false;
    // What the pointers lead to is compared, not the addresses, so chains built separately with
    // the same content are equal.
    return (!cause || *cause == *other.cause) && (!also || *also == *other.also);
}

// Joins two problems into one chain, with first at its head and its cause untouched. If first is A
// followed by B and more is C, the call recurses with B and C, and the result is A, B, C. The
// linked problems are const and may be shared with other copies, so each is copied and linked anew
// rather than changed in place. An empty argument adds no link: the other one comes back as it is.
FileProblem FileProblem::Both(FileProblem first, FileProblem more)
{
    if (first.isEmpty())
        return more;
    if (more.isEmpty())
        return first;
    // After any remark first has already.
    first.also = std::make_shared<const FileProblem>(
        first.also ? Both(*first.also, std::move(more)) : std::move(more));
    return first;
}

namespace {

// Several errno values may share one code, as EACCES and EPERM do, so a code can't be turned back
// into its errno.
const char *ErrnoCode(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return "not-found";
    case EACCES:
    case EPERM:
        return "permission-denied";
    case ENOSPC:
        return "no-space";
    case EDQUOT:
        return "quota-exceeded";
    case EROFS:
        return "read-only-file-system";
    case EISDIR:
        return "is-a-folder";
    case ENOTDIR:
        return "not-a-folder";
    case EFBIG:
        return "file-size-limit";
    case ENAMETOOLONG:
        return "name-too-long";
    case ELOOP:
        return "too-many-links";
    case EIO:
        return "io-error";
    case EBUSY:
    case ETXTBSY:
        return "busy";
    case EEXIST:
        return "exists";
    case EMFILE:
    case ENFILE:
        return "too-many-open-files";
    // This code, like "exists" above, is also one that KindCode gives for a kind of its own, so
    // the text alone doesn't tell which of the two tables it came from.
    case ENOMEM:
        return "out-of-memory";
    case EXDEV:
        return "cross-device";
    case EILSEQ:
        return "invalid-name";
    case EINVAL:
        return "invalid-argument";
    // Any other errno gets the same code that KindCode has for System; the number itself stays in
    // the problem's errnoValue.
    default:
        return "system-error";
    }
}

} // namespace

const char *KindCode(ProblemKind kind)
{
    // Without a default label, compilers that check switches over enums can warn when a new kind
    // has no code here.
    switch (kind) {
    case ProblemKind::None:
        return "";
    case ProblemKind::System:
        return "system-error";
    case ProblemKind::ChangedByOther:
        return "changed-by-other";
    case ProblemKind::ChangedSinceShown:
        return "changed-since-shown";
    case ProblemKind::FolderReplacedAfterWalk:
        return "folder-replaced";
    case ProblemKind::FolderReplacedDuringRun:
        return "folder-swapped";
    case ProblemKind::BinarySkipped:
        return "binary-skipped";
    case ProblemKind::BackupLeft:
        return "backup-left";
    case ProblemKind::SearchNotRepresentable:
        return "search-not-representable";
    case ProblemKind::ReplacementNotRepresentable:
        return "replacement-not-representable";
    case ProblemKind::MarkNotSupported:
        return "byte-order-mark-refused";
    case ProblemKind::DeclaredEncodingNotSupported:
        return "declared-encoding-refused";
    case ProblemKind::EncodingNotSupported:
        return "encoding-refused";
    case ProblemKind::OptionsNotInEncoding:
        return "options-not-in-encoding";
    case ProblemKind::NotRegularFile:
        return "not-regular-file";
    case ProblemKind::TooLarge:
        return "too-large";
    case ProblemKind::OutOfMemory:
        return "out-of-memory";
    case ProblemKind::SearchTimeBound:
        return "search-time-bound";
    case ProblemKind::PatternRun:
        return "pattern-failed";
    case ProblemKind::PatternSyntax:
        return "pattern-syntax";
    case ProblemKind::ReplacementNoGroup:
        return "replacement-no-group";
    case ProblemKind::ReplacementNoNamedGroup:
        return "replacement-no-named-group";
    case ProblemKind::ReplacementBadDollar:
        return "replacement-bad-dollar";
    case ProblemKind::ReplacementNoClosingBrace:
        return "replacement-no-closing-brace";
    case ProblemKind::OriginalNotKept:
        return "original-not-kept";
    case ProblemKind::NewContentLeftBeside:
        return "new-content-left";
    case ProblemKind::OriginalLeftBeside:
        return "original-left";
    case ProblemKind::NotDurable:
        return "not-durable";
    case ProblemKind::ContentNotTaken:
        return "content-not-taken";
    case ProblemKind::AttributeNotKept:
        return "attribute-not-kept";
    case ProblemKind::BackupNameTaken:
        return "backup-name-taken";
    case ProblemKind::Exists:
        return "exists";
    case ProblemKind::FolderNotMade:
        return "folder-not-made";
    case ProblemKind::NoOriginalKept:
        return "no-original";
    case ProblemKind::TimesNotRestored:
        return "times-not-restored";
    case ProblemKind::ChangedSinceRun:
        return "changed-since-run";
    case ProblemKind::RemovedSinceRun:
        return "removed-since-run";
    case ProblemKind::RewriteTooLarge:
        return "rewrite-too-large";
    case ProblemKind::JournalRecordDamaged:
        return "journal-record-damaged";
    case ProblemKind::JournalDamaged:
        return "journal-damaged";
    case ProblemKind::JournalRecordsLost:
        return "journal-records-lost";
    case ProblemKind::NotAJournal:
        return "not-a-journal";
    case ProblemKind::KeptOriginalNotRegular:
        return "kept-original-not-regular";
    case ProblemKind::KeptOriginalIncomplete:
        return "kept-original-incomplete";
    case ProblemKind::KeptOriginalMismatch:
        return "kept-original-mismatch";
    case ProblemKind::UndoNotKept:
        return "undo-not-kept";
    case ProblemKind::RewriteRolledForward:
        return "rewrite-rolled-forward";
    case ProblemKind::RewriteRolledBack:
        return "rewrite-rolled-back";
    case ProblemKind::NoViewer:
        return "no-viewer";
    case ProblemKind::FolderNotEntered:
        return "folder-not-entered";
    case ProblemKind::JobInconsistent:
        return "job-inconsistent";
    case ProblemKind::PairSearchEmpty:
        return "pair-search-empty";
    case ProblemKind::PairDuplicate:
        return "pair-duplicate";
    case ProblemKind::PairRegexRefused:
        return "pair-regex-refused";
    case ProblemKind::PairTableTooLarge:
        return "pair-table-too-large";
    case ProblemKind::PairNoTab:
        return "pair-no-tab";
    case ProblemKind::PairNul:
        return "pair-nul";
    case ProblemKind::PairInvalidUtf8:
        return "pair-invalid-utf8";
    case ProblemKind::PairBadEscape:
        return "pair-bad-escape";
    case ProblemKind::PairBadQuote:
        return "pair-bad-quote";
    case ProblemKind::PairFileUnreadable:
        return "pair-file-unreadable";
    case ProblemKind::PairReplacementNotRepresentable:
        return "pair-replacement-not-representable";
    case ProblemKind::PairSearchNotRepresentable:
        return "pair-search-not-representable";
    case ProblemKind::PairFieldCount:
        return "pair-field-count";
    case ProblemKind::Unexpected:
        return "unexpected";
    }
    // Reached only by a value that none of the cases names.
    return "";
}

const char *ProblemCode(const FileProblem &problem)
{
    // System has to be caught before KindCode, which knows no errno: ENOSPC gives "no-space" here,
    // but would be a bare "system-error" there. Only the outermost problem counts; its cause and
    // also don't change the code.
    if (problem.kind == ProblemKind::System)
        return ErrnoCode(problem.errnoValue);
    return KindCode(problem.kind);
}

const std::vector<ProblemKind> &AllProblemKinds()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<ProblemKind> kinds = [] {
        std::vector<ProblemKind> all;
        // Relies on the kinds being numbered without gaps from System to Unexpected. None is left
        // out, and a kind declared after Unexpected would be missed.
        for (int k = int(ProblemKind::System); k <= int(ProblemKind::Unexpected); ++k)
            all.push_back(ProblemKind(k));
        return all;
    }();
    return kinds;
}

} // namespace verbmill
