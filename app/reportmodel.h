#pragma once

#include "verbmill/run.h"

#include <QAbstractTableModel>
#include <QList>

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

    void clear();
    void appendRows(std::vector<ReportRow> &rows);
    const ReportRow &row(int i) const { return m_rows[static_cast<size_t>(i)]; }

    static Qt::Alignment columnAlignment(int column);

private:
    std::vector<ReportRow> m_rows;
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
