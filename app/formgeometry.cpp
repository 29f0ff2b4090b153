#include "formparts.h"

#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"

#include <QLabel>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStyle>
#include <QWidget>

using namespace verbmill;
using namespace verbmill::form;

// The window's size at start and the room a larger one gives the lists and the report.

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
