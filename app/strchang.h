#pragma once

#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"
#include "pairtablemodel.h"
#include "nativename.h"
#include "verbmill/run.h"
#include "searchcombobox.h"
#include "statustexts.h"
#include "templatestore.h"

#include <QComboBox>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolButton;
class QTreeView;

namespace verbmill {
class ReportModel;
class RunController;
class TreeCount;
struct WalkSkips;
} // namespace verbmill

// The main window. Its components carry the names the rest of the program knows them by.
// strchang.cpp holds the named handlers; what they call is defined by topic in formcreate.cpp
// (the components from the layout table), formgeometry.cpp (size and growth), formfields.cpp
// (the fields as a run reads them), formruns.cpp (starting, showing and winding up a run),
// formdialogs.cpp (the window's own dialogs and questions) and formpagelist.cpp (the page list
// builder).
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
    QPushButton *Button2 = nullptr; // selects every file of the list
    QPushButton *Button1 = nullptr; // the run over the selected files
    QPushButton *Button5 = nullptr; // the page list builder
    QPushButton *Button4 = nullptr; // the run over a page list
    QPushButton *Button6 = nullptr; // previews either run; its menu says which
    QAction *PreviewSelected = nullptr; // Button6's entry for the selected files
    QAction *PreviewList = nullptr; // and for a page list
    QPushButton *Button3 = nullptr; // Cancel
    QPushButton *Button7 = nullptr; // undoes the last run
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label4 = nullptr;
    verbmill::SearchComboBox *ComboBox1 = nullptr;
    QLabel *Label9 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QToolButton *SpeedButton2 = nullptr; // saves the pair as a template
    QPushButton *Button8 = nullptr; // opens the table of replacements
    QLabel *Label11 = nullptr; // whether the runs take the table, and how many of its rows
    QCheckBox *CheckBox1 = nullptr; // backups
    QCheckBox *CheckBox6 = nullptr; // browser preview
    QCheckBox *CheckBox2 = nullptr; // ignore case
    QCheckBox *CheckBox3 = nullptr; // whole words
    QCheckBox *CheckBox4 = nullptr; // regular expression
    QLabel *Label10 = nullptr;
    QComboBox *ComboBox2 = nullptr; // the files' encoding: "Авто" or a fixed one
    QCheckBox *CheckBox5 = nullptr; // the runs of Button1 and PreviewSelected over sub-folders
    QLabel *Label1 = nullptr; // the run's status
    QLabel *Label8 = nullptr; // files without a replacement
    QTreeView *ListView1 = nullptr; // the report
    QProgressBar *ProgressBar1 = nullptr;
    QLineEdit *Edit1 = nullptr; // hidden, kept for its name
    QPlainTextEdit *RichEdit1 = nullptr; // hidden, kept for its name
    // Made when first used, by listOpenDialog() and listSaveDialog().
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;
    QFileDialog *listOpenDialog();
    QFileDialog *listSaveDialog();

    // Process-wide state.
    std::unique_ptr<std::vector<verbmill::NativePath>> PageList;
    std::unique_ptr<verbmill::TemplateStore> TemplateIni;
    QString ProgramDir;
    int AddedCount = 0;
    verbmill::RunCounters Counters;

    // The eight controls a run disables, in order.
    QList<QWidget *> RunLockedControls() const;
    // The geometry scale: the text height of the window font over 16.
    double layoutScale() const { return m_scale; }
    // The table's rows as the dialog last left them, checked or not.
    const std::vector<verbmill::PairRow> &pairRows() const { return m_pairRows; }
    // Whether the runs take the table's checked rows rather than the two fields.
    bool pairTableInUse() const;
    // From the start of a run to the end of its wind-up.
    bool runInProgress() const { return m_running; }
    // The run's worker and its progress hand-over.
    verbmill::RunController *runController() const { return m_run; }
    bool walkInProgress() const { return m_walking; }
    // The count of the tree's files behind Label3.
    verbmill::TreeCount *treeCount() const { return m_treeCounter; }

public slots:
    void UpdateReplaceButtons();
    void SpeedButton1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void PreviewSelectedClick();
    void PreviewListClick();
    void DirectoryListBox1Change();
    void FileListBox1Click();
    void FileListBox1Change();
    void Edit3Change();
    void ComboBox1CloseUp();
    void SpeedButton2Click();
    // The table of replacements: what is checked there when it is accepted is what every run
    // takes in place of the two fields, until the table is put out of use.
    void Button8Click();
    // Deletes the template of the drop-down's entry, after asking.
    void deleteTemplate(int index);
    void ComboBox2Change();
    void SearchOptionsClick();
    // CheckBox5 clicked: remembered, and Label3 tells what a run would take.
    void CheckBox5Click();
    // The report's caption clicked: sorted by it, the other way, then the plan order again.
    void sortReport(int column);
    // Opens a report row's file with the desktop's application.
    void openReportRow(const QModelIndex &index);
    // The selected report rows to the clipboard, tab-separated.
    void copyReportRows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    class BusyScope;
    friend class BusyScope;

    // Makes the components from the window's layout table.
    void createComponents();
    // The window, its font and scale, and the client in a scroll area the components sit on.
    void createClient();
    // Each member set to the component of its own name.
    void bindComponents(const QHash<QString, QWidget *> &made);
    // The report's model and how its rows are shown, sorted and selected.
    void setUpReport();
    // Connects the components' and the run's signals to their handlers.
    void connectHandlers();
    void FormCreate();
    void FormShow();
    void FormClose();
    void setRunLocked(bool locked);
    void readEncodingSetting();
    void readSearchOptions();
    // The check box of each search option.
    using SearchOptionBoxes = std::array<std::pair<bool verbmill::SearchOptions::*, QCheckBox *>, 3>;
    SearchOptionBoxes searchOptionBoxes() const;
    verbmill::SearchOptions searchOptions() const;
    void setSearchOptions(const verbmill::SearchOptions &options);
    // Label11 and the two fields as the table's use says: the fields a run does not take are
    // shown disabled.
    void showPairTableUse();
    // Throws the error the window shows when the texts make no search with the options.
    void checkSearch() const;
    verbmill::EncodingChoice encodingChoice() const;
    void resetRunReport();
    // The texts, options, encoding, backup and run settings of the fields, as a run reads them
    // when it starts; the job builders give it its files.
    verbmill::ReplaceJob jobFromFields() const;
    // The runs of Button1 and Button4; a preview writes nothing and then shows the review.
    void runSelectedFiles(bool preview);
    void runPageList(bool preview);
    // Label3: the selected files' count, or with CheckBox5 the files of the folder tree once
    // they are counted.
    void showFileCount();
    // With CheckBox5, counts the files of the shown folder's tree by the mask, off the
    // window's thread; the last count is stale from here on either way.
    void countTree();
    // The run over every file of the shown folder's tree that matches the mask.
    void runFolderTree(bool preview);
    // The run over the named files of folder (names as the file list shows them).
    void runNamedFiles(bool preview, const QString &folder, const QStringList &names);
    void startRun(verbmill::RunJob job, bool lockAtEveryFile, bool preview = false);
    // The review of the preview just wound up; what it accepts is written as a run.
    void reviewChanges();
    void showRunProgress();
    void showPreview(const verbmill::NativePath &file);
    // Opens the file of a report row with the desktop; when nothing opens, the row's note says
    // so (always, or once per run).
    void openInReport(const verbmill::NativePath &file, bool oncePerRun);
    // The worker's result: last counts shown, error and preview changes kept, wind-up queued.
    void takeRunResult(const verbmill::RunResult &result);
    // The wind-up: controls unlocked, the error shown, then the review or a start that waited.
    void unlockWindowAfterRun();
    void rememberFocus();
    void restoreFocus();
    // Button5's work: the shown folder walked into PageList, saved where the user says.
    void buildPageList();
    QString askPageListName();
    // Walks folder into PageList; the count added, and in *skipped what was left out.
    int collectPageList(const QString &folder, verbmill::WalkSkips *skipped);
    // Asks where to save PageList under name and saves it; false when the window is closing.
    bool savePageList(const QString &name);
    void showInformation(const QString &text);
    // Asks whether a close during a run stops it; true for Yes.
    bool askToStopRun();
    // Shows a list dialog in the folder the window shows, with fileName in its name field
    // when given; the dialog's answer.
    int execListDialog(QFileDialog *dialog, const QString &fileName = QString());
    // The kept run Button7 undoes: the only one, or the one picked from UndoRunMenu; none when
    // nothing is left to undo or the menu was left.
    std::optional<verbmill::JournalRun> chooseUndoRun();
    // Asks whether to undo run; false for No, or when the window closed or a run started meanwhile.
    bool confirmUndo(const verbmill::JournalRun &run);
    bool askToDeleteTemplate(const QString &key);
    // The about box, then the web site in the browser.
    void showAbout();
    // Button7 is enabled when a run's journal waits to be undone and no run is in progress.
    void UpdateUndoButton();

    // Gives the lists and the report the room of a client larger than drawn.
    void followClientSize();
    // A window lower than drawn keeps the report in view: see placeReportApart.
    void followWindowHeight(int height);
    // Moves the report, its status labels and the progress bar to a pane of their own below
    // the scrolling client (apart), or back onto the client as drawn.
    void placeReportApart(bool apart);
    // The pane's height in a window of that height: the report a third of it at least.
    int reportPaneHeight(int windowHeight) const;
    // The report and what goes with it on their pane, as drawn relative to each other.
    void layoutReportPane();
    // The size at start: the drawn one, or what the screen's area leaves of it.
    void fitToScreen(const QRect &available);

    double m_scale = 1.0;
    QSize m_designSize; // the drawn client at the window's scale
    QHash<QWidget *, QRect> m_drawn; // the components' drawn places on the client
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_client = nullptr; // the components' parent
    QWidget *m_reportPane = nullptr; // the report's place below the client, when apart
    bool m_reportApart = false;
    // The legacy encoding "Авто" falls back to, from the INI file.
    QByteArray m_fallbackEncoding = verbmill::kDefaultFallback;
    bool m_firstShow = true;
    bool m_running = false;
    bool m_walking = false;
    int m_treeCount = -1; // files of the shown folder's tree at the last count; -1 for none
    bool m_firstCount = true;
    bool m_closing = false;
    bool m_askingToClose = false;
    QPointer<QWidget> m_closeQuestion; // the question askToStopRun shows, while it is up
    Qt::SortOrder m_reportOrder = Qt::AscendingOrder;
    // A start clicked after Cancel, carried out once the run has wound up.
    std::function<void()> m_startAfterWindUp;
    int m_busy = 0; // handlers in progress that let events through or show a dialog
    bool m_closed = false;
    bool m_lockAtEveryFile = false;
    int m_shownDone = 0;
    QString m_runError; // shown once the run is wound up
    bool m_previewing = false; // the run in progress writes nothing and ends in a review
    bool m_noViewerSaid = false; // this run's browser preview found no application, and said so
    int m_reportSerial = 0; // counts the report's resets: a late answer for an older one is dropped
    std::shared_ptr<const verbmill::ReplaceJob> m_previewPlan;
    std::shared_ptr<const std::vector<verbmill::FileChanges>> m_reviewChanges;
    std::vector<verbmill::FileChanges> m_previewChanges; // gathered from the preview's rows
    QPointer<QWidget> m_focusBeforeRun;
    bool m_replacementSelected = false;
    // The table of replacements of this session; filled from the templates when first opened.
    std::vector<verbmill::PairRow> m_pairRows;
    bool m_pairTableOpened = false;
    bool m_pairTableUsed = false; // accepted with checked rows, not put out of use since
    verbmill::NativePath m_journalRoot; // the runs' journals, chosen once at start
    verbmill::JournalLimits m_journalsKept; // [Undo] Kept= and MaxSize=, read once at start
    verbmill::RunController *m_run = nullptr;
    verbmill::TreeCount *m_treeCounter = nullptr;
    verbmill::ReportModel *m_report = nullptr;
};
