/*
 * Keeps the rows of an editable table of replacement pairs and turns the checked ones into what a
 * run takes. Plain functions read a vector of rows: they pick, count and check the checked pairs,
 * or build rows from a template store. The model owns such a vector and edits it through Qt's
 * model protocol, so attached views stay in step. Changes to check marks or to the number of rows
 * end in announceChecks, which recounts from the rows, so there is no separate counter to keep
 * right.
 */
#include "pairtablemodel.h"

#include "templatestore.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace verbmill {

namespace {

// Unicode lists its pictures of control characters in the order of their codes, so adding 0x2400
// is enough: a tab, 0x09, becomes 0x2409. The text is a copy, and the stored string keeps its real
// characters.
QString Visible(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QChar(char16_t(0x2400 + c.unicode())); // ␉ ␊ ␍ ...
    }
    return text;
}

} // namespace

std::vector<TextPair> CheckedPairs(const std::vector<PairRow> &rows)
{
    std::vector<TextPair> pairs;
    for (const PairRow &row : rows) {
        if (row.checked)
            pairs.push_back(row.pair);
    }
    return pairs;
}

int CheckedCount(const std::vector<PairRow> &rows)
{
    return int(std::count_if(rows.begin(), rows.end(), [](const PairRow &r) { return r.checked; }));
}

FileProblem CheckRows(const std::vector<PairRow> &rows, const SearchOptions &options)
{
    // Follows the order of CheckedPairs, which also skips the unchecked rows. With rows 1 and 3
    // checked it holds {1, 3}, so a refusal of pair 2 is reported for row 3.
    std::vector<qint64> tableRow; // of each checked row, 1-based
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (rows[at].checked)
            tableRow.push_back(qint64(at) + 1);
    }
    FileProblem problem = CheckPairs(CheckedPairs(rows), options);
    // CheckPairs numbers the pairs it was given; the user knows the rows the table shows.
    const auto shown = [&tableRow](qint64 number) {
        // A number outside the list is passed on as it is, never used as an index.
        return number >= 1 && number <= qint64(tableRow.size()) ? tableRow[std::size_t(number - 1)]
                                                                : number;
    };
    if (problem.kind == ProblemKind::PairSearchEmpty)
        problem.number = shown(problem.number);
    if (problem.kind == ProblemKind::PairDuplicate) {
        problem.number = shown(problem.number);
        problem.of = shown(problem.of);
    }
    return problem;
}

std::vector<PairRow> TemplateRows(const TemplateStore &store)
{
    std::vector<PairRow> rows;
    for (const QString &search : store.searchTexts())
        rows.push_back({{search, store.replacementFor(search)}, false});
    return rows;
}

PairTableModel::PairTableModel(std::vector<PairRow> rows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(rows))
{
}

int PairTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PairTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PairTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const PairRow &row = m_rows[std::size_t(index.row())];
    const QString &text = index.column() == SearchColumn ? row.pair.search : row.pair.replacement;
    switch (role) {
    case Qt::DisplayRole:
        return Visible(text);
    // The editor must start from the real text: given the visible symbols, it would hand them back
    // to setData as the new text.
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return text;
    case Qt::CheckStateRole:
        if (index.column() == SearchColumn)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

bool PairTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    PairRow &row = m_rows[std::size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == SearchColumn) {
        row.checked = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        announceChecks();
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    // Empty and repeated texts are taken here without a word; CheckRows looks at them later, when
    // the whole table is known.
    QString &text = index.column() == SearchColumn ? row.pair.search : row.pair.replacement;
    text = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    return true;
}

Qt::ItemFlags PairTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    if (index.column() == SearchColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant PairTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1; // the row numbers the refusals name
    return section == SearchColumn ? QStringLiteral("Что заменить")
                                   : QStringLiteral("На что заменить");
}

void PairTableModel::setRows(std::vector<PairRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    announceChecks();
}

int PairTableModel::addRow()
{
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_rows.push_back({{}, true});
    endInsertRows();
    announceChecks();
    return at;
}

void PairTableModel::removeRowsAt(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // A number given twice would cost a second row: after row 4 goes, the former row 5 is number
    // 4.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last, so that the numbers before it stay what they were.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        // rowCount() is read anew after each removal; a number outside the table is skipped, not
        // an error.
        if (*it < 0 || *it >= rowCount())
            continue;
        beginRemoveRows({}, *it, *it);
        m_rows.erase(m_rows.begin() + *it);
        endRemoveRows();
    }
    announceChecks();
}

void PairTableModel::checkAll(bool checked)
{
    for (PairRow &row : m_rows)
        row.checked = checked;
    // An empty table has no last row to name: rowCount() - 1 would be -1.
    if (!m_rows.empty())
        emit dataChanged(
            index(0, SearchColumn), index(rowCount() - 1, SearchColumn), {Qt::CheckStateRole});
    announceChecks();
}

void PairTableModel::dropEmptyRows()
{
    // The numbers are gathered first and removed together, since erasing inside the loop would
    // shift the rows still to be looked at. A row with just one of its texts empty stays.
    QList<int> empty;
    for (std::size_t at = 0; at < m_rows.size(); ++at) {
        if (m_rows[at].pair.search.isEmpty() && m_rows[at].pair.replacement.isEmpty())
            empty << int(at);
    }
    if (!empty.isEmpty())
        removeRowsAt(empty);
}

void PairTableModel::announceChecks()
{
    emit checkedCountChanged(CheckedCount(m_rows));
}

} // namespace verbmill
