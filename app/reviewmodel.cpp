/*
 * Serves a review of pending replacements to a view as a two-level tree, files above and their
 * lines below, and holds the user's choice of what to write. File rows are handed out in batches,
 * while a file's lines are rebuilt by fetchMore when the file is opened and then kept in m_lines.
 * The choice lives in m_on, the number of checked replacements per file, and in m_bits, the
 * separate flags of a file checked in part; m_chosenFiles and m_chosenReplacements are running
 * totals of it. A changed box goes through setData to setFileChosen or setChangeChosen, which
 * alter the state silently, and announceChoice then tells the view.
 */
#include "reviewmodel.h"

#include "problemtext.h"

#include "verbmill/encoding.h"
#include "nativename.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPoint>

#include <algorithm>

namespace verbmill {

namespace {

// Files made into rows at a time, as the view scrolls towards the end of those it has.
constexpr int kFileBatch = 200;
// The largest file whose lines are rebuilt when it is opened: the read and the search are on
// the window's thread, which must answer at once.
constexpr std::int64_t kLargestShown = 64 * 1024 * 1024;
// A file row's internal id; a line row's is its file's row + 1.
constexpr quintptr kFileId = 0;

// The signs and the blank are all two characters long, so texts line up in the fixed font whatever
// the kind.
QString KindSign(ShownLine::Kind kind)
{
    switch (kind) {
    case ShownLine::Kind::Old:
        return QStringLiteral("− ");
    case ShownLine::Kind::New:
        return QStringLiteral("+ ");
    case ShownLine::Kind::Context:
        break;
    }
    return QStringLiteral("  ");
}

// Without a table the bytes are taken as UTF-8. With one, a byte becomes exactly one UTF-16 unit,
// so lengths in bytes and in characters agree.
QString Decoded(QByteArrayView bytes, const std::array<char16_t, 256> *singleBytes)
{
    if (!singleBytes)
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    // A plain char may be signed: without the cast a byte such as 0xE0 would index the table as
    // -32.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar((*singleBytes)[static_cast<unsigned char>(bytes[i])]);
    return text;
}

// Swaps control characters for their visible pictures one for one, a tab (0x09) becoming U+2409,
// so the length stays the same and mark positions counted on the result hold. A line break inside
// a text cannot split its row either.
QString Visible(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QChar(char16_t(0x2400 + c.unicode())); // ␀ ␉ ␊ ␍ ...
        else if (c.unicode() == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

} // namespace

// Marks must be in ascending order, must not overlap and must lie within bytes, since the gap
// before a mark is cut as mark.begin - at. Pieces are decoded separately, so a mark may not split
// a UTF-8 sequence. Positions go out as (start, length) in characters: in UTF-8 "Ёж два" with
// "два" marked, the span of 6 bytes at byte 5 becomes (3, 3).
QString ShownText(QByteArrayView bytes, const std::vector<ShownSpan> &marks,
    const std::array<char16_t, 256> *singleBytes, QList<QPoint> *shownMarks)
{
    // Piece by piece, so that each mark's place is known in characters.
    QString out;
    qsizetype at = 0;
    for (const ShownSpan &mark : marks) {
        out += Visible(Decoded(bytes.sliced(at, mark.begin - at), singleBytes));
        const QString marked = Visible(Decoded(bytes.sliced(mark.begin, mark.length), singleBytes));
        if (shownMarks)
            shownMarks->append(QPoint(int(out.size()), int(marked.size())));
        out += marked;
        at = mark.begin + mark.length;
    }
    out += Visible(Decoded(bytes.sliced(at), singleBytes));
    return out;
}

// One line as displayed, with what data() needs to answer for it, so painting does not go back to
// the file.
struct ReviewModel::Row {
    int kind = -1; // ShownLine::Kind, or -1 for the note that not every line is shown
    int change = -1; // of an old or new line: its replacement
    int pair = -1; // and in a run by a table, the pair that made it
    std::int64_t number = 0;
    QString text;
    // As (start, length) in characters of text, the sign and a leading ellipsis counted in.
    QList<QPoint> marks;
};

// A null entry in m_lines means the file is not opened yet; an entry with empty rows means it was
// opened and has nothing to show. canFetchMore depends on that difference.
struct ReviewModel::FileRows {
    std::vector<Row> rows;
    // The replacements that change the file's bytes, each with its old line's row; the others
    // (a replacement giving the bytes it takes) have no box and follow the file's.
    std::vector<std::pair<int, int>> changes;
};

namespace {

// The rows of one shown line: a context line, or an old line and its new form, where the
// new form's marks are what the old one's give way to.
struct LinePair {
    const ShownLine *old = nullptr;
    const ShownLine *rewritten = nullptr;
};

} // namespace

// The sizes are read from m_changes because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_changes has to be declared before those that
// use its size.
ReviewModel::ReviewModel(std::shared_ptr<const std::vector<FileChanges>> changes,
    std::shared_ptr<const ReplaceJob> plan, QObject *parent)
    : QAbstractItemModel(parent)
    , m_changes(std::move(changes))
    , m_plan(std::move(plan))
    , m_largestShown(kLargestShown)
    , m_lines(m_changes->size())
    , m_on(m_changes->size())
    , m_bits(m_changes->size())
    , m_chosenFiles(int(m_changes->size()))
    , m_fixedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    // Everything starts checked: m_on holds the full count and m_bits stays empty, which stands
    // for a file whose replacements are all in one state.
    for (std::size_t file = 0; file < m_changes->size(); ++file) {
        m_on[file] = total(int(file));
        m_replacements += m_on[file];
    }
    m_chosenReplacements = m_replacements;
}

// Defined here, where FileRows is a complete type, as deleting the entries of m_lines requires.
ReviewModel::~ReviewModel() = default;

// Counts the whole review; rowCount() gives the files made into rows so far.
int ReviewModel::fileCount() const
{
    return int(m_changes->size());
}

bool ReviewModel::showsPairs() const
{
    return !m_plan->pairs.empty();
}

QString ReviewModel::pairText(int pair) const
{
    if (pair < 0 || std::size_t(pair) >= m_plan->pairs.size())
        return {};
    const TextPair &shown = m_plan->pairs[std::size_t(pair)];
    // The two texts go in through one arg call, which fills both places in a single pass, so a
    // "%3" inside the searched text is not taken for a placeholder.
    return QStringLiteral("%1: «%2» → «%3»")
        .arg(pair + 1)
        .arg(Visible(shown.search), Visible(shown.replacement));
}

int ReviewModel::filesWithLoadedLines() const
{
    return int(std::count_if(
        m_lines.begin(), m_lines.end(), [](const auto &rows) { return rows != nullptr; }));
}

// Validity has to be asked too: an invalid index has internal id 0, the same as kFileId.
bool ReviewModel::isFile(const QModelIndex &index) const
{
    return index.isValid() && index.internalId() == kFileId;
}

// Answers without opening the file, so that goToChange can pass over files cheaply.
bool ReviewModel::showsChange(int file) const
{
    if (file < 0 || file >= fileCount())
        return false;
    // A file is kept only when its bytes change; whether its lines can be shown is known
    // once it is opened.
    return !(*m_changes)[std::size_t(file)].places.empty();
}

// Announces the remaining files as one insertion. The early return is needed because
// beginInsertRows must not be given a range that ends before it starts.
void ReviewModel::fetchAllFiles()
{
    if (m_loadedFiles >= fileCount())
        return;
    beginInsertRows({}, m_loadedFiles, fileCount() - 1);
    m_loadedFiles = fileCount();
    endInsertRows();
}

// A line's index carries its file in the internal id: lines of file 0 have id 1, those of file 4
// have id 5. Lines of an unopened file have no index yet.
QModelIndex ReviewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid())
        return row < m_loadedFiles ? createIndex(row, column, kFileId) : QModelIndex();
    if (!isFile(parent))
        return {};
    const FileRows *rows = rowsOf(parent.row());
    if (!rows || row >= int(rows->rows.size()))
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

// Undoes the id made in index(): id 5 leads back to file row 4. The parent is given in column 0,
// the column that rowCount and hasChildren accept as having children.
QModelIndex ReviewModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kFileId)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kFileId);
}

// An unopened file reports no rows; they appear through fetchMore, not through a later call of
// this method.
int ReviewModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_loadedFiles;
    if (!isFile(parent) || parent.column() != 0)
        return 0;
    const FileRows *rows = rowsOf(parent.row());
    return rows ? int(rows->rows.size()) : 0;
}

// PairColumn is the last logical column, so leaving it out keeps the numbers of the others. The
// dialog moves it ahead of the text in the header alone; the numbering here does not change.
int ReviewModel::columnCount(const QModelIndex &parent) const
{
    static_cast<void>(parent);
    return showsPairs() ? PairColumn + 1 : PairColumn;
}

// Says yes for a file before its lines are read, so that the view lets the user expand it and then
// asks for them. The base class would go by rowCount, which is still 0.
bool ReviewModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return fileCount() > 0;
    return isFile(parent) && parent.column() == 0;
}

// A file's lines are fetched once: a failed read leaves an entry with a note in m_lines, so it is
// not tried again.
bool ReviewModel::canFetchMore(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_loadedFiles < fileCount();
    return isFile(parent) && parent.column() == 0 && !rowsOf(parent.row());
}

// Adds the next batch of file rows, or opens one file and turns its changes into pairs of old and
// new rows. A file's rows are built completely before the insertion is announced, since their
// number must be known by then.
void ReviewModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid()) {
        // With 450 files the calls add 200, 200 and 50 rows, and a further one adds none.
        const int more = std::min(kFileBatch, fileCount() - m_loadedFiles);
        if (more <= 0)
            return;
        beginInsertRows({}, m_loadedFiles, m_loadedFiles + more - 1);
        m_loadedFiles += more;
        endInsertRows();
        return;
    }
    if (!canFetchMore(parent))
        return;
    // The lines come from the file itself, as long as it still holds the bytes they were
    // found in; a huge file is not read on the window's thread just for them.
    const FileChanges &changes = (*m_changes)[std::size_t(parent.row())];
    QString notShown;
    ShownChanges shown;
    // Goes by the size recorded with the changes, so nothing is read to decide this. A file of
    // exactly the limit is still shown.
    if (changes.digest.size > m_largestShown) {
        notShown = QStringLiteral("файл больше %1 МБ").arg(m_largestShown / (1024 * 1024));
    } else {
        // Built when the first file is opened and reused for the later ones, as the plan does not
        // change.
        if (!m_search)
            m_search = std::make_unique<JobSearch>(*m_plan);
        FileProblem problem;
        if (!ShowChanges(m_plan->files.at(changes.index), changes, *m_search, shown, &problem)) {
            // Whatever the failed call may have put into shown is dropped, so the note below
            // stands alone.
            shown = ShownChanges();
            notShown = Describe(problem, Language::Russian);
        }
    }
    std::array<char16_t, 256> table {};
    // An empty encoding, or one that DecodeSingleBytes does not turn into a table, leaves decode
    // null, and the text is then read as UTF-8.
    const bool singleBytes
        = !changes.encoding.isEmpty() && DecodeSingleBytes(changes.encoding, table);
    const std::array<char16_t, 256> *decode = singleBytes ? &table : nullptr;
    auto rows = std::make_unique<FileRows>();
    rows->rows.reserve(shown.lines.size() + 1);
    const QString ellipsis = QStringLiteral("…");
    const auto addRow = [&](ShownLine::Kind kind, const ShownLine &line, QByteArrayView bytes,
                            const std::vector<ShownSpan> &marks, int change) {
        Row row;
        row.kind = int(kind);
        row.change = change;
        // A change beyond the list of pairs keeps pair at -1, and so gets no pair number and no
        // tip.
        if (change >= 0 && std::size_t(change) < changes.pairs.size())
            row.pair = changes.pairs[std::size_t(change)];
        row.number = line.number;
        const QString sign = KindSign(kind);
        QList<QPoint> shownMarks;
        const QString text = ShownText(bytes, marks, decode, &shownMarks);
        // ShownText counts marks from the start of the bytes, but the row's text has a sign and
        // perhaps an ellipsis in front: a mark at 5 moves to 7, or to 8 when the start of the line
        // is clipped.
        const int shift = int(sign.size()) + (line.clippedStart ? int(ellipsis.size()) : 0);
        for (QPoint &mark : shownMarks)
            mark.setX(mark.x() + shift);
        row.text = sign + (line.clippedStart ? ellipsis : QString()) + text
            + (line.clippedEnd ? ellipsis : QString());
        row.marks = std::move(shownMarks);
        rows->rows.push_back(std::move(row));
    };
    for (std::size_t at = 0; at < shown.lines.size(); ++at) {
        const ShownLine &line = shown.lines[at];
        // An old line is followed by its new form, and the two are consumed together by the ++at
        // below. Any other line, or an old one with nothing after it, becomes a single row without
        // a change, hence without a box.
        if (line.kind != ShownLine::Kind::Old || at + 1 >= shown.lines.size()) {
            addRow(line.kind, line, shown.textOf(line), shown.marksOf(line), -1);
            continue;
        }
        const ShownLine &rewritten = shown.lines[++at];
        const QByteArrayView oldBytes = shown.textOf(line);
        const QByteArrayView newBytes = shown.textOf(rewritten);
        const std::vector<ShownSpan> oldMarks = shown.marksOf(line);
        const std::vector<ShownSpan> newMarks = shown.marksOf(rewritten);
        // Each change of the line its own pair of rows, with that change alone: its box
        // tells what is written there, whatever the others on the line are.
        for (std::size_t m = 0; m < oldMarks.size() && m < newMarks.size(); ++m) {
            const ShownSpan from = oldMarks[m];
            const ShownSpan to = newMarks[m];
            const QByteArrayView taken = oldBytes.sliced(from.begin, from.length);
            const QByteArrayView given = newBytes.sliced(to.begin, to.length);
            if (taken == given)
                continue; // gives the bytes it takes: nothing to check off
            // The number indexes the file's replacements, as m_bits does. A line whose first
            // replacement is 7 gives its second mark 8; marks skipped above still count, because m
            // moves on past them.
            const int change = line.firstReplacement + int(m);
            // Must come before addRow, while the size is still the row the old line is about to
            // take.
            rows->changes.emplace_back(change, int(rows->rows.size()));
            addRow(ShownLine::Kind::Old, line, oldBytes, {from}, change);
            // The old line with this change alone. For "cat a cat" rewritten as "tiger a tiger",
            // the second change has from at 6 and to at 8, and gives "cat a tiger". The mark is
            // therefore (6, 5): it starts where the old one does, as the text before it is
            // unchanged, and has the new length.
            QByteArray one = oldBytes.first(from.begin).toByteArray();
            one += given;
            one += oldBytes.sliced(from.begin + from.length);
            addRow(ShownLine::Kind::New, rewritten, one, {{from.begin, to.length}}, change);
        }
    }
    // A reason is set only while shown is empty, so inserting at the front displaces no row number
    // kept in rows->changes.
    if (!notShown.isEmpty()) {
        Row note;
        note.text = QStringLiteral("  (изменения не показаны: %1)").arg(notShown);
        rows->rows.insert(rows->rows.begin(), std::move(note));
    }
    // The note keeps the default kind, change and pair of -1, so it has no number, box or tip.
    if (shown.incomplete) {
        Row note;
        note.text = QStringLiteral("  … остальные изменения в этом файле не показаны");
        rows->rows.push_back(std::move(note));
    }
    const int count = int(rows->rows.size());
    if (count == 0) {
        // Nothing to show is no range of rows to announce; the file is opened all the same.
        m_lines[std::size_t(parent.row())] = std::move(rows);
        return;
    }
    // The entry goes in between the two calls because rowCount reads it: the view must find 0 rows
    // before the insertion and count rows after it.
    beginInsertRows(parent, 0, count - 1);
    m_lines[std::size_t(parent.row())] = std::move(rows);
    endInsertRows();
}

// Null both for a number out of range and for a file not opened yet; callers treat the two alike.
const ReviewModel::FileRows *ReviewModel::rowsOf(int file) const
{
    return file >= 0 && file < fileCount() ? m_lines[std::size_t(file)].get() : nullptr;
}

QString ReviewModel::fileText(int file) const
{
    const FileChanges &changes = (*m_changes)[std::size_t(file)];
    // The file's place in the plan, which may differ from its row here; the plan's names and files
    // go by this one. A missing or empty name falls back to the path.
    const std::size_t index = changes.index;
    const bool named = index < m_plan->names.size() && !m_plan->names[index].empty();
    const QString name = PathToQString(named ? m_plan->names[index] : m_plan->files.at(index));
    QString text = QStringLiteral("%1 — замен: %2").arg(name).arg(changes.replacements);
    // The number checked is added only for a file checked in part, as in "a.txt — замен: 5,
    // отмечено: 3"; otherwise the box says enough.
    if (fileState(file) == Qt::PartiallyChecked)
        text += QStringLiteral(", отмечено: %1").arg(m_on[std::size_t(file)]);
    if (!changes.encoding.isEmpty() && changes.encoding != kUtf8)
        text += QStringLiteral(" (%1)").arg(EncodingLabel(changes.encoding));
    return text;
}

QVariant ReviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (isFile(index)) {
        if (index.row() >= m_loadedFiles)
            return {};
        switch (role) {
        // The check box where the line numbers stand; the name and count where the text
        // does. (A row spanning both columns would make the view lay out every row.)
        case Qt::DisplayRole:
            return index.column() == TextColumn ? fileText(index.row()) : QVariant();
        case Qt::CheckStateRole:
            if (index.column() != LineColumn)
                return {};
            return fileState(index.row());
        case KindRole:
            return -1;
        // ChangeRole is unset for a file, and toInt() would read that as 0, a real replacement's
        // number. Callers therefore ask isFile() first, as setData, toggle and flags do.
        default:
            return {};
        }
    }
    const FileRows *rows = rowsOf(int(index.internalId() - 1));
    if (!rows || index.row() >= int(rows->rows.size()))
        return {};
    const Row &row = rows->rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == TextColumn)
            return row.text;
        // The pair's row in the table beside the old line, as the line's number; its texts are
        // in the line's tip.
        if (index.column() == PairColumn)
            return row.kind == int(ShownLine::Kind::Old) && row.pair >= 0
                ? QString::number(row.pair + 1)
                : QString();
        // The new form of a line stands right under its old one, which carries the number.
        return row.kind < 0 || row.kind == int(ShownLine::Kind::New) ? QString()
                                                                     : QString::number(row.number);
    case Qt::CheckStateRole:
        // The old and new rows of a change share its number, but the box stands on the old one
        // alone.
        if (index.column() != LineColumn || row.change < 0 || row.kind != int(ShownLine::Kind::Old))
            return {};
        return isChosen(int(index.internalId() - 1), row.change) ? Qt::Checked : Qt::Unchecked;
    case ChangeRole:
        return row.change;
    case PairRole:
        return row.pair;
    case Qt::ToolTipRole:
        if (row.pair < 0)
            return {};
        return QStringLiteral("Пара %1").arg(pairText(row.pair));
    case Qt::TextAlignmentRole:
        return index.column() != TextColumn ? int(Qt::AlignRight | Qt::AlignVCenter)
                                            : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        return m_fixedFont;
    case Qt::BackgroundRole:
        if (row.kind == int(ShownLine::Kind::Old))
            return QBrush(QColor(255, 235, 235));
        if (row.kind == int(ShownLine::Kind::New))
            return QBrush(QColor(232, 255, 232));
        return {};
    case Qt::ForegroundRole:
        // A change left unchecked is shown grey too: it is not written.
        return row.kind < 0 || row.kind == int(ShownLine::Kind::Context)
                || (row.change >= 0 && !isChosen(int(index.internalId() - 1), row.change))
            ? QBrush(QColor(90, 90, 90))
            : QVariant();
    // Marks go out as QPoint values of start and length. An empty list makes MarkDelegate paint
    // the row plainly.
    case MarksRole: {
        if (index.column() != TextColumn)
            return {};
        QVariantList marks;
        for (const QPoint &mark : row.marks)
            marks.append(mark);
        return marks;
    }
    case KindRole:
        return row.kind;
    default:
        return {};
    }
}

// Counts all the file's replacements, those that give the bytes they take included; m_on and
// m_bits count the same way.
int ReviewModel::total(int file) const
{
    return int((*m_changes)[std::size_t(file)].places.size());
}

// Zero is tested first, so a file without replacements reads as unchecked although its count also
// equals its total.
Qt::CheckState ReviewModel::fileState(int file) const
{
    const std::int32_t on = m_on[std::size_t(file)];
    return on == 0 ? Qt::Unchecked : on == total(file) ? Qt::Checked : Qt::PartiallyChecked;
}

// Empty bits mean that the file's replacements share one state, which m_on tells; the change's
// number is not checked in that case.
bool ReviewModel::isChosen(int file, int change) const
{
    const std::vector<bool> &bits = m_bits[std::size_t(file)];
    if (bits.empty())
        return m_on[std::size_t(file)] != 0;
    return change >= 0 && std::size_t(change) < bits.size() && bits[std::size_t(change)];
}

std::vector<bool> ReviewModel::chosen() const
{
    std::vector<bool> files(m_on.size());
    for (std::size_t file = 0; file < m_on.size(); ++file)
        files[file] = m_on[file] != 0;
    return files;
}

// Changes the state without a signal, so that chooseAll can run over thousands of files and
// announce once; the caller must announce.
void ReviewModel::setFileChosen(int file, bool chosen)
{
    const std::int32_t on = chosen ? total(file) : 0;
    const std::int32_t was = m_on[std::size_t(file)];
    // Nothing is left to clear here: a file checked in part never has a count of 0 or the total,
    // and setChangeChosen drops the bits at either.
    if (was == on)
        return;
    m_chosenReplacements += on - was;
    // The difference of the two conditions is 1, 0 or -1. Going from 3 of 5 to all adds 2
    // replacements and no file; going from 3 to none takes away 3 and one file.
    m_chosenFiles += (on != 0) - (was != 0);
    m_on[std::size_t(file)] = on;
    m_bits[std::size_t(file)].clear();
}

// Works on an opened file alone, since rows->changes tells which replacements have a box. Like
// setFileChosen, it sends no signal.
void ReviewModel::setChangeChosen(int file, int change, bool chosen)
{
    const FileRows *rows = rowsOf(file);
    const int all = total(file);
    if (!rows || change < 0 || change >= all || isChosen(file, change) == chosen)
        return;
    std::vector<bool> bits = m_bits[std::size_t(file)];
    // Spells out the shared state as one flag per replacement before a single one is altered.
    if (bits.empty())
        bits.assign(std::size_t(all), m_on[std::size_t(file)] != 0);
    bits[std::size_t(change)] = chosen;
    // A replacement that gives the bytes it takes is written with the file or not at all:
    // with no change of the file left checked, the file is not written.
    bool some = false;
    // Say a file has replacements 0 to 3 and number 2 gives the bytes it takes. Unchecking 0
    // leaves 2 on, a count of 3; after 1 and 3 are unchecked as well, some is false, 2 goes off
    // with them and the count is 0.
    for (const auto &[shown, row] : rows->changes)
        some = some || bits[std::size_t(shown)];
    // Marks the replacements that have a box. The others take the value of some, which also goes
    // for changes left out of an incomplete list.
    std::vector<bool> real(std::size_t(all), false);
    for (const auto &[shown, row] : rows->changes)
        real[std::size_t(shown)] = true;
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (!real[i])
            bits[i] = some;
    const std::int32_t on = std::int32_t(std::count(bits.begin(), bits.end(), true));
    const std::int32_t was = m_on[std::size_t(file)];
    m_chosenReplacements += on - was;
    m_chosenFiles += (on != 0) - (was != 0);
    m_on[std::size_t(file)] = on;
    // Full and empty choices go back to the short form, empty bits with m_on telling the state,
    // which isChosen and setFileChosen count on.
    if (on == 0 || on == all)
        bits.clear();
    m_bits[std::size_t(file)] = std::move(bits);
}

// To be called after the state has changed, as views read it anew. The file's text is announced
// along with its box because it may hold the number checked, and the lines' colour because
// unchecked changes turn grey.
void ReviewModel::announceChoice(int file)
{
    const QModelIndex fileIndex = index(file, 0);
    emit dataChanged(
        fileIndex, fileIndex.siblingAtColumn(TextColumn), {Qt::CheckStateRole, Qt::DisplayRole});
    if (const FileRows *rows = rowsOf(file); rows && !rows->rows.empty())
        emit dataChanged(index(0, 0, fileIndex),
            index(int(rows->rows.size()) - 1, columnCount() - 1, fileIndex),
            {Qt::CheckStateRole, Qt::ForegroundRole});
    // Sent even when the number of files is the same: the dialog's summary, refreshed by this
    // signal, also gives the number of replacements.
    emit chosenCountChanged(m_chosenFiles);
}

bool ReviewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != LineColumn)
        return false;
    // Qt::Unchecked is 0, so a partial state passed in counts as checked.
    const bool chosen = value.toInt() != Qt::Unchecked;
    if (isFile(index)) {
        if (index.row() >= m_loadedFiles)
            return false;
        setFileChosen(index.row(), chosen);
        announceChoice(index.row());
        return true;
    }
    const int file = int(index.internalId() - 1);
    const int change = index.data(ChangeRole).toInt();
    if (change < 0)
        return false;
    setChangeChosen(file, change, chosen);
    announceChoice(file);
    return true;
}

// Works from any column by going to the row's box. A new line shares its old line's change, so it
// toggles that one; context lines and notes do nothing. A file checked in part becomes checked in
// full.
bool ReviewModel::toggle(const QModelIndex &index)
{
    if (!index.isValid())
        return false;
    const QModelIndex box = index.siblingAtColumn(LineColumn);
    if (isFile(box))
        return setData(box, fileState(box.row()) == Qt::Checked ? Qt::Unchecked : Qt::Checked,
            Qt::CheckStateRole);
    const int change = box.data(ChangeRole).toInt();
    if (change < 0)
        return false;
    const int file = int(box.internalId() - 1);
    return setData(box, isChosen(file, change) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// Covers the files not made into rows yet, too, while dataChanged goes out just for rows the view
// already has. The total is announced once at the end, not per file.
void ReviewModel::chooseAll(bool chosen)
{
    for (int file = 0; file < fileCount(); ++file)
        setFileChosen(file, chosen);
    if (m_loadedFiles > 0)
        emit dataChanged(index(0, 0), index(m_loadedFiles - 1, TextColumn),
            {Qt::CheckStateRole, Qt::DisplayRole});
    for (int file = 0; file < m_loadedFiles; ++file)
        if (const FileRows *rows = rowsOf(file); rows && !rows->rows.empty()) {
            const QModelIndex fileIndex = index(file, 0);
            emit dataChanged(index(0, 0, fileIndex),
                index(int(rows->rows.size()) - 1, columnCount() - 1, fileIndex),
                {Qt::CheckStateRole, Qt::ForegroundRole});
        }
    emit chosenCountChanged(m_chosenFiles);
}

// Must offer a box exactly where data() gives a CheckStateRole value: on files and on old lines
// that carry a change, in LineColumn.
Qt::ItemFlags ReviewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == LineColumn
        && (isFile(index)
            || (index.data(ChangeRole).toInt() >= 0
                && index.data(KindRole).toInt() == int(ShownLine::Kind::Old))))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ReviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case LineColumn:
        return QStringLiteral("Строка");
    case TextColumn:
        return QStringLiteral("Текст");
    // PairColumn is the section left over, present only in a run by a table.
    default:
        return QStringLiteral("Пара");
    }
}

} // namespace verbmill
