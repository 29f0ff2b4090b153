/*
 * Holds the rows of a report, shows them in a chosen order and fits the view's columns to them.
 * m_rows keeps the rows as they were appended, while m_order lists their positions as shown;
 * sorting rearranges m_order alone, so the two must be equally long whenever a view may ask for
 * data. appendRows takes rows in batches, and its insert signal makes ReportColumns measure the
 * new cells and refit the widths. That fitting goes on until the user drags a column, and starts
 * again when the model is reset.
 */
#include "reportmodel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>

#include "nativename.h"
#include "problemtext.h"
#include "tsvprinter.h"

namespace verbmill {

QString PairCountsText(const std::vector<PairCount> &pairCounts)
{
    constexpr int kShownPairs = 20;
    QStringList shown;
    int more = 0;
    for (const PairCount &made : pairCounts) {
        // The pairs are counted from 0 and shown from 1: pair 0 with 3 replacements reads "1 — 3".
        // Of 25 entries the first 20 are listed and the other 5 are given as a number.
        if (shown.size() < kShownPairs)
            shown << QStringLiteral("%1 — %2").arg(made.pair + 1).arg(made.count);
        else
            ++more;
    }
    if (shown.isEmpty())
        return {};
    QString text = QStringLiteral("Замен по парам таблицы: ") + shown.join(QStringLiteral(", "));
    if (more > 0)
        text += QStringLiteral(" и ещё пар: %1").arg(more);
    return text;
}

namespace {

// An absent value leaves the cell blank, which keeps it apart from a real 0.
QString CountText(const std::optional<std::int64_t> &value)
{
    return value ? QString::number(*value) : QString();
}

// QString::compare promises just the sign of its result, while lessThan keeps 2 and -2 for blank
// values. Without this a plain difference of 2 could pass for a blank.
int Sign(int comparison)
{
    return comparison < 0 ? -1 : comparison > 0 ? 1 : 0;
}

} // namespace

ReportModel::ReportModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ReportModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReportModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::Alignment ReportModel::columnAlignment(int column)
{
    switch (column) {
    case BeforeColumn:
    case AfterColumn:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case CountColumn:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

QVariant ReportModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ReportRow &r = row(index.row());
    // The name and the note are often cut or scrolled out of view: every cell of the row
    // shows both whole on hover.
    if (role == Qt::ToolTipRole) {
        const QString note = NoteOf(r, Language::Russian);
        const QString name = PathToQString(r.name);
        QString tip = note.isEmpty() ? name : name + u'\n' + note;
        // A run by a table: which pairs the count is made of, by their rows in the table.
        if (const QString byPair = PairCountsText(r.pairCounts); !byPair.isEmpty())
            tip += u'\n' + byPair;
        return tip;
    }
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NameColumn:
            return PathToQString(r.name);
        case BeforeColumn:
            return CountText(r.sizeBefore);
        case AfterColumn:
            return CountText(r.sizeAfter);
        case CountColumn:
            return r.replacements ? QString::number(*r.replacements) : QString();
        case NoteColumn:
            return NoteOf(r, Language::Russian);
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(index.column()));
    return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columnAlignment(section));
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Имя файла");
    case BeforeColumn:
        return QStringLiteral("Размер \"до\" (Кб)");
    case AfterColumn:
        return QStringLiteral("Размер \"после\" (Кб)");
    case CountColumn:
        return QStringLiteral("Замен в файле");
    case NoteColumn:
        return QStringLiteral("Примечание");
    default:
        return {};
    }
}

// The sort column and direction are kept, so rows appended afterwards are sorted as before.
void ReportModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_order.clear();
    endResetModel();
}

// a and b are positions in m_rows, not shown rows.
bool ReportModel::lessThan(std::size_t a, std::size_t b) const
{
    const ReportRow &x = m_rows[a];
    const ReportRow &y = m_rows[b];
    // Blank values after the others, whichever the direction; then the plan order.
    const auto byNumber
        = [&](const std::optional<std::int64_t> &p, const std::optional<std::int64_t> &q) -> int {
        if (p.has_value() != q.has_value())
            return p.has_value() ? -2 : 2;
        if (!p || *p == *q)
            return 0;
        return *p < *q ? -1 : 1;
    };
    // 1 and -1 follow the sort direction; 2 and -2 mean that just one side is blank and ignore it.
    // Sizes 5, blank, 9 therefore show as 5, 9, blank ascending and as 9, 5, blank descending.
    int c = 0;
    switch (m_sortColumn) {
    case NameColumn:
        c = Sign(
            QString::compare(PathToQString(x.name), PathToQString(y.name), Qt::CaseInsensitive));
        break;
    case BeforeColumn:
        c = byNumber(x.sizeBefore, y.sizeBefore);
        break;
    case AfterColumn:
        c = byNumber(x.sizeAfter, y.sizeAfter);
        break;
    case CountColumn: {
        const auto count = [](const std::optional<int> &v) {
            return v ? std::optional<std::int64_t>(*v) : std::nullopt;
        };
        c = byNumber(count(x.replacements), count(y.replacements));
        break;
    }
    case NoteColumn: {
        const QString p = NoteOf(x, Language::Russian);
        const QString q = NoteOf(y, Language::Russian);
        if (p.isEmpty() != q.isEmpty())
            c = p.isEmpty() ? 2 : -2;
        else
            c = Sign(QString::compare(p, q, Qt::CaseInsensitive));
        break;
    }
    default:
        break;
    }
    if (c == 2 || c == -2)
        return c < 0;
    if (c != 0)
        return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    // Different rows have different positions, so no two compare equal, and std::sort, which is
    // not stable, still gives one definite order.
    return a < b;
}

// Starts from the order of appending each time; with m_sortColumn at -1 that order is the result.
void ReportModel::applyOrder()
{
    m_order.resize(m_rows.size());
    std::iota(m_order.begin(), m_order.end(), std::size_t(0));
    if (m_sortColumn >= 0)
        std::sort(m_order.begin(), m_order.end(),
            [this](std::size_t a, std::size_t b) { return lessThan(a, b); });
}

void ReportModel::sort(int column, Qt::SortOrder order)
{
    // A column outside the table, -1 among them, means no sorting.
    m_sortColumn = column >= 0 && column < ColumnCount ? column : -1;
    m_sortOrder = order;
    reorder([this] { applyOrder(); });
}

// Changes m_order within Qt's layout signals and moves the persistent indexes along. arrange may
// only permute m_order: a position added or lost would break the lookup below.
void ReportModel::reorder(const std::function<void()> &arrange)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::size_t> rowsBefore;
    // Taken before arrange runs, since afterwards m_order no longer tells which row an index stood
    // on.
    for (const QModelIndex &index : before)
        rowsBefore.push_back(m_order[static_cast<size_t>(index.row())]);
    arrange();
    // The selection and the current row follow their files.
    std::vector<std::size_t> shownAt(m_order.size());
    // Turns m_order round, from shown row by position to position by shown row: {2, 0, 1} gives
    // {1, 2, 0}, so an index on position 2 moves to row 0.
    for (std::size_t shown = 0; shown < m_order.size(); ++shown)
        shownAt[m_order[shown]] = shown;
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(
            static_cast<int>(shownAt[rowsBefore[static_cast<size_t>(i)]]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString ReportModel::rowsAsText(const QList<int> &rows) const
{
    // The command line's TSV rows, the notes as the report shows them; the names' own bytes
    // come back as the report shows them too.
    TsvPrinter tsv(std::nullopt);
    QByteArray text;
    for (const int r : rows)
        text += tsv.row(row(r));
    return NameFromNative(std::string_view(text.constData(), std::size_t(text.size())));
}

// Moves the rows out and hands the vector back empty, ready for the next batch.
void ReportModel::appendRows(std::vector<ReportRow> &rows)
{
    if (rows.empty())
        return;
    // As m_order is as long as m_rows, this is both the first new position and the first new shown
    // row. Qt wants the last row included: 2 rows added to 3 are announced as 3 to 4.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(
        m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // Done before endInsertRows, whose signal lets views ask for the new rows at once.
    for (std::size_t at = m_order.size(); at < m_rows.size(); ++at)
        m_order.push_back(at);
    // ReportColumns measures the rows from first on inside this call, so they must still stand at
    // the end; the sorting comes after it.
    endInsertRows();
    rows.clear();
    // A sorted table puts the new rows in their places, once per batch: the batch sorted,
    // then merged with the rows already in order.
    if (m_sortColumn >= 0) {
        reorder([this, first] {
            const auto less = [this](std::size_t a, std::size_t b) { return lessThan(a, b); };
            const auto middle = m_order.begin() + first;
            std::sort(middle, m_order.end(), less);
            std::inplace_merge(m_order.begin(), middle, m_order.end(), less);
        });
    }
}

// Searches from the back, so of several rows with the same path the one appended last is found.
// The answer is its shown row, or -1 when no row has the path.
int ReportModel::shownRowOf(const NativePath &path) const
{
    for (std::size_t at = m_rows.size(); at-- > 0;) {
        if (m_rows[at].path == path) {
            const auto shown = std::find(m_order.begin(), m_order.end(), at);
            return static_cast<int>(shown - m_order.begin());
        }
    }
    return -1;
}

// i is a shown row. The notes of a row form a chain through also, and a remark of a kind already
// in it is dropped, even if its other details differ.
void ReportModel::addRemark(int i, const FileProblem &remark)
{
    if (i < 0 || i >= rowCount())
        return;
    ReportRow &r = m_rows[m_order[static_cast<std::size_t>(i)]];
    for (const FileProblem *said = &r.note; said && !said->isEmpty(); said = said->also.get()) {
        if (said->kind == remark.kind)
            return;
    }
    r.note = FileProblem::Both(std::move(r.note), remark);
    // The whole row is announced, not just the note's cell, because the tooltip of each cell
    // contains the note.
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

// captions has one entry more than drawn, for the last column, which needs at least its caption.
// Columns give up width from the left, none below its caption: drawn {200, 80, 80}, captions {60,
// 50, 70, 90} and room 300 lack 150, the first gives 140, the second 10, and the result is {60,
// 70, 80}. If that is not enough, the total stays wider than room.
QList<int> FitColumnWidths(const QList<int> &drawn, const QList<int> &captions, int room)
{
    QList<int> widths = drawn;
    const int used = std::accumulate(drawn.begin(), drawn.end(), 0);
    int shortage = used + captions.value(drawn.size()) - room;
    for (qsizetype c = 0; c < widths.size() && shortage > 0; ++c) {
        const int spare = std::min(shortage, widths[c] - captions.value(c));
        // A column drawn narrower than its caption has a negative spare; it is left alone, not
        // widened.
        if (spare <= 0)
            continue;
        widths[c] -= spare;
        shortage -= spare;
    }
    return widths;
}

// When both needs fit, the name gets its own and grows towards base with what the note leaves.
// Otherwise a side that needs no more than half gets its need and the other the rest: with room
// 400, needs of 500 and 100 give the name 300. If both need more than half, each gets half, but
// the name may keep base: needs of 500 and 500 with base 250 give 250.
int NameColumnWidth(int base, int nameNeed, int noteNeed, int room)
{
    if (nameNeed + noteNeed <= room)
        return std::max(nameNeed, std::min(base, room - noteNeed));
    const int half = room / 2;
    const int shared = nameNeed <= half ? nameNeed : noteNeed <= half ? room - noteNeed : half;
    return std::max(shared, std::min(base, nameNeed));
}

// The view must have its model by now, as the signals are connected to the model found here. drawn
// covers the columns before the note, so its size is also the note column's number. The view is
// the parent and deletes this object.
ReportColumns::ReportColumns(QTreeView *view, const QList<int> &drawn)
    : QObject(view)
    , m_view(view)
    , m_drawn(drawn)
{
    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &parent, int first, int last) {
            if (!parent.isValid())
                measure(first, last);
        });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_nameNeed = 0;
        m_noteNeed = 0;
        m_byHand = false;
        fit();
    });
    connect(view->header(), &QHeaderView::sectionResized, this, [this](int section) {
        // The stretched note column follows the table; the others change by hand alone.
        if (!m_fitting && section < m_drawn.size())
            m_byHand = true;
    });
    view->installEventFilter(this);
    fit();
}

bool ReportColumns::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        fit();
    // The event goes on to the view, which still has to lay itself out for the new size.
    return QObject::eventFilter(watched, event);
}

// Looks at the new rows alone and lets the needs only grow, so a long report is not measured again
// with each batch. The widths are refitted only if one of the needs grew.
void ReportColumns::measure(int first, int last)
{
    // A cell's text has the focus frame's margin and a pixel on either side.
    const QFontMetrics metrics(m_view->font());
    const int margin
        = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 1;
    const QAbstractItemModel *model = m_view->model();
    const int noteColumn = static_cast<int>(m_drawn.size());
    int name = m_nameNeed;
    int note = m_noteNeed;
    for (int r = first; r <= last; ++r) {
        name = std::max(
            name, metrics.horizontalAdvance(model->index(r, 0).data().toString()) + margin);
        note = std::max(note,
            metrics.horizontalAdvance(model->index(r, noteColumn).data().toString()) + margin);
    }
    if (name == m_nameNeed && note == m_noteNeed)
        return;
    m_nameNeed = name;
    m_noteNeed = note;
    fit();
}

void ReportColumns::fit()
{
    // With no drawn widths there would be no widths[0] to set below.
    if (m_byHand || m_drawn.isEmpty())
        return;
    QHeaderView *header = m_view->header();
    QList<int> captions;
    // Runs one past the drawn columns to take in the note's caption, which FitColumnWidths reads
    // as the last entry.
    for (int c = 0; c <= m_drawn.size(); ++c)
        captions << header->sectionSizeHint(c);
    // The room is reckoned without the vertical scroll bar, so that it may come and go
    // without cutting the last caption or bringing a horizontal one.
    const int room = m_view->width() - 2 * m_view->frameWidth()
        - m_view->style()->pixelMetric(
            QStyle::PM_ScrollBarExtent, nullptr, m_view->verticalScrollBar());
    QList<int> widths = FitColumnWidths(m_drawn, captions, room);
    // The columns between the name and the note; what they leave of room is shared by those two.
    const int numbers = std::accumulate(widths.begin() + 1, widths.end(), 0);
    // The captions are the least either side asks for, so a report without rows, whose needs are
    // 0, still gets readable headings.
    widths[0] = NameColumnWidth(widths[0], std::max(m_nameNeed, captions.first()),
        std::max(m_noteNeed, captions.last()), room - numbers);
    // setColumnWidth emits sectionResized at once; without this flag the handler would take these
    // changes for the user's and stop the fitting for good.
    m_fitting = true;
    for (int c = 0; c < widths.size(); ++c)
        m_view->setColumnWidth(c, widths[c]);
    // Qt keeps a stretched last section at least as wide as it was before it stretched.
    m_view->setColumnWidth(static_cast<int>(m_drawn.size()), captions.last());
    header->setStretchLastSection(true);
    m_fitting = false;
}

} // namespace verbmill
