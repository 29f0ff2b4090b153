#include "formparts.h"

#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"
#include "formlayout.h"
#include "reportmodel.h"
#include "runcontroller.h"
#include "treecount.h"
#include "verbmill/encoding.h"

#include <QAbstractItemView>
#include <QAction>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

using namespace verbmill;
using namespace verbmill::form;

// The window's components, made from the layout table, and their connections to the handlers.

namespace {

const QString kCaption = QStringLiteral("Verbmill " VERBMILL_VERSION_TEXT);
const QString kFileFilter = QStringLiteral(
    "Web pages (*.htm)|*.htm|Web pages (*.html)|*.html|PHP (*.php)|*.php|Perl (*.pl)|*.pl|"
    "CSS (*.css)|*.css|JavaScript (*.js)|*.js|XML (*.xml)|*.xml|Text (*.txt)|*.txt|"
    "All files (*.*)|*.*");
const QString kAutoEncodingText = QStringLiteral("Авто");

// A member set to the component of its name, which the table must make of the member's type.
template<class Widget>
void BindComponent(Widget *&member, const QHash<QString, QWidget *> &made, const char *name)
{
    member = qobject_cast<Widget *>(made.value(QLatin1String(name)));
    if (!member)
        qFatal("The window's layout table makes no %s of its member's type", name);
}

} // namespace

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
    showPairTableUse();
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
    windowLayout->setSpacing(0);
    windowLayout->addWidget(m_scrollArea);
    // A window lower than drawn would scroll the report out of sight, or the fields out of
    // sight to see the report: there the report leaves the client for this pane below it.
    m_reportPane = new QWidget(this);
    m_reportPane->setObjectName(QStringLiteral("ReportPane"));
    m_reportPane->hide();
    windowLayout->addWidget(m_reportPane);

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
    VERBMILL_BIND(Button8);
    VERBMILL_BIND(Label11);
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
    new ReportColumns(ListView1, columnWidths);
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
    connect(Button8, &QPushButton::clicked, this, &TForm2::Button8Click);
    // Only the user's own pick is written down, not the one read back at start.
    connect(ComboBox2, &QComboBox::activated, this, &TForm2::ComboBox2Change);
    for (QCheckBox *box : {CheckBox2, CheckBox3, CheckBox4})
        connect(box, &QCheckBox::clicked, this, &TForm2::SearchOptionsClick);
    connect(CheckBox5, &QCheckBox::clicked, this, &TForm2::CheckBox5Click);
    // Another folder or mask makes the last count of the tree stale.
    connect(FilterComboBox1, &QComboBox::activated, this, &TForm2::countTree);
    connect(m_treeCounter, &TreeCount::counted, this, [this](int files) {
        m_treeCount = files;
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
