#pragma once

#include "verbmill/run.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>

#include <vector>

class QTreeView;

namespace verbmill {

// A row's count by the pairs of a run by a table, as its tip says it: "Замен по парам таблицы:
// 1 — 2, 3 — 1", pairs by their rows in the table, those without one left out; empty for a
// run by one pair.
QString PairCountsText(const std::vector<PairCount> &pairCounts);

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
    void addRemark(int i, const FileProblem &remark);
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

// The name column's width where the name and note columns share `room`, what the number
// columns leave them; the note takes the rest. nameNeed and noteNeed: what their longest texts
// (or their captions) need; base: the name column's drawn width. Where both fit, the name gets
// its need, and its drawn width as long as the note needs less than the rest; where they do
// not, the one that needs less than half gets its need and the other the rest, or each half,
// the name never less than its drawn width while it needs that much.
int NameColumnWidth(int base, int nameNeed, int noteNeed, int room);

// Keeps the report table's column widths: the number columns as drawn (given up down to their
// captions where the table is too narrow for the last caption, FitColumnWidths), the name and
// the note sharing the rest by what their texts need (NameColumnWidth), as rows arrive and the
// table is resized; the note column last, stretching. Once the user sizes a column, the widths
// are the user's until the report is emptied.
class ReportColumns : public QObject {
    Q_OBJECT
public:
    // drawn: the widths of every column but the last, the note.
    ReportColumns(QTreeView *view, const QList<int> &drawn);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure(int first, int last);
    void fit();

    QTreeView *m_view;
    QList<int> m_drawn;
    int m_nameNeed = 0;
    int m_noteNeed = 0;
    bool m_byHand = false;
    bool m_fitting = false;
};

} // namespace verbmill
