#include "strchang.h"

#include "about.h"
#include "formlayout.h"
#include "verbmill/encoding.h"
#include "guard.h"
#include "pagelist.h"
#include "reportmodel.h"
#include "reviewdialog.h"
#include "runcontroller.h"
#include "verbmill/search.h"
#include "jobbuilder.h"
#include "settings.h"
#include "settingspath.h"
#include "statustexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMimeDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>

using namespace verbmill;

namespace {

const QString kCaption = QStringLiteral("Verbmill " VERBMILL_VERSION_TEXT);
const QString kFileFilter = QStringLiteral(
    "Web pages (*.htm)|*.htm|Web pages (*.html)|*.html|PHP (*.php)|*.php|Perl (*.pl)|*.pl|"
    "CSS (*.css)|*.css|JavaScript (*.js)|*.js|XML (*.xml)|*.xml|Text (*.txt)|*.txt|"
    "All files (*.*)|*.*");
// The list dialogs' filter "Text files(*.txt)|*.txt|All files (*.*)|*.*" in Qt's form. The
// patterns after the descriptions are hidden from the user; "*" stands for "*.*", which
// for Qt would only match names holding a dot.
const QStringList kListFileFilters
    = {QStringLiteral("Text files(*.txt) (*.txt)"), QStringLiteral("All files (*.*) (*)")};
const QString kPageListCaption = QStringLiteral("Сохранение списка страниц");
const QString kAutoEncodingText = QStringLiteral("Авто");
// The window speaks Russian whatever the locale.
constexpr Language kLanguage = Language::Russian;

// A fixed single frame on the window the layout was drawn for; the real frame is not
// known before the window manager has shown the window.
constexpr int kAssumedFrameWidth = 3;
// How long a window manager may take to frame the window once it is shown.
constexpr int kFrameSettleMilliseconds = 300;
// The pause between a run's last file and its wind-up.
constexpr int kWindUpMilliseconds = 100;

QString g_programDirOverride; // set by tests before the window is made

// Labels size themselves to their text, as the old window's did; a right-aligned one keeps
// its right edge and grows to the left.
void FitLabel(QLabel *label)
{
    const int width = label->sizeHint().width();
    if (label->alignment() & Qt::AlignRight)
        label->setGeometry(
            label->geometry().right() + 1 - width, label->y(), width, label->height());
    else
        label->resize(width, label->height());
}

void SetLabelText(QLabel *label, const QString &text)
{
    label->setText(text);
    FitLabel(label);
}

// The file dialogs' icons and types from the names alone: Qt's own provider reads the start of
// every file whose name says nothing of its type, thousands of opens on the window's thread in
// a folder of a site.
class NameOnlyIconProviderType : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo &info) const override
    {
        return QFileIconProvider::icon(
            info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QFileIconProvider::type(info);
        return m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase m_types;
};

QAbstractFileIconProvider *NameOnlyIconProvider()
{
    // Lives as long as the process: the dialogs' models use it until they are gone.
    static auto *provider = new NameOnlyIconProviderType;
    return provider;
}

// A member set to the component of its name, which the table must make of the member's type.
template<class Widget>
void BindComponent(Widget *&member, const QHash<QString, QWidget *> &made, const char *name)
{
    member = qobject_cast<Widget *>(made.value(QLatin1String(name)));
    if (!member)
        qFatal("The window's layout table makes no %s of its member's type", name);
}

} // namespace

// ---------------------------------------------------------------------------------------
// A handler that lets events through or shows a dialog holds the window open: a close
// that arrives meanwhile is carried out once the handler has returned, so nothing uses the
// page list or the template store after they are released.

class TForm2::BusyScope {
public:
    explicit BusyScope(TForm2 &form)
        : m_form(form)
    {
        ++m_form.m_busy;
    }
    ~BusyScope()
    {
        if (--m_form.m_busy == 0 && m_form.m_closing)
            QTimer::singleShot(0, &m_form, &QWidget::close);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TForm2 &m_form;
};

// ---------------------------------------------------------------------------------------
// Creation

void TForm2::setProgramDirOverride(const QString &dir)
{
    g_programDirOverride = dir;
}

TForm2::TForm2(QWidget *parent)
    : QWidget(parent)
    , m_run(new RunController(this))
{
    createComponents();
    connectHandlers();
    FormCreate();
}

TForm2::~TForm2()
{
    // The worker is stopped before any component it reports to is gone.
    delete std::exchange(m_run, nullptr);
    if (!m_closed)
        FormClose();
}

void TForm2::createComponents()
{
    createClient();

    // The components as the layout table draws them, in its order.
    const QHash<QString, QRect> layout = ScaledLayout(m_scale);
    QHash<QString, QWidget *> made;
    QMap<int, QWidget *> tabChain;
    for (const Component &c : Components()) {
        QWidget *parent = c.parent ? made.value(QLatin1String(c.parent)) : m_client;
        QWidget *w = MakeComponent(c, parent, layout.value(QLatin1String(c.name)));
        if (c.tabPlace > 0)
            tabChain.insert(c.tabPlace, w);
        made.insert(w->objectName(), w);
    }
    bindComponents(made);

    // What the table does not say: the texts the window writes, the lists' entries, the
    // commands' looks.
    Label1->setText(RunStatusText(RunCounters {}, false, kLanguage));
    Label8->setText(NoReplacementText(0, kLanguage));
    for (QWidget *w : std::as_const(made)) {
        if (auto *label = qobject_cast<QLabel *>(w))
            FitLabel(label);
    }
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton2->setToolTip(QStringLiteral("Сохранить"));
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    // Reached with Tab right after the replacement it saves.
    SpeedButton2->setFocusPolicy(Qt::TabFocus);
    auto *previewMenu = new QMenu(Button6);
    previewMenu->setObjectName(QStringLiteral("PreviewMenu"));
    PreviewSelected = previewMenu->addAction(QStringLiteral("Выделенных файлов"));
    PreviewSelected->setObjectName(QStringLiteral("PreviewSelected"));
    PreviewList = previewMenu->addAction(QStringLiteral("Файлов из списка ..."));
    PreviewList->setObjectName(QStringLiteral("PreviewList"));
    Button6->setMenu(previewMenu);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ComboBox2->addItem(kAutoEncodingText);
    for (const QByteArray &name : OfferedEncodings())
        ComboBox2->addItem(EncodingLabel(name), name);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    setUpReport();
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // OpenDialog1 and SaveDialog1 are made when first used (listOpenDialog, listSaveDialog):
    // a file dialog made now would read the start-up folder on the window's thread.

    // The browsing chain: drives -> folders -> files, and the filter -> files.
    FilterComboBox1->setFilter(kFileFilter);
    FilterComboBox1->setFileList(FileListBox1);
    DirectoryListBox1->setFileList(FileListBox1);
    DriveComboBox1->setDirList(DirectoryListBox1);

    // The tab chain by the table's tab places.
    QWidget *previous = nullptr;
    for (QWidget *w : tabChain) {
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

void TForm2::createClient()
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);
    // The components sit on a client of the drawn size at least, in a frameless scroll area
    // that fills the window: a window larger than drawn gives its room to the lists and the
    // report, one that a small screen makes smaller scrolls instead of cutting them off.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("ClientScroll"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setWidgetResizable(true);
    m_client = new QWidget;
    m_client->setObjectName(QStringLiteral("Client"));
    m_scrollArea->setWidget(m_client);
    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(m_scrollArea);

    // The window font: "MS Sans Serif" at 14 pixels for 120 pixels per inch, scaled to this
    // screen. Where that face is missing the closest sans-serif face stands in, and the
    // layout follows the text height of the face actually used.
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(FontPixels(kDesignFontPixels));
    setFont(windowFont);
    const int textHeight = QFontMetrics(windowFont).height();
    m_scale = textHeight == kDesignTextHeight ? 1.0 : double(textHeight) / kDesignTextHeight;

    m_designSize = Scaled(QRect(QPoint(), kDesignClientSize), m_scale).size();
    m_client->setMinimumSize(m_designSize);
    m_client->resize(m_designSize);
    resize(m_designSize);
}

void TForm2::bindComponents(const QHash<QString, QWidget *> &made)
{
#define VERBMILL_BIND(member) BindComponent(member, made, #member)
    VERBMILL_BIND(Label7);
    VERBMILL_BIND(Label6);
    VERBMILL_BIND(DriveComboBox1);
    VERBMILL_BIND(DirectoryListBox1);
    VERBMILL_BIND(FilterComboBox1);
    VERBMILL_BIND(FileListBox1);
    VERBMILL_BIND(Panel1);
    VERBMILL_BIND(SpeedButton1);
    VERBMILL_BIND(Label2);
    VERBMILL_BIND(Label3);
    VERBMILL_BIND(Button2);
    VERBMILL_BIND(Button1);
    VERBMILL_BIND(Button5);
    VERBMILL_BIND(Button4);
    VERBMILL_BIND(Button6);
    VERBMILL_BIND(Button3);
    VERBMILL_BIND(Button7);
    VERBMILL_BIND(GroupBox1);
    VERBMILL_BIND(Label4);
    VERBMILL_BIND(ComboBox1);
    VERBMILL_BIND(Label9);
    VERBMILL_BIND(Edit3);
    VERBMILL_BIND(SpeedButton2);
    VERBMILL_BIND(CheckBox1);
    VERBMILL_BIND(CheckBox6);
    VERBMILL_BIND(CheckBox2);
    VERBMILL_BIND(CheckBox3);
    VERBMILL_BIND(CheckBox4);
    VERBMILL_BIND(Label10);
    VERBMILL_BIND(ComboBox2);
    VERBMILL_BIND(CheckBox5);
    VERBMILL_BIND(Label1);
    VERBMILL_BIND(Label8);
    VERBMILL_BIND(ProgressBar1);
    VERBMILL_BIND(ListView1);
    VERBMILL_BIND(Edit1);
    VERBMILL_BIND(RichEdit1);
#undef VERBMILL_BIND
}

void TForm2::setUpReport()
{
    m_report = new ReportModel(ListView1);
    ListView1->setModel(m_report);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be selected, to copy them.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setAllColumnsShowFocus(true);
    // A long path keeps its file name in view: the middle gives way.
    ListView1->setTextElideMode(Qt::ElideMiddle);
    // Sorted by a click on a caption: ascending, descending, then the plan order again. The
    // view's own sorting knows no third state, so the clicks are taken here.
    ListView1->header()->setSectionsClickable(true);
    ListView1->header()->setSortIndicatorShown(true);
    ListView1->header()->setSortIndicator(-1, Qt::AscendingOrder);
    ListView1->installEventFilter(this);
    QList<int> columnWidths;
    for (const int width : {270, 140, 160, 140})
        columnWidths << qRound(width * m_scale);
    FitReportColumns(ListView1, columnWidths);
}

void TForm2::connectHandlers()
{
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
    connect(PreviewSelected, &QAction::triggered, this, &TForm2::PreviewSelectedClick);
    connect(PreviewList, &QAction::triggered, this, &TForm2::PreviewListClick);
    connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this,
        &TForm2::DirectoryListBox1Change);
    connect(FileListBox1, &FileListBox::fileClicked, this, &TForm2::FileListBox1Click);
    connect(FileListBox1, &FileListBox::fileChanged, this, &TForm2::FileListBox1Change);
    connect(Edit3, &QLineEdit::textChanged, this, &TForm2::Edit3Change);
    connect(ComboBox1, &SearchComboBox::closedUp, this, &TForm2::ComboBox1CloseUp);
    connect(ComboBox1, &SearchComboBox::entryAccepted, this, &TForm2::ComboBox1CloseUp);
    connect(ComboBox1, &SearchComboBox::deleteRequested, this, &TForm2::deleteTemplate);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm2::SpeedButton2Click);
    // Only the user's own pick is written down, not the one read back at start.
    connect(ComboBox2, &QComboBox::activated, this, &TForm2::ComboBox2Change);
    for (QCheckBox *box : {CheckBox2, CheckBox3, CheckBox4})
        connect(box, &QCheckBox::clicked, this, &TForm2::SearchOptionsClick);
    connect(CheckBox5, &QCheckBox::clicked, this, &TForm2::CheckBox5Click);
    // Another folder or mask makes the last count of the tree stale.
    connect(FilterComboBox1, &QComboBox::activated, this, [this] {
        m_treeCount = -1;
        showFileCount();
    });
    connect(CheckBox6, &QCheckBox::toggled, m_run, &RunController::setPreviewWanted);
    connect(m_run, &RunController::progressed, this, &TForm2::showRunProgress);
    connect(m_run, &RunController::previewRequested, this, &TForm2::showPreview);
    connect(m_run, &RunController::finished, this, &TForm2::takeRunResult);
    connect(Button7, &QPushButton::clicked, this, &TForm2::Button7Click);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, &TForm2::sortReport);
    connect(ListView1, &QTreeView::doubleClicked, this, &TForm2::openReportRow);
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
    // As the browser preview opens a page: the name's own bytes in the address.
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(bytes, "/")));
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

QFileDialog *TForm2::listOpenDialog()
{
    if (!OpenDialog1) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setNameFilters(kListFileFilters);
        OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
        OpenDialog1->setSizeGripEnabled(true);
        OpenDialog1->setIconProvider(NameOnlyIconProvider());
    }
    return OpenDialog1;
}

QFileDialog *TForm2::listSaveDialog()
{
    if (!SaveDialog1) {
        SaveDialog1 = new QFileDialog(this);
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setNameFilters(kListFileFilters);
        SaveDialog1->setDefaultSuffix(QStringLiteral("txt"));
        SaveDialog1->setOption(QFileDialog::HideNameFilterDetails);
        SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
        SaveDialog1->setSizeGripEnabled(true);
        SaveDialog1->setIconProvider(NameOnlyIconProvider());
    }
    return SaveDialog1;
}

int TForm2::execListDialog(QFileDialog *dialog, const QString &fileName)
{
    // In the folder the window shows, not the one the dialog was last left in.
    const QString shown = DirectoryListBox1->directory();
    if (!shown.isEmpty())
        dialog->setDirectory(shown);
    if (!fileName.isEmpty())
        dialog->selectFile(fileName);
    const int answer = dialog->exec();
    // The name field's completion list is a window of its own, which closing the dialog
    // leaves open over the main window.
    for (QCompleter *completer : dialog->findChildren<QCompleter *>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    return answer;
}

namespace {

// How a window's room beyond the drawn size is shared: the folder list takes half the width
// and the file list the rest, the lists a third of the height and the report the rest; the
// right-hand column keeps its size.
struct Growth {
    int folderWidth = 0;
    int fileWidth = 0;
    int listHeight = 0;
    int reportHeight = 0;
};

Growth GrowthOf(QSize extra)
{
    Growth g;
    g.folderWidth = extra.width() / 2;
    g.fileWidth = extra.width() - g.folderWidth;
    g.listHeight = extra.height() / 3;
    g.reportHeight = extra.height() - g.listHeight;
    return g;
}

} // namespace

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        followClientSize();
    if (watched == ListView1 && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copyReportRows();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm2::followClientSize()
{
    if (m_drawn.isEmpty())
        return;
    const QSize extra = (m_client->size() - m_designSize).expandedTo(QSize(0, 0));
    const Growth g = GrowthOf(extra);
    const int columnX = extra.width();
    const auto drawn = [this](QWidget *w) { return m_drawn.value(w); };
    const auto grow = [&](QWidget *w, int dx, int dy, int dw, int dh) {
        const QRect r = drawn(w);
        w->setGeometry(r.x() + dx, r.y() + dy, r.width() + dw, r.height() + dh);
    };
    grow(DriveComboBox1, 0, 0, g.folderWidth, 0);
    grow(DirectoryListBox1, 0, 0, g.folderWidth, g.listHeight);
    grow(FilterComboBox1, g.folderWidth, 0, g.fileWidth, 0);
    grow(FileListBox1, g.folderWidth, 0, g.fileWidth, g.listHeight);
    for (QWidget *w : {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Button2),
             static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button5),
             static_cast<QWidget *>(Button4), static_cast<QWidget *>(Button6),
             static_cast<QWidget *>(Button3), static_cast<QWidget *>(Button7),
             static_cast<QWidget *>(GroupBox1), static_cast<QWidget *>(Edit1)})
        grow(w, columnX, 0, 0, 0);
    grow(ListView1, 0, g.listHeight, columnX, g.reportHeight);
    grow(ProgressBar1, 0, g.listHeight + g.reportHeight, columnX, 0);
    // Labels size themselves to their text: only their place follows, a right-aligned one's
    // by its right edge.
    Label6->move(drawn(Label6).x() + g.folderWidth, drawn(Label6).y());
    for (QLabel *label : {Label2, Label3})
        label->move(drawn(label).x() + columnX, drawn(label).y());
    Label1->move(drawn(Label1).x(), drawn(Label1).y() + g.listHeight);
    Label8->move(
        drawn(Label8).right() + 1 + columnX - Label8->width(), drawn(Label8).y() + g.listHeight);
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
}

void TForm2::readEncodingSetting()
{
    const Settings settings(TemplateIni->fileName());
    const QByteArray files = settings.filesEncoding();
    const int index = files.isEmpty() ? 0 : ComboBox2->findData(files);
    // "Авто" unless the file names an encoding this system offers.
    ComboBox2->setCurrentIndex(qMax(0, index));
    m_fallbackEncoding = settings.fallbackEncoding();
}

void TForm2::readSearchOptions()
{
    const Settings settings(TemplateIni->fileName());
    setSearchOptions(settings.searchOptions());
    CheckBox5->setChecked(settings.recursive());
}

void TForm2::CheckBox5Click()
{
    if (TemplateIni)
        Settings(TemplateIni->fileName()).setRecursive(CheckBox5->isChecked());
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

TForm2::SearchOptionBoxes TForm2::searchOptionBoxes() const
{
    return {{{&SearchOptions::ignoreCase, CheckBox2}, {&SearchOptions::wholeWord, CheckBox3},
        {&SearchOptions::regex, CheckBox4}}};
}

SearchOptions TForm2::searchOptions() const
{
    SearchOptions options;
    for (const auto &[flag, box] : searchOptionBoxes())
        options.*flag = box->isChecked();
    return options;
}

void TForm2::setSearchOptions(const SearchOptions &options)
{
    for (const auto &[flag, box] : searchOptionBoxes())
        box->setChecked(options.*flag);
}

void TForm2::checkSearch() const
{
    QString error;
    if (!CheckSearch(ComboBox1->currentText(), Edit3->text(), searchOptions(), &error))
        throw AppError(error);
}

void TForm2::ComboBox2Change()
{
    // A file that cannot be written costs only the memory of the pick: it holds for this
    // session, and the window says nothing, as it says nothing when it opens.
    if (TemplateIni)
        Settings(TemplateIni->fileName()).setFilesEncoding(ComboBox2->currentData().toByteArray());
}

EncodingChoice TForm2::encodingChoice() const
{
    const QByteArray name = ComboBox2->currentData().toByteArray();
    return name.isEmpty() ? EncodingChoice::Auto(m_fallbackEncoding) : EncodingChoice::Fixed(name);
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

void TForm2::fitToScreen(const QRect &available)
{
    // The frame is known only once a window manager has framed the window; until then the
    // title bar's height as the style draws it and the drawn frame stand in.
    QMargins frame = frameGeometry().isValid() && frameGeometry() != geometry()
        ? QMargins(geometry().left() - frameGeometry().left(),
            geometry().top() - frameGeometry().top(), frameGeometry().right() - geometry().right(),
            frameGeometry().bottom() - geometry().bottom())
        : QMargins(kAssumedFrameWidth,
            kAssumedFrameWidth + style()->pixelMetric(QStyle::PM_TitleBarHeight),
            kAssumedFrameWidth, kAssumedFrameWidth);
    const QSize room = available.marginsRemoved(frame).size();
    if (m_designSize.width() <= room.width() && m_designSize.height() <= room.height()) {
        // The drawn size is the least the window takes.
        setMinimumSize(m_designSize);
        resize(m_designSize);
    } else {
        // Fitted to the screen, its client scrolling; it may still be made smaller. Where only
        // the height is short, the window is wider by the vertical scroll bar, so that no
        // horizontal one is needed.
        QSize fitted = m_designSize.boundedTo(room);
        if (fitted.height() < m_designSize.height())
            fitted.setWidth(qMin(room.width(),
                m_designSize.width()
                    + m_scrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
        setMinimumSize(fitted / 2);
        resize(fitted);
    }
    // The client's place: centred in what the frame leaves of the area, never above or left
    // of it, so that the title bar stays within reach.
    QRect client(QPoint(), size());
    client.moveCenter(available.marginsRemoved(frame).center());
    client.moveTopLeft(QPoint(qMax(client.left(), available.left() + frame.left()),
        qMax(client.top(), available.top() + frame.top())));
    setGeometry(client);
}

void TForm2::FormShow()
{
    SetLabelText(Label2, TotalFilesText(FileListBox1->count(), kLanguage));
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

bool TForm2::askToStopRun()
{
    const QScopedValueRollback<bool> asking(m_askingToClose, true);
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
        QStringLiteral("Идёт замена. Прервать и закрыть?"), QMessageBox::Yes | QMessageBox::No,
        this);
    box.setObjectName(QStringLiteral("CloseQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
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
    const bool enabled = !ComboBox1->currentText().isEmpty();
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

void TForm2::showAbout()
{
    const QString separator = QStringLiteral("\n\r");
    const QStringList pieces = {
        QStringLiteral("-------------------  ") + windowTitle()
            + QStringLiteral("  -------------------"),
        QStringLiteral("Программа для автоматической замены текста"),
        QStringLiteral("в файлах."),
        QString(14, QLatin1Char(' ')) + about::MakerLine,
        QString(66, QLatin1Char('-')),
        QStringLiteral("Вопросы, пожелания и замечания по работе"),
        QStringLiteral("программы присылайте на адрес:"),
        QStringLiteral(" "),
        QStringLiteral("E-mail: ") + about::ContactAddress,
        QStringLiteral("Web-Site: ") + about::WebAddress,
    };
    QMessageBox box(
        QMessageBox::NoIcon, ApplicationTitle(), pieces.join(separator), QMessageBox::Ok, this);
    box.exec();
    QDesktopServices::openUrl(QUrl(about::WebAddress));
}

void TForm2::DirectoryListBox1Change()
{
    SetLabelText(Label2, TotalFilesText(FileListBox1->count(), kLanguage));
    if (m_treeCount >= 0) {
        m_treeCount = -1;
        showFileCount();
    }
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

void TForm2::showInformation(const QString &text)
{
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, this);
    box.exec();
}

// ---------------------------------------------------------------------------------------
// Replacement runs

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
    // has read the search options and the encoding: a change there would change nothing.
    for (QWidget *w : {static_cast<QWidget *>(Button6), static_cast<QWidget *>(CheckBox2),
             static_cast<QWidget *>(CheckBox3), static_cast<QWidget *>(CheckBox4),
             static_cast<QWidget *>(ComboBox2), static_cast<QWidget *>(CheckBox5)})
        w->setEnabled(!locked);
}

void TForm2::resetRunReport()
{
    SetLabelText(Label8, NoReplacementText(0, kLanguage));
    Counters = RunCounters {};
    m_shownDone = 0;
    RichEdit1->clear();
    m_report->clear();
}

ReplaceJob TForm2::jobFromFields() const
{
    ReplaceJob plan;
    plan.search = ComboBox1->currentText();
    plan.replacement = Edit3->text();
    plan.encoding = encodingChoice();
    plan.options = searchOptions();
    plan.backup = CheckBox1->isChecked();
    plan.settings.journalRoot = m_journalRoot;
    plan.settings.journalsKept = m_journalsKept;
    return plan;
}

void TForm2::startRun(RunJob job, bool lockAtEveryFile, bool preview)
{
    m_lockAtEveryFile = lockAtEveryFile;
    Counters.runTotal = static_cast<int>(FilesOf(job).size());
    if (preview) {
        ReplaceJob &dry = std::get<ReplaceJob>(job);
        dry.dryRun = true;
        dry.recordChanges = true;
        m_previewPlan = std::make_shared<const ReplaceJob>(dry);
    }
    m_previewing = preview;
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
    m_report->appendRows(progress.rows);
}

void TForm2::showPreview(const NativePath &file)
{
    showRunProgress();
    // The bar takes the file's step once its preview is open: the worker waits for it.
    m_shownDone = Counters.done - 1;
    ProgressBar1->setValue(m_shownDone);
    // The address carries the name's own bytes, so a name that is not valid UTF-8 opens.
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(bytes, "/")));
}

void TForm2::takeRunResult(const RunResult &result)
{
    showRunProgress();
    m_runError = !result.failure.isEmpty() ? result.failure
        : result.durabilityError.isEmpty()
        ? QString()
        : NotDurableMessage(result.durabilityError, result.notDurable);
    // A cancelled or failed preview has nothing whole to show.
    if (m_previewing && !result.cancelled && result.failure.isEmpty())
        m_reviewChanges = result.changes;
    RichEdit1->setUpdatesEnabled(true);
    // The pause keeps the last counts in view a moment; the window stays live meanwhile. A
    // window being closed has nobody to show them to.
    QTimer::singleShot(m_closing ? 0 : kWindUpMilliseconds, this, &TForm2::unlockWindowAfterRun);
}

void TForm2::Button1Click()
{
    runSelectedFiles(false);
}

void TForm2::PreviewSelectedClick()
{
    runSelectedFiles(true);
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
        {
            m_walking = true;
            const auto walked = qScopeGuard([this] { m_walking = false; });
            m_treeCount = CollectFiles(PathFromQString(folder), hooks, files);
        }
        if (m_closing)
            return;
        showFileCount();
        resetRunReport();
        if (files.empty()) {
            showInformation(NoFilesFoundText(kLanguage));
            return;
        }
        rememberFocus();
        startRun(TreeJob(jobFromFields(), PathFromQString(folder), std::move(files)), false, preview);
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

void TForm2::Button4Click()
{
    runPageList(false);
}

void TForm2::PreviewListClick()
{
    runPageList(true);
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
        QString reason;
        if (!ReadPageList(PathFromQString(listFile), entries, &reason))
            throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(listFile, reason));
        resetRunReport();
        rememberFocus();
        startRun(PageListJob(jobFromFields(), std::move(entries)), false, preview);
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
    // A folder that vanished during the run is reported, and the wind-up still completes.
    Guarded(this, [this] { FileListBox1->reload(); });
    Button3->setEnabled(false);
    m_running = false;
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
        target = ComboBox1;
    target->setFocus(Qt::OtherFocusReason);
    if (!m_replacementSelected && target != Edit3)
        Edit3->deselect();
    m_focusBeforeRun = nullptr;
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

namespace {

QString RunTime(const JournalRun &run)
{
    return run.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace

std::optional<JournalRun> TForm2::chooseUndoRun()
{
    std::vector<JournalRun> runs = UndoableRuns(m_journalRoot);
    if (runs.empty()) {
        // Their records hold nothing left to put back, which the button's cheap look
        // cannot tell.
        Button7->setEnabled(false);
        return std::nullopt;
    }
    if (runs.size() == 1)
        return std::move(runs.front());
    // Several kept runs: the user picks one, the newest first and highlighted.
    QMenu menu(Button7);
    menu.setObjectName(QStringLiteral("UndoRunMenu"));
    for (std::size_t at = 0; at < runs.size(); ++at) {
        const JournalRun &run = runs[at];
        QString label = QStringLiteral("%1 — «%2» → «%3», файлов: %4")
                            .arg(RunTime(run), run.search, run.replacement)
                            .arg(run.entries.size());
        if (run.undo)
            label += QStringLiteral(" (отмена)");
        menu.addAction(label)->setData(qulonglong(at));
    }
    menu.setActiveAction(menu.actions().constFirst());
    const QAction *picked = menu.exec(Button7->mapToGlobal(QPoint(0, Button7->height())));
    if (!picked || m_closing || m_running)
        return std::nullopt;
    return std::move(runs[std::size_t(picked->data().toULongLong())]);
}

bool TForm2::confirmUndo(const JournalRun &run)
{
    const QString question = run.undo ? QStringLiteral("Вернуть замену, отменённую %1?")
                                      : QStringLiteral("Отменить замену от %1?");
    const QString text = question.arg(RunTime(run))
        + QStringLiteral("\n\nФайлов: %1\nЧто заменить: %2\nНа что заменить: %3")
              .arg(run.entries.size())
              .arg(run.search, run.replacement);
    QMessageBox box(
        QMessageBox::Question, Button7->text(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("UndoConfirmation"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes && !m_closing && !m_running;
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
        // A template's options come with it; one stored without any (or gone from the file
        // since the list was read) turns them off.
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

bool TForm2::askToDeleteTemplate(const QString &key)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
        QStringLiteral("Удалить шаблон «%1»?").arg(key), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DeleteTemplateQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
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

QString TForm2::askPageListName()
{
    const QString defaultName = QStringLiteral("page_list");
    QDialog box(this);
    box.setObjectName(QStringLiteral("InputBox"));
    box.setWindowTitle(kPageListCaption);
    // Wide enough for its caption beside the title bar's buttons, in the title bar's face,
    // which is often bolder and larger than the window's.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    if (titleFont.pixelSize() > 0)
        titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.2));
    else
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    const int titleButtons = 4 * style()->pixelMetric(QStyle::PM_TitleBarHeight);
    box.setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(kPageListCaption) + titleButtons);
    auto *layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QStringLiteral("Введите имя файла:"), &box));
    auto *edit = new QLineEdit(defaultName, &box);
    edit->setMaxLength(255);
    edit->selectAll();
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    return box.exec() == QDialog::Accepted ? edit->text() : defaultName;
}

void TForm2::Button5Click()
{
    // A second build started from inside a walk would share the list with the first.
    if (m_walking || !PageList)
        return;
    const BusyScope busy(*this);
    Guarded(this, [this] { buildPageList(); });
}

void TForm2::buildPageList()
{
    listSaveDialog()->setWindowTitle(kPageListCaption);
    PageList->clear();
    AddedCount = 0;
    const QString folder = DirectoryListBox1->directory();
    if (folder.isEmpty())
        return;
    WalkSkips skipped;
    AddedCount = collectPageList(folder, &skipped);
    if (m_closing)
        return;
    const QString name = askPageListName();
    if (m_closing)
        return;
    if (!name.isEmpty() && !savePageList(name))
        return;
    const QStringList count = QStringList {QStringLiteral("Добавлено файлов: %1").arg(AddedCount)}
        + WalkSkipTexts(skipped, kLanguage);
    showInformation(count.join(u'\n'));
}

int TForm2::collectPageList(const QString &folder, WalkSkips *skipped)
{
    WalkHooks hooks;
    hooks.currentMask = [this] { return FilterComboBox1->mask(); };
    hooks.letEventsThrough = [] { QCoreApplication::processEvents(); };
    hooks.stopRequested = [this] { return m_closing; };
    m_walking = true;
    const auto walked = qScopeGuard([this] { m_walking = false; });
    return CollectFiles(PathFromQString(folder), hooks, *PageList, skipped);
}

bool TForm2::savePageList(const QString &name)
{
    QFileDialog *dialog = listSaveDialog();
    const bool saving = execListDialog(dialog, name) == QDialog::Accepted;
    if (m_closing)
        return false;
    if (saving && !dialog->selectedFiles().isEmpty()) {
        const QString target = dialog->selectedFiles().constFirst();
        QString reason;
        if (!WritePageList(PathFromQString(target), *PageList, &reason))
            throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(target, reason));
    }
    return true;
}
