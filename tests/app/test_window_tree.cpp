// "Во вложенных папках": the selected-files run and its preview over every file of the shown
// folder's tree that matches the mask, hidden names too, without selecting anything; the
// count in Label3 and the option kept in the INI file.

#include "modalanswer.h"
#include "runcontroller.h"
#include "strchang.h"
#include "testfiles.h"
#include "treecount.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QComboBox>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace verbmill::testsupport;

// Runs the form over a small folder tree on disk and checks what the selected-files run, its
// preview and the count label cover once CheckBox5 is ticked. A fresh tree and form are made
// before each test, with "old" and "new" already typed in, and tick() then turns the option on.
// Counts and runs finish later than the click that starts them, so the tests wait on Label3 or
// runInProgress() before they read files or the report. Two tests hook into the counting and the
// run to stop them at a known point.
class TestWindowTree : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runTakesTheWholeTree();
    void previewTakesTheWholeTree();
    void untickedRunKeepsToTheSelection();
    void countGoesWithTheFolder();
    void countIsMadeOffTheWindowsThread();
    void startAfterCancelWalksAgain();

private:
    TForm2 *form() const { return m_window.form(); }
    void tick();
    QStringList reportNames() const;
    WindowFixture m_window;
};

void TestWindowTree::init()
{
    m_window.setUp();
    for (const char *folder : {"site", "site/sub", "site/sub/deeper", "site/.hidden"})
        QVERIFY(QDir(m_window.folder()).mkpath(QLatin1String(folder)));
    // Five files match the mask, two of them by way of a dot name: the folder .hidden and the file
    // .e.htm. This is the 5 that the later tests expect.
    for (const char *page : {"site/a.htm", "site/sub/b.htm", "site/sub/deeper/c.htm",
             "site/.hidden/d.htm", "site/sub/.e.htm"})
        m_window.write(QLatin1String(page), "<p>old</p>\n");
    // Both decoys hold the search text, so a run that ignored the mask or left the folder would
    // visibly change them.
    m_window.write(QStringLiteral("site/x.txt"), "old\n");
    m_window.write(QStringLiteral("outside.htm"), "old\n");
    m_window.enter(QStringLiteral("site"));
    m_window.makeForm();
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));
}

void TestWindowTree::cleanup()
{
    m_window.tearDown();
}

// Clicks near the left edge, where the indicator is, because a check box wider than its label
// ignores clicks in the empty part. A failed check here leaves this helper but not the test that
// called it.
void TestWindowTree::tick()
{
    QCheckBox *box = form()->CheckBox5;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    QVERIFY(box->isChecked());
}

// Names come relative to the shown folder. They are sorted so that the comparison does not depend
// on the order of the rows; "." sorts before letters, which puts ".hidden/d.htm" first.
QStringList TestWindowTree::reportNames() const
{
    QStringList names;
    const QAbstractItemModel *model = form()->ListView1->model();
    for (int r = 0; r < model->rowCount(); ++r)
        names << model->index(r, 0).data().toString();
    names.sort();
    return names;
}

void TestWindowTree::runTakesTheWholeTree()
{
    TForm2 &f = *form();
    QCOMPARE(f.FileListBox1->selectedCount(), 0);
    tick();
    // Counted before any run.
    QTRY_COMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 5"));
    // Read while the form is still open, so the option must be stored on the click and not at
    // closing.
    QVERIFY(ReadAll(m_window.path(QStringLiteral("Verbmill.ini"))).contains("Recursive=1"));
    f.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);

    QCOMPARE(reportNames(),
        QStringList({".hidden/d.htm", "a.htm", "sub/.e.htm", "sub/b.htm", "sub/deeper/c.htm"}));
    for (const char *page : {"site/a.htm", "site/sub/b.htm", "site/sub/deeper/c.htm",
             "site/.hidden/d.htm", "site/sub/.e.htm"})
        QCOMPARE(m_window.read(QLatin1String(page)), QByteArray("<p>new</p>\n"));
    // The mask holds, and nothing outside the shown folder is touched.
    QCOMPARE(m_window.read(QStringLiteral("site/x.txt")), QByteArray("old\n"));
    QCOMPARE(m_window.read(QStringLiteral("outside.htm")), QByteArray("old\n"));
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 5"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 5 файлов из 5"));
    // Kept for the next start, and counted for at once.
    m_window.makeForm();
    QVERIFY(form()->CheckBox5->isChecked());
    QTRY_COMPARE(form()->Label3->text(), QStringLiteral("Файлов во вложенных папках: 5"));
}

void TestWindowTree::previewTakesTheWholeTree()
{
    TForm2 &f = *form();
    tick();
    // -1 means the dialog has not been seen yet, which keeps an empty preview (0 rows) apart from
    // one that never opened.
    int reviewed = -1;
    // Set up before the trigger, as the dialog may appear while that call is still running.
    WhenModal([&reviewed](QWidget *modal) {
        auto *view = modal->findChild<QTreeView *>();
        QVERIFY(view);
        reviewed = view->model()->rowCount();
        static_cast<QDialog *>(modal)->reject();
    });
    f.PreviewSelected->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(reviewed >= 0, 20000);
    QCOMPARE(reviewed, 5);
    // Both the run and the dialog must be over before the file is read and the form is torn down.
    QTRY_VERIFY(!f.runInProgress() && !QApplication::activeModalWidget());
    // Rejected: nothing written.
    QCOMPARE(m_window.read(QStringLiteral("site/sub/deeper/c.htm")), QByteArray("<p>old</p>\n"));
}

void TestWindowTree::untickedRunKeepsToTheSelection()
{
    TForm2 &f = *form();
    // Ticked first so that the second click has a stored 1 to turn into 0.
    tick();
    QTest::mouseClick(f.CheckBox5, Qt::LeftButton, {},
        QPoint(f.CheckBox5->height() / 2, f.CheckBox5->height() / 2));
    QVERIFY(!f.CheckBox5->isChecked());
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QVERIFY(ReadAll(m_window.path(QStringLiteral("Verbmill.ini"))).contains("Recursive=0"));
    QString message;
    // The message is compared right after the click with no waiting, so the box has to open and be
    // accepted within click() itself.
    WhenModal([&message](QWidget *modal) {
        message = qobject_cast<QMessageBox *>(modal)->text();
        static_cast<QDialog *>(modal)->accept();
    });
    f.Button1->click();
    QCOMPARE(message, QStringLiteral("Файлы для обработки не выбраны!"));
    QCOMPARE(m_window.read(QStringLiteral("site/a.htm")), QByteArray("<p>old</p>\n"));
}

void TestWindowTree::countGoesWithTheFolder()
{
    TForm2 &f = *form();
    tick();
    f.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 5"));
    // A selection in the list changes nothing of the run, nor of the count.
    f.FileListBox1->setFocus();
    QTest::keyClick(f.FileListBox1, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 5"));
    // In another folder the tree is another: counted again at once.
    f.DirectoryListBox1->setDirectory(m_window.path(QStringLiteral("site/sub")));
    QTRY_COMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 3"));
    // The first run left "new" in the files, so the second needs another pair to have something to
    // replace.
    f.ComboBox1->setEditText(QStringLiteral("new"));
    f.Edit3->setText(QStringLiteral("newer"));
    f.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 3"));
    QCOMPARE(reportNames(), QStringList({".e.htm", "b.htm", "deeper/c.htm"}));
    // a.htm lies above the folder now shown; "newer" here would mean the run still used the old
    // one.
    QCOMPARE(m_window.read(QStringLiteral("site/a.htm")), QByteArray("<p>new</p>\n"));
}

void TestWindowTree::countIsMadeOffTheWindowsThread()
{
    TForm2 &f = *form();
    // A backup beside its file, which a run leaves and so the count too.
    m_window.write(QStringLiteral("site/a_backup.htm"), "<p>old</p>\n");
    // The first count stops in site/sub until let go; the window goes on meanwhile.
    QSemaphore entered;
    QSemaphore letGo;
    // Lets the first visit to site/sub block and later ones pass; otherwise the count for the
    // second mask would stop there too.
    std::atomic<bool> held {false};
    std::atomic<QThread *> countedOn {nullptr};
    const QByteArray held_at = QFile::encodeName(m_window.path(QStringLiteral("site/sub")));
    // Called on the counting thread, hence the atomics and semaphores. It has to be in place
    // before tick() starts the first count.
    f.treeCount()->setFolderHook([&](const std::string &path) {
        countedOn = QThread::currentThread();
        if (path == held_at.toStdString() && !held.exchange(true)) {
            entered.release();
            letGo.acquire();
        }
    });
    // A failed check returns early, and without this the counting thread would wait for ever. The
    // extra release after a normal end does no harm.
    const auto release = qScopeGuard([&letGo] { letGo.release(); });
    tick();
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(countedOn.load() != QCoreApplication::instance()->thread());
    QTest::qWait(50);
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках:"));
    // Another mask meanwhile: the held count is stale, the new one is told.
    f.FilterComboBox1->setFocus();
    QTest::keyClick(f.FilterComboBox1, Qt::Key_End);
    QCOMPARE(f.FilterComboBox1->mask(), QStringLiteral("*.*"));
    // Six is the five pages plus x.txt, with a_backup.htm left out. It arrives while the first
    // count is still held, so the new count does not queue behind it.
    QTRY_COMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 6"));
    letGo.release();
    // Gives the released count time to report; under the old mask it would put 5 back over the 6.
    QTest::qWait(100);
    QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: 6"));
}

void TestWindowTree::startAfterCancelWalksAgain()
{
    TForm2 &f = *form();
    tick();
    // Stops the run at index 1, its second file, so that Cancel and the new start both arrive
    // while it is surely under way.
    f.runController()->setFileStartingHook([&f](std::size_t index) {
        if (index != 1)
            return;
        // The clicks belong on the window's thread, and the blocking connection holds the run
        // until both are done. Such a call deadlocks if made from the window's own thread, so the
        // hook must run on another.
        QMetaObject::invokeMethod(
            &f,
            [&f] {
                // Removed first, or the second run would cancel itself at the same file.
                f.runController()->setFileStartingHook(nullptr);
                QTest::mouseClick(f.Button3, Qt::LeftButton);
                QTest::mouseClick(f.Button1, Qt::LeftButton);
            },
            Qt::BlockingQueuedConnection);
    });
    f.Button1->click();
    // The cancelled run, then the one clicked after Cancel, over the whole tree.
    QTRY_COMPARE_WITH_TIMEOUT(f.ListView1->model()->rowCount(), 5, 20000);
    // Checked after the rows, since the idle state alone might be met between the cancelled run
    // and the next.
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 5 файлов из 5"));
}

QTEST_MAIN(TestWindowTree)
#include "test_window_tree.moc"
