#pragma once

#include "run.h"

#include <QAbstractTableModel>

#include <vector>

namespace verbmill {

// The report table's rows. Rows arrive in batches, so a run over thousands of files lays
// the view out once per batch, not once per file.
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

} // namespace verbmill
