#include "reportmodel.h"

namespace verbmill {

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
    const ReportRow &r = m_rows[static_cast<size_t>(index.row())];
    // The reason a file failed sits in the last column, often scrolled out of view: the
    // whole row shows it on hover.
    if (role == Qt::ToolTipRole && !r.note.isEmpty())
        return r.note;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case NameColumn:
            return r.name;
        case BeforeColumn:
            return r.sizeBefore;
        case AfterColumn:
            return r.sizeAfter;
        case CountColumn:
            return r.replacements;
        case NoteColumn:
            return r.note;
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

void ReportModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void ReportModel::appendRows(std::vector<ReportRow> &rows)
{
    if (rows.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(
        m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    rows.clear();
}

} // namespace verbmill
