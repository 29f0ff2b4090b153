#include "formparts.h"

#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"

#include <QLabel>
#include <QLayout>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QScrollArea>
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
    // With the report apart the client holds only what is drawn above the status labels, and
    // all the room it gains is the lists'.
    const QSize drawnClient
        = m_reportApart ? QSize(m_designSize.width(), m_drawn.value(Label1).y()) : m_designSize;
    const QSize extra = (m_client->size() - drawnClient).expandedTo(QSize(0, 0));
    Growth g = GrowthOf(extra);
    if (m_reportApart) {
        // The lists end where the area shows the client's end, so that their last entries
        // and scroll bars are in sight with their first; the settings beside them scroll.
        const int shortBy = qMax(0, drawnClient.height() - m_scrollArea->viewport()->height());
        const int drawnList = m_drawn.value(DirectoryListBox1).height();
        g.listHeight = qMax(extra.height() - shortBy, drawnList / 4 - drawnList);
        g.reportHeight = 0;
    }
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
    // Labels size themselves to their text: only their place follows, a right-aligned one's
    // by its right edge.
    Label6->move(drawn(Label6).x() + g.folderWidth, drawn(Label6).y());
    for (QLabel *label : {Label2, Label3})
        label->move(drawn(label).x() + columnX, drawn(label).y());
    if (m_reportApart)
        return;
    grow(ListView1, 0, g.listHeight, columnX, g.reportHeight);
    grow(ProgressBar1, 0, g.listHeight + g.reportHeight, columnX, 0);
    Label1->move(drawn(Label1).x(), drawn(Label1).y() + g.listHeight);
    Label8->move(
        drawn(Label8).right() + 1 + columnX - Label8->width(), drawn(Label8).y() + g.listHeight);
}

void TForm2::followWindowHeight(int height)
{
    if (m_drawn.isEmpty())
        return;
    // Only a window lower than drawn: at the drawn size and above, the layout is as drawn.
    const bool apart = height < m_designSize.height();
    if (apart != m_reportApart)
        placeReportApart(apart);
    if (m_reportApart) {
        m_reportPane->setFixedHeight(reportPaneHeight(height));
        layout()->activate();
    }
}

void TForm2::placeReportApart(bool apart)
{
    QWidget *focused = focusWidget();
    const QList<QWidget *> moved = {Label1, Label8, ListView1, ProgressBar1};
    m_reportApart = apart;
    for (QWidget *w : moved) {
        // The focus chain stays as it was: the window is the same.
        w->setParent(apart ? m_reportPane : m_client);
        w->show();
    }
    m_reportPane->setVisible(apart);
    // Apart, the client scrolls what is drawn above the status labels alone.
    m_client->setMinimumSize(
        apart ? QSize(m_designSize.width(), m_drawn.value(Label1).y()) : m_designSize);
    if (focused && moved.contains(focused))
        focused->setFocus();
    followClientSize();
    if (apart)
        layoutReportPane();
}

int TForm2::reportPaneHeight(int windowHeight) const
{
    const int labels = m_drawn.value(ListView1).y() - m_drawn.value(Label1).y();
    const int bar = m_drawn.value(ProgressBar1).height();
    const int above = m_drawn.value(Label1).y();
    // A third of the window at least, and whatever the client does not need.
    const int report = qMax(windowHeight / 3, windowHeight - above - labels - bar);
    return labels + report + bar;
}

void TForm2::layoutReportPane()
{
    if (!m_reportApart)
        return;
    const int width = m_reportPane->width();
    const int height = m_reportPane->height();
    const int labels = m_drawn.value(ListView1).y() - m_drawn.value(Label1).y();
    const int bar = m_drawn.value(ProgressBar1).height();
    const QRect drawnLabel8 = m_drawn.value(Label8);
    Label1->move(m_drawn.value(Label1).x(), 0);
    // Label8 keeps its distance to the right edge, never over Label1.
    Label8->move(qMax(Label1->geometry().right() + 1,
                     drawnLabel8.right() + 1 + width - m_designSize.width() - Label8->width()),
        0);
    ListView1->setGeometry(0, labels, width, height - labels - bar);
    ProgressBar1->setGeometry(0, height - bar, width, bar);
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
