#pragma once

#include "verbmill/changes.h"
#include "verbmill/run.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QList>
#include <QPair>

#include <array>
#include <memory>
#include <vector>

namespace verbmill {

// What a dry run would change, for the user to check off before it is written: one row per
// file (checked at first, with its count), and under it the lines around each change, old
// above new. Rows are made as the view asks for them: files a batch at a time as it
// scrolls, a file's lines only when it is opened, so a run over tens of thousands of files
// opens at once.
class ReviewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { LineColumn, TextColumn, ColumnCount };
    enum Role {
        // On a line's text: the marked parts, as QPoint(start, length) in the shown text.
        MarksRole = Qt::UserRole + 1,
        // On a line: ShownLine::Kind as an int; on a file: -1.
        KindRole,
    };

    ReviewModel(std::shared_ptr<const std::vector<FileChanges>> changes,
        std::shared_ptr<const ReplaceJob> plan, QObject *parent = nullptr);
    ~ReviewModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int fileCount() const;
    // Files made into rows so far, and files whose lines are.
    int loadedFileCount() const { return m_loadedFiles; }
    int filesWithLoadedLines() const;
    bool isFile(const QModelIndex &index) const;
    // Whether the file's rows, once made, show a changed line: known without opening it.
    bool showsChange(int file) const;

    // Per file of the changes: whether it is to be written.
    const std::vector<bool> &chosen() const { return m_chosen; }
    int chosenCount() const { return m_chosenCount; }
    void chooseAll(bool chosen);

signals:
    void chosenCountChanged(int count);

private:
    struct Row;
    struct FileRows;
    const FileRows *rowsOf(int file) const;
    QString fileText(int file) const;

    std::shared_ptr<const std::vector<FileChanges>> m_changes;
    std::shared_ptr<const ReplaceJob> m_plan;
    int m_loadedFiles = 0;
    std::vector<std::unique_ptr<FileRows>> m_lines; // per file; empty until it is opened
    std::vector<bool> m_chosen;
    int m_chosenCount = 0;
    QFont m_fixedFont; // the lines' font: columns of text stay aligned
};

// The shown form of a line's bytes: decoded as UTF-8, or through the table of the file's
// single-byte encoding; control characters as visible symbols, one character each so that
// marks keep their place. Marks given in bytes of the text come back in characters.
QString ShownText(QByteArrayView bytes, const std::vector<ShownSpan> &marks,
    const std::array<char16_t, 256> *singleBytes, QList<QPoint> *shownMarks);

} // namespace verbmill
