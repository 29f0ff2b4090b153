/*
 * Holds the drawn window as one constant table and turns its rows into placed widgets.
 * ScaledLayout works out a rectangle for each row, keyed by name, and MakeComponent builds a
 * widget from a row, a parent and such a rectangle; neither calls the other, so the caller joins
 * them and finds the parent widget from the row's parent name. Row order matters: a parent stands
 * before its children, and rows on the bottom edge stack in table order. Rectangles scale by the
 * factor passed in but fonts by the primary screen's resolution, so text fits its place only when
 * the two agree.
 */
#include "formlayout.h"

#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"
#include "searchcombobox.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>
#include <QtMath>

namespace verbmill {

namespace {

using K = ComponentKind;
using F = ComponentFace;

// Rows refer to their parent by this text, so it must equal the name in the parent's own row
// below.
constexpr const char *kPanel = "Panel1";
constexpr const char *kGroup = "GroupBox1";
// The lists reach down to where the replacement settings end.
constexpr int kListHeight = 426 + kAddedRowsHeight + kPreviewRowHeight;
// The status labels under the lists and the settings.
constexpr int kStatusTop = 489 + kAddedRowsHeight + kPreviewRowHeight;

// clang-format off
constexpr Component kComponents[] = {
    // name                kind                 parent  caption                              left  top                           width height  tab face       traits
    {"Label7",            K::Label,            nullptr, "Диски и папки:",                      10,   4,                           110,  16,     0, F::Bold,   kNoTraits},
    {"Label6",            K::Label,            nullptr, "Файлы:",                             245,   4,                            54,  16,     0, F::Bold,   kNoTraits},
    {"DriveComboBox1",    K::DriveComboBox,    nullptr, nullptr,                                0,  23,                           225,  22,    18, F::Window, kNoTraits},
    {"DirectoryListBox1", K::DirectoryListBox, nullptr, nullptr,                                0,  55,                           225, kListHeight, 20, F::Window, kNoTraits},
    {"FilterComboBox1",   K::FilterComboBox,   nullptr, nullptr,                              233,  23,                           208,  24,    19, F::Window, kNoTraits},
    {"FileListBox1",      K::FileListBox,      nullptr, nullptr,                              233,  55,                           208, kListHeight, 21, F::Window, kNoTraits},
    {"Panel1",            K::Panel,            nullptr, nullptr,                              448,  25,                           289,  24,     0, F::Window, kNoTraits},
    {"SpeedButton1",      K::ToolButton,       kPanel,  "О программе",                          1,   1,                           287,  24,    25, F::Bold,   kNoTraits},
    {"Label2",            K::Label,            nullptr, "Всего файлов:",                      448,  60,                            95,  16,     0, F::Window, kNoTraits},
    {"Label3",            K::Label,            nullptr, "Выделенных файлов:",                 448,  79,                           138,  16,     0, F::Window, kNoTraits},
    {"Button2",           K::PushButton,       nullptr, "Выделить все",                       448, 105,                           289,  24,     1, F::Window, kNoTraits},
    {"Button1",           K::PushButton,       nullptr, "Заменить строки",                    448, 137,                           289,  24,     2, F::Window, kNoTraits},
    {"Button5",           K::PushButton,       nullptr, "Сформировать список файлов ...",     448, 176,                           289,  25,    27, F::Window, kNoTraits},
    {"Button4",           K::PushButton,       nullptr, "Заменить строки из списка ... ",     448, 208,                           289,  25,     3, F::Window, kNoTraits},
    // The preview of both runs, under them; what follows moves down by its row.
    {"Button6",           K::PushButton,       nullptr, "Просмотр замен ...",                 448, 240,                           289,  25,     4, F::Window, kNoTraits},
    // Cancel gives up room to the undo command beside it, whose longer text gets a slightly
    // smaller face so that it shows whole.
    {"Button3",           K::PushButton,       nullptr, "Отмена",                             448, 249 + kPreviewRowHeight,        72,  24,     5, F::Window, kDisabled},
    {"Button7",           K::PushButton,       nullptr, "Отменить последнюю замену",          524, 249 + kPreviewRowHeight,       213,  24,     6, F::Small,  kDisabled},
    {"GroupBox1",         K::GroupBox,         nullptr, "  Свойства автозамены  ",            448, 281 + kPreviewRowHeight,       289, 200 + kAddedRowsHeight, 0, F::Window, kNoTraits},
    {"Label4",            K::Label,            kGroup,  "Что заменить:",                       16,  25,                            93,  16,     0, F::Window, kNoTraits},
    {"ComboBox1",         K::SearchComboBox,   kGroup,  nullptr,                               16,  48,                           257,  24,    17, F::Window, kNoTraits},
    {"Label9",            K::Label,            kGroup,  "На что заменить:",                    16,  80,                           113,  16,     0, F::Window, kNoTraits},
    {"Edit3",             K::LineEdit,         kGroup,  nullptr,                               16, 105,                           225,  24,     7, F::Window, kNoTraits},
    {"SpeedButton2",      K::ToolButton,       kGroup,  nullptr,                              248, 105,                            25,  24,     8, F::Window, kNoTraits},
    // The table of replacements, with its state under it; the rest of the group below them.
    {"Button8",           K::PushButton,       kGroup,  "Таблица замен…",                      16, 137,                           257,  24,     9, F::Window, kNoTraits},
    {"Label11",           K::Label,            kGroup,  nullptr,                               16, 168,                           257,  16,     0, F::Window, kNoTraits},
    {"CheckBox1",         K::CheckBox,         kGroup,  "Создавать Backup файлы",              18, 142 + kPairTableRowHeight,     199,  20,    10, F::Window, kNoTraits},
    {"CheckBox6",         K::CheckBox,         kGroup,  "Запускать просмотр в браузере",       18, 169 + kPairTableRowHeight,     247,  16,    11, F::Window, kNoTraits},
    {"CheckBox2",         K::CheckBox,         kGroup,  "Без учёта регистра",                  18, 196 + kPairTableRowHeight,     247,  16,    12, F::Window, kNoTraits},
    {"CheckBox3",         K::CheckBox,         kGroup,  "Слово целиком",                       18, 223 + kPairTableRowHeight,     247,  16,    13, F::Window, kNoTraits},
    {"CheckBox4",         K::CheckBox,         kGroup,  "Регулярное выражение",                18, 250 + kPairTableRowHeight,     247,  16,    14, F::Window, kNoTraits},
    {"Label10",           K::Label,            kGroup,  "Кодировка файлов:",                   16, 196 + kSearchOptionsHeight + kPairTableRowHeight, 113, 16, 0, F::Window, kNoTraits},
    {"ComboBox2",         K::ComboBox,         kGroup,  nullptr,                               16, 219 + kSearchOptionsHeight + kPairTableRowHeight, 257, 24, 15, F::Window, kNoTraits},
    // The sub-folders option, under the encoding.
    {"CheckBox5",         K::CheckBox,         kGroup,  "Во вложенных папках",                 18, 250 + kSearchOptionsHeight + kPairTableRowHeight, 247, 16, 16, F::Window, kNoTraits},
    // The status labels show the counts of the run, which the window writes.
    {"Label1",            K::Label,            nullptr, nullptr,                                9, kStatusTop,                    277,  16,     0, F::Window, kNoTraits},
    {"Label8",            K::Label,            nullptr, nullptr,                              572, kStatusTop,                    166,  16,     0, F::Window, kRightAligned},
    // The progress bar on the bottom edge, the report right above it.
    {"ProgressBar1",      K::ProgressBar,      nullptr, nullptr,                                0,   0,                             0,   8,    23, F::Window, kOnBottomEdge},
    {"ListView1",         K::TreeView,         nullptr, nullptr,                                0,   0,                             0, 154,    26, F::Window, kOnBottomEdge},
    {"Edit1",             K::LineEdit,         nullptr, nullptr,                              608,  64,                           129,  21,    24, F::Window, kHidden},
    {"RichEdit1",         K::PlainTextEdit,    nullptr, nullptr,                               16, 297,                           409, 128,    22, F::Window, kHidden},
};
// clang-format on

QFont FaceFont(const QFont &windowFont, ComponentFace face)
{
    // Works on a copy, so family and style carry over from the window font; the Window face passes
    // both branches and comes back unchanged.
    QFont font = windowFont;
    if (face == ComponentFace::Bold) {
        font.setBold(true);
        // A pixel size replaces the size the window font came with, in points or pixels, so the
        // bold face does not grow or shrink with that font.
        font.setPixelSize(FontPixels(kDesignBoldFontPixels));
    } else if (face == ComponentFace::Small) {
        font.setPixelSize(FontPixels(kDesignSmallFontPixels));
    }
    return font;
}

// Each case hands parent to the constructor. A Qt widget with a parent is deleted along with it,
// so callers may keep the pointer but do not own the widget.
QWidget *NewComponent(ComponentKind kind, QWidget *parent)
{
    switch (kind) {
    case ComponentKind::Label:
        return new QLabel(parent);
    case ComponentKind::PushButton:
        return new QPushButton(parent);
    case ComponentKind::ToolButton:
        return new QToolButton(parent);
    case ComponentKind::CheckBox:
        return new QCheckBox(parent);
    case ComponentKind::GroupBox:
        return new QGroupBox(parent);
    case ComponentKind::Panel:
        return new QFrame(parent);
    case ComponentKind::LineEdit:
        return new QLineEdit(parent);
    case ComponentKind::PlainTextEdit:
        return new QPlainTextEdit(parent);
    case ComponentKind::ComboBox:
        return new QComboBox(parent);
    case ComponentKind::SearchComboBox:
        return new SearchComboBox(parent);
    case ComponentKind::DriveComboBox:
        return new DriveComboBox(parent);
    case ComponentKind::DirectoryListBox:
        return new DirectoryListBox(parent);
    case ComponentKind::FilterComboBox:
        return new FilterComboBox(parent);
    case ComponentKind::FileListBox:
        return new FileListBox(parent);
    case ComponentKind::ProgressBar:
        return new QProgressBar(parent);
    case ComponentKind::TreeView:
        return new QTreeView(parent);
    }
    // Reached only by a value without a case. Q_UNREACHABLE asserts in a debug build and is
    // undefined behaviour in a release one, so a kind added to ComponentKind needs its case above;
    // the return after it only satisfies the signature.
    Q_UNREACHABLE();
    return nullptr;
}

// QWidget has no text setter of its own, so the widget's real class picks one; QAbstractButton
// covers push buttons, tool buttons and check boxes alike. A widget of another class drops the
// caption silently, so a caption on a line edit's row, for example, would have no effect.
void SetCaption(QWidget *component, const QString &caption)
{
    if (auto *label = qobject_cast<QLabel *>(component))
        label->setText(caption);
    else if (auto *button = qobject_cast<QAbstractButton *>(component))
        button->setText(caption);
    else if (auto *group = qobject_cast<QGroupBox *>(component))
        group->setTitle(caption);
}

// A check box keeps its drawn width unless the face standing in for the window font needs
// more room for its text; it never reaches past its parent's edge.
void FitCheckBox(QCheckBox *box)
{
    // Measured against the parent's present width, so the parent must already have its final size.
    // At scale 1 a box at 18 in the group 289 wide has 289 - 18 - 4 = 267 pixels of room: a box
    // drawn 247 wide whose text needs 255 becomes 255, and one that needs 300 stops at 267.
    const int room = box->parentWidget()->width() - box->x() - 4;
    box->resize(qMin(room, qMax(box->width(), box->sizeHint().width())), box->height());
}

} // namespace

std::span<const Component> Components()
{
    // The span and pointers into it stay valid for the whole run, as the array is a constant with
    // static storage.
    return kComponents;
}

// A linear search by exact, case-sensitive name. The result points into the static table, so it is
// never deleted and may be kept.
const Component *FindComponent(const QString &name)
{
    for (const Component &c : kComponents) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// Unscaled, and relative to the component's parent. The rows on the bottom edge have 0 for left,
// top and width, so for them this is no usable place; ScaledLayout works that out.
QRect DesignGeometry(const Component &component)
{
    return QRect(component.left, component.top, component.width, component.height);
}

// Position and size are rounded separately, so components drawn equally wide stay equally wide
// wherever they sit. The price is a right edge that may be a pixel off the scaled one: at 0.8,
// left 448 gives 358 and width 289 gives 231, which ends at 589, while 737 scaled on its own would
// give 590.
QRect Scaled(const QRect &design, double scale)
{
    const auto s = [scale](int v) { return qRound(v * scale); };
    return QRect(s(design.left()), s(design.top()), s(design.width()), s(design.height()));
}

QHash<QString, QRect> ScaledLayout(double scale)
{
    const QSize client = Scaled(QRect(QPoint(), kDesignClientSize), scale).size();
    // Keyed by name, and a second insert under the same key replaces the first, so names in the
    // table must be unique.
    QHash<QString, QRect> layout;
    // The edge the next bottom row will stand on, moved up by each one. At scale 1 the client is
    // 674 + 220 + 32 = 926 high: ProgressBar1, 8 high, gets top 918, and ListView1, 154 high, gets
    // 764. Swapping those two rows in the table would put the report on the edge and the bar above
    // it.
    int bottom = client.height();
    for (const Component &c : kComponents) {
        const QString name = QLatin1String(c.name);
        if (c.traits & kOnBottomEdge) {
            // Each height rounded on its own, as the rows are drawn one above the other.
            const int height = qRound(c.height * scale);
            bottom -= height;
            layout.insert(name, QRect(0, bottom, client.width(), height));
        } else {
            // The place stays relative to the component's parent, as drawn; no parent offset is
            // added, since setGeometry on a child expects it that way.
            layout.insert(name, Scaled(DesignGeometry(c), scale));
        }
    }
    return layout;
}

int FontPixels(int designPixels)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen 96 is assumed. At 96 the drawn 14 becomes 14 * 96 / 120 = 11.2, rounded to
    // 11; at 120 it stays 14.
    const double ppi = screen ? screen->logicalDotsPerInch() : 96.0;
    // Never below 1, since QFont does not accept a pixel size of zero or less.
    return qMax(1, qRound(designPixels * ppi / kDesignPixelsPerInch));
}

// The parent must not be null: its font and its width are read below. The place is used as given,
// already scaled, and the row's own rectangle is not consulted.
QWidget *MakeComponent(const Component &c, QWidget *parent, const QRect &place)
{
    QWidget *w = NewComponent(c.kind, parent);
    w->setObjectName(QLatin1String(c.name));
    w->setGeometry(place);
    // Captions hold Cyrillic text and must be decoded as UTF-8; the names are plain ASCII, so
    // Latin-1 is enough for them.
    if (c.caption)
        SetCaption(w, QString::fromUtf8(c.caption));
    // A Window face sets no font, so the widget goes on following its parent's. The other faces
    // start from the parent's font as it is now, so that font has to be set before the children
    // are made.
    if (c.face != ComponentFace::Window)
        w->setFont(FaceFont(parent->font(), c.face));
    // An explicit hide outlasts the showing of the parent, which would otherwise bring its
    // children up with it.
    if (c.traits & kHidden)
        w->setVisible(false);
    if (c.traits & kDisabled)
        w->setEnabled(false);
    // The cast is unchecked, so this trait may stand only on a Label row; Label8 is the one that
    // has it. The vertical flag is repeated because setAlignment replaces both directions.
    if (c.traits & kRightAligned)
        static_cast<QLabel *>(w)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // In a QDialog push buttons are auto-default from the start, and Enter pressed in a field
    // could then click one.
    if (auto *button = qobject_cast<QPushButton *>(w))
        button->setAutoDefault(false);
    if (auto *button = qobject_cast<QToolButton *>(w))
        button->setAutoRaise(true);
    // Comes after the caption, the font and the geometry, because the size hint depends on the
    // first two and the fit starts from the third; done earlier, it would measure an empty text.
    if (auto *box = qobject_cast<QCheckBox *>(w))
        FitCheckBox(box);
    return w;
}

} // namespace verbmill
