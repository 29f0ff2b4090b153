#include "strchang.h"

#include "formparts.h"
#include "desktopopen.h"
#include "directorylistbox.h"
#include "filelistbox.h"
#include "guard.h"
#include "jobbuilder.h"
#include "pairtableform.h"
#include "reportmodel.h"
#include "runcontroller.h"
#include "settings.h"
#include "settingspath.h"
#include "treecount.h"

#include <QByteArray>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QScreen>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <utility>

using namespace verbmill;
using namespace verbmill::form;

namespace {

// How long a window manager may take to frame the window once it is shown.
constexpr int kFrameSettleMilliseconds = 300;

QString g_programDirOverride; // set by tests before the window is made

} // namespace

// ---------------------------------------------------------------------------------------
// Creation

void TForm2::setProgramDirOverride(const QString &dir)
{
    g_programDirOverride = dir;
}

TForm2::TForm2(QWidget *parent)
    : QWidget(parent)
    , m_run(new RunController(this))
    , m_treeCounter(new TreeCount(this))
{
    createComponents();
    connectHandlers();
    FormCreate();
}

TForm2::~TForm2()
{
    // The worker is stopped before any component it reports to is gone.
    delete std::exchange(m_run, nullptr);
    delete std::exchange(m_treeCounter, nullptr);
    if (!m_closed)
        FormClose();
}

void TForm2::sortReport(int column)
{
    Qt::SortOrder order = Qt::AscendingOrder;
    if (column == m_report->sortColumn())
        order = m_reportOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    const bool planOrder = column == m_report->sortColumn() && m_reportOrder == Qt::DescendingOrder;
    m_reportOrder = order;
    ListView1->header()->setSortIndicator(planOrder ? -1 : column, order);
    m_report->sort(planOrder ? -1 : column, order);
}

void TForm2::openReportRow(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const NativePath &file = m_report->row(index.row()).path;
    if (file.empty())
        return;
    // Said in the row itself, once, rather than in a box at every double click.
    openInReport(file, false);
}

void TForm2::copyReportRows()
{
    QList<int> rows;
    for (const QModelIndex &index : ListView1->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    QGuiApplication::clipboard()->setText(m_report->rowsAsText(rows));
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_client || watched == m_scrollArea->viewport())
        && event->type() == QEvent::Resize)
        followClientSize();
    if (watched == m_reportPane && event->type() == QEvent::Resize)
        layoutReportPane();
    if (watched == ListView1 && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copyReportRows();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm2::FormCreate()
{
    const int outerWidth = width() + 2 * kAssumedFrameWidth;
    for (QWidget *w : {static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2),
             static_cast<QWidget *>(GroupBox1)})
        w->resize(outerWidth - w->x() - 14, w->height());
    SpeedButton1->setGeometry(1, 1, Panel1->width() - 2, Panel1->height() - 2);
    SetApplicationTitle(windowTitle());
    PageList = std::make_unique<std::vector<NativePath>>();
    ProgramDir = g_programDirOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                : g_programDirOverride;
    if (!ProgramDir.endsWith(QLatin1Char('/')))
        ProgramDir += QLatin1Char('/');
    TemplateIni = std::make_unique<TemplateStore>(
        SettingsFilePath(ProgramDir, UserConfigDir(), SettingsUse::Writes));
    ComboBox1->addItems(TemplateIni->searchTexts());
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString());
    // The last run of an earlier session can still be undone.
    m_journalRoot = DefaultJournalRoot();
    m_journalsKept = Settings(TemplateIni->fileName()).journalLimits();
    UpdateUndoButton();
    readEncodingSetting();
    readSearchOptions();
    // The drawn layout, which a larger client grows from.
    for (QWidget *w : m_client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        m_drawn.insert(w, w->geometry());
    m_client->installEventFilter(this);
    m_scrollArea->viewport()->installEventFilter(this);
    m_reportPane->installEventFilter(this);
}

void TForm2::CheckBox5Click()
{
    if (TemplateIni)
        Settings(TemplateIni->fileName()).setRecursive(CheckBox5->isChecked());
    countTree();
}

void TForm2::countTree()
{
    m_treeCount = -1;
    const QString folder = DirectoryListBox1->directory();
    if (CheckBox5->isChecked() && !folder.isEmpty())
        m_treeCounter->start(folder, FilterComboBox1->mask());
    else
        m_treeCounter->stop();
    showFileCount();
}

void TForm2::showFileCount()
{
    if (!CheckBox5->isChecked()) {
        SetLabelText(Label3, SelectedFilesText(FileListBox1->selectedCount(), kLanguage));
        return;
    }
    SetLabelText(Label3, TreeFilesText(m_treeCount, kLanguage));
}

void TForm2::SearchOptionsClick()
{
    // As the encoding: only the user's own clicks are written down, and a file that cannot
    // be written costs only the memory of them.
    if (TemplateIni)
        Settings(TemplateIni->fileName()).setSearchOptions(searchOptions());
}

void TForm2::ComboBox2Change()
{
    // A file that cannot be written costs only the memory of the pick: it holds for this
    // session, and the window says nothing, as it says nothing when it opens.
    if (TemplateIni)
        Settings(TemplateIni->fileName()).setFilesEncoding(ComboBox2->currentData().toByteArray());
}

void TForm2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    followWindowHeight(event->size().height());
}

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_firstShow) {
        m_firstShow = false;
        if (const QScreen *screen = this->screen())
            fitToScreen(screen->availableGeometry());
        // In a window lower than drawn the search field, where the keys go, may lie past the
        // area's fold: it is brought into sight once the layout has settled.
        QTimer::singleShot(0, this, [this] {
            QWidget *focused = focusWidget();
            if (m_reportApart && focused && m_client->isAncestorOf(focused))
                m_scrollArea->ensureWidgetVisible(focused);
        });
        // The window manager's frame comes later than the show: once it is known, a window
        // it has pushed past the screen's area is fitted again.
        QTimer::singleShot(kFrameSettleMilliseconds, this, [this] {
            const QScreen *screen = this->screen();
            if (screen && !isMaximized() && frameGeometry() != geometry()
                && !screen->availableGeometry().contains(frameGeometry()))
                fitToScreen(screen->availableGeometry());
        });
    }
    FormShow();
}

void TForm2::FormShow()
{
    SetLabelText(Label2, TotalFilesText(FileListBox1->count(), kLanguage));
    // The option kept from the last session is counted for at once.
    if (m_firstCount) {
        m_firstCount = false;
        countTree();
    }
    showFileCount();
    UpdateReplaceButtons();
    if (ComboBox1->isVisible() && ComboBox1->isEnabled())
        ComboBox1->setFocus();
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // A run or a walk in progress is stopped first, and a handler showing a dialog finishes
    // first; the window closes once the run is wound up and the handler has returned.
    if (m_running && !m_closing) {
        // A close while the question is open waits for its answer.
        if (m_askingToClose || !askToStopRun()) {
            event->ignore();
            return;
        }
        // Yes, or the run ended while the question was up: whatever the wind-up has queued
        // meanwhile (a review, a start clicked after Cancel) is for a window that stays.
        m_closing = true;
    }
    if (m_busy > 0 || m_running) {
        m_closing = true;
        m_run->cancel();
        event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TForm2::FormClose()
{
    m_closed = true;
    PageList.reset();
    TemplateIni.reset();
}

// ---------------------------------------------------------------------------------------
// Commands

void TForm2::UpdateReplaceButtons()
{
    // A table in use gives the texts, as a search text typed does.
    const bool enabled = !ComboBox1->currentText().isEmpty() || pairTableInUse();
    Button1->setEnabled(enabled);
    Button4->setEnabled(enabled);
    Button6->setEnabled(enabled);
}

void TForm2::Edit3Change()
{
    UpdateReplaceButtons();
}

void TForm2::SpeedButton1Click()
{
    const BusyScope busy(*this);
    Guarded(this, [this] { showAbout(); });
}

void TForm2::DirectoryListBox1Change()
{
    SetLabelText(Label2, TotalFilesText(FileListBox1->count(), kLanguage));
    countTree();
}

void TForm2::FileListBox1Click()
{
    showFileCount();
}

void TForm2::FileListBox1Change()
{
    FileListBox1Click();
}

void TForm2::Button2Click()
{
    Guarded(this, [this] {
        FileListBox1->selectAll();
        const int n = FileListBox1->count();
        SetLabelText(Label2, TotalFilesText(n, kLanguage));
        if (CheckBox5->isChecked())
            showFileCount();
        else
            SetLabelText(Label3, SelectedFilesText(n, kLanguage));
    });
}

// ---------------------------------------------------------------------------------------
// Replacement runs

void TForm2::Button1Click()
{
    runSelectedFiles(false);
}

void TForm2::PreviewSelectedClick()
{
    runSelectedFiles(true);
}

void TForm2::Button4Click()
{
    runPageList(false);
}

void TForm2::PreviewListClick()
{
    runPageList(true);
}

void TForm2::UpdateUndoButton()
{
    // Asked after every run and at the start, on the window's thread: the records are read
    // only when the button is pressed.
    Button7->setEnabled(!m_running && JournalToUndo(m_journalRoot));
}

void TForm2::Button7Click()
{
    if (m_running)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this] {
        std::optional<JournalRun> run = chooseUndoRun();
        if (!run || !confirmUndo(*run))
            return;
        resetRunReport();
        rememberFocus();
        startRun(UndoJobOf(std::move(*run), {m_journalRoot, m_journalsKept}), false);
    });
}

void TForm2::Button3Click()
{
    m_run->cancel();
    // Enabled at once: a start made before the run has wound up is carried out after it.
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    Button3->setEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Templates

void TForm2::ComboBox1CloseUp()
{
    Guarded(this, [this] {
        if (!TemplateIni || TemplateStore::isBlank(ComboBox1->currentText()))
            return;
        const int index = ComboBox1->selectedIndex();
        if (index < 0 || index >= ComboBox1->count()) {
            Edit3->clear();
            return;
        }
        // The template is taken whole: its search text as stored, in place of the typed one
        // that completion kept, and its options with it; one stored without any (or gone from
        // the file since the list was read) turns them off.
        ComboBox1->takeSelectedEntry();
        const Template chosen
            = FindTemplate(*TemplateIni, ComboBox1->itemText(index)).value_or(Template {});
        Edit3->setText(chosen.replacement);
        setSearchOptions(chosen.options);
    });
}

void TForm2::SpeedButton2Click()
{
    Guarded(this, [this] {
        if (!TemplateIni)
            return;
        const QString search = ComboBox1->currentText();
        const QString replacement = Edit3->text();
        if (TemplateStore::isBlank(search) || TemplateStore::isBlank(replacement))
            return;
        QString error;
        if (!TemplateIni->save(search, replacement, &error)
            || !TemplateIni->saveOptions(search, searchOptions(), &error))
            throw AppError(error);
        // In the drop-down at once, and said so where the run's status goes.
        ComboBox1->setEntries(TemplateIni->searchTexts());
        SetLabelText(Label1, QStringLiteral("Шаблон сохранён"));
    });
}

void TForm2::Button8Click()
{
    if (m_running || m_closing)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this] {
        if (!TemplateIni)
            return;
        // The templates are the table to start from, the first time in a session; after that
        // the table is as the dialog left it.
        if (!m_pairTableOpened)
            m_pairRows = TemplateRows(*TemplateIni);
        TForm3 table(
            m_pairRows, searchOptions(), TemplateIni.get(), DirectoryListBox1->directory(), this);
        const int answer = table.exec();
        if (table.templatesSaved() && TemplateIni)
            ComboBox1->setEntries(TemplateIni->searchTexts());
        if (answer == QDialog::Rejected || m_closing)
            return;
        m_pairTableOpened = true;
        m_pairRows = table.rows();
        m_pairTableUsed = answer == QDialog::Accepted && CheckedCount(m_pairRows) > 0;
        showPairTableUse();
        UpdateReplaceButtons();
    });
}

bool TForm2::pairTableInUse() const
{
    return m_pairTableUsed && CheckedCount(m_pairRows) > 0;
}

void TForm2::showPairTableUse()
{
    const bool used = pairTableInUse();
    SetLabelText(Label11,
        used ? QStringLiteral("Замены по таблице: %1").arg(CheckedCount(m_pairRows))
             : QStringLiteral("Замены по таблице: нет"));
    // The fields keep their texts for the runs after the table, but take no part in these.
    for (QWidget *w : {static_cast<QWidget *>(Label4), static_cast<QWidget *>(ComboBox1),
             static_cast<QWidget *>(Label9), static_cast<QWidget *>(Edit3),
             static_cast<QWidget *>(SpeedButton2)})
        w->setEnabled(!used);
}

void TForm2::deleteTemplate(int index)
{
    if (index < 0 || index >= ComboBox1->count() || m_closing)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this, index] {
        if (!TemplateIni)
            return;
        const QString key = ComboBox1->itemText(index);
        if (!askToDeleteTemplate(key) || m_closing || !TemplateIni)
            return;
        QString error;
        const bool removed = TemplateIni->remove(key, &error);
        // What the file holds now, whether the removal went through or not.
        ComboBox1->setEntries(TemplateIni->searchTexts());
        if (!removed)
            throw AppError(error);
        SetLabelText(Label1, QStringLiteral("Шаблон удалён"));
    });
}

// ---------------------------------------------------------------------------------------
// Page list builder

void TForm2::Button5Click()
{
    // A second build started from inside a walk would share the list with the first.
    if (m_walking || !PageList)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this] { buildPageList(); });
}
