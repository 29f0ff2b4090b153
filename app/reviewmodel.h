#pragma once

#include "verbmill/changes.h"
#include "verbmill/run.h"
#include "verbmill/search.h"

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
// above new, each change with its own check box on its old line (a line with several changes
// is shown once for each). A file's box checks or unchecks all of its changes, and is partly
// checked when some are off. Rows are made as the view asks for them: files a batch at a time
// as it scrolls, a file's lines only when it is opened (rebuilt from the file, which must
// still hold the previewed bytes), so a run over tens of thousands of files opens at once.
class ReviewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The pair column is there only for a run by a table: the pair that made each change.
    enum Column { LineColumn, TextColumn, PairColumn };
    enum Role {
        // On a line's text: the marked parts, as QPoint(start, length) in the shown text.
        MarksRole = Qt::UserRole + 1,
        // On a line: ShownLine::Kind as an int; on a file: -1.
        KindRole,
        // On a changed line (old or new): its change, the replacement's place in the file's
        // text order; else -1.
        ChangeRole,
        // On a changed line of a run by a table: the index of the pair that made it; else -1.
        PairRole,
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
    // Whether the plan is a run by a table, whose changes each name their pair.
    bool showsPairs() const;
    // Files made into rows so far, and files whose lines are.
    int loadedFileCount() const { return m_loadedFiles; }
    int filesWithLoadedLines() const;
    bool isFile(const QModelIndex &index) const;
    // Whether the file's rows, once made, may show a changed line: known without opening it.
    bool showsChange(int file) const;
    // Makes every file a row at once (End goes to the last one).
    void fetchAllFiles();
    // The largest file whose lines are rebuilt when it is opened: the read and search are on
    // the window's thread, which must answer at once.
    void setLargestShownFile(std::int64_t bytes) { m_largestShown = bytes; }

    // Per file of the changes: whether some of its changes are to be written.
    std::vector<bool> chosen() const;
    // Per file of the changes: which of its replacements are to be written, where only some
    // are (empty where all or none are).
    const std::vector<std::vector<bool>> &chosenReplacements() const { return m_bits; }
    int chosenCount() const { return m_chosenFiles; }
    std::int64_t chosenReplacementCount() const { return m_chosenReplacements; }
    std::int64_t replacementCount() const { return m_replacements; }
    void chooseAll(bool chosen);
    // Checks or unchecks what the row stands for: a file with all its changes, or one change.
    // False for a row without a box.
    bool toggle(const QModelIndex &index);

signals:
    // The files with a checked change, after any box changed.
    void chosenCountChanged(int count);

private:
    struct Row;
    struct FileRows;
    const FileRows *rowsOf(int file) const;
    QString fileText(int file) const;
    // "N: «search» → «replacement»" for the pair of that index in the plan's table.
    QString pairText(int pair) const;
    int total(int file) const;
    Qt::CheckState fileState(int file) const;
    bool isChosen(int file, int change) const;
    void setFileChosen(int file, bool chosen);
    void setChangeChosen(int file, int change, bool chosen);
    void announceChoice(int file);

    std::shared_ptr<const std::vector<FileChanges>> m_changes;
    std::shared_ptr<const ReplaceJob> m_plan;
    std::unique_ptr<JobSearch> m_search; // made when the first file is opened
    std::int64_t m_largestShown;
    int m_loadedFiles = 0;
    std::vector<std::unique_ptr<FileRows>> m_lines; // per file; empty until it is opened
    // Per file: its replacements to be written; which of them, where only some are.
    std::vector<std::int32_t> m_on;
    std::vector<std::vector<bool>> m_bits;
    int m_chosenFiles = 0;
    std::int64_t m_chosenReplacements = 0;
    std::int64_t m_replacements = 0;
    QFont m_fixedFont; // the lines' font: columns of text stay aligned
};

// The shown form of a line's bytes: decoded as UTF-8, or through the table of the file's
// single-byte encoding; control characters as visible symbols, one character each so that
// marks keep their place. Marks given in bytes of the text come back in characters.
QString ShownText(QByteArrayView bytes, const std::vector<ShownSpan> &marks,
    const std::array<char16_t, 256> *singleBytes, QList<QPoint> *shownMarks);

} // namespace verbmill
