// "Просмотр замен ..." through the real window, offscreen: the preview writes nothing, the
// review shows what would change and loads lazily, and "Заменить" writes the checked files
// as a run would, refusing a file changed since.

#include "changegathering.h"
#include "verbmill/encoding.h"
#include "verbmill/run.h"
#include "modalanswer.h"
#include "reviewdialog.h"
#include "reviewmodel.h"
#include "runcontroller.h"
#include "strchang.h"
#include "testfiles.h"
#include "urlrecorder.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QHeaderView>
#include <QStyle>
#include <QSemaphore>
#include <QTreeView>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QtTest>

#include <atomic>
#include <functional>

#include <sys/stat.h>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// The bytes and time stamps of every entry of a folder.
QStringList Snapshot(const QString &folder)
{
    // One string per entry: name, content in hex, modification time in seconds and nanoseconds,
    // and inode number. The inode shows a file that was replaced by another of the same name, even
    // if the bytes and the time were made equal.
    QStringList out;
    for (const QString &name : EntriesOf(folder)) {
        // The struct is zeroed first, so a failing lstat leaves zeros to compare instead of
        // undefined values. lstat looks at a symbolic link itself, not at the file it points to.
        struct stat st { };
        ::lstat(QFile::encodeName(folder + '/' + name).constData(), &st);
        // Hex keeps line breaks and zero bytes of the content out of the string. Tests also pick
        // one file's line with filter("c.htm"), a substring match that "c_backup.htm" does not
        // meet.
        out << QStringLiteral("%1 %2 %3.%4 %5")
                   .arg(name, QString::fromLatin1(ReadAll(folder + '/' + name).toHex()))
                   .arg(st.st_mtim.tv_sec)
                   .arg(st.st_mtim.tv_nsec)
                   .arg(st.st_ino);
    }
    // Two snapshots are compared as whole lists, so an entry added or removed shows up as well as
    // one that was altered.
    return out;
}

// The text of a model's rows under parent, column by column, "|" between columns.
QStringList RowsOf(const QAbstractItemModel *model, const QModelIndex &parent = {})
{
    // Only the rows the model holds at the moment are counted. With a model that loads lazily, the
    // rows under a file have to be fetched or the file expanded first, or the list comes back
    // empty.
    QStringList out;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(parent); ++c)
            cells << model->index(r, c, parent).data().toString();
        // An empty cell still leaves its separator: "a.htm|18|18|2|" is five columns with the last
        // one empty, and "|+ new one" is a row with nothing in its first column.
        out << cells.join('|');
    }
    return out;
}

// What a preview of plan keeps, as the window's run would.
std::shared_ptr<const std::vector<FileChanges>> Previewed(ReplaceJob plan)
{
    // The job is taken by value, so these two flags stay in the copy. The caller can hand its own
    // job on to a ReviewModel or ReviewDialog without the preview's settings in it.
    plan.dryRun = true;
    plan.recordChanges = true;
    ChangeGathering gathering;
    CancelFlag cancel;
    // The gathered changes are moved out right after this call, so the function counts on the run
    // being over when ExecuteRun returns. Nothing here sets the cancel flag; it is only there
    // because the call needs one.
    ExecuteRun(plan, gathering, cancel);
    return std::make_shared<const std::vector<FileChanges>>(std::move(gathering.changes));
}

} // namespace

// The tests work at two levels. Those through the window call setTexts(), then whenReview(), then
// previewAll() and finish(), and look at the disk and the report afterwards. The others build a
// job by hand, run it through Previewed() and give the result straight to a ReviewModel or
// ReviewDialog, with no run controller in between.
class TestWindowReview : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and, for a test with data,
    // around each of its rows. A row therefore starts with fresh files and a new form, whatever
    // the row before wrote.
    void init();
    void cleanup();

    void previewCommandFollowsTheStartCommands();
    void previewWritesNothingAndReportsAsTheRun();
    void applyWritesTheCheckedFilesAsARun_data();
    void applyWritesTheCheckedFilesAsARun();
    void fileChangedDuringTheReviewIsRefused_data();
    void fileChangedDuringTheReviewIsRefused();
    void listPreviewAsksForTheList();
    void previewKeepsTheSelection_data();
    void previewKeepsTheSelection();
    void cancel_data();
    void cancel();
    void largeReviewLoadsOnlyWhatIsShown();
    void shownTextDecodesAndKeepsMarks_data();
    void shownTextDecodesAndKeepsMarks();
    void openedFileGetsTheRowsItHas_data();
    void openedFileGetsTheRowsItHas();
    void changeKeyOpensOnlyTheFileItLandsIn();
    void largeFileIsNotReadAgainWhenOpened_data();
    void largeFileIsNotReadAgainWhenOpened();
    void eachChangeHasItsOwnBox_data();
    void eachChangeHasItsOwnBox();
    void clickingALineKeepsTheBoxesInSight();
    void reviewIsAsWideAndHighAsItsLines();
    void endReachesTheLastFileOfTheWholeReview();
    void singleByteFileShowsItsLinesInItsEncoding();

private:
    TForm2 &form() const { return *m_window.form(); }
    // The check inside is a QVERIFY, which returns only from this helper. A failure is recorded,
    // but the calling test goes on with its next line.
    void setTexts(const QString &search, const QString &replacement);
    // Button6's entry for the selected files, with every file of the list selected.
    void previewAll();
    // Answers the review when it opens: answer(review) runs, then the review is closed by
    // the button named (if answer left it open).
    void whenReview(std::function<void(ReviewDialog *)> answer, const QString &button);
    // Waits until the review was answered and the run it started (if any) is wound up.
    void finish();
    QStringList reportRows() const;

    // Owns the test's folder and the form. form() fetches the form anew at each call, which
    // matters for a test that calls makeForm() a second time.
    WindowFixture m_window;
    // Set by the code that answers the modal window and waited for in finish(). A test that
    // expects no review, or a message box in its place, has to set it itself, or finish() runs
    // into its time limit.
    bool m_answered = false;
};

void TestWindowReview::init()
{
    // The three files are written before the form is made, so that its file list can find them.
    // Their sizes come back in the reports: "old one\r\n" is 9 bytes, twice that is 18; b.htm has
    // 13 and c.htm 10. As "old" and "new" are equally long, the size before and after is the same.
    m_window.setUp();
    m_window.write("a.htm", "old one\r\nold two\r\n");
    m_window.write("b.htm", "nothing here\n");
    m_window.write("c.htm", "<p>old</p>");
    m_window.makeForm();
    m_answered = false;
}

void TestWindowReview::cleanup()
{
    // Qt Test runs this after a failed test too, so a failure does not leave its window or files
    // to the next one.
    m_window.tearDown();
}

void TestWindowReview::setTexts(const QString &search, const QString &replacement)
{
    form().ComboBox1->setEditText(search);
    form().Edit3->setText(replacement);
    // Checked here because a click on a disabled button starts nothing, and the test would then
    // fail only much later, when finish() gives up waiting.
    QVERIFY(form().Button6->isEnabled());
}

void TestWindowReview::previewAll()
{
    // The order matters: the files are selected first, and the answer to the menu is set up before
    // the click that opens it, because the menu may hold up that click until something is chosen
    // from it.
    QTest::mouseClick(form().Button2, Qt::LeftButton);
    WhenMenu(form().PreviewSelected);
    QTest::mouseClick(form().Button6, Qt::LeftButton);
}

void TestWindowReview::whenReview(std::function<void(ReviewDialog *)> answer, const QString &button)
{
    // The handler runs later, when a modal window is up, so it keeps its own copies of answer and
    // button. The tests' answers mostly refer to local variables, so a test has to reach finish()
    // before those go out of scope.
    WhenModal([this, answer, button](QWidget *w) {
        // Set before the checks below, so that a window of the wrong kind is reported by them and
        // not by finish() timing out.
        m_answered = true;
        auto *review = qobject_cast<ReviewDialog *>(w);
        QVERIFY2(review, qPrintable(w->objectName()));
        QCOMPARE(review->objectName(), QStringLiteral("ReviewDialog"));
        // The guard clicks the button when the handler ends, after answer() has returned. A
        // QCOMPARE that fails inside answer() leaves only answer(), so the review is still closed
        // and the run can wind up. The isVisible() test allows an answer that closed the review
        // itself.
        const auto close = qScopeGuard([review, button] {
            if (review->isVisible())
                QTest::mouseClick(review->findChild<QPushButton *>(button), Qt::LeftButton);
        });
        answer(review);
    });
}

void TestWindowReview::finish()
{
    // Both conditions are needed. Before the preview has started no run is in progress either, so
    // m_answered covers the time up to the review, and runInProgress() covers the replacement that
    // "ApplyButton" starts afterwards. The macro keeps the event loop going while it waits, up to
    // 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_answered && !form().runInProgress(), 20000);
}

QStringList TestWindowReview::reportRows() const
{
    return RowsOf(form().ListView1->model());
}

void TestWindowReview::previewCommandFollowsTheStartCommands()
{
    TForm2 &f = form();
    QCOMPARE(f.Button6->objectName(), QStringLiteral("Button6"));
    QCOMPARE(f.Button6->text(), QStringLiteral("Просмотр замен ..."));
    // Under the two start commands, as wide as they are, before Cancel.
    QCOMPARE(f.Button6->x(), f.Button4->x());
    QCOMPARE(f.Button6->width(), f.Button4->width());
    // QRect::bottom() is y + height - 1, the last row of pixels inside the widget. A y greater
    // than that lets two controls touch but not overlap.
    QVERIFY(f.Button6->y() > f.Button4->geometry().bottom());
    QVERIFY(f.Button3->y() > f.Button6->geometry().bottom());
    QVERIFY(f.GroupBox1->y() > f.Button3->geometry().bottom());

    // The button needs a search text and a replacement text here: neither gives disabled, "old"
    // alone still disabled, "old" and "n" enabled.
    QVERIFY(!f.Button6->isEnabled());
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("old"));
    QVERIFY(!f.Button6->isEnabled());
    QTest::keyClicks(f.Edit3, QStringLiteral("n"));
    QVERIFY(f.Button6->isEnabled());
    // With the search text gone, one more key in Edit3 makes the replacement "ne". The button has
    // to be off although the field just typed in is not empty, so the search text must count there
    // too.
    f.ComboBox1->lineEdit()->clear();
    QTest::keyClicks(f.Edit3, QStringLiteral("e"));
    QVERIFY(!f.Button6->isEnabled());
}

void TestWindowReview::previewWritesNothingAndReportsAsTheRun()
{
    TForm2 &f = form();
    // Catches addresses of the "file" scheme that would be opened. The browser box is ticked
    // below, so an empty list at the end shows that the preview held back something it was asked
    // for.
    UrlRecorder browser(QStringLiteral("file"));
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox1->setChecked(true); // backups
    f.CheckBox6->setChecked(true); // the browser
    // Taken after the fields are set and before the preview, so it covers exactly the preview and
    // the review.
    const QStringList before = Snapshot(m_window.folder());
    QStringList shownFiles;
    QStringList firstFile;
    QStringList onDisk;
    // The folder is looked at twice, here with the review open and again after finish(). A file
    // written for the time of the review and then cleaned up would show only in the first look.
    whenReview(
        [&](ReviewDialog *review) {
            onDisk = Snapshot(m_window.folder());
            shownFiles = RowsOf(review->model());
            // The lines of a file become rows only when it is opened, so without expand() the list
            // for a.htm would be empty.
            review->view()->expand(review->model()->index(0, 0));
            firstFile = RowsOf(review->model(), review->model()->index(0, 0));
        },
        QStringLiteral("CancelButton"));
    previewAll();
    finish();

    // Not a byte, a time stamp or an entry more, not even a backup; no browser.
    QCOMPARE(onDisk, before);
    QCOMPARE(Snapshot(m_window.folder()), before);
    QVERIFY(browser.urls.isEmpty());
    // The report a run would give.
    QCOMPARE(reportRows(), (QStringList {"a.htm|18|18|2|", "b.htm|13|13|0|", "c.htm|10|10|1|"}));
    // Cancelled, the review leaves the window saying it was a preview, not a replacement.
    QCOMPARE(f.Label1->text(), QStringLiteral("Просмотр: обработано 3 файлов из 3"));
    // The one file without a replacement is b.htm, which is in the report with 0 but not in the
    // review.
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 1"));
    // Only the files that change, each with its count; old above new, line numbers.
    QCOMPARE(shownFiles, (QStringList {"|a.htm — замен: 2", "|c.htm — замен: 1"}));
    QCOMPARE(firstFile, (QStringList {"1|− old one", "|+ new one", "2|− old two", "|+ new two"}));
    // These controls are locked while a run is on. They have to be usable again after a preview
    // whose review was cancelled, too.
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(f.Button6->isEnabled());
}

void TestWindowReview::applyWritesTheCheckedFilesAsARun_data()
{
    QTest::addColumn<bool>("uncheckSecond");
    // clang-format off
    QTest::newRow("every file") << false;
    QTest::newRow("the second unchecked") << true;
    // clang-format on
}

void TestWindowReview::applyWritesTheCheckedFilesAsARun()
{
    QFETCH(bool, uncheckSecond);
    TForm2 &f = form();
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox1->setChecked(true);
    // Time stamps and inode are part of this, so rewriting c.htm with the very same bytes would be
    // noticed.
    const QStringList cBefore = Snapshot(m_window.folder()).filter("c.htm");
    whenReview(
        [&](ReviewDialog *review) {
            // The fields changed during the review change nothing that is written.
            f.Edit3->setText(QStringLiteral("other"));
            // The review holds only files that change. b.htm is not in it, so row 1 is c.htm
            // although it is the third file in the folder.
            if (uncheckSecond) {
                review->view()->setFocus();
                review->view()->setCurrentIndex(review->model()->index(1, 0));
                QTest::keyClick(review->view(), Qt::Key_Space);
                // chosenCount() counts files, not changes: two were checked at the start, and
                // Space on the current row took one away.
                QCOMPARE(review->model()->chosenCount(), 1);
            }
        },
        QStringLiteral("ApplyButton"));
    previewAll();
    finish();

    QCOMPARE(m_window.read("a.htm"), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(m_window.read("a_backup.htm"), QByteArray("old one\r\nold two\r\n"));
    // b.htm was part of the preview but has nothing to replace. It gets no write, no backup and no
    // row in the report of the replacement.
    QCOMPARE(m_window.read("b.htm"), QByteArray("nothing here\n"));
    if (uncheckSecond) {
        QCOMPARE(Snapshot(m_window.folder()).filter("c.htm"), cBefore); // not even touched
        QCOMPARE(reportRows(), QStringList {"a.htm|18|18|2|"});
    } else {
        QCOMPARE(m_window.read("c.htm"), QByteArray("<p>new</p>"));
        QCOMPARE(m_window.read("c_backup.htm"), QByteArray("<p>old</p>"));
        QCOMPARE(reportRows(), (QStringList {"a.htm|18|18|2|", "c.htm|10|10|1|"}));
    }
    QVERIFY(!QFile::exists(m_window.path("b_backup.htm")));
    // Nothing with ".verbmill" in its name may be left in the folder once the replacement is done.
    QCOMPARE(EntriesOf(m_window.folder()).filter(".verbmill"), QStringList());
    // arg() fills both places marked %1 with the same number, so with the second file unchecked
    // the text ends in "1 файлов из 1". The total is that of the files written, not the three of
    // the preview.
    QCOMPARE(f.Label1->text(),
        QStringLiteral("Статус замены: обработано %1 файлов из %1").arg(uncheckSecond ? 1 : 2));
}

void TestWindowReview::fileChangedDuringTheReviewIsRefused_data()
{
    QTest::addColumn<bool>("deleted");
    // clang-format off
    QTest::newRow("edited by another program") << false;
    QTest::newRow("deleted") << true;
    // clang-format on
}

void TestWindowReview::fileChangedDuringTheReviewIsRefused()
{
    QFETCH(bool, deleted);
    // The new content of the edited file still contains "old". A run that simply searched again
    // would replace it, so the file can stay as it is only if the change since the preview was
    // noticed.
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    form().CheckBox1->setChecked(true);
    whenReview(
        [&](ReviewDialog *) {
            // This runs while the review is open: after the preview has read the file, and before
            // "ApplyButton" is clicked.
            if (deleted)
                QVERIFY(QFile::remove(m_window.path("a.htm")));
            else
                m_window.write("a.htm", "old, by someone else\n");
        },
        QStringLiteral("ApplyButton"));
    previewAll();
    finish();

    const QStringList rows = reportRows();
    QCOMPARE(rows.size(), 2);
    if (deleted) {
        // Four empty columns and then some text: the row must give a reason, but its wording is
        // left open for a deleted file. The size check is what demands that the last column is not
        // empty.
        QVERIFY(rows[0].startsWith("a.htm||||"));
        QVERIFY(rows[0].size() > QStringLiteral("a.htm||||").size());
        QVERIFY(!QFile::exists(m_window.path("a.htm")));
    } else {
        QCOMPARE(rows[0], QStringLiteral("a.htm||||Файл изменён после просмотра"));
        QCOMPARE(m_window.read("a.htm"), QByteArray("old, by someone else\n"));
    }
    // Backups are switched on, so a backup here would mean that work on the file had begun before
    // it was refused.
    QVERIFY(!QFile::exists(m_window.path("a_backup.htm")));
    // A refused file does not end the run; the one after it is written as usual.
    QCOMPARE(rows[1], QStringLiteral("c.htm|10|10|1|"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("<p>new</p>"));
}

void TestWindowReview::listPreviewAsksForTheList()
{
    TForm2 &f = form();
    const QString d = m_window.folder();
    // The list is written before the snapshot, so it is not counted as a change. It names c.htm
    // before b.htm and leaves a.htm out, which tells the order and choice of the list apart from
    // those of the folder.
    m_window.write("list.txt", (d + "/c.htm\r\n" + d + "/b.htm\r\n").toUtf8());
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    const QStringList before = Snapshot(d);
    QStringList shownFiles;
    // Two modal windows follow each other. The review's handler is set up only from inside the
    // file dialog's, so it cannot take the file dialog for the review.
    WhenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("OpenDialog1"));
        whenReview([&](ReviewDialog *review) { shownFiles = RowsOf(review->model()); },
            QStringLiteral("CancelButton"));
        AcceptFileDialog(dialog, m_window.path("list.txt"));
    });
    WhenMenu(f.PreviewList);
    QTest::mouseClick(f.Button6, Qt::LeftButton);
    finish();

    QCOMPARE(shownFiles, QStringList {"|" + d + "/c.htm — замен: 1"});
    // The rows keep the list's order and its full paths. a.htm holds "old" but does not appear,
    // because the list does not name it.
    QCOMPARE(reportRows(), (QStringList {d + "/c.htm|10|10|1|", d + "/b.htm|13|13|0|"}));
    QCOMPARE(Snapshot(d), before);
}

void TestWindowReview::previewKeepsTheSelection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("answer"); // the review's button, or none for the message box
    // clang-format off
    QTest::newRow("review closed with Отмена") << QStringList {"a.htm", "c.htm"} << "CancelButton";
    // b.htm does not contain "old", so there is nothing to review and a message box comes up in
    // place of the review. The empty answer stands for that case.
    QTest::newRow("nothing to change") << QStringList {"b.htm"} << "";
    // clang-format on
}

void TestWindowReview::previewKeepsTheSelection()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, answer);
    TForm2 &f = form();
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    // Picked with the mouse, the first by a click, the others with Ctrl.
    QListWidget *list = f.FileListBox1;
    // A plain click selects one file and drops the rest, and a click with Ctrl adds to the
    // selection. For a.htm and c.htm that leaves b.htm between them unselected.
    for (const QString &name : selected) {
        const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
            name == selected.first() ? Qt::NoModifier : Qt::ControlModifier,
            list->visualItemRect(items.first()).center());
    }
    const QString label3 = QStringLiteral("Выделенных файлов: %1").arg(selected.size());
    QCOMPARE(f.Label3->text(), label3);
    // whenReview() accepts only a ReviewDialog, so the message box gets its own handler, which has
    // to set m_answered for finish().
    if (answer.isEmpty()) {
        WhenModal([this](QWidget *w) {
            m_answered = true;
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            box->button(QMessageBox::Ok)->click();
        });
    } else {
        whenReview([](ReviewDialog *) {}, answer);
    }
    WhenMenu(f.PreviewSelected);
    QTest::mouseClick(f.Button6, Qt::LeftButton);
    finish();
    // m_answered is already true before the box's button is clicked, so finish() may come back
    // while the box is still closing. The checks and the next click need it gone.
    QTRY_VERIFY(!QApplication::activeModalWidget());

    QCOMPARE(f.FileListBox1->selectedNames(), selected);
    QCOMPARE(f.Label3->text(), label3);
    // The run for real takes the same files without selecting them again.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    // The report has a row for each file taken, with or without replacements, so its length is the
    // size of the selection: 2 for the first data row and 1 for the second.
    QCOMPARE(reportRows().size(), selected.size());
    QCOMPARE(m_window.read("a.htm"),
        QByteArray(
            selected.contains("a.htm") ? "new one\r\nnew two\r\n" : "old one\r\nold two\r\n"));
}

void TestWindowReview::cancel_data()
{
    QTest::addColumn<bool>("applying");
    // clang-format off
    QTest::newRow("during the preview") << false;
    QTest::newRow("during the apply") << true;
    // clang-format on
}

void TestWindowReview::cancel()
{
    QFETCH(bool, applying);
    TForm2 &f = form();
    // With "old" in b.htm as well, each of the three files would change. Any file past the first
    // that was still processed would then be seen on disk.
    m_window.write("b.htm", "old three\n");
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    const QStringList before = Snapshot(m_window.folder());
    // The worker is held as it takes up the second file of the run meant, until Cancel is
    // clicked.
    QSemaphore reached;
    // The two semaphores work in opposite directions: the worker releases "reached" to say it is
    // waiting, and the test releases "release" to let it go on.
    QSemaphore release;
    // If a check fails, the test returns early and the worker would wait for ever. The guard hands
    // out plenty of permits in that case. Being declared after the semaphores, it runs before they
    // are destroyed.
    const auto letGo = qScopeGuard([&] { release.release(100); });
    // Atomic because the window's thread sets it and the worker reads it. When the apply is meant
    // it starts as false, so the preview before it passes freely, and the review's answer turns it
    // on.
    std::atomic<bool> holding = !applying;
    // Index 1 is the second file, so the first is finished when the worker stops here. That makes
    // the count of 1 in the status certain and not a matter of timing.
    f.runController()->setFileStartingHook([&](std::size_t index) {
        if (index == 1 && holding) {
            reached.release();
            release.acquire();
        }
    });
    bool reviewed = false;
    if (applying)
        whenReview(
            [&](ReviewDialog *) {
                reviewed = true;
                holding = true;
            },
            QStringLiteral("ApplyButton"));
    else
        m_answered = true; // no review is to open
    // No review may open in this case, so the watching timer can still be alive at the end.
    // QPointer turns null if the timer is deleted earlier, and deleting a null pointer does
    // nothing.
    QPointer<QTimer> reviewTimer;
    if (!applying)
        reviewTimer = WhenModal([&](QWidget *) { reviewed = true; });
    previewAll();
    // Waiting with the event loop running: once the worker has reported, it is held at the second
    // file and the run cannot end before the click.
    QTRY_VERIFY(reached.available() > 0);
    QVERIFY(f.runInProgress());
    // Cancel comes first and the release after it. The other way round, the worker could take up
    // the second file before it learned of the cancel.
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    release.release();
    finish();
    // The hook refers to local variables of this test, so it is taken out before they go.
    f.runController()->setFileStartingHook(nullptr);

    // The status says the run was stopped, and after how many files.
    QCOMPARE(f.Label1->text(),
        applying ? QStringLiteral("Замена прервана: обработано 1 файлов из 3")
                 : QStringLiteral("Просмотр прерван: обработано 1 файлов из 3"));
    if (applying) {
        QCOMPARE(m_window.read("a.htm"), QByteArray("new one\r\nnew two\r\n"));
        QCOMPARE(reportRows(), QStringList {"a.htm|18|18|2|"});
    } else {
        QVERIFY(!reviewed); // a cancelled preview opens no review
        QCOMPARE(m_window.read("a.htm"), QByteArray("old one\r\nold two\r\n"));
        // Otherwise the timer could answer a modal window of a later test, with a handler that
        // refers to variables long gone.
        delete reviewTimer;
    }
    // The worker had already taken up b.htm when Cancel was clicked, and even so the file keeps
    // its old text.
    QCOMPARE(m_window.read("b.htm"), QByteArray("old three\n"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("<p>old</p>"));
    if (!applying)
        QCOMPARE(Snapshot(m_window.folder()), before);
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

void TestWindowReview::largeReviewLoadsOnlyWhatIsShown()
{
    const int files = 3000;
    QVERIFY(QDir(m_window.folder()).mkdir("site"));
    const QByteArray page = QByteArray("<p>line</p>\n").repeated(8) + "<p>old</p>\n"
        + QByteArray("<p>line</p>\n").repeated(8);
    // The numbers are padded to four digits, p0000 to p2999, so that sorting by name gives the
    // same order as the count. The checks on the first, next and last file rely on it.
    for (int i = 0; i < files; ++i)
        WriteFile(
            m_window.path(QStringLiteral("site/p%1.htm").arg(i, 4, 10, QLatin1Char('0'))), page);
    // The form is made again for the folder just filled, and the reference to it is taken only
    // after that.
    m_window.enter("site");
    m_window.makeForm();
    TForm2 &f = form();
    QCOMPARE(f.FileListBox1->count(), files);
    setTexts(QStringLiteral("old"), QStringLiteral("new"));

    // These start with values the checks below reject: -1 for counts, and the two button states
    // the wrong way round. If the review never opened, the test would fail instead of passing on
    // defaults.
    int loadedAtOpen = -1;
    int linesAtOpen = -1;
    int loadedAtEnd = -1;
    int loadedAfterScroll = -1;
    QString atEnd;
    QString atCtrlEnd;
    QStringList opened;
    QString nextFile;
    bool backTo = false;
    int checkedAfterUncheck = -1;
    int checkedAfterCheck = -1;
    bool applyAfterUncheck = true;
    bool applyAfterCheck = false;
    QString currentAfterF3;
    QString belowIt;
    whenReview(
        [&](ReviewDialog *review) {
            ReviewModel *model = review->model();
            QCOMPARE(model->fileCount(), files);
            // The number of files is known in full at once, while loadedFileCount() counts only
            // those made into rows so far. Both counts have to be read before the first key, as
            // keys load more.
            loadedAtOpen = model->loadedFileCount();
            linesAtOpen = model->filesWithLoadedLines();
            QTreeView *view = review->view();
            // Scrolling down loads the next files; End and Ctrl+End reach the last file of
            // the whole review, not of those loaded so far.
            view->setFocus();
            QTest::keyClick(view, Qt::Key_PageDown);
            loadedAfterScroll = model->loadedFileCount();
            QTest::keyClick(view, Qt::Key_End);
            loadedAtEnd = model->loadedFileCount();
            atEnd = view->currentIndex().siblingAtColumn(1).data().toString();
            view->setCurrentIndex(model->index(0, 0));
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            atCtrlEnd = view->currentIndex().siblingAtColumn(1).data().toString();
            // F3 goes to the next change, opening only the file it is in.
            view->setCurrentIndex(model->index(0, 0));
            QTest::keyClick(view, Qt::Key_F3);
            // A plain index is enough to compare with later. Opening the next file adds rows under
            // that file, not under this one, so this index stays as it is.
            const QModelIndex current = view->currentIndex();
            currentAfterF3 = current.siblingAtColumn(1).data().toString() + " in "
                + current.parent().siblingAtColumn(1).data().toString();
            belowIt = current.sibling(current.row() + 1, 1).data().toString();
            opened << QString::number(model->filesWithLoadedLines());
            // On to the next file's change, and back.
            QTest::keyClick(view, Qt::Key_F3);
            nextFile = view->currentIndex().parent().siblingAtColumn(1).data().toString();
            // Two F3 presses have opened two files, out of 3000 that are loaded as rows by now.
            opened << QString::number(model->filesWithLoadedLines());
            QTest::keyClick(view, Qt::Key_F3, Qt::ShiftModifier);
            backTo = view->currentIndex() == current;
            // The check boxes of every file at once, made into rows or not.
            auto *apply = review->findChild<QPushButton *>("ApplyButton");
            QTest::mouseClick(review->findChild<QPushButton *>("UncheckAllButton"), Qt::LeftButton);
            checkedAfterUncheck = model->chosenCount();
            applyAfterUncheck = apply->isEnabled();
            QTest::mouseClick(review->findChild<QPushButton *>("CheckAllButton"), Qt::LeftButton);
            checkedAfterCheck = model->chosenCount();
            applyAfterCheck = apply->isEnabled();
        },
        QStringLiteral("CancelButton"));
    previewAll();
    finish();

    // How many rows are loaded at the start depends on the height of the view, so only the limits
    // are checked: some, but not all 3000.
    QVERIFY2(loadedAtOpen > 0 && loadedAtOpen < files, qPrintable(QString::number(loadedAtOpen)));
    QCOMPARE(linesAtOpen, 0);
    QVERIFY2(loadedAfterScroll >= loadedAtOpen && loadedAfterScroll < files,
        qPrintable(QString::number(loadedAfterScroll)));
    QCOMPARE(loadedAtEnd, files);
    QCOMPARE(atEnd, QStringLiteral("p2999.htm — замен: 1"));
    QCOMPARE(atCtrlEnd, atEnd);
    QCOMPARE(currentAfterF3, QStringLiteral("− <p>old</p> in p0000.htm — замен: 1"));
    QCOMPARE(belowIt, QStringLiteral("+ <p>new</p>"));
    QCOMPARE(opened, (QStringList {"1", "2"}));
    QCOMPARE(nextFile, QStringLiteral("p0001.htm — замен: 1"));
    QVERIFY(backTo);
    QCOMPARE(checkedAfterUncheck, 0);
    QVERIFY(!applyAfterUncheck);
    QCOMPARE(checkedAfterCheck, files);
    QVERIFY(applyAfterCheck);
    QCOMPARE(m_window.read("site/p0000.htm"), page);
}

void TestWindowReview::shownTextDecodesAndKeepsMarks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoding"); // empty: UTF-8
    QTest::addColumn<QString>("shown"); // the marked parts in brackets

    // This letter takes two bytes in UTF-8, so "old" begins at byte 2 but at character 1. Marks
    // taken over as byte positions would sit one character too far right.
    const QByteArray zhe = QStringLiteral("ж").toUtf8();
    // clang-format off
    QTest::newRow("UTF-8, marks after a two-byte character") << zhe + "old" + zhe << QByteArray() << "ж[old]ж";
    QTest::newRow("Windows-1251") << QByteArray("\xcf\xf0old\xe8") << QByteArray("windows-1251") << "Пр[old]и";
    // The same text as in the row above in other bytes: \xf0 is "р" in Windows-1251 and "П" in
    // KOI8-R, so mixing up the two tables gives a wrong result.
    QTest::newRow("KOI8-R") << QByteArray("\xf0\xd2old\xc9") << QByteArray("KOI8-R") << "Пр[old]и";
    // The length 6 is needed because of the zero byte, at which a plain C string would end. Each
    // control character becomes exactly one visible character, so the mark still starts at 2.
    QTest::newRow("control characters one symbol each") << QByteArray("\t\0old\r", 6) << QByteArray() << "␉␀[old]␍";
    // clang-format on
}

void TestWindowReview::shownTextDecodesAndKeepsMarks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, shown);
    // One UTF-16 unit for each of the 256 byte values. It is filled only if the row names an
    // encoding; otherwise a null pointer is passed and the bytes are read as UTF-8.
    std::array<char16_t, 256> table {};
    if (!encoding.isEmpty())
        QVERIFY(DecodeSingleBytes(encoding, table));
    // The place goes in as a byte offset and a length, and the mark comes back in characters, with
    // x as the start and y as the length. For the first data row, byte 2 with length 3 becomes x =
    // 1, y = 3.
    const qsizetype at = bytes.indexOf("old");
    QList<QPoint> marks;
    QString text
        = ShownText(bytes, {{std::int32_t(at), 3}}, encoding.isEmpty() ? nullptr : &table, &marks);
    QCOMPARE(marks.size(), 1);
    // The closing bracket goes in first. Putting in the opening one would move the end of the mark
    // by one place.
    text.insert(marks[0].x() + marks[0].y(), QLatin1Char(']'));
    text.insert(marks[0].x(), QLatin1Char('['));
    QCOMPARE(text, shown);
}

void TestWindowReview::openedFileGetsTheRowsItHas_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("changedSince"); // by another program, after the preview
    QTest::addColumn<QStringList>("rows");

    // clang-format off
    QTest::newRow("an insertion at the very end") << QByteArray("abc") << false << QStringList {"1|− abc", "|+ abcX"};
    QTest::newRow("an insertion into an empty file") << QByteArray() << false << QStringList {"1|− ", "|+ X"};
    QTest::newRow("changed since the preview") << QByteArray("abc") << true << QStringList {"|  (изменения не показаны: Файл изменён после просмотра)"};
    // clang-format on
}

void TestWindowReview::openedFileGetsTheRowsItHas()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, changedSince);
    QFETCH(QStringList, rows);
    m_window.write("end.htm", bytes);
    auto plan = std::make_shared<ReplaceJob>();
    plan->files = {PathFromQString(m_window.path("end.htm"))};
    // \z matches the empty place at the very end of the text, so nothing is removed and X is added
    // there. This gives a change of length zero that lies behind the last character.
    plan->search = QStringLiteral("\\z");
    plan->replacement = QStringLiteral("X");
    plan->options.regex = true;
    const auto changes = Previewed(*plan);
    QCOMPARE(changes->size(), std::size_t(1));
    // "abd" is as long as "abc", so the size alone cannot tell that the file was changed.
    if (changedSince)
        m_window.write("end.htm", "abd");
    ReviewModel model(changes, std::move(plan));
    // No view is attached that would ask for rows, so the test asks itself: first for the files,
    // and further down for the lines of the one file.
    model.fetchMore({});
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex file = model.index(0, 0);
    // Created after the files were fetched, so it counts only the insertion of the file's lines.
    // The arguments of the signal are the parent, the first and the last row.
    QSignalSpy inserting(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    QVERIFY(model.canFetchMore(file));
    model.fetchMore(file);
    QCOMPARE(RowsOf(&model, file), rows);
    // A range of rows is announced only when there are some.
    for (const QList<QVariant> &range : inserting)
        QVERIFY2(range.at(2).toInt() >= range.at(1).toInt(),
            qPrintable(QStringLiteral("%1..%2").arg(range.at(1).toInt()).arg(range.at(2).toInt())));
    QCOMPARE(inserting.size(), rows.isEmpty() ? 0 : 1);
    // Once opened, a file is not offered for loading again, even where its only row says that the
    // changes are not shown.
    QVERIFY(!model.canFetchMore(file));
}

void TestWindowReview::changeKeyOpensOnlyTheFileItLandsIn()
{
    // Three files changed since the preview, so with no changed line to show, then one with a
    // change, then one more.
    auto plan = std::make_shared<ReplaceJob>();
    plan->search = QStringLiteral("old");
    plan->replacement = QStringLiteral("new");
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("p%1.htm").arg(i);
        // The five files are alike, so which one F3 lands in depends only on which were changed
        // after the preview.
        m_window.write(name, "one\nold\n");
        plan->files.push_back(PathFromQString(m_window.path(name)));
    }
    const auto changes = Previewed(*plan);
    QCOMPARE(changes->size(), std::size_t(5));
    // "old!" still contains the search text. These files have nothing to show because they are no
    // longer what the preview read, not because a match is missing.
    for (int i = 0; i < 3; ++i)
        m_window.write(QStringLiteral("p%1.htm").arg(i), "one\nold!\n");
    ReviewDialog review(changes, plan);
    QTreeView *view = review.view();
    QCOMPARE(view->currentIndex(), review.model()->index(0, 0));
    // Starting at file 0, one key press has to pass over files 0, 1 and 2 and stop in file 3.
    QTest::keyClick(view, Qt::Key_F3);
    const QModelIndex current = view->currentIndex();
    QCOMPARE(current.parent().row(), 3);
    QCOMPARE(current.siblingAtColumn(1).data().toString(), QStringLiteral("− old"));
    // Those before it had to be read to tell they show nothing; the one after it was not.
    QCOMPARE(review.model()->filesWithLoadedLines(), 4);
    QTest::keyClick(view, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(view->currentIndex(), current); // no change before it
    // Looking backwards opens nothing new: files 0 to 2 were read on the way there, and file 4 is
    // still unread.
    QCOMPARE(review.model()->filesWithLoadedLines(), 4);
}

void TestWindowReview::largeFileIsNotReadAgainWhenOpened_data()
{
    QTest::addColumn<int>("lines"); // after the changed one
    QTest::addColumn<QStringList>("rows");

    // clang-format off
    QTest::newRow("small: rebuilt with the lines around") << 4 << QStringList {"1|− old", "|+ new", "2|  line", "3|  line"};
    // 300000 lines of 5 bytes and the first one of 4 make 1500004 bytes, above the limit of
    // 1048576 set in the test. The small file has 24 bytes.
    QTest::newRow("over the limit: not read on the window's thread") << 300 * 1000 << QStringList {"|  (изменения не показаны: файл больше 1 МБ)"};
    // clang-format on
}

void TestWindowReview::largeFileIsNotReadAgainWhenOpened()
{
    QFETCH(int, lines);
    QFETCH(QStringList, rows);
    const QByteArray bytes = "old\n" + QByteArray("line\n").repeated(lines);
    m_window.write("large.htm", bytes);
    auto plan = std::make_shared<ReplaceJob>();
    plan->files = {PathFromQString(m_window.path("large.htm"))};
    plan->search = QStringLiteral("old");
    plan->replacement = QStringLiteral("new");
    const auto changes = Previewed(*plan);
    ReviewModel model(changes, std::move(plan));
    // Set before the file is opened, because the limit is applied when its lines are loaded.
    model.setLargestShownFile(1024 * 1024);
    model.fetchMore({});
    const QModelIndex file = model.index(0, 0);
    model.fetchMore(file);
    QCOMPARE(RowsOf(&model, file), rows);
}

void TestWindowReview::eachChangeHasItsOwnBox_data()
{
    QTest::addColumn<QList<int>>("toggled"); // changes of a.htm, by Space, in this order
    QTest::addColumn<bool>("fileBoxAfter"); // then a click on a.htm's box
    QTest::addColumn<int>("fileState"); // a.htm's box before the review is answered
    // Only the start of the text is compared, so whatever follows these sentences may vary. The
    // totals are 2 files and 3 changes, two of them in a.htm and one in c.htm.
    QTest::addColumn<QString>("summary"); // its start
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("rows");

    // clang-format off
    QTest::newRow("all") << QList<int> {} << false << int(Qt::Checked) << "Отмечено файлов: 2 из 2, замен: 3 из 3." << QByteArray("new one\r\nnew two\r\n") << QStringList {"a.htm|18|18|2|", "c.htm|10|10|1|"};
    // A file with one of its two changes off still counts as a checked file, while the number of
    // changes drops to 2. The report then gives 1 for a.htm, the changes really written.
    QTest::newRow("the first change off") << QList<int> {0} << false << int(Qt::PartiallyChecked) << "Отмечено файлов: 2 из 2, замен: 2 из 3." << QByteArray("old one\r\nnew two\r\n") << QStringList {"a.htm|18|18|1|", "c.htm|10|10|1|"};
    QTest::newRow("the last change off") << QList<int> {1} << false << int(Qt::PartiallyChecked) << "Отмечено файлов: 2 из 2, замен: 2 из 3." << QByteArray("new one\r\nold two\r\n") << QStringList {"a.htm|18|18|1|", "c.htm|10|10|1|"};
    // With its last change off, the file counts as unchecked itself: 1 file of 2, and it is
    // missing from the report.
    QTest::newRow("both off: the file is not written") << QList<int> {0, 1} << false << int(Qt::Unchecked) << "Отмечено файлов: 1 из 2, замен: 1 из 3." << QByteArray("old one\r\nold two\r\n") << QStringList {"c.htm|10|10|1|"};
    // The same change twice: the second Space takes back the first, and the file goes from partly
    // checked to checked.
    QTest::newRow("off and on again") << QList<int> {0, 0} << false << int(Qt::Checked) << "Отмечено файлов: 2 из 2, замен: 3 из 3." << QByteArray("new one\r\nnew two\r\n") << QStringList {"a.htm|18|18|2|", "c.htm|10|10|1|"};
    QTest::newRow("the partly checked file's box checks all") << QList<int> {1} << true << int(Qt::Checked) << "Отмечено файлов: 2 из 2, замен: 3 из 3." << QByteArray("new one\r\nnew two\r\n") << QStringList {"a.htm|18|18|2|", "c.htm|10|10|1|"};
    // clang-format on
}

void TestWindowReview::eachChangeHasItsOwnBox()
{
    QFETCH(QList<int>, toggled);
    QFETCH(bool, fileBoxAfter);
    QFETCH(int, fileState);
    QFETCH(QString, summary);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, rows);
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    const QStringList aBefore = Snapshot(m_window.folder()).filter("a.htm");
    int shownState = -1;
    QString shownName;
    QString shownSummary;
    QStringList boxes;
    whenReview(
        [&](ReviewDialog *review) {
            ReviewModel *model = review->model();
            QTreeView *view = review->view();
            view->setFocus();
            const QModelIndex a = model->index(0, 0);
            for (const int change : toggled) {
                // F3 from the file's row reaches its changes one after the other.
                view->setCurrentIndex(a);
                // From the file's row, the first F3 reaches change 0 and the second change 1, so
                // change + 1 presses are needed. Going back to the file's row for each one keeps
                // the count independent of the change before.
                for (int step = 0; step <= change; ++step)
                    QTest::keyClick(view, Qt::Key_F3);
                // Makes sure the right change is current before Space switches it. ChangeRole
                // gives its number within the file, counted from 0.
                QCOMPARE(view->currentIndex().data(ReviewModel::ChangeRole).toInt(), change);
                QTest::keyClick(view, Qt::Key_Space);
            }
            if (fileBoxAfter) {
                const QRect box = view->visualRect(a);
                // The box stands at the start of the cell, after the style's margin.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    QPoint(box.left() + view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin)
                            + view->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 1,
                        box.center().y()));
            }
            // Read before the file is expanded, so the file's box and name have to be right from
            // the changes alone.
            shownState = a.data(Qt::CheckStateRole).toInt();
            shownName = a.siblingAtColumn(ReviewModel::TextColumn).data().toString();
            shownSummary = review->findChild<QLabel *>("ReviewSummary")->text();
            view->expand(a);
            // Four rows but two boxes: a "+" row has no check state, gives an invalid value here
            // and is skipped.
            for (int row = 0; row < model->rowCount(a); ++row) {
                const QVariant state = model->index(row, 0, a).data(Qt::CheckStateRole);
                if (state.isValid())
                    boxes << QString::number(state.toInt());
            }
        },
        QStringLiteral("ApplyButton"));
    previewAll();
    finish();

    QCOMPARE(shownState, fileState);
    // A partly checked file says how many of its changes are.
    QCOMPARE(shownName,
        fileState == int(Qt::PartiallyChecked) ? QStringLiteral("a.htm — замен: 2, отмечено: 1")
                                               : QStringLiteral("a.htm — замен: 2"));
    QVERIFY2(shownSummary.startsWith(summary), qPrintable(shownSummary));
    // One box on each change's old line, as the file's state tells.
    QCOMPARE(boxes.size(), 2);
    // In a partly checked file the two boxes differ, and which of them is off depends on the data
    // row, so there only their number is checked.
    if (fileState != int(Qt::PartiallyChecked))
        QCOMPARE(boxes, QStringList(2, QString::number(fileState)));
    QCOMPARE(m_window.read("a.htm"), written);
    QCOMPARE(reportRows(), rows);
    if (fileState == int(Qt::Unchecked))
        QCOMPARE(Snapshot(m_window.folder()).filter("a.htm"), aBefore); // not even touched
}

void TestWindowReview::clickingALineKeepsTheBoxesInSight()
{
    // A first line far longer than the view is wide (and short enough to be shown whole).
    m_window.write("a.htm", "old one " + QByteArray(220, 'x') + "\r\nold two\r\n");
    auto plan = std::make_shared<ReplaceJob>();
    plan->files = {PathFromQString(m_window.path("a.htm"))};
    plan->search = QStringLiteral("old");
    plan->replacement = QStringLiteral("new");
    ReviewDialog review(Previewed(*plan), plan);
    review.show();
    QVERIFY(QTest::qWaitForWindowExposed(&review));
    QTreeView *view = review.view();
    const QModelIndex file = review.model()->index(0, 0);
    view->expand(file);
    // The view lays out new rows with a delay, so the rectangle is waited for before a click is
    // aimed at it.
    QTRY_VERIFY(view->visualRect(review.model()->index(0, 0, file)).isValid());
    const QModelIndex text = review.model()->index(0, ReviewModel::TextColumn, file);
    QVERIFY(text.isValid());
    // A condition for the rest of the test: if the line fitted into the view, there would be
    // nothing to scroll, and a scroll position of 0 would prove nothing.
    QVERIFY(view->header()->sectionSize(ReviewModel::TextColumn) > view->viewport()->width());
    // On the line's text, where one reads it (the cell is far wider than the view).
    const QRect cell = view->visualRect(text);
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 40, cell.center().y()));
    QCOMPARE(view->currentIndex(), text);
    // An item view normally scrolls the current cell into sight. Doing so sideways for a cell this
    // wide would push the column with the boxes out of view.
    QCOMPARE(view->horizontalScrollBar()->value(), 0);
    // From the clicked cell on with the keys, and to the next change.
    QTest::keyClick(view, Qt::Key_Down);
    // Row 1 is the "+" line of the first change, also too long for the view. F3 then goes on to
    // the short second line, and the view must not move for that either.
    QCOMPARE(view->currentIndex().row(), 1);
    QCOMPARE(view->horizontalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_F3);
    QCOMPARE(view->horizontalScrollBar()->value(), 0);
}

void TestWindowReview::reviewIsAsWideAndHighAsItsLines()
{
    m_window.write("c.htm", "<p>Ёлка old " + QByteArray(200, 'x') + " old</p>");
    auto plan = std::make_shared<ReplaceJob>();
    // Only two files: a.htm with short lines and c.htm with the long one, so that each can be
    // opened and measured by itself.
    plan->files
        = {PathFromQString(m_window.path("a.htm")), PathFromQString(m_window.path("c.htm"))};
    plan->search = QStringLiteral("old");
    plan->replacement = QStringLiteral("new");
    ReviewDialog review(Previewed(*plan), plan);
    review.show();
    QVERIFY(QTest::qWaitForWindowExposed(&review));
    QTreeView *view = review.view();
    QScrollBar *sideways = view->horizontalScrollBar();
    // The first file is the current row from the start, and selected as a row.
    const QModelIndex a = review.model()->index(0, 0);
    QCOMPARE(view->currentIndex(), a);
    QVERIFY(view->selectionModel()->isRowSelected(0, {}));
    // Short lines: nothing to scroll sideways to.
    view->expand(a);
    QTRY_VERIFY(view->visualRect(review.model()->index(0, 0, a)).isValid());
    // Measured while only the short file is open; the long line of c.htm must not widen the view
    // before it is shown.
    QCOMPARE(sideways->maximum(), 0);
    // Every row as high as a marked line in the lines' font (Ё whole).
    QFont marked = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    marked.setBold(true);
    const QModelIndex firstLine = review.model()->index(0, ReviewModel::TextColumn, a);
    QVERIFY(view->visualRect(firstLine).height() >= QFontMetrics(marked).height());
    QVERIFY(view->visualRect(a).height() >= QFontMetrics(marked).height());

    // A long line: the view scrolls as far as its end, and not into blank space beyond it.
    const QModelIndex c = review.model()->index(1, 0);
    view->expand(c);
    QTRY_VERIFY(view->visualRect(review.model()->index(0, 0, c)).isValid());
    // Each line is measured as if it were bold throughout. As only the marked parts are, this is
    // an estimate from which the real width may differ a little.
    int widest = 0;
    for (int row = 0; row < review.model()->rowCount(c); ++row)
        widest = qMax(widest,
            QFontMetrics(marked).horizontalAdvance(
                review.model()->index(row, ReviewModel::TextColumn, c).data().toString()));
    QTRY_VERIFY(sideways->maximum() > 0);
    const int text = view->header()->sectionSize(ReviewModel::TextColumn);
    // The column may fall short of the estimate by up to three letters, for the parts that are not
    // bold, and exceed it by 20 pixels at most. The upper limit is what keeps blank space out of
    // the scroll range.
    QVERIFY2(text >= widest - 3 * QFontMetrics(marked).horizontalAdvance(u'x'),
        qPrintable(QStringLiteral("%1 for %2").arg(text).arg(widest)));
    QVERIFY2(text <= widest + 20, qPrintable(QStringLiteral("%1 for %2").arg(text).arg(widest)));
}

void TestWindowReview::endReachesTheLastFileOfTheWholeReview()
{
    // Files that are only opened when shown: none is here.
    const int files = 20000;
    // The changes are filled in by hand instead of by a preview, so 20000 files can be reviewed
    // without creating one. This works only as long as no file is opened, which the last check in
    // the loop confirms.
    auto plan = std::make_shared<ReplaceJob>();
    auto changes = std::make_shared<std::vector<FileChanges>>(std::size_t(files));
    for (int i = 0; i < files; ++i) {
        plan->files.push_back(PathFromQString(m_window.path(QStringLiteral("p%1.htm").arg(i))));
        FileChanges &file = (*changes)[std::size_t(i)];
        // The position of the file in plan->files; this is what ties a set of changes to its path.
        file.index = std::size_t(i);
        file.replacements = 1;
        file.places = {{0, 3, 3}};
        file.digest = DigestOf("old");
    }
    // End and Ctrl+End each get a dialog of their own, because the first key loads the whole
    // review and would leave the second nothing to show.
    for (const auto modifiers :
        {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        ReviewDialog review(changes, plan);
        review.show();
        QVERIFY(QTest::qWaitForWindowExposed(&review));
        // Shows that the last file is not yet a row when the key is pressed, so reaching it takes
        // more than moving within the loaded ones.
        QVERIFY(review.model()->loadedFileCount() < files);
        QTest::keyClick(review.view(), Qt::Key_End, modifiers);
        QCOMPARE(review.view()->currentIndex().row(), files - 1);
        // An index without a parent is a file. A line within a file could have a high row number
        // as well.
        QVERIFY(!review.view()->currentIndex().parent().isValid());
        QCOMPARE(review.model()->loadedFileCount(), files);
        QCOMPARE(review.model()->filesWithLoadedLines(), 0);
    }
}

void TestWindowReview::singleByteFileShowsItsLinesInItsEncoding()
{
    // A Windows-1251 page without a charset declaration, searched for ASCII text: the line
    // around the change is in the file's encoding too.
    m_window.write(
        "phone.htm", QByteArray("<p>\xd2\xe5\xeb\xe5\xf4\xee\xed: 123-45-67</p>\n<p>old</p>\n"));
    auto plan = std::make_shared<ReplaceJob>();
    plan->files = {PathFromQString(m_window.path("phone.htm"))};
    plan->search = QStringLiteral("old");
    plan->replacement = QStringLiteral("new");
    const auto changes = Previewed(*plan);
    // The search text is plain ASCII and matches the same bytes in either encoding, so the match
    // itself says nothing about how the rest of the file is to be read.
    QCOMPARE(changes->size(), std::size_t(1));
    ReviewModel model(changes, std::move(plan));
    model.fetchMore({});
    const QModelIndex file = model.index(0, 0);
    model.fetchMore(file);
    QCOMPARE(RowsOf(&model, file),
        (QStringList {"1|  <p>Телефон: 123-45-67</p>", "2|− <p>old</p>", "|+ <p>new</p>"}));
}

// Makes the QApplication and runs the private slots as tests. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestWindowReview)
#include "test_window_review.moc"
