#include "formparts.h"

#include "desktopopen.h"
#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"
#include "guard.h"
#include "jobbuilder.h"
#include "pagelist.h"
#include "problemtext.h"
#include "reportmodel.h"
#include "reviewdialog.h"
#include "runcontroller.h"
#include "treecount.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <utility>

using namespace verbmill;
using namespace verbmill::form;

// The window's runs: started from its fields and choices, their progress shown, wound up.

namespace {

// The pause between a run's last file and its wind-up.
constexpr int kWindUpMilliseconds = 100;

} // namespace

QList<QWidget *> TForm2::RunLockedControls() const
{
    return {Button1, Button2, Button4, CheckBox1, FileListBox1, DriveComboBox1, FilterComboBox1,
        DirectoryListBox1};
}

void TForm2::setRunLocked(bool locked)
{
    for (QWidget *w : RunLockedControls())
        w->setEnabled(!locked);
    // Not one of the eight, but a preview must not start during a run either, and the run
    // has read the search options, the encoding and the table: a change there would change
    // nothing.
    for (QWidget *w : {static_cast<QWidget *>(Button6), static_cast<QWidget *>(CheckBox2),
             static_cast<QWidget *>(CheckBox3), static_cast<QWidget *>(CheckBox4),
             static_cast<QWidget *>(ComboBox2), static_cast<QWidget *>(CheckBox5),
             static_cast<QWidget *>(Button8)})
        w->setEnabled(!locked);
}

void TForm2::resetRunReport()
{
    SetLabelText(Label8, NoReplacementText(0, kLanguage));
    Counters = RunCounters {};
    m_shownDone = 0;
    ++m_reportSerial;
    RichEdit1->clear();
    m_report->clear();
}

void TForm2::startRun(RunJob job, bool lockAtEveryFile, bool preview)
{
    m_lockAtEveryFile = lockAtEveryFile;
    Counters.runTotal = RunTotalOf(job);
    if (preview) {
        ReplaceJob &dry = std::get<ReplaceJob>(job);
        dry.dryRun = true;
        dry.recordChanges = true;
        m_previewPlan = std::make_shared<const ReplaceJob>(dry);
    }
    m_previewing = preview;
    m_noViewerSaid = false;
    m_previewChanges.clear();
    m_run->setPreviewWanted(CheckBox6->isChecked());
    // Locked only once the worker exists: a start that fails leaves the window usable.
    m_running = m_run->start(std::move(job));
    if (!m_running) {
        m_previewing = false;
        m_previewPlan.reset();
        return;
    }
    Button3->setEnabled(true);
    Button7->setEnabled(false);
    setRunLocked(true);
    ProgressBar1->setMaximum(qMax(1, Counters.runTotal));
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    ProgressBar1->repaint();
    RichEdit1->setUpdatesEnabled(false);
}

void TForm2::showRunProgress()
{
    RunProgress progress = m_run->takeProgress();
    // A selected-files run locks again at each file, unless Cancel has just unlocked.
    if (progress.fileStarted && m_lockAtEveryFile && !m_run->cancelRequested())
        setRunLocked(true);
    const RunCounters &c = progress.counters;
    if (c.noReplacement != Counters.noReplacement)
        SetLabelText(Label8, NoReplacementText(c.noReplacement, kLanguage));
    // The status keeps the last run's text until this run has processed a file.
    if (c.processed != Counters.processed) {
        SetLabelText(Label1, RunStatusText(c, m_previewing, kLanguage));
    }
    if (c.done != m_shownDone) {
        m_shownDone = c.done;
        ProgressBar1->setValue(c.done);
    }
    Counters = c;
    // The review takes the changes; the report keeps the rows alone.
    for (ReportRow &row : progress.rows) {
        if (row.changes)
            m_previewChanges.push_back(*std::exchange(row.changes, nullptr));
    }
    m_report->appendRows(progress.rows);
}

void TForm2::showPreview(const NativePath &file)
{
    showRunProgress();
    // The bar takes the file's step once its preview is open: the worker waits for it.
    m_shownDone = Counters.done - 1;
    ProgressBar1->setValue(m_shownDone);
    // A desktop with no application for the pages says so once per run, in the row of the
    // first page it did not open: not a box per file, which would hold the run at each.
    openInReport(file, true);
}

void TForm2::openInReport(const NativePath &file, bool oncePerRun)
{
    const int serial = m_reportSerial;
    const auto say = [this, file, oncePerRun, serial] {
        // The launcher answers late: a report made anew since has no row of it.
        if (serial != m_reportSerial || (oncePerRun && std::exchange(m_noViewerSaid, true)))
            return;
        m_report->addRemark(m_report->shownRowOf(file), FileProblem::Of(ProblemKind::NoViewer));
    };
    if (!OpenFileWithDesktop(file, [window = QPointer<TForm2>(this), say] {
            if (window)
                say();
        }))
        say();
}

void TForm2::takeRunResult(const RunResult &result)
{
    showRunProgress();
    // What the counts are of: a run that Cancel stopped says so.
    if (result.cancelled && !m_closing)
        SetLabelText(Label1, CancelledStatusText(Counters, m_previewing, kLanguage));
    m_runError = !result.failure.isEmpty() ? Describe(result.failure, kLanguage)
        : result.durabilityError.isEmpty()
        ? QString()
        : NotDurableMessage(Describe(result.durabilityError, kLanguage), result.notDurable);
    // A cancelled or failed preview has nothing whole to show.
    if (m_previewing && !result.cancelled && result.failure.isEmpty())
        m_reviewChanges
            = std::make_shared<const std::vector<FileChanges>>(std::move(m_previewChanges));
    m_previewChanges.clear();
    RichEdit1->setUpdatesEnabled(true);
    // The pause keeps the last counts in view a moment; the window stays live meanwhile. A
    // window being closed has nobody to show them to.
    QTimer::singleShot(m_closing || m_askingToClose ? 0 : kWindUpMilliseconds, this,
        &TForm2::unlockWindowAfterRun);
}

void TForm2::runSelectedFiles(bool preview)
{
    if (CheckBox5->isChecked()) {
        // As below: a start after Cancel waits for the wind-up.
        if (m_running && m_run->cancelRequested() && !m_closing)
            m_startAfterWindUp = [this, preview] { runFolderTree(preview); };
        else
            runFolderTree(preview);
        return;
    }
    const QStringList selected = FileListBox1->selectedNames();
    const QString folder = FileListBox1->directory();
    // One run at a time, whatever a cancel or an edit has enabled meanwhile. A start after
    // Cancel, while the run winds up, is carried out once it has, over the files selected
    // at the click (the wind-up's re-read of the folder clears the selection).
    if (m_running) {
        if (m_run->cancelRequested() && !m_closing)
            m_startAfterWindUp
                = [this, preview, selected, folder] { runNamedFiles(preview, folder, selected); };
        return;
    }
    runNamedFiles(preview, folder, selected);
}

void TForm2::runFolderTree(bool preview)
{
    if (m_running || m_walking || !PageList)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this, preview] {
        checkSearch();
        const QString folder = DirectoryListBox1->directory();
        if (folder.isEmpty())
            return;
        // The page list builder's walk and rules, into a list of the run's own.
        WalkHooks hooks;
        hooks.currentMask = [this] { return FilterComboBox1->mask(); };
        hooks.letEventsThrough = [] { QCoreApplication::processEvents(); };
        hooks.stopRequested = [this] { return m_closing; };
        std::vector<NativePath> files;
        // The run counts for itself: a count going would only tell the same.
        m_treeCounter->stop();
        {
            m_walking = true;
            const auto walked = qScopeGuard([this] { m_walking = false; });
            m_treeCount = CollectFiles(PathFromQString(folder), hooks, files);
        }
        if (m_closing)
            return;
        ReplaceJob job = TreeJob(jobFromFields(), PathFromQString(folder), std::move(files));
        // The backups it leaves are none of the run's files.
        m_treeCount = RunTotalOf(job);
        showFileCount();
        resetRunReport();
        if (job.files.empty()) {
            showInformation(NoFilesFoundText(kLanguage));
            return;
        }
        rememberFocus();
        startRun(std::move(job), false, preview);
    });
}

void TForm2::runNamedFiles(bool preview, const QString &folderName, const QStringList &selected)
{
    if (m_running)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this, preview, &folderName, &selected] {
        // A pattern that does not compile is shown before anything else happens.
        checkSearch();
        resetRunReport();
        std::vector<NativePath> names;
        for (const QString &name : selected)
            names.push_back(PathFromQString(name));
        if (names.empty()) {
            showInformation(NoFilesText(kLanguage));
            return;
        }
        rememberFocus();
        startRun(SelectionJob(jobFromFields(), PathFromQString(folderName), std::move(names)), true,
            preview);
    });
}

void TForm2::runPageList(bool preview)
{
    if (m_running)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this, preview] {
        checkSearch();
        QFileDialog *dialog = listOpenDialog();
        if (execListDialog(dialog) != QDialog::Accepted || dialog->selectedFiles().isEmpty()
            || m_closing)
            return;
        const QString listFile = dialog->selectedFiles().constFirst();
        std::vector<NativePath> entries;
        int reason = 0;
        if (!ReadPageList(PathFromQString(listFile), entries, &reason))
            throw AppError(ListNotOpenedText(listFile, FileProblem::System(reason), kLanguage));
        resetRunReport();
        rememberFocus();
        startRun(PageListJob(jobFromFields(), std::move(entries), PathFromQString(listFile)), false,
            preview);
    });
}

void TForm2::reviewChanges()
{
    const std::shared_ptr<const std::vector<FileChanges>> changes
        = std::exchange(m_reviewChanges, nullptr);
    const std::shared_ptr<const ReplaceJob> plan = std::exchange(m_previewPlan, nullptr);
    if (!changes || !plan || m_running || m_closing)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this, &changes, &plan] {
        if (changes->empty()) {
            showInformation(QStringLiteral("Изменений нет: ни в одном файле нечего заменить."));
            return;
        }
        ReviewDialog review(changes, plan, this);
        if (review.exec() != QDialog::Accepted || m_closing || m_running)
            return;
        ReplaceJob apply = ChosenJob(*plan, *changes, review.chosen(), review.chosenReplacements());
        resetRunReport();
        rememberFocus();
        startRun(std::move(apply), false);
    });
}

void TForm2::unlockWindowAfterRun()
{
    const BusyScope busy(*this);
    setRunLocked(false);
    ProgressBar1->setValue(0);
    // A folder that vanished during the run is reported, and the wind-up still completes. A
    // preview wrote nothing: the user's selection stays for the run that follows it.
    Guarded(this, [this] {
        // A window being closed shows the folder to nobody.
        if (m_closing)
            return;
        if (m_previewing)
            FileListBox1->reloadKeepingSelection();
        else
            FileListBox1->reload();
    });
    Button3->setEnabled(false);
    m_running = false;
    // The user asked to close while the run went on: with its end the question is moot, and
    // the window closes as asked.
    if (auto *question = qobject_cast<QDialog *>(m_closeQuestion.data()))
        question->done(QMessageBox::Yes);
    UpdateUndoButton();
    restoreFocus();
    m_previewing = false;
    if (const QString error = std::exchange(m_runError, QString()); !error.isEmpty())
        ShowErrorBox(this, error);
    if (m_reviewChanges)
        QTimer::singleShot(0, this, &TForm2::reviewChanges);
    else
        m_previewPlan.reset();
    if (auto start = std::exchange(m_startAfterWindUp, nullptr); start && !m_closing)
        QTimer::singleShot(0, this, std::move(start));
}

void TForm2::rememberFocus()
{
    m_focusBeforeRun = focusWidget();
    m_replacementSelected = Edit3->hasSelectedText();
}

void TForm2::restoreFocus()
{
    // Locking moves the focus along the tab chain, and a line edit reached that way selects
    // its whole text: the next key would overwrite it. The focus goes back where it was.
    QWidget *target = m_focusBeforeRun;
    if (!target || !target->isEnabled() || !target->isVisible())
        target = ComboBox1->isEnabled() ? static_cast<QWidget *>(ComboBox1) : Button8;
    target->setFocus(Qt::OtherFocusReason);
    if (!m_replacementSelected && target != Edit3)
        Edit3->deselect();
    m_focusBeforeRun = nullptr;
}
