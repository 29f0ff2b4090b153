#pragma once

#include <QHash>
#include <QRect>
#include <QString>

#include <span>

class QWidget;

namespace verbmill {

// The main window as it was drawn: for 120 pixels per inch and a text height of 16.
constexpr int kDesignPixelsPerInch = 120;
constexpr int kDesignTextHeight = 16;
// The window font's height as drawn, the bold captions' and the undo command's smaller one.
constexpr int kDesignFontPixels = 14;
constexpr int kDesignBoldFontPixels = 15;
constexpr int kDesignSmallFontPixels = 12;
// The encoding rows (a label over a drop-down) added at the foot of the replacement settings: the
// group, the lists beside it and the window grow by them, and the status labels below move down by
// them, so that everything drawn keeps its place relative to the rest.
constexpr int kEncodingRowHeight = 56;
// The three search option check boxes below the preview option, spaced as the two above them:
// the encoding rows, the group, the lists and the window make room for them in the same way.
constexpr int kSearchOptionsHeight = 81;
// The sub-folders option under the encoding: one check box row, spaced as the options above.
constexpr int kRecursiveRowHeight = 27;
// The table of replacements under the replacement field: its command, and the label under it
// that says whether a run takes the table. What the group holds below moves down by them.
constexpr int kPairTableRowHeight = 56;
constexpr int kAddedRowsHeight
    = kEncodingRowHeight + kSearchOptionsHeight + kRecursiveRowHeight + kPairTableRowHeight;
// The preview command's button row under the two start commands: what is drawn below it
// (Cancel and the undo command, the replacement settings, the status labels) moves down by
// it, and the lists beside grow by it.
constexpr int kPreviewRowHeight = 32;
constexpr QSize kDesignClientSize(745, 674 + kAddedRowsHeight + kPreviewRowHeight);

// What a component is made as.
enum class ComponentKind {
    Label,
    PushButton,
    ToolButton,
    CheckBox,
    GroupBox,
    Panel, // a sunken frame
    LineEdit,
    PlainTextEdit,
    ComboBox,
    SearchComboBox,
    DriveComboBox,
    DirectoryListBox,
    FilterComboBox,
    FileListBox,
    ProgressBar,
    TreeView,
};

// The face a component's text is shown in, each at the window's scale.
enum class ComponentFace {
    Window,
    Bold, // bold, at kDesignBoldFontPixels
    Small, // at kDesignSmallFontPixels
};

// What holds for a component from the start, beyond its kind.
enum ComponentTrait : unsigned {
    kNoTraits = 0,
    kHidden = 1u << 0, // kept for its name, never shown
    kDisabled = 1u << 1, // until a run or its journal enables it
    kRightAligned = 1u << 2, // a label that keeps its right edge as it fits its text
    // Spans the client's bottom edge at full width; only its height is drawn. Such rows stack
    // upwards in table order, the first on the edge itself.
    kOnBottomEdge = 1u << 3,
};

// One component of the window as drawn: what it is, where it sits, what it says.
struct Component {
    const char *name; // its member's name and its objectName
    ComponentKind kind;
    const char *parent; // the component it sits on; nullptr for the window's client
    const char *caption; // UTF-8; nullptr where the window sets the text itself
    int left; // the drawn rectangle, relative to the parent
    int top;
    int width;
    int height;
    int tabPlace; // where it comes in the tab chain, from 1; 0 for nowhere in particular
    ComponentFace face;
    unsigned traits; // ComponentTrait flags
};

// Every component, in the order they are made: a parent before what sits on it.
std::span<const Component> Components();

// The component of that name; nullptr for a name the window does not hold.
const Component *FindComponent(const QString &name);

// The drawn rectangle of a component (for a row on the bottom edge, its height alone).
QRect DesignGeometry(const Component &component);

// A drawn rectangle at the window's scale.
QRect Scaled(const QRect &design, double scale);

// Every component's place at the window's scale on a client of the drawn size at that scale,
// by name; the rows on the bottom edge are stacked up from it.
QHash<QString, QRect> ScaledLayout(double scale);

// A size of the window's faces on this screen; they were drawn for kDesignPixelsPerInch.
int FontPixels(int designPixels);

// A component made on parent as the table says: named, at place (its spot at the window's
// scale), with its caption, face and traits; a push button never the default one, a tool
// button flat, a check box as wide as its text needs within its parent.
QWidget *MakeComponent(const Component &component, QWidget *parent, const QRect &place);

} // namespace verbmill
