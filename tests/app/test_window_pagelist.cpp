// The page list builder through the window: the walk, the name box, the save dialog, the
// count message, failures, and a list run over what the builder saved.

#include "modalanswer.h"
#include "strchang.h"
#include "windowfixture.h"
#include "writefailure.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QStyle>
#include <QtTest>

#include <climits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace verbmill::testsupport;

namespace {

// What the user does with the name box.
enum class NameAnswer { AcceptDefault, Cancel, Empty };

// A chain of folders of one long name below the folder, a page in each, made with the *at
// calls because its deep end is beyond the system's path limit. The number of levels made.
int MakeDeepChain(const QString &folder, const std::string &name, int levels)
{
    // If the folder can't be opened, fd is -1, the loop never starts and the function returns 0.
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int made = 0;
    // At the start of each turn fd is the deepest folder made so far. A level counts only once its
    // page exists too, so a break leaves that level out of the result.
    for (; fd >= 0 && made < levels; ++made) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0)
            break;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // A failed open leaves -1 here; the page's openat then fails as well, the loop ends, and
        // the closing check skips the descriptor.
        fd = next;
        const int page = ::openat(fd, "page.htm", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (page < 0 || ::close(page) != 0)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Removes such a chain from the top: the level below moves up in place of the level above,
// so no path used is longer than the folder plus two names.
void RemoveDeepChain(const QString &folder, const std::string &name)
{
    // This descriptor stays open throughout, because both ends of each rename below are named
    // relative to an open folder and not by a long path.
    const int top
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return;
    const std::string moved = name + ".up";
    // For a chain w/w/w, each turn empties the top w of its page, moves the w inside it out to
    // w.up, removes the emptied folder and renames w.up to w. The chain is then one level shorter
    // and the next turn starts from the same state.
    for (;;) {
        // With no chain there at all this fails on the first turn, so the function can be called
        // whether or not one was made.
        const int level = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (level < 0)
            break;
        ::unlinkat(level, "page.htm", 0);
        // The deepest level holds no further folder, so this rename fails there. That marks the
        // last turn, whose own folder is still removed below.
        const bool deeper = ::renameat(level, name.c_str(), top, moved.c_str()) == 0;
        ::close(level);
        ::unlinkat(top, name.c_str(), AT_REMOVEDIR);
        // The old folder has to be gone by now: a rename can't replace a folder that still has
        // something in it.
        if (!deeper || ::renameat(top, moved.c_str(), top, name.c_str()) != 0)
            break;
    }
    ::close(top);
}

} // namespace

// Each test sets up its dialog answers first and clicks Button5 afterwards. The click returns only
// when the build with its dialogs is over, so the handlers do their work inside it and the checks
// follow directly.
class TestWindowPageList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buildCollectsMatchingFilesAndSavesThem();
    void buildLeavesBackupsOut();
    void cancelledNameBoxStillOffersDefaultName();
    void emptiedNameSkipsTheSave();
    void emptyResultGivesEmptyFileAndZeroCount();
    void failedSaveShowsErrorAndNoCount();
    void listRunRewritesWhatTheBuilderSaved();
    void closingDuringWalkStopsAtOnce();
    void secondBuildDuringWalkDoesNothing();
    void closingDuringNameBoxEndsTheBuild();
    void leftOutFilesAreCounted_data();
    void leftOutFilesAreCounted();

private:
    QString path(const QString &name) const { return m_window.path(name); }
    void write(const QString &name, const QByteArray &bytes) { m_window.write(name, bytes); }
    QByteArray read(const QString &name) const { return m_window.read(name); }
    TForm2 *form() const { return m_window.form(); }
    // Answers the name box, then the save dialog (with target, or cancels it when empty),
    // then the count message; records what each showed.
    void answerBuild(NameAnswer name, const QString &target);

    WindowFixture m_window;
    QString m_nameBoxTitle;
    QString m_nameBoxText;
    int m_nameBoxMaxLength = 0;
    // Whether the name box was wide enough to show its whole caption, measured while it was open.
    bool m_nameBoxRoomy = false;
    QString m_saveTitle;
    QString m_saveSuggested;
    // Tells a skipped save dialog from one that was shown and cancelled.
    bool m_saveShown = false;
    // The text of the message box that ended the build, be it the count or an error.
    QString m_message;
    QString m_messageTitle;
};

void TestWindowPageList::init()
{
    m_window.setUp();
    QDir d(m_window.folder());
    QVERIFY(d.mkpath(QStringLiteral("site/sub")));
    QVERIFY(d.mkpath(QStringLiteral("lists")));
    // The expected counts rest on this tree: two .htm files, one of them in a subfolder, and a
    // .txt file that the page filter leaves out. The different line ends let the list run show
    // that it keeps them.
    write(QStringLiteral("site/a.htm"), "old a\r\n");
    write(QStringLiteral("site/b.txt"), "old b\r\n");
    write(QStringLiteral("site/sub/c.htm"), "old c\n");
    m_window.enter(QStringLiteral("site"));
    m_window.makeForm();
    // Qt Test runs all the test functions on one object, so recorded values outlast a test. These
    // three are cleared because a test may check them when no dialog has set them; the other
    // fields keep the last recorded value.
    m_nameBoxTitle.clear();
    m_saveShown = false;
    m_message.clear();
}

void TestWindowPageList::cleanup()
{
    m_window.tearDown();
}

void TestWindowPageList::answerBuild(NameAnswer name, const QString &target)
{
    // Kept apart because the message box follows at different points: after the save dialog, or
    // straight after an emptied name box.
    const auto answerMessage = [this] {
        WhenModal([this](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            m_message = box->text();
            m_messageTitle = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
    };
    // The name, the target and answerMessage are captured by copy, since this handler runs during
    // the later click, when answerBuild has already returned.
    WhenModal([=, this](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog);
        m_nameBoxTitle = dialog->windowTitle();
        // Room for the whole caption, in a bold face a fifth larger than the box's own,
        // beside a title bar's buttons.
        QFont title = dialog->font();
        title.setBold(true);
        // A QFont set in points reports a pixel size of -1, so the size is scaled in the unit it
        // was given in: 15 pixels become 15 * 6 / 5 = 18, and 10 points become 12.
        if (title.pixelSize() > 0)
            title.setPixelSize(title.pixelSize() * 6 / 5);
        else
            title.setPointSizeF(title.pointSizeF() * 1.2);
        m_nameBoxRoomy = dialog->width() >= QFontMetrics(title).horizontalAdvance(m_nameBoxTitle)
                + 3 * dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        auto *edit = dialog->findChild<QLineEdit *>();
        QVERIFY(edit);
        m_nameBoxText = edit->text();
        m_nameBoxMaxLength = edit->maxLength();
        // The default name comes up fully selected, so typing replaces it.
        QCOMPARE(edit->selectedText(), edit->text());
        // Cancelling the name box does not cancel the save, so only the emptied name expects no
        // save dialog.
        bool willSave = name != NameAnswer::Empty;
        if (willSave) {
            // Each next answer is set up before the current dialog closes, because the builder
            // goes on to its next dialog as soon as this one ends.
            WhenModal([=, this](QWidget *next) {
                auto *save = qobject_cast<QFileDialog *>(next);
                QVERIFY(save);
                m_saveShown = true;
                m_saveTitle = save->windowTitle();
                // value(0) gives an empty string when nothing is selected, where indexing an empty
                // list would be an error.
                m_saveSuggested = save->selectedFiles().value(0);
                if (!target.isEmpty()) {
                    answerMessage();
                    AcceptFileDialog(save, target);
                } else {
                    // A cancelled save is still followed by the count message, so an answer is
                    // needed here too.
                    answerMessage();
                    save->reject();
                }
            });
        } else {
            answerMessage();
        }
        if (name == NameAnswer::Cancel) {
            // The text is changed before the cancel so that the test can tell the default name
            // from whatever was typed last.
            edit->setText(QStringLiteral("ignored"));
            dialog->reject();
        } else {
            if (name == NameAnswer::Empty)
                edit->clear();
            static_cast<QDialog *>(dialog)->accept();
        }
    });
}

void TestWindowPageList::buildCollectsMatchingFilesAndSavesThem()
{
    const QString target = path(QStringLiteral("lists/pages.txt"));
    answerBuild(NameAnswer::AcceptDefault, target);
    form()->Button5->click();

    QCOMPARE(m_nameBoxTitle, QStringLiteral("Сохранение списка страниц"));
    QCOMPARE(m_nameBoxText, QStringLiteral("page_list"));
    QCOMPARE(m_nameBoxMaxLength, 255);
    QVERIFY(m_nameBoxRoomy);
    QCOMPARE(m_saveTitle, QStringLiteral("Сохранение списка страниц"));
    // The suggestion may come with or without its extension, so both forms pass.
    QVERIFY(m_saveSuggested.endsWith(QStringLiteral("page_list"))
        || m_saveSuggested.endsWith("page_list.txt"));
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 2"));
    QCOMPARE(m_messageTitle, QStringLiteral("Information"));
    const QString site = form()->DirectoryListBox1->directory();
    // The list holds full paths in UTF-8, each ended by CR LF, the last one included, with the
    // folder's own page ahead of the subfolder's.
    QCOMPARE(read(QStringLiteral("lists/pages.txt")),
        (site + "/a.htm\r\n" + site + "/sub/c.htm\r\n").toUtf8());
    QCOMPARE(form()->AddedCount, 2);
}

void TestWindowPageList::buildLeavesBackupsOut()
{
    // A name ending in _backup counts as a backup only beside the page it belongs to. Here
    // a_backup.htm and c_backup.htm are left out, while a.htm, c.htm and x_backup.htm make the
    // three added.
    write(QStringLiteral("site/a_backup.htm"), "old a\r\n");
    write(QStringLiteral("site/sub/c_backup.htm"), "old c\n");
    // No x.htm beside it: an ordinary page.
    write(QStringLiteral("site/sub/x_backup.htm"), "old x\n");
    answerBuild(NameAnswer::AcceptDefault, path(QStringLiteral("lists/pages.txt")));
    form()->Button5->click();

    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 3\nНе добавлено резервных копий: 2"));
    QCOMPARE(form()->AddedCount, 3);
    const QString site = form()->DirectoryListBox1->directory();
    // The final CR LF would give an empty last piece, which is skipped; sorting then makes the
    // check independent of the order of the walk.
    QStringList saved = QString::fromUtf8(read(QStringLiteral("lists/pages.txt")))
                            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    saved.sort();
    QCOMPARE(
        saved, QStringList({site + "/a.htm", site + "/sub/c.htm", site + "/sub/x_backup.htm"}));
}

void TestWindowPageList::cancelledNameBoxStillOffersDefaultName()
{
    // The empty target makes answerBuild reject the save dialog too, and the count is shown all
    // the same.
    answerBuild(NameAnswer::Cancel, QString());
    form()->Button5->click();
    QVERIFY(m_saveShown);
    QVERIFY2(m_saveSuggested.endsWith(QStringLiteral("page_list"))
            || m_saveSuggested.endsWith("page_list.txt"),
        qPrintable(m_saveSuggested));
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 2"));
}

void TestWindowPageList::emptiedNameSkipsTheSave()
{
    answerBuild(NameAnswer::Empty, QString());
    form()->Button5->click();
    QVERIFY(!m_saveShown);
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 2"));
}

void TestWindowPageList::emptyResultGivesEmptyFileAndZeroCount()
{
    form()->FilterComboBox1->setCurrentIndex(2); // PHP: nothing in the tree
    QCOMPARE(form()->FilterComboBox1->mask(), QStringLiteral("*.php"));
    const QString target = path(QStringLiteral("lists/empty.txt"));
    answerBuild(NameAnswer::AcceptDefault, target);
    form()->Button5->click();
    QVERIFY(m_saveShown);
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 0"));
    // An empty list is still saved: the file exists with no bytes in it.
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), 0);
}

void TestWindowPageList::failedSaveShowsErrorAndNoCount()
{
    // The target's folder is a regular file: no one can create the list there.
    write(QStringLiteral("lists/plain"), "x");
    const QString target = path(QStringLiteral("lists/plain/pages.txt"));
    answerBuild(NameAnswer::AcceptDefault, target);
    form()->Button5->click();
    // The box answered after the save dialog is the error box, not the count.
    QVERIFY2(m_message.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(target)),
        qPrintable(m_message));
    // The system's reason follows the quoted path, so only the fixed beginning and the closing
    // full stop are compared.
    QVERIFY(m_message.endsWith(QLatin1Char('.')));
    QCOMPARE(m_messageTitle, QStringLiteral("Verbmill 1.3"));
    QCOMPARE(read(QStringLiteral("lists/plain")), QByteArray("x"));
}

void TestWindowPageList::listRunRewritesWhatTheBuilderSaved()
{
    const QString target = path(QStringLiteral("lists/pages.txt"));
    answerBuild(NameAnswer::AcceptDefault, target);
    form()->Button5->click();
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 2"));

    form()->ComboBox1->setEditText(QStringLiteral("old"));
    form()->Edit3->setText(QStringLiteral("new"));
    // Set up before Button4 is clicked, because the run begins by asking for the list file.
    WhenModal([target](QWidget *w) {
        auto *open = qobject_cast<QFileDialog *>(w);
        QVERIFY(open);
        AcceptFileDialog(open, target);
    });
    form()->Button4->click();
    // The run goes on after the click returns, so its end has to be waited for.
    QTRY_VERIFY(!form()->runInProgress());
    QCOMPARE(read(QStringLiteral("site/a.htm")), QByteArray("new a\r\n"));
    QCOMPARE(read(QStringLiteral("site/sub/c.htm")), QByteArray("new c\n"));
    // This file also contains the search text; it stays as it was because the builder did not list
    // it.
    QCOMPARE(read(QStringLiteral("site/b.txt")), QByteArray("old b\r\n"));
    QCOMPARE(form()->ListView1->model()->rowCount(), 2);
}

void TestWindowPageList::closingDuringWalkStopsAtOnce()
{
    // Enough files that the walk lasts several of its event intervals; the close arrives
    // during it.
    QDir d(path(QStringLiteral("site")));
    for (int folder = 0; folder < 200; ++folder) {
        const QString sub = QStringLiteral("site/f%1").arg(folder);
        QVERIFY(d.mkpath(QStringLiteral("f%1").arg(folder)));
        for (int i = 0; i < 100; ++i)
            write(QStringLiteral("%1/p%2.htm").arg(sub).arg(i), "x");
    }
    bool walkingWhenClosed = false;
    // A zero timer fires when events are next processed, which is inside the walk that the click
    // below starts. Capturing by reference is sound because the locals outlive that click.
    QTimer::singleShot(0, form(), [&] {
        walkingWhenClosed = form()->walkInProgress();
        form()->close();
    });
    bool anyDialog = false;
    // Watches for a dialog that should not come, and closes it so that a failure does not leave
    // the test hanging.
    QPointer<QTimer> watch = WhenModal([&](QWidget *w) {
        anyDialog = true;
        w->close();
    });
    form()->Button5->click();
    QTRY_VERIFY(!form()->isVisible());
    QVERIFY(!form()->PageList);
    // Gives a late dialog time to appear before the watch is removed.
    QTest::qWait(50);
    // The watch refers to locals of this test, so it must not outlive them. QPointer is null if
    // the timer is already gone, and deleting null does nothing.
    delete watch;
    // Without this the test could pass with a close that came before or after the walk.
    QVERIFY(walkingWhenClosed);
    QVERIFY(!anyDialog);
}

void TestWindowPageList::secondBuildDuringWalkDoesNothing()
{
    for (int folder = 0; folder < 200; ++folder) {
        QVERIFY(QDir(path(QStringLiteral("site"))).mkpath(QStringLiteral("f%1").arg(folder)));
        for (int i = 0; i < 100; ++i)
            write(QStringLiteral("site/f%1/p%2.htm").arg(folder).arg(i), "x");
    }
    bool walkingWhenStarted = false;
    QTimer::singleShot(0, form(), [&] {
        walkingWhenStarted = form()->walkInProgress();
        // Calls the handler directly, as a second click during the walk would.
        form()->Button5Click();
    });
    answerBuild(NameAnswer::Empty, QString());
    form()->Button5->click();
    QVERIFY(walkingWhenStarted);
    // One walk, one count: the nested start neither walked again nor asked for a name.
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 20002"));
    // 200 folders of 100 pages make 20000, and a.htm and sub/c.htm from init make 20002. A second
    // walk feeding the same list would show as a larger number.
    QCOMPARE(int(form()->PageList->size()), 20002);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWindowPageList::closingDuringNameBoxEndsTheBuild()
{
    // A close that arrives while the name box is open (all windows closed at log-out)
    // waits for the handler, which then offers no save and shows no count.
    bool visibleAfterClose = false;
    bool furtherDialog = false;
    QPointer<QTimer> watch;
    WhenModal([&](QWidget *w) {
        form()->close();
        // Read while the box is still open: the close has been asked for, yet the window must stay
        // until the handler returns.
        visibleAfterClose = form()->isVisible();
        // Set up before the name box is accepted, so that a save dialog or a count message right
        // after it would be caught.
        watch = WhenModal([&](QWidget *next) {
            furtherDialog = true;
            next->close();
        });
        static_cast<QDialog *>(w)->accept();
    });
    form()->Button5->click();
    QVERIFY(visibleAfterClose);
    QTRY_VERIFY(!form()->isVisible());
    QTest::qWait(50);
    delete watch;
    QVERIFY(!furtherDialog);
    QVERIFY(!form()->PageList);
    // Nothing was written under the default name in the walked folder either.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("site/page_list.txt"))));
}

void TestWindowPageList::leftOutFilesAreCounted_data()
{
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("locked");
    // clang-format off
    QTest::newRow("paths too long") << true << false;
    QTest::newRow("a folder that cannot be opened") << false << true;
    QTest::newRow("both") << true << true;
    // clang-format on
}

void TestWindowPageList::leftOutFilesAreCounted()
{
    QFETCH(bool, deep);
    QFETCH(bool, locked);
    const QString site = form()->DirectoryListBox1->directory();
    // 200 characters fit the usual limit of 255 for one name, so only the whole path grows too
    // long.
    const std::string longName(200, 'w');
    // Set before the chain is made, so that it also runs when a failed check returns early, and
    // before cleanup tears the folder down.
    const auto removeChain = qScopeGuard([&] { RemoveDeepChain(site, longName); });
    int collected = 2; // a.htm and sub/c.htm
    int tooLong = 0;
    if (deep) {
        // 25 levels of 201 characters make 5025, beyond Linux's PATH_MAX of 4096 wherever the test
        // folder lies.
        constexpr int kLevels = 25;
        QCOMPARE(MakeDeepChain(site, longName, kLevels), kLevels);
        std::string path = QFile::encodeName(site).toStdString();
        for (int level = 0; level < kLevels; ++level) {
            path += "/" + longName;
            // PATH_MAX counts the terminating null, hence the strict comparison. With a site path
            // of 30 bytes, level 20 gives 30 + 4020 + 9 = 4059 and fits, while level 21 gives
            // 4260. That makes 22 files collected and 5 too long.
            if (path.size() + std::string("/page.htm").size() < PATH_MAX)
                ++collected;
            else
                ++tooLong;
        }
        QVERIFY(tooLong > 0);
    }
    if (locked) {
        QVERIFY(QDir(site).mkpath(QStringLiteral("locked")));
        // This page appears in no expected count: the walk can't see into the folder, so it
        // reports the folder and not its files.
        write(QStringLiteral("site/locked/hidden.htm"), "x");
        QCOMPARE(::chmod(QFile::encodeName(site + "/locked").constData(), 0), 0);
        // The folders above must stay open to the user the walk runs as.
        QCOMPARE(::chmod(QFile::encodeName(m_window.folder()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 0755), 0);
    }
    // Declared after removeChain and therefore run before it. Without the restored permissions an
    // ordinary user could not empty the folder afterwards.
    const auto unlock = qScopeGuard([&] {
        if (locked)
            ::chmod(QFile::encodeName(site + "/locked").constData(), 0755);
    });

    answerBuild(NameAnswer::Empty, QString());
    // A root test process drops its file-system identity for the walk, so that permissions
    // hold for it; it is per thread, and the walk runs on this one.
    std::optional<NobodyFsUid> asUser;
    // Root passes permission checks, so the locked folder would open for it and the row would test
    // nothing.
    if (locked && ::geteuid() == 0) {
        asUser.emplace();
        if (!asUser->active())
            QSKIP("running as root and the file-system identity cannot be dropped");
    }
    form()->Button5->click();
    // Ended straight after the click, so that only the build runs under the other identity.
    asUser.reset();

    // The message has a line for each kind of loss that occurred, files with too long a path
    // before folders that could not be opened, and no line for a kind that did not.
    QString expected = QStringLiteral("Добавлено файлов: %1").arg(collected);
    if (tooLong > 0)
        expected += QStringLiteral("\nПропущено файлов: %1 (слишком длинный путь)").arg(tooLong);
    if (locked)
        expected += QStringLiteral("\nПропущено папок: 1 (не удалось открыть)");
    QCOMPARE(m_message, expected);
    QCOMPARE(m_messageTitle, QStringLiteral("Information"));
    QCOMPARE(form()->AddedCount, collected);
    QCOMPARE(int(form()->PageList->size()), collected);
}

// Supplies main with a QApplication. The class is declared in a .cpp file, so its moc output has
// to be included below it.
QTEST_MAIN(TestWindowPageList)
#include "test_window_pagelist.moc"
