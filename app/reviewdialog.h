#pragma once

#include "verbmill/changes.h"
#include "verbmill/run.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTreeView;

namespace verbmill {

class ReviewModel;

// The review of a dry run: every file it would rewrite, checked, with its changed lines, each
// change with a box of its own. "Заменить" accepts it with the checked files (chosen()) and,
// in a file where only some are checked, those changes (chosenReplacements()); "Отмена"
// rejects it, and nothing is written.
class ReviewDialog : public QDialog {
    Q_OBJECT
public:
    ReviewDialog(std::shared_ptr<const std::vector<FileChanges>> changes,
        std::shared_ptr<const ReplaceJob> plan, QWidget *parent = nullptr);

    ReviewModel *model() const { return m_model; }
    QTreeView *view() const { return m_view; }
    // Per file of the changes: whether the user left some of its changes checked.
    std::vector<bool> chosen() const;
    // Per file of the changes: its replacements to write, where only some are (see ChosenJob).
    std::vector<std::vector<bool>> chosenReplacements() const;

    // Moves to the next (or previous) changed line, opening only the file it is in.
    void goToChange(bool forward);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitTextColumn();
    void updateApply(int chosen);
    void updateSummary();

    ReviewModel *m_model = nullptr;
    QTreeView *m_view = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_apply = nullptr;
    int m_textWidth = 0; // the widest text cell of the rows made so far
};

} // namespace verbmill
