#pragma once

#include "browse.h"
#include "nativename.h"
#include "run.h"
#include "searchcombobox.h"
#include "templatestore.h"

#include <QComboBox>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeView;

namespace verbmill {
class ReportModel;
}

// The main window. Its components carry the names the rest of the program knows them by.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // The folder the template store lives in; the program's own folder unless a test
    // points it elsewhere before the window is created.
    static void setProgramDirOverride(const QString &dir);

    // Components, in the order of the window's layout table.
    QLabel *Label7 = nullptr;
    QLabel *Label6 = nullptr;
    verbmill::DriveComboBox *DriveComboBox1 = nullptr;
    verbmill::DirectoryListBox *DirectoryListBox1 = nullptr;
    verbmill::FilterComboBox *FilterComboBox1 = nullptr;
    verbmill::FileListBox *FileListBox1 = nullptr;
    QFrame *Panel1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button3 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label4 = nullptr;
    verbmill::SearchComboBox *ComboBox1 = nullptr;
    QLabel *Label9 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox6 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label8 = nullptr;
    QTreeView *ListView1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPlainTextEdit *RichEdit1 = nullptr;
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;

    // Process-wide state.
    std::unique_ptr<std::vector<verbmill::NativePath>> PageList;
    std::unique_ptr<verbmill::TemplateStore> TemplateIni;
    QString ProgramDir;
    bool CancelRequested = false;
    int AddedCount = 0;
    verbmill::RunCounters Counters;

    // The eight controls a run disables, in order.
    QList<QWidget *> RunLockedControls() const;
    // The geometry scale: the text height of the window font over 16.
    double layoutScale() const { return m_scale; }
    bool runInProgress() const { return m_running; }
    bool walkInProgress() const { return m_walking; }

public slots:
    void UpdateReplaceButtons();
    void SpeedButton1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void DirectoryListBox1Change();
    void FileListBox1Click();
    void FileListBox1Change();
    void Edit3Change();
    void ComboBox1CloseUp();
    void SpeedButton2Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    class WindowRunObserver;
    friend class WindowRunObserver;
    class BusyScope;
    friend class BusyScope;

    void createComponents();
    void FormCreate();
    void FormShow();
    void FormClose();
    QRect scaled(int left, int top, int width, int height) const;
    void setRunLocked(bool locked);
    void resetRunReport();
    void startRun(const std::vector<verbmill::NativePath> &files, bool lockAtEveryFile);
    void FinishRun();
    QString askPageListName();
    void flushPendingRows();
    void showInformation(const QString &text);

    double m_scale = 1.0;
    bool m_firstShow = true;
    bool m_running = false;
    bool m_walking = false;
    bool m_closing = false;
    int m_busy = 0; // handlers in progress that let events through or show a dialog
    bool m_closed = false;
    verbmill::ReportModel *m_report = nullptr;
    std::vector<verbmill::ReportRow> m_pendingRows;
};
