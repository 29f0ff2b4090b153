// The window as its frame grows and as a small screen fits it: the lists and the report take
// the room, the right-hand column keeps its size, nothing drawn apart comes to overlap; a
// screen too small for the drawn window gets it fitted, its client scrolling. Run at the
// test screen's scale and again at QT_SCALE_FACTOR=2.

#include "formlayout.h"
#include "pairtableform.h"
#include "reviewdialog.h"
#include "strchang.h"
#include "directorylistbox.h"
#include "filelistbox.h"
#include "windowfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

using namespace verbmill::testsupport;

class TestWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roomGoesToTheListsAndTheReport_data();
    void roomGoesToTheListsAndTheReport();
    void windowFitsTheScreen();
    void reportKeepsItsRoomOnASmallScreen();
    void reviewFitsTheScreen();
    void pairTableFitsTheScreen();

private:
    TForm2 *form() const { return m_window.form(); }
    QList<QWidget *> components() const;
    // The drawn size fits the screen's area (with room for a frame).
    bool drawnFits() const;
    WindowFixture m_window;
};

void TestWindowLayout::init()
{
    m_window.setUp();
    m_window.write(QStringLiteral("a.htm"), "a\n");
    m_window.makeForm();
}

void TestWindowLayout::cleanup()
{
    m_window.tearDown();
}

QList<QWidget *> TestWindowLayout::components() const
{
    const TForm2 &f = *form();
    return {f.Label7, f.Label6, f.DriveComboBox1, f.DirectoryListBox1, f.FilterComboBox1,
        f.FileListBox1, f.Panel1, f.Label2, f.Label3, f.Button2, f.Button1, f.Button5, f.Button4,
        f.Button6, f.Button3, f.Button7, f.GroupBox1, f.Label1, f.Label8, f.ListView1,
        f.ProgressBar1};
}

bool TestWindowLayout::drawnFits() const
{
    const QSize drawn = form()->findChild<QWidget *>(QStringLiteral("Client"))->minimumSize();
    const QSize room = form()->screen()->availableGeometry().size() - QSize(10, 40);
    return drawn.width() <= room.width() && drawn.height() <= room.height();
}

void TestWindowLayout::roomGoesToTheListsAndTheReport_data()
{
    QTest::addColumn<QSize>("extra");
    QTest::newRow("wider") << QSize(300, 0);
    QTest::newRow("taller") << QSize(0, 240);
    QTest::newRow("both") << QSize(301, 241);
    QTest::newRow("a little") << QSize(1, 2);
}

void TestWindowLayout::roomGoesToTheListsAndTheReport()
{
    QFETCH(QSize, extra);
    TForm2 &f = *form();
    if (!drawnFits())
        QSKIP("the drawn window does not fit this screen; windowFitsTheScreen covers it");
    QWidget *client = f.findChild<QWidget *>(QStringLiteral("Client"));
    const QSize drawn = f.size();
    QHash<QWidget *, QRect> before;
    for (QWidget *w : components())
        before.insert(w, w->geometry());

    f.resize(drawn + extra);
    QTRY_COMPARE(client->size(), drawn + extra);
    const int dx = extra.width();
    const int dy = extra.height();
    // The right-hand column keeps its size and its distance to the right edge.
    for (QWidget *w : {static_cast<QWidget *>(f.Button1), static_cast<QWidget *>(f.Button6),
             static_cast<QWidget *>(f.Button7), static_cast<QWidget *>(f.GroupBox1),
             static_cast<QWidget *>(f.Panel1)})
        QCOMPARE(w->geometry(), before[w].translated(dx, 0));
    // The lists share the width and take a third of the height, the report the rest.
    const QRect folders = f.DirectoryListBox1->geometry();
    const QRect files = f.FileListBox1->geometry();
    const QRect report = f.ListView1->geometry();
    QCOMPARE(folders.width() + files.width(),
        before[f.DirectoryListBox1].width() + before[f.FileListBox1].width() + dx);
    QCOMPARE(folders.height() - before[f.DirectoryListBox1].height(), dy / 3);
    QCOMPARE(files.height(), folders.height());
    QCOMPARE(report.height() - before[f.ListView1].height(), dy - dy / 3);
    QCOMPARE(report.width(), client->width());
    QCOMPARE(f.ProgressBar1->geometry().bottom(), client->height() - 1);
    QCOMPARE(report.bottom() + 1, f.ProgressBar1->y());
    QCOMPARE(f.Label8->geometry().right(), before[f.Label8].right() + dx);
    QVERIFY(f.Label1->geometry().bottom() < report.top());
    QVERIFY(files.bottom() < f.Label1->y());
    // Nothing that was apart as drawn overlaps now.
    const QList<QWidget *> all = components();
    for (int i = 0; i < all.size(); ++i) {
        for (int j = i + 1; j < all.size(); ++j) {
            if (before[all[i]].intersects(before[all[j]]))
                continue;
            QVERIFY2(!all[i]->geometry().intersects(all[j]->geometry()),
                qPrintable(all[i]->objectName() + " / " + all[j]->objectName()));
        }
    }
    // And back to the drawn size, the drawn layout.
    f.resize(drawn);
    QTRY_COMPARE(client->size(), drawn);
    for (QWidget *w : components())
        QCOMPARE(w->geometry(), before[w]);
}

void TestWindowLayout::windowFitsTheScreen()
{
    TForm2 &f = *form();
    const QRect available = f.screen()->availableGeometry();
    QWidget *client = f.findChild<QWidget *>(QStringLiteral("Client"));
    auto *scroll = f.findChild<QScrollArea *>(QStringLiteral("ClientScroll"));
    QVERIFY(scroll);
    QVERIFY(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY2(available.contains(f.geometry()),
        qPrintable(QStringLiteral("%1x%2 in %3x%4")
                       .arg(f.width())
                       .arg(f.height())
                       .arg(available.width())
                       .arg(available.height())));
    if (drawnFits()) {
        QCOMPARE(f.minimumSize(), client->minimumSize());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
    } else {
        // Fitted: the client keeps the drawn size and scrolls, so the report at its foot is
        // reached.
        QVERIFY(f.height() < client->minimumSize().height()
            || f.width() < client->minimumSize().width());
        QCOMPARE(client->size(), client->minimumSize().expandedTo(scroll->viewport()->size()));
        scroll->ensureWidgetVisible(f.ListView1);
        QTRY_VERIFY(f.ListView1->visibleRegion().boundingRect().height() > 0);
    }
    // Maximised, it takes the screen and the report grows.
    const int reportHeight = f.ListView1->height();
    f.showMaximized();
    QTRY_VERIFY(f.isMaximized());
    QTRY_VERIFY(f.ListView1->height() >= reportHeight);
}

void TestWindowLayout::reportKeepsItsRoomOnASmallScreen()
{
    TForm2 &f = *form();
    const QSize drawn
        = verbmill::Scaled(QRect(QPoint(), verbmill::kDesignClientSize), f.layoutScale()).size();
    if (f.height() >= drawn.height())
        QSKIP("the window is as high as drawn on this screen: its layout is as drawn");
    // The search field, where the keys go at start, is in sight.
    QCOMPARE(QApplication::focusWidget(), f.ComboBox1);
    QTRY_COMPARE(f.ComboBox1->visibleRegion().boundingRect(), f.ComboBox1->rect());
    // A report longer than any screen shows.
    for (int i = 0; i < 40; ++i)
        m_window.write(QStringLiteral("page%1.htm").arg(i, 2, 10, QLatin1Char('0')), "old\n");
    f.FileListBox1->reload();
    f.ComboBox1->setEditText(QStringLiteral("old"));
    f.Edit3->setText(QStringLiteral("new"));
    f.Button2->click();
    f.Button1->click();
    QTRY_VERIFY(!f.runInProgress());
    QCOMPARE(f.ListView1->model()->rowCount(), 41);

    auto *scroll = f.findChild<QScrollArea *>(QStringLiteral("ClientScroll"));
    // At least this many whole rows in view where the screen is the one of the complaint.
    const int wantedRows = qEnvironmentVariableIntValue("VERBMILL_TEST_REPORT_ROWS");
    const auto reportKeepsItsRoom = [&] {
        QTreeView *report = f.ListView1;
        // Wholly within the window and in sight, a third of its height at least.
        const QRect inWindow(report->mapTo(&f, QPoint()), report->size());
        QVERIFY2(f.rect().contains(inWindow),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(inWindow.x())
                           .arg(inWindow.y())
                           .arg(inWindow.width())
                           .arg(inWindow.height())));
        QCOMPARE(report->visibleRegion().boundingRect(), report->rect());
        QVERIFY2(report->height() >= f.height() / 3, qPrintable(QString::number(report->height())));
        int rows = 0;
        for (int r = 0; r < report->model()->rowCount(); ++r)
            rows += report->viewport()->rect().contains(
                report->visualRect(report->model()->index(r, 0)));
        QVERIFY2(rows >= wantedRows, qPrintable(QString::number(rows)));
        QVERIFY(f.Label1->visibleRegion().boundingRect() == f.Label1->rect());
        // Scrolled to its top, the area shows the lists whole, their last entries too.
        scroll->verticalScrollBar()->setValue(0);
        for (QWidget *list :
            {static_cast<QWidget *>(f.DirectoryListBox1), static_cast<QWidget *>(f.FileListBox1)})
            QTRY_COMPARE(list->visibleRegion().boundingRect(), list->rect());
        // The fields and the start command come into sight without the report leaving it.
        for (QWidget *w : {static_cast<QWidget *>(f.Button1), static_cast<QWidget *>(f.Label4),
                 static_cast<QWidget *>(f.ComboBox1), static_cast<QWidget *>(f.Label9),
                 static_cast<QWidget *>(f.Edit3)}) {
            // (ensureWidgetVisible would show a field's text cursor alone)
            const QPoint at = w->mapTo(scroll->widget(), QPoint());
            scroll->ensureVisible(at.x() + w->width() / 2, at.y() + w->height() / 2,
                w->width() / 2 + 1, w->height() / 2 + 1);
            QTRY_COMPARE(w->visibleRegion().boundingRect(), w->rect());
            QCOMPARE(QRect(report->mapTo(&f, QPoint()), report->size()), inWindow);
            QCOMPARE(report->visibleRegion().boundingRect(), report->rect());
        }
    };
    reportKeepsItsRoom();
    if (QTest::currentTestFailed())
        return;
    f.showMaximized();
    QTRY_VERIFY(f.isMaximized());
    QTRY_VERIFY(f.ListView1->height() >= f.height() / 3);
    reportKeepsItsRoom();
    if (QTest::currentTestFailed())
        return;

    // As high as drawn (past this screen), the report is back on the client as drawn.
    f.showNormal();
    f.resize(drawn);
    QTRY_COMPARE(f.size(), drawn);
    QWidget *client = f.findChild<QWidget *>(QStringLiteral("Client"));
    const auto scaled = [&f](const char *name) {
        return qRound(verbmill::FindComponent(QLatin1String(name))->height * f.layoutScale());
    };
    QTRY_COMPARE(f.ListView1->parentWidget(), client);
    QCOMPARE(f.ProgressBar1->parentWidget(), client);
    QCOMPARE(f.ListView1->geometry(),
        QRect(0, drawn.height() - scaled("ProgressBar1") - scaled("ListView1"), drawn.width(),
            scaled("ListView1")));
    QCOMPARE(f.Label1->parentWidget(), client);
    QVERIFY(f.FileListBox1->geometry().bottom() < f.Label1->y());
}

void TestWindowLayout::reviewFitsTheScreen()
{
    auto changes = std::make_shared<const std::vector<verbmill::FileChanges>>();
    auto plan = std::make_shared<const verbmill::ReplaceJob>();
    verbmill::ReviewDialog review(changes, plan, form());
    const QSize room = form()->screen()->availableGeometry().size();
    // From 640 by 450 on (a 1280 by 900 screen at twice the scale), it fits.
    if (room.width() >= 640 && room.height() >= 450) {
        QVERIFY2(review.width() <= room.width(), qPrintable(QString::number(review.width())));
        QVERIFY(review.height() <= room.height());
    }
    QVERIFY(review.maximumSize().width() > review.width());
    QVERIFY(review.isSizeGripEnabled());
}

void TestWindowLayout::pairTableFitsTheScreen()
{
    std::vector<verbmill::PairRow> rows(
        50, {{QStringLiteral("old text"), QStringLiteral("new")}, true});
    TForm3 table(rows, {}, nullptr, QString(), form());
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    const QSize room = form()->screen()->availableGeometry().size();
    QVERIFY2(table.width() <= room.width(), qPrintable(QString::number(table.width())));
    QVERIFY2(table.height() <= room.height(), qPrintable(QString::number(table.height())));
    // Every command's text whole, the rows' columns side by side within the view.
    for (QPushButton *b : table.findChildren<QPushButton *>())
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width(), qPrintable(b->text()));
    QVERIFY(table.StringGrid1->horizontalHeader()->length()
        <= table.StringGrid1->viewport()->width() + 1);
    QVERIFY(table.isSizeGripEnabled());
}

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
