#pragma once

#include "pairtablemodel.h"
#include "verbmill/matcher.h"

#include <QDialog>
#include <QString>

#include <vector>

class QFileDialog;
class QLabel;
class QPushButton;
class QTableView;

namespace verbmill {
class TemplateStore;
} // namespace verbmill

// The table of replacements: a check box per row, the search text and the replacement, rows
// added, removed and edited in place, loaded from a table file and saved to one, the checked
// ones saved as templates. "ОК" accepts it once CheckRows has nothing against its checked
// rows under the window's options (what is checked then is what the runs take, none: the
// fields again); "Не использовать таблицу" ends it with NotUsed, its rows kept for later;
// "Отмена" rejects it, and the window's table stays as it was.
class TForm3 : public QDialog {
    Q_OBJECT
public:
    enum Answer { NotUsed = 2 };

    // The rows to start from; options are the window's, which the refusals go by; store takes
    // the templates saved from the table; folder is where the file dialogs open.
    TForm3(std::vector<verbmill::PairRow> rows, const verbmill::SearchOptions &options,
        verbmill::TemplateStore *store, const QString &folder, QWidget *parent = nullptr);

    const std::vector<verbmill::PairRow> &rows() const { return Model->rows(); }
    // Whether templates were saved from it: the window's list of them is then read again.
    bool templatesSaved() const { return m_templatesSaved; }

    verbmill::PairTableModel *Model = nullptr;
    QTableView *StringGrid1 = nullptr; // the rows
    QLabel *Label1 = nullptr; // how many rows are checked, or what the last command did
    QPushButton *Button1 = nullptr; // adds a row
    QPushButton *Button2 = nullptr; // removes the selected rows
    QPushButton *Button3 = nullptr; // loads a table file
    QPushButton *Button4 = nullptr; // saves the rows to a table file
    QPushButton *Button5 = nullptr; // saves the checked rows as templates
    QPushButton *Button6 = nullptr; // checks every row
    QPushButton *Button7 = nullptr; // unchecks every row
    QPushButton *Button8 = nullptr; // puts the table out of use
    QPushButton *Button9 = nullptr; // OK
    QPushButton *Button10 = nullptr; // Cancel
    // Made when first used.
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button9Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFileDialog *openDialog();
    QFileDialog *saveDialog();
    void showCheckedCount();
    // Makes row the current one, its search text in view.
    void goToRow(int row);
    // Stops an edit in progress, its text taken, before the rows are read.
    void commitEdit();

    verbmill::SearchOptions m_options;
    verbmill::TemplateStore *m_store;
    QString m_folder;
    bool m_templatesSaved = false;
};
