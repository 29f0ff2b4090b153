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

// The review of a dry run: every file it would rewrite, checked, with its changed lines.
// "Заменить" accepts it with the checked files (chosen()); "Отмена" rejects it, and
// nothing is written.
class ReviewDialog : public QDialog {
    Q_OBJECT
public:
    ReviewDialog(std::shared_ptr<const std::vector<FileChanges>> changes,
        std::shared_ptr<const ReplaceJob> plan, QWidget *parent = nullptr);

    ReviewModel *model() const { return m_model; }
    QTreeView *view() const { return m_view; }
    // Per file of the changes: whether the user left it checked.
    std::vector<bool> chosen() const;

    // Moves to the next (or previous) changed line, opening only the file it is in.
    void goToChange(bool forward);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateApply(int chosen);

    ReviewModel *m_model = nullptr;
    QTreeView *m_view = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_apply = nullptr;
};

} // namespace verbmill
