// The report table as a user works with it after a run: sorted by any caption and back to the
// plan order, a column fitted by a double click on its divider, a row's file opened by a
// double click, the whole name and note on hover, the selected rows copied with Ctrl+C.

#include "desktopopen.h"
#include "modalanswer.h"
#include "reportmodel.h"
#include "strchang.h"
#include "testfiles.h"
#include "urlrecorder.h"
#include "windowfixture.h"

#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QtTest>

#include <optional>

using namespace verbmill::testsupport;

class TestWindowReport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captionClicksSortAndRestorePlanOrder_data();
    void captionClicksSortAndRestorePlanOrder();
    void rowsArrivingLaterTakeTheirPlace();
    void batchesMergeIntoTheSortedRows();
    void dividerDoubleClickFitsTheColumn();
    void nameColumnWidth_data();
    void nameColumnWidth();
    void nameAndNoteShareTheWidth();
    void rowDoubleClickOpensTheFile_data();
    void rowDoubleClickOpensTheFile();
    void tipShowsWholeNameAndNote();
    void ctrlCCopiesTheSelectedRows();
    void copiedRowsAreTheCellsAsShown();

private:
    // Read from the fixture at each call, since init() makes the form again for each test.
    TForm2 *form() const { return m_window.form(); }
    // A list run over c.htm, a.htm, missing.htm, b.htm, in that order.
    void runList();
    QStringList column(int c) const;
    void clickCaption(int section);
    WindowFixture m_window;
};

void TestWindowReport::init()
{
    // The sizes count the line ends: "old and old" is 11 bytes and CRLF adds 2, giving 13.
    // Changing any of these texts changes the expected sort orders and the copied text further
    // down.
    m_window.setUp();
    // Sizes 13, 25, 7 and counts 2, 0, 1.
    m_window.write(QStringLiteral("c.htm"), "old and old\r\n");
    m_window.write(QStringLiteral("a.htm"), "nothing to replace here\r\n");
    m_window.write(QStringLiteral("b.htm"), "<old>\r\n");
    m_window.makeForm();
}

void TestWindowReport::cleanup()
{
    m_window.tearDown();
}

void TestWindowReport::runList()
{
    // One full path to a line. init() writes no missing.htm, so the third row is the one that
    // fails and has no sizes or count.
    QByteArray list;
    for (const char *name : {"c.htm", "a.htm", "missing.htm", "b.htm"})
        list += QFile::encodeName(m_window.path(QLatin1String(name))) + "\n";
    m_window.write(QStringLiteral("list.txt"), list);
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));
    // Set up before the click, because the file dialog that the click brings up is modal and has
    // to be answered while the click is still being handled.
    WhenModal([this](QWidget *modal) {
        AcceptFileDialog(
            qobject_cast<QFileDialog *>(modal), m_window.path(QStringLiteral("list.txt")));
    });
    f.Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    // Four rows are expected after a second run too, so a new run has to replace the earlier rows
    // and not add to them.
    QCOMPARE(f.ListView1->model()->rowCount(), 4);
}

QStringList TestWindowReport::column(int c) const
{
    QStringList cells;
    const QAbstractItemModel *model = form()->ListView1->model();
    // The name cells hold full paths; only the file name is kept, so that the expected lists do
    // not depend on the test directory.
    for (int r = 0; r < model->rowCount(); ++r)
        cells << QFileInfo(model->index(r, c).data().toString()).fileName();
    return cells;
}

void TestWindowReport::clickCaption(int section)
{
    QHeaderView *header = form()->ListView1->header();
    // The middle of the caption, well away from the dividers, where a press would start a resize
    // and not a sort. The position is relative to the viewport, which is also the widget that gets
    // the click.
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The missing file has a name like the others, so by name it comes first when descending. In the
// number columns it has no value and stays last in both directions.
void TestWindowReport::captionClicksSortAndRestorePlanOrder_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QStringList>("descending");
    const QStringList names = {"c.htm", "a.htm", "missing.htm", "b.htm"};
    // clang-format off
    QTest::newRow("Имя файла") << int(verbmill::ReportModel::NameColumn)
        << QStringList({"a.htm", "b.htm", "c.htm", "missing.htm"})
        << QStringList({"missing.htm", "c.htm", "b.htm", "a.htm"});
    // Numbers as numbers; a row without a value last either way.
    QTest::newRow("Размер \"до\"") << int(verbmill::ReportModel::BeforeColumn)
        << QStringList({"b.htm", "c.htm", "a.htm", "missing.htm"})
        << QStringList({"a.htm", "c.htm", "b.htm", "missing.htm"});
    // A count of 0 is a value, not a lack of one: a.htm comes first when ascending and still
    // stands before missing.htm when descending.
    QTest::newRow("Замен в файле") << int(verbmill::ReportModel::CountColumn)
        << QStringList({"a.htm", "b.htm", "c.htm", "missing.htm"})
        << QStringList({"c.htm", "b.htm", "a.htm", "missing.htm"});
    // clang-format on
}

void TestWindowReport::captionClicksSortAndRestorePlanOrder()
{
    QFETCH(int, section);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    runList();
    const QStringList plan = {"c.htm", "a.htm", "missing.htm", "b.htm"};
    QCOMPARE(column(0), plan);
    QHeaderView *header = form()->ListView1->header();
    // The file in the current row stays current through the sorts.
    form()->ListView1->setCurrentIndex(form()->ListView1->model()->index(1, 0));
    // Three clicks on one caption make a full cycle: ascending, descending, plan order. Row 1 of
    // the plan is a.htm, so after this first sort the current index has to have moved with that
    // file to its new row.
    clickCaption(section);
    QCOMPARE(column(0), ascending);
    QCOMPARE(header->sortIndicatorSection(), section);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(QFileInfo(form()->ListView1->currentIndex().siblingAtColumn(0).data().toString())
                 .fileName(),
        QStringLiteral("a.htm"));
    clickCaption(section);
    QCOMPARE(column(0), descending);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    clickCaption(section);
    QCOMPARE(column(0), plan);
    // With no sort in force the indicator may be given as -1 or as a section past the last one;
    // either counts as cleared.
    QVERIFY(
        header->sortIndicatorSection() < 0 || header->sortIndicatorSection() >= header->count());
    // Another caption after a sort starts ascending.
    clickCaption(section);
    // Picks a caption that differs from the one under test: 3 when that is 0, otherwise 0. The
    // click before it leaves a sort in force, so this is a change of column and not a step in the
    // cycle.
    clickCaption(section == 0 ? 3 : 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

void TestWindowReport::rowsArrivingLaterTakeTheirPlace()
{
    runList();
    clickCaption(verbmill::ReportModel::NameColumn);
    // The next run's rows come sorted too.
    runList();
    QCOMPARE(column(0), QStringList({"a.htm", "b.htm", "c.htm", "missing.htm"}));
}

void TestWindowReport::batchesMergeIntoTheSortedRows()
{
    verbmill::ReportModel model;
    // Sorted while still empty, so the order has to be remembered and applied to rows appended
    // later.
    model.sort(verbmill::ReportModel::CountColumn, Qt::DescendingOrder);
    const auto batch = [&model](std::initializer_list<std::pair<const char *, int>> rows) {
        std::vector<verbmill::ReportRow> made;
        for (const auto &[name, count] : rows) {
            verbmill::ReportRow row;
            // The plan position goes on across batches: rows already in the model plus those made
            // so far in this one. The second batch thus starts at 3, and p3b gets 6.
            row.index = static_cast<std::size_t>(model.rowCount()) + made.size();
            row.name = row.path = verbmill::NativePath(name);
            row.replacements = count;
            made.push_back(row);
        }
        model.appendRows(made);
    };
    batch({{"p3", 3}, {"p1", 1}, {"p5", 5}});
    // The first batch sorts to p5, p3, p1, which puts p3 in row 1. The second batch puts p4 above
    // it and moves it to row 2, and the persistent index has to follow.
    const QPersistentModelIndex three = model.index(1, 0);
    QCOMPARE(three.data().toString(), QStringLiteral("p3"));
    batch({{"p4", 4}, {"p0", 0}, {"p2", 2}, {"p3b", 3}});
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        names << model.index(r, 0).data().toString();
    // Equal counts keep the plan order.
    QCOMPARE(names, QStringList({"p5", "p4", "p3", "p3b", "p2", "p1", "p0"}));
    QCOMPARE(three.data().toString(), QStringLiteral("p3"));
    // Column -1 drops the sort and brings back the order of row.index, across both batches.
    model.sort(-1);
    names.clear();
    for (int r = 0; r < model.rowCount(); ++r)
        names << model.index(r, 0).data().toString();
    QCOMPARE(names, QStringList({"p3", "p1", "p5", "p4", "p0", "p2", "p3b"}));
}

void TestWindowReport::dividerDoubleClickFitsTheColumn()
{
    runList();
    QTreeView *view = form()->ListView1;
    QHeaderView *header = view->header();
    header->resizeSection(0, 40);
    int widest = 0;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        widest = qMax(widest,
            view->fontMetrics().horizontalAdvance(view->model()->index(r, 0).data().toString()));
    // Makes sure that 40 pixels really cut the longest path; otherwise the fit would prove
    // nothing.
    QVERIFY(widest > 40);
    const QPoint divider(
        header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
    // Aimed at the last pixel of section 0, inside the strip where the header takes the mouse for
    // its divider.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, divider);
    // The whole of the longest name shows.
    QTRY_VERIFY(header->sectionSize(0) > widest);
}

void TestWindowReport::rowDoubleClickOpensTheFile_data()
{
    // The desktop stood in for by the recorder, which opens or not; or (a code of 0 or more)
    // the desktop's launcher, stood in for by a script that notes what it was given and ends
    // with the code.
    QTest::addColumn<bool>("opens");
    // With a code of 0 or more the code alone decides the outcome; the test sets "opens" on the
    // recorder and nowhere else. Code 3 has to give the same note as a recorder that refuses.
    QTest::addColumn<int>("launcherCode");
    QTest::addColumn<QString>("note");
    const QString none = QStringLiteral("Нет приложения для просмотра");
    QTest::newRow("opened") << true << -1 << "";
    QTest::newRow("no application for it") << false << -1 << none;
    QTest::newRow("xdg-open opened it") << true << 0 << "";
    QTest::newRow("xdg-open found no application") << false << 3 << none;
}

void TestWindowReport::nameColumnWidth_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("nameNeed");
    QTest::addColumn<int>("noteNeed");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("name");

    // clang-format off
    QTest::newRow("both fit: the name its need") << 200 << 500 << 300 << 1000 << 500;
    // The needs add up to 380 of 1000, so the name may keep its 200, more than the 80 it needs.
    QTest::newRow("both fit: short names keep the drawn width") << 200 << 80 << 300 << 1000 << 200;
    // The needs, 980, still fit in 1000, but keeping 200 would leave the note 800 of its 900. The
    // name therefore gets 1000 - 900 = 100, still above its own need.
    QTest::newRow("both fit: the drawn width gives way to the note") << 200 << 80 << 900 << 1000 << 100;
    // From here on the needs exceed the room, and half of it, 200, is the measure. The name needs
    // 150, less than half, and gets just that, although its drawn width is 200.
    QTest::newRow("the name needs less than half") << 200 << 150 << 900 << 400 << 150;
    // The note takes its 150 and the name gets the rest, 400 - 150 = 250.
    QTest::newRow("the note needs less than half") << 100 << 900 << 150 << 400 << 250;
    QTest::newRow("both more than half: halves") << 100 << 900 << 800 << 400 << 200;
    // The drawn width of 300 is above the half of 200 and wins, leaving the note 100.
    QTest::newRow("both more than half: the drawn width kept") << 300 << 900 << 800 << 400 << 300;
    // clang-format on
}

void TestWindowReport::nameColumnWidth()
{
    QFETCH(int, base);
    QFETCH(int, nameNeed);
    QFETCH(int, noteNeed);
    QFETCH(int, room);
    QFETCH(int, name);
    QCOMPARE(verbmill::NameColumnWidth(base, nameNeed, noteNeed, room), name);
}

void TestWindowReport::nameAndNoteShareTheWidth()
{
    runList();
    TForm2 &f = *form();
    QTreeView *view = f.ListView1;
    QHeaderView *header = view->header();
    // The space an item view leaves on both sides of a cell's text; without it, a column exactly
    // as wide as the text would still cut it.
    const int margin
        = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const auto widest = [view, margin](int c) {
        int most = 0;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            most = qMax(most,
                view->fontMetrics().horizontalAdvance(
                    view->model()->index(r, c).data().toString()));
        return most + margin;
    };
    const int name = widest(verbmill::ReportModel::NameColumn);
    const int note = widest(verbmill::ReportModel::NoteColumn);
    const int numbers = header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3);
    const QSize drawn = f.size();
    // As drawn there is room for neither: the name keeps its drawn width, cut in the middle.
    QVERIFY(header->sectionSize(0) < name);
    // The lower bound follows the form's scale: at a scale of 1 it is 270 / 2 = 135.
    QVERIFY(header->sectionSize(0) >= qRound(270 * f.layoutScale()) / 2);

    // A wide window shows both whole, the number columns as drawn, the note stretching.
    f.resize(drawn.width() + name + note + numbers, drawn.height());
    // The window grew by the full need of all five columns, so there is room whatever the drawn
    // width was. The check is retried because the new layout may take effect only after events are
    // processed.
    QTRY_VERIFY2(
        header->sectionSize(0) >= name, qPrintable(QString::number(header->sectionSize(0))));
    QVERIFY(header->sectionSize(verbmill::ReportModel::NoteColumn) >= note);
    QCOMPARE(header->sectionSize(1) + header->sectionSize(2) + header->sectionSize(3), numbers);
    // The columns fill the viewport exactly, with neither a gap after the note nor anything to
    // scroll to.
    QCOMPARE(header->length(), view->viewport()->width());
    QVERIFY(!view->horizontalScrollBar()->isVisible());

    // A divider moved by hand stays where the user put it.
    header->resizeSection(0, name / 2);
    // Another 50 pixels, so that the window really changes size and the widths have a reason to be
    // worked out again.
    f.resize(drawn.width() + name + note + numbers + 50, drawn.height());
    QTRY_COMPARE(view->width(), f.ListView1->parentWidget()->width());
    QCOMPARE(header->sectionSize(0), name / 2);
}

void TestWindowReport::rowDoubleClickOpensTheFile()
{
    QFETCH(bool, opens);
    QFETCH(int, launcherCode);
    QFETCH(QString, note);
    const bool launcher = launcherCode >= 0;
    runList();
    std::optional<UrlRecorder> desktop;
    QTemporaryDir bin;
    // Runs on every way out, including the early return of a failed check, so the script does not
    // stay the launcher for the next data row. Being declared after the directory, it also runs
    // before the directory is removed.
    const auto defaultLauncher = qScopeGuard([] { verbmill::SetDesktopLauncher(QString()); });
    const QString launched = bin.filePath(QStringLiteral("launched"));
    if (launcher) {
        // The script appends its first argument to a file, one line for each launch, so launches
        // can be counted as well as read.
        WriteFile(bin.filePath(QStringLiteral("xdg-open")),
            QByteArray("#!/bin/sh\necho \"$1\" >> '") + QFile::encodeName(launched) + "'\nexit "
                + QByteArray::number(launcherCode) + "\n");
        // The launcher has to be executable by its owner, which a plainly written file need not
        // be.
        QVERIFY(QFile::setPermissions(bin.filePath(QStringLiteral("xdg-open")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        verbmill::SetDesktopLauncher(bin.filePath(QStringLiteral("xdg-open")));
    } else {
        // Made only in this branch; opened() tells the two kinds of desktop apart by whether the
        // optional holds a value.
        desktop.emplace(QStringLiteral("file"));
        desktop->opens = opens;
    }
    const auto opened = [&] {
        if (desktop)
            return desktop->urls;
        QList<QUrl> urls;
        // Until the script first runs there is no file, which means that nothing has been launched
        // yet.
        if (!QFile::exists(launched))
            return urls;
        for (const QByteArray &line : ReadAll(launched).split('\n')) {
            // The text ends in a line break, so the split leaves an empty last piece that is not a
            // launch.
            if (!line.isEmpty())
                urls << QUrl::fromEncoded(line);
        }
        return urls;
    };
    // Any modal box that turns up during the double clicks fails the test and gives its object
    // name.
    const QPointer<QTimer> noBox
        = WhenModal([](QWidget *modal) { QFAIL(qPrintable(modal->objectName())); });
    // The QPointer becomes null if the timer is already gone, and deleting null does nothing.
    const auto noMoreBoxes = qScopeGuard([&noBox] { delete noBox.data(); });
    QTreeView *view = form()->ListView1;
    // Row 3 is b.htm. Column 1 holds a size, so the double click has to work away from the name as
    // well.
    const QRect row = view->visualRect(view->model()->index(3, 1));
    QSignalSpy doubleClicks(view, &QAbstractItemView::doubleClicked);
    // Twice: a desktop that opens nothing is said so once, in the row, never in a box.
    for (int time = 1; time <= 2; ++time) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(doubleClicks.size(), time);
        // Retried because a launched script runs as a process of its own and writes its line
        // later. The exact count also shows that one double click opens the file once.
        QTRY_COMPARE(opened().size(), time);
        QCOMPARE(opened().last().toLocalFile(), m_window.path(QStringLiteral("b.htm")));
        // The whole cell is compared, so a second failure must not add the note again, and a
        // successful opening must leave the cell empty.
        QTRY_COMPARE(view->model()->index(3, 4).data().toString(), note);
    }
}

void TestWindowReport::tipShowsWholeNameAndNote()
{
    runList();
    const QAbstractItemModel *model = form()->ListView1->model();
    const QString missing = m_window.path(QStringLiteral("missing.htm"));
    // The tip belongs to the row, so each column has to give the same one. Row 2 has a note and
    // shows it on a second line; row 0 has none, and its tip is the path alone with no line break
    // after it.
    for (int c = 0; c < model->columnCount(); ++c) {
        const QString tip = model->index(2, c).data(Qt::ToolTipRole).toString();
        QCOMPARE(tip, missing + u'\n' + model->index(2, 4).data().toString());
        QCOMPARE(model->index(0, c).data(Qt::ToolTipRole).toString(),
            m_window.path(QStringLiteral("c.htm")));
    }
}

void TestWindowReport::ctrlCCopiesTheSelectedRows()
{
    runList();
    QTreeView *view = form()->ListView1;
    const QAbstractItemModel *model = view->model();
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(0, 0)).center());
    // Ctrl adds b.htm to the selection and leaves c.htm selected, while the rows between them stay
    // out.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
        view->visualRect(model->index(3, 0)).center());
    // Emptied first, so that text left from before cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // "old" and "new" are equally long, so the sizes before and after match: 13 and 13, 7 and 7.
    // The empty note still has its place, hence the tab before each line break.
    const QString expected = m_window.path(QStringLiteral("c.htm")) + "\t13\t13\t2\t\n"
        + m_window.path(QStringLiteral("b.htm")) + "\t7\t7\t1\t\n";
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// The copy of rows whose cells need escaping: each cell as the table shows it, a tab, break,
// carriage return or backslash in it escaped, whatever bytes the name has.
void TestWindowReport::copiedRowsAreTheCellsAsShown()
{
    using verbmill::ReportRow;
    std::vector<ReportRow> rows(3);
    rows[0].name = verbmill::NativePath("tab\there\\and\rthere.htm");
    rows[0].sizeBefore = 3;
    rows[0].sizeAfter = 4;
    rows[0].replacements = 1;
    rows[0].note = QStringLiteral("one\ntwo");
    // The byte e9 followed by a space is not valid UTF-8, while d0 b6 is, so one name mixes both
    // kinds.
    rows[1].name = verbmill::NativePath("caf\xe9 \xd0\xb6.htm");
    rows[1].failure = QStringLiteral("Not enough memory");
    rows[2].name = verbmill::NativePath("cp.htm");
    rows[2].sizeBefore = 5;
    rows[2].sizeAfter = 5;
    rows[2].replacements = 0;
    rows[2].encoding = "windows-1251";
    verbmill::ReportModel model;
    model.appendRows(rows);
    QString expected;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c) {
            QString cell = model.index(r, c).data().toString();
            // The backslash goes first; done later, it would double the ones that the other
            // replacements put in.
            cell.replace(u'\\', QStringLiteral("\\\\"));
            cell.replace(u'\t', QStringLiteral("\\t"));
            cell.replace(u'\n', QStringLiteral("\\n"));
            cell.replace(u'\r', QStringLiteral("\\r"));
            cells << cell;
        }
        expected += cells.join(u'\t') + u'\n';
    }
    // The expected text is built from the model's own cells, so this fixed piece checks the
    // escaping and the column order independently of them.
    QVERIFY(expected.contains(QStringLiteral("tab\\there\\\\and\\rthere.htm\t3\t4\t1\t")));
    QCOMPARE(model.rowsAsText({0, 1, 2}), expected);
}

// Supplies main() with the application object that the widgets need. As the class is declared in a
// .cpp file, its moc output has to be included here too.
QTEST_MAIN(TestWindowReport)
#include "test_window_report.moc"
