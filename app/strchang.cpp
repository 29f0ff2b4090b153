#include "strchang.h"

#include "about.h"
#include "formlayout.h"
#include "verbmill/encoding.h"
#include "guard.h"
#include "inifile.h"
#include "pagelist.h"
#include "reportmodel.h"
#include "reviewdialog.h"
#include "runcontroller.h"
#include "verbmill/search.h"
#include "templatepath.h"
#include "undosetting.h"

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
// The encoding choice in the INI file: [Encoding] Files=Auto or an encoding's name; an
// optional Fallback= names the legacy encoding "Авто" falls back to (Windows-1251 without).
const QString kEncodingSection = QStringLiteral("Encoding");
const QString kEncodingFilesKey = QStringLiteral("Files");
const QString kEncodingFallbackKey = QStringLiteral("Fallback");
const QString kAutoEncodingKey = QStringLiteral("Auto");
// The search options in the INI file: [Options] IgnoreCase=, WholeWord=, Regex= as 1 or 0.
const QString kOptionsSection = QStringLiteral("Options");
const QString kIgnoreCaseKey = QStringLiteral("IgnoreCase");
const QString kWholeWordKey = QStringLiteral("WholeWord");
const QString kRegexKey = QStringLiteral("Regex");
const QString kRecursiveKey = QStringLiteral("Recursive");

// A fixed single frame on the window the layout was drawn for; the real frame is not
// known before the window manager has shown the window.
constexpr int kAssumedFrameWidth = 3;
// How long a window manager may take to frame the window once it is shown.
constexpr int kFrameSettleMilliseconds = 300;
// The pause between a run's last file and its wind-up.
constexpr int kWindUpMilliseconds = 100;

QString NoReplacementText(int n)
{
    return QStringLiteral("Не произведено замен: %1").arg(n);
}

QString StatusText(int processed, int total)
{
    return QStringLiteral("Статус замены: обработано %1 файлов из %2").arg(processed).arg(total);
}

QString PreviewStatusText(int processed, int total)
{
    return QStringLiteral("Просмотр: обработано %1 файлов из %2").arg(processed).arg(total);
}

QString TotalFilesText(int n)
{
    return QStringLiteral("Всего файлов: %1").arg(n);
}

QString SelectedFilesText(int n)
{
    return QStringLiteral("Выделенных файлов: %1").arg(n);
}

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

// A check box keeps its drawn width unless the face standing in for the window font needs
// more room for its text; it never reaches past its parent's edge.
void FitCheckBox(QCheckBox *box)
{
    const int room = box->parentWidget()->width() - box->x() - 4;
    box->resize(qMin(room, qMax(box->width(), box->sizeHint().width())), box->height());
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

} // namespace

QString verbmill::NotDurableMessage(const QString &reason, const std::vector<NativePath> &files)
{
    if (files.empty())
        return QStringLiteral("Изменённые файлы могли не дойти до диска: %1").arg(reason);
    QString text = QStringLiteral("Изменённые файлы могли не дойти до диска:\n");
    const std::size_t shown = std::min(files.size(), kNotDurableShown);
    for (std::size_t at = 0; at < shown; ++at)
        text += PathToQString(files[at]) + u'\n';
    if (files.size() > shown)
        text += QStringLiteral("и ещё %1\n").arg(files.size() - shown);
    // The reason last: the box ends its text with a full stop, which a path must not get.
    return text + QStringLiteral("Причина: %1").arg(reason);
}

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
    FormCreate();
}

TForm2::~TForm2()
{
    // The worker is stopped before any component it reports to is gone.
    delete std::exchange(m_run, nullptr);
    if (!m_closed)
        FormClose();
}

void TForm2::place(QWidget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(Scaled(DesignGeometry(widget->objectName()), m_scale));
}

void TForm2::createComponents()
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
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double ppi = screen ? screen->logicalDotsPerInch() : 96.0;
    const auto fontPixels = [ppi](int designPixels) {
        return qMax(1, qRound(designPixels * ppi / kDesignPixelsPerInch));
    };
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(fontPixels(14));
    setFont(windowFont);
    const int textHeight = QFontMetrics(windowFont).height();
    m_scale = textHeight == kDesignTextHeight ? 1.0 : double(textHeight) / kDesignTextHeight;
    QFont boldFont = windowFont;
    boldFont.setBold(true);
    boldFont.setPixelSize(fontPixels(15));

    m_designSize = Scaled(QRect(QPoint(), kDesignClientSize), m_scale).size();
    m_client->setMinimumSize(m_designSize);
    m_client->resize(m_designSize);
    resize(m_designSize);

    Label7 = new QLabel(QStringLiteral("Диски и папки:"), m_client);
    place(Label7, "Label7");
    Label7->setFont(boldFont);
    Label6 = new QLabel(QStringLiteral("Файлы:"), m_client);
    place(Label6, "Label6");
    Label6->setFont(boldFont);

    DriveComboBox1 = new DriveComboBox(m_client);
    place(DriveComboBox1, "DriveComboBox1");
    DirectoryListBox1 = new DirectoryListBox(m_client);
    place(DirectoryListBox1, "DirectoryListBox1");
    FilterComboBox1 = new FilterComboBox(m_client);
    place(FilterComboBox1, "FilterComboBox1");
    FileListBox1 = new FileListBox(m_client);
    place(FileListBox1, "FileListBox1");

    Panel1 = new QFrame(m_client);
    place(Panel1, "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SpeedButton1 = new QToolButton(Panel1);
    place(SpeedButton1, "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("О программе"));
    SpeedButton1->setFont(boldFont);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);

    Label2 = new QLabel(QStringLiteral("Всего файлов:"), m_client);
    place(Label2, "Label2");
    Label3 = new QLabel(QStringLiteral("Выделенных файлов:"), m_client);
    place(Label3, "Label3");

    Button2 = new QPushButton(QStringLiteral("Выделить все"), m_client);
    place(Button2, "Button2");
    Button1 = new QPushButton(QStringLiteral("Заменить строки"), m_client);
    place(Button1, "Button1");
    Button5 = new QPushButton(QStringLiteral("Сформировать список файлов ..."), m_client);
    place(Button5, "Button5");
    Button4 = new QPushButton(QStringLiteral("Заменить строки из списка ... "), m_client);
    place(Button4, "Button4");
    Button6 = new QPushButton(QStringLiteral("Просмотр замен ..."), m_client);
    place(Button6, "Button6");
    auto *previewMenu = new QMenu(Button6);
    previewMenu->setObjectName(QStringLiteral("PreviewMenu"));
    PreviewSelected = previewMenu->addAction(QStringLiteral("Выделенных файлов"));
    PreviewSelected->setObjectName(QStringLiteral("PreviewSelected"));
    PreviewList = previewMenu->addAction(QStringLiteral("Файлов из списка ..."));
    PreviewList->setObjectName(QStringLiteral("PreviewList"));
    Button6->setMenu(previewMenu);
    Button3 = new QPushButton(QStringLiteral("Отмена"), m_client);
    place(Button3, "Button3");
    Button3->setEnabled(false);
    Button7 = new QPushButton(QStringLiteral("Отменить последнюю замену"), m_client);
    place(Button7, "Button7");
    Button7->setEnabled(false);
    // The row Cancel had alone now holds both; the longer text gets a slightly smaller face
    // so that it shows whole.
    QFont undoFont = windowFont;
    undoFont.setPixelSize(fontPixels(12));
    Button7->setFont(undoFont);
    for (QPushButton *b : {Button1, Button2, Button3, Button4, Button5, Button6, Button7})
        b->setAutoDefault(false);

    GroupBox1 = new QGroupBox(QStringLiteral("  Свойства автозамены  "), m_client);
    place(GroupBox1, "GroupBox1");
    Label4 = new QLabel(QStringLiteral("Что заменить:"), GroupBox1);
    place(Label4, "Label4");
    ComboBox1 = new SearchComboBox(GroupBox1);
    place(ComboBox1, "ComboBox1");
    Label9 = new QLabel(QStringLiteral("На что заменить:"), GroupBox1);
    place(Label9, "Label9");
    Edit3 = new QLineEdit(GroupBox1);
    place(Edit3, "Edit3");
    SpeedButton2 = new QToolButton(GroupBox1);
    place(SpeedButton2, "SpeedButton2");
    SpeedButton2->setToolTip(QStringLiteral("Сохранить"));
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    SpeedButton2->setAutoRaise(true);
    // Reached with Tab right after the replacement it saves.
    SpeedButton2->setFocusPolicy(Qt::TabFocus);
    CheckBox1 = new QCheckBox(QStringLiteral("Создавать Backup файлы"), GroupBox1);
    place(CheckBox1, "CheckBox1");
    CheckBox6 = new QCheckBox(QStringLiteral("Запускать просмотр в браузере"), GroupBox1);
    place(CheckBox6, "CheckBox6");
    FitCheckBox(CheckBox1);
    FitCheckBox(CheckBox6);
    CheckBox2 = new QCheckBox(QStringLiteral("Без учёта регистра"), GroupBox1);
    place(CheckBox2, "CheckBox2");
    CheckBox3 = new QCheckBox(QStringLiteral("Слово целиком"), GroupBox1);
    place(CheckBox3, "CheckBox3");
    CheckBox4 = new QCheckBox(QStringLiteral("Регулярное выражение"), GroupBox1);
    place(CheckBox4, "CheckBox4");
    for (QCheckBox *box : {CheckBox2, CheckBox3, CheckBox4})
        FitCheckBox(box);
    Label10 = new QLabel(QStringLiteral("Кодировка файлов:"), GroupBox1);
    place(Label10, "Label10");
    ComboBox2 = new QComboBox(GroupBox1);
    place(ComboBox2, "ComboBox2");
    ComboBox2->addItem(kAutoEncodingText);
    for (const QByteArray &name : OfferedEncodings())
        ComboBox2->addItem(EncodingLabel(name), name);
    CheckBox5 = new QCheckBox(QStringLiteral("Во вложенных папках"), GroupBox1);
    place(CheckBox5, "CheckBox5");
    FitCheckBox(CheckBox5);

    Label1 = new QLabel(StatusText(0, 0), m_client);
    place(Label1, "Label1");
    Label8 = new QLabel(NoReplacementText(0), m_client);
    place(Label8, "Label8");
    Label8->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label : {Label7, Label6, Label2, Label3, Label4, Label9, Label10, Label1, Label8})
        FitLabel(label);

    // The report table and the progress bar sit at the bottom edge, full width.
    const QSize client = m_designSize;
    const int progressHeight = qRound(kDesignProgressHeight * m_scale);
    const int reportHeight = qRound(kDesignReportHeight * m_scale);
    ProgressBar1 = new QProgressBar(m_client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, client.height() - progressHeight, client.width(), progressHeight);
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ListView1 = new QTreeView(m_client);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(
        0, client.height() - progressHeight - reportHeight, client.width(), reportHeight);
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

    Edit1 = new QLineEdit(m_client);
    place(Edit1, "Edit1");
    Edit1->setVisible(false);
    RichEdit1 = new QPlainTextEdit(m_client);
    place(RichEdit1, "RichEdit1");
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVisible(false);

    // OpenDialog1 and SaveDialog1 are made when first used (listOpenDialog, listSaveDialog):
    // a file dialog made now would read the start-up folder on the window's thread.

    // The browsing chain: drives -> folders -> files, and the filter -> files.
    FilterComboBox1->setFilter(kFileFilter);
    FilterComboBox1->setFileList(FileListBox1);
    DirectoryListBox1->setFileList(FileListBox1);
    DriveComboBox1->setDirList(DirectoryListBox1);

    setTabOrder(Button2, Button1);
    setTabOrder(Button1, Button4);
    setTabOrder(Button4, Button6);
    setTabOrder(Button6, Button3);
    setTabOrder(Button3, Button7);
    setTabOrder(Button7, Edit3);
    setTabOrder(Edit3, SpeedButton2);
    setTabOrder(SpeedButton2, CheckBox1);
    setTabOrder(CheckBox1, CheckBox6);
    setTabOrder(CheckBox6, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
    setTabOrder(CheckBox3, CheckBox4);
    setTabOrder(CheckBox4, ComboBox2);
    setTabOrder(ComboBox2, CheckBox5);
    setTabOrder(CheckBox5, ComboBox1);
    setTabOrder(ComboBox1, DriveComboBox1);
    setTabOrder(DriveComboBox1, FilterComboBox1);
    setTabOrder(FilterComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FileListBox1);
    setTabOrder(FileListBox1, RichEdit1);
    setTabOrder(RichEdit1, ProgressBar1);
    setTabOrder(ProgressBar1, Edit1);
    setTabOrder(Edit1, SpeedButton1);
    setTabOrder(SpeedButton1, ListView1);
    setTabOrder(ListView1, Button5);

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
    connect(m_run, &RunController::finished, this, &TForm2::runFinished);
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
    TemplateIni = std::make_unique<TemplateStore>(TemplateFilePath(ProgramDir));
    ComboBox1->addItems(TemplateIni->searchTexts());
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString());
    // The last run of an earlier session can still be undone.
    m_journalRoot = DefaultJournalRoot();
    m_journalsKept = JournalLimits(KeptRunsSetting(TemplateIni->fileName(), kJournalsKept),
        JournalBytesSetting(TemplateIni->fileName()));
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
    const IniFile ini(TemplateIni->fileName());
    const QString files = ini.value(kEncodingSection, kEncodingFilesKey);
    const int index = ComboBox2->findData(CanonicalEncoding(files.toLatin1()));
    // "Авто" unless the file names an encoding this system offers.
    ComboBox2->setCurrentIndex(files.isEmpty() || index < 0 ? 0 : index);
    const QByteArray fallback
        = CanonicalEncoding(ini.value(kEncodingSection, kEncodingFallbackKey).toLatin1());
    m_fallbackEncoding
        = KindOf(fallback) == EncodingKind::SingleByte ? fallback : QByteArray(kDefaultFallback);
}

void TForm2::readSearchOptions()
{
    const IniFile ini(TemplateIni->fileName());
    CheckBox2->setChecked(ini.value(kOptionsSection, kIgnoreCaseKey) == QLatin1String("1"));
    CheckBox3->setChecked(ini.value(kOptionsSection, kWholeWordKey) == QLatin1String("1"));
    CheckBox4->setChecked(ini.value(kOptionsSection, kRegexKey) == QLatin1String("1"));
    CheckBox5->setChecked(ini.value(kOptionsSection, kRecursiveKey) == QLatin1String("1"));
}

void TForm2::CheckBox5Click()
{
    if (TemplateIni)
        IniFile(TemplateIni->fileName())
            .setValue(kOptionsSection, kRecursiveKey,
                CheckBox5->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    showFileCount();
}

void TForm2::showFileCount()
{
    if (!CheckBox5->isChecked()) {
        SetLabelText(Label3, SelectedFilesText(FileListBox1->selectedCount()));
        return;
    }
    QString text = QStringLiteral("Файлов во вложенных папках:");
    if (m_treeCount >= 0)
        text += QStringLiteral(" %1").arg(m_treeCount);
    SetLabelText(Label3, text);
}

void TForm2::SearchOptionsClick()
{
    // As the encoding: only the user's own clicks are written down, and a file that cannot
    // be written costs only the memory of them.
    if (!TemplateIni)
        return;
    IniFile ini(TemplateIni->fileName());
    const auto flag = [](QCheckBox *box) {
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    };
    ini.setValue(kOptionsSection, kIgnoreCaseKey, flag(CheckBox2))
        && ini.setValue(kOptionsSection, kWholeWordKey, flag(CheckBox3))
        && ini.setValue(kOptionsSection, kRegexKey, flag(CheckBox4));
}

SearchOptions TForm2::searchOptions() const
{
    return {CheckBox2->isChecked(), CheckBox3->isChecked(), CheckBox4->isChecked()};
}

void TForm2::checkSearch() const
{
    QString error;
    if (!CheckSearch(ComboBox1->currentText(), Edit3->text(), searchOptions(), &error))
        throw AppError(error);
}

void TForm2::ComboBox2Change()
{
    const QByteArray name = ComboBox2->currentData().toByteArray();
    const QString stored = name.isEmpty() ? kAutoEncodingKey : QString::fromLatin1(name);
    // A file that cannot be written costs only the memory of the pick: it holds for this
    // session, and the window says nothing, as it says nothing when it opens.
    if (TemplateIni)
        IniFile(TemplateIni->fileName()).setValue(kEncodingSection, kEncodingFilesKey, stored);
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
    SetLabelText(Label2, TotalFilesText(FileListBox1->count()));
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
    Guarded(this, [this] {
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
    });
}

void TForm2::DirectoryListBox1Change()
{
    SetLabelText(Label2, TotalFilesText(FileListBox1->count()));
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
        SetLabelText(Label2, TotalFilesText(n));
        if (CheckBox5->isChecked())
            showFileCount();
        else
            SetLabelText(Label3, SelectedFilesText(n));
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
    SetLabelText(Label8, NoReplacementText(0));
    Counters = RunCounters {};
    m_shownDone = 0;
    RichEdit1->clear();
    m_report->clear();
}

ReplaceJob TForm2::jobFromFields(std::vector<NativePath> files, std::vector<NativePath> names) const
{
    ReplaceJob plan;
    plan.files = std::move(files);
    plan.names = std::move(names);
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
        SetLabelText(Label8, NoReplacementText(c.noReplacement));
    // The status keeps the last run's text until this run has processed a file.
    if (c.processed != Counters.processed) {
        // A preview wrote nothing: its status must not read as if files were replaced.
        SetLabelText(Label1,
            m_previewing ? PreviewStatusText(c.processed, c.runTotal)
                         : StatusText(c.processed, c.runTotal));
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
    // The address carries the name's own bytes, so a name that is not valid UTF-8 opens.
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(bytes, "/")));
}

void TForm2::runFinished(const RunResult &result)
{
    showRunProgress();
    m_runError = !result.failure.isEmpty() ? result.failure
        : result.durabilityError.isEmpty()
        ? QString()
        : NotDurableMessage(result.durabilityError, result.notDurable);
    // A cancelled or failed preview has nothing whole to show.
    if (m_previewing && !result.cancelled && result.failure.isEmpty())
        m_reviewChanges
            = std::make_shared<const std::vector<FileChanges>>(std::move(m_previewChanges));
    m_previewChanges.clear();
    FinishRun();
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
            showInformation(QStringLiteral("Файлы для обработки не найдены!"));
            return;
        }
        // The report names each file by its path below the shown folder.
        std::string prefix = PathFromQString(folder).native();
        if (prefix.empty() || prefix.back() != '/')
            prefix += '/';
        std::vector<NativePath> names;
        names.reserve(files.size());
        for (const NativePath &file : files) {
            const std::string &path = file.native();
            names.emplace_back(
                path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path);
        }
        rememberFocus();
        startRun(jobFromFields(std::move(files), std::move(names)), false, preview);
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
            showInformation(QStringLiteral("Файлы для обработки не выбраны!"));
            return;
        }
        const NativePath folder = PathFromQString(folderName);
        rememberFocus();
        std::vector<NativePath> files = FilesIn(folder, names);
        startRun(jobFromFields(std::move(files), std::move(names)), true, preview);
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
        std::vector<NativePath> files = FilesOfList(entries);
        startRun(jobFromFields(std::move(files), std::move(entries)), false, preview);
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

void TForm2::FinishRun()
{
    RichEdit1->setUpdatesEnabled(true);
    // The pause keeps the last counts in view a moment; the window stays live meanwhile. A
    // window being closed has nobody to show them to.
    QTimer::singleShot(m_closing ? 0 : kWindUpMilliseconds, this, &TForm2::windUpRun);
}

void TForm2::windUpRun()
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
        std::vector<JournalRun> runs = KeptRuns(m_journalRoot);
        if (runs.empty()) {
            // Their records hold nothing left to put back, which the button's cheap look
            // cannot tell.
            Button7->setEnabled(false);
            return;
        }
        const auto when = [](const JournalRun &run) {
            return run.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        };
        // Several kept runs: the user picks one, the newest first and highlighted.
        std::size_t chosen = 0;
        if (runs.size() > 1) {
            QMenu menu(Button7);
            menu.setObjectName(QStringLiteral("UndoRunMenu"));
            for (std::size_t at = 0; at < runs.size(); ++at) {
                const JournalRun &run = runs[at];
                QString label = QStringLiteral("%1 — «%2» → «%3», файлов: %4")
                                    .arg(when(run), run.search, run.replacement)
                                    .arg(run.entries.size());
                if (run.undo)
                    label += QStringLiteral(" (отмена)");
                menu.addAction(label)->setData(qulonglong(at));
            }
            menu.setActiveAction(menu.actions().constFirst());
            const QAction *picked = menu.exec(Button7->mapToGlobal(QPoint(0, Button7->height())));
            if (!picked || m_closing || m_running)
                return;
            chosen = std::size_t(picked->data().toULongLong());
        }
        auto last = std::make_shared<JournalRun>(std::move(runs[chosen]));
        const QString question = last->undo ? QStringLiteral("Вернуть замену, отменённую %1?")
                                            : QStringLiteral("Отменить замену от %1?");
        const QString text = question.arg(when(*last))
            + QStringLiteral("\n\nФайлов: %1\nЧто заменить: %2\nНа что заменить: %3")
                  .arg(last->entries.size())
                  .arg(last->search, last->replacement);
        QMessageBox box(
            QMessageBox::Question, Button7->text(), text, QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("UndoConfirmation"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes || m_closing || m_running)
            return;
        resetRunReport();
        rememberFocus();
        startRun(UndoJob(std::move(last), m_journalRoot, m_journalsKept), false);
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
        const QString key
            = index >= 0 && index < ComboBox1->count() ? ComboBox1->itemText(index) : QString();
        Edit3->setText(key.isEmpty() ? QString() : TemplateIni->replacementFor(key));
        // A template's options come with it; one stored without any turns them off.
        if (!key.isEmpty()) {
            const TemplateOptions options = TemplateIni->optionsFor(key);
            CheckBox2->setChecked(options.ignoreCase);
            CheckBox3->setChecked(options.wholeWord);
            CheckBox4->setChecked(options.regex);
        }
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
            || !TemplateIni->saveOptions(search,
                {CheckBox2->isChecked(), CheckBox3->isChecked(), CheckBox4->isChecked()}, &error))
            throw AppError(error);
        // In the drop-down at once, and said so where the run's status goes.
        ComboBox1->setEntries(TemplateIni->searchTexts());
        SetLabelText(Label1, QStringLiteral("Шаблон сохранён"));
    });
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
        QMessageBox box(QMessageBox::Question, ApplicationTitle(),
            QStringLiteral("Удалить шаблон «%1»?").arg(key), QMessageBox::Yes | QMessageBox::No,
            this);
        box.setObjectName(QStringLiteral("DeleteTemplateQuestion"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes || m_closing || !TemplateIni)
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
    Guarded(this, [this] {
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
        QString count = QStringLiteral("Добавлено файлов: %1").arg(AddedCount);
        if (skipped.pathTooLong > 0)
            count += QStringLiteral("\nПропущено файлов: %1 (слишком длинный путь)")
                         .arg(skipped.pathTooLong);
        if (skipped.unopenedFolders > 0)
            count += QStringLiteral("\nПропущено папок: %1 (не удалось открыть)")
                         .arg(skipped.unopenedFolders);
        showInformation(count);
    });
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
