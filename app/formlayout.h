#pragma once

#include <QRect>
#include <QString>

namespace verbmill {

// The main window as it was drawn: for 120 pixels per inch and a text height of 16.
constexpr int kDesignPixelsPerInch = 120;
constexpr int kDesignTextHeight = 16;
// The encoding rows (a label over a drop-down) added at the foot of the replacement settings: the
// group, the lists beside it and the window grow by them, and the status labels below move down by
// them, so that everything drawn keeps its place relative to the rest.
constexpr int kEncodingRowHeight = 56;
// The three search option check boxes below the preview option, spaced as the two above them:
// the encoding rows, the group, the lists and the window make room for them in the same way.
constexpr int kSearchOptionsHeight = 81;
// The sub-folders option under the encoding: one check box row, spaced as the options above.
constexpr int kRecursiveRowHeight = 27;
constexpr int kAddedRowsHeight = kEncodingRowHeight + kSearchOptionsHeight + kRecursiveRowHeight;
// The preview command's button row under the two start commands: what is drawn below it
// (Cancel and the undo command, the replacement settings, the status labels) moves down by
// it, and the lists beside grow by it.
constexpr int kPreviewRowHeight = 32;
constexpr QSize kDesignClientSize(745, 674 + kAddedRowsHeight + kPreviewRowHeight);
// The report table and the progress bar span the bottom edge; only their heights are drawn.
constexpr int kDesignReportHeight = 154;
constexpr int kDesignProgressHeight = 8;

// Where a component sits as drawn, relative to its parent, by its name (a null rectangle
// for a name the drawing does not hold).
QRect DesignGeometry(const QString &name);

// A drawn rectangle at the window's scale.
QRect Scaled(const QRect &design, double scale);

} // namespace verbmill
