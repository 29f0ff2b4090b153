#pragma once

#include "verbmill/matcher.h"
#include "verbmill/pairs.h"
#include "verbmill/problem.h"

#include <QAbstractTableModel>
#include <QList>

#include <vector>

namespace verbmill {

class TemplateStore;

// One row of the window's table of replacements: a pair, and whether the runs take it.
struct PairRow {
    TextPair pair;
    bool checked = false;
    friend bool operator==(const PairRow &, const PairRow &) = default;
};

// The checked rows' pairs in table order: what a run by the table takes.
std::vector<TextPair> CheckedPairs(const std::vector<PairRow> &rows);
int CheckedCount(const std::vector<PairRow> &rows);
// Why the checked rows cannot be run with these options (CheckPairs), the rows it names
// numbered as the table shows them, unchecked ones counted too; empty when they can.
FileProblem CheckRows(const std::vector<PairRow> &rows, const SearchOptions &options);
// The stored templates in the store's order, unchecked: a store gathers pairs of many jobs,
// and a run should take only those the user picks for this one.
std::vector<PairRow> TemplateRows(const TemplateStore &store);

// The table's rows for a view: a check box and the search text in the first column, the
// replacement in the second, both edited in place. Control characters (a tab or a line break
// a file brought) are shown as visible symbols, and edited as they are.
class PairTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SearchColumn, ReplacementColumn, ColumnCount };

    explicit PairTableModel(std::vector<PairRow> rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<PairRow> &rows() const { return m_rows; }
    void setRows(std::vector<PairRow> rows);
    // A new empty row at the end, checked: it is added to be run. Its row number.
    int addRow();
    // Removes the rows of those numbers, whatever their order.
    void removeRowsAt(QList<int> rows);
    void checkAll(bool checked);
    // Rows with neither a search text nor a replacement go: added and never filled.
    void dropEmptyRows();

signals:
    // After any row was checked, unchecked, added or removed.
    void checkedCountChanged(int checked);

private:
    void announceChecks();

    std::vector<PairRow> m_rows;
};

} // namespace verbmill
