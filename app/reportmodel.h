#pragma once

#include "verbmill/run.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>

#include <vector>

class QTreeView;

namespace verbmill {

// The report table's rows, formatted from the run's values: sizes and counts as decimal
// numbers, blank where the run has none. Rows arrive in batches, so a run over thousands of
// files lays the view out once per batch, not once per file.
class ReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, BeforeColumn, AfterColumn, CountColumn, NoteColumn, ColumnCount };

    explicit ReportModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Sorts by the column's values (sizes and counts as numbers, blanks last); a column of
    // -1 gives the plan order back. Rows that arrive later take their place in the order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }

    void clear();
    void appendRows(std::vector<ReportRow> &rows);
    // The row shown at i, in the table's present order.
    const ReportRow &row(int i) const { return m_rows[m_order[static_cast<size_t>(i)]]; }
    // The shown place of the newest row of path; -1 for none.
    int shownRowOf(const NativePath &path) const;
    // Adds remark to the note of the row shown at i, once.
    void addRemark(int i, const QString &remark);
    // The rows as the command line's TSV report gives them (TsvPrinter), without its header.
    QString rowsAsText(const QList<int> &rows) const;

    static Qt::Alignment columnAlignment(int column);

private:
    void applyOrder();
    // Rearranges m_order by arrange, telling the view, its selection following the rows.
    void reorder(const std::function<void()> &arrange);
    bool lessThan(std::size_t a, std::size_t b) const;

    std::vector<ReportRow> m_rows; // in the order they came: the plan's
    std::vector<std::size_t> m_order; // the shown row -> its place in m_rows
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// Widths for the leading columns of a table whose last column takes the rest of `room`:
// each keeps its drawn width while every caption still fits; otherwise the columns, first
// to last, give up what they have beyond their own caption until the last caption fits.
// `captions` holds the width each caption needs, the last column's included.
QList<int> FitColumnWidths(const QList<int> &drawn, const QList<int> &captions, int room);

// Lays out the report table's columns: `drawn` widths for all but the last, which takes
// the rest of the table's width, and every caption whole, with or without the vertical
// scroll bar that a long report brings.
void FitReportColumns(QTreeView *view, const QList<int> &drawn);

} // namespace verbmill
