#include "reportmodel.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <numeric>

#include "nativename.h"

namespace verbmill {

namespace {

QString CountText(const std::optional<std::int64_t> &value)
{
    return value ? QString::number(*value) : QString();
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
    const ReportRow &r = m_rows[static_cast<size_t>(index.row())];
    // The reason a file failed sits in the last column, often scrolled out of view: the
    // whole row shows it on hover.
    if (role == Qt::ToolTipRole && r.failed())
        return r.failure;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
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
            return NoteOf(r);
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

QList<int> FitColumnWidths(const QList<int> &drawn, const QList<int> &captions, int room)
{
    QList<int> widths = drawn;
    const int used = std::accumulate(drawn.begin(), drawn.end(), 0);
    int shortage = used + captions.value(drawn.size()) - room;
    for (qsizetype c = 0; c < widths.size() && shortage > 0; ++c) {
        const int spare = std::min(shortage, widths[c] - captions.value(c));
        if (spare <= 0)
            continue;
        widths[c] -= spare;
        shortage -= spare;
    }
    return widths;
}

void FitReportColumns(QTreeView *view, const QList<int> &drawn)
{
    QHeaderView *header = view->header();
    QList<int> captions;
    for (int c = 0; c <= drawn.size(); ++c)
        captions << header->sectionSizeHint(c);
    // The room is reckoned without the vertical scroll bar, so that it may come and go
    // without cutting the last caption or bringing a horizontal one.
    const int room = view->width() - 2 * view->frameWidth()
        - view->style()->pixelMetric(
            QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    const QList<int> widths = FitColumnWidths(drawn, captions, room);
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths[c]);
    // Qt keeps a stretched last section at least as wide as it was before it stretched.
    view->setColumnWidth(static_cast<int>(drawn.size()), captions.last());
    header->setStretchLastSection(true);
}

} // namespace verbmill
