// Both replacement runs through the real window, offscreen: files on disk byte for byte, the
// report rows, the labels, the progress bar and the locked controls before, during and after.

#include "guard.h"
#include "modalanswer.h"
#include "testfiles.h"
#include "runcontroller.h"
#include "runseams.h"
#include "strchang.h"
#include "urlrecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
#include <string>
#include <vector>
#include <memory>

using namespace verbmill;

class TestWindowRuns : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectedFilesRunRewritesAndReports();
    void noSelectionShowsMessage();
    void controlsAreLockedDuringRunAndUnlockedAfter();
    void cancelBetweenFilesStopsTheRun();
    void secondStartDuringRunDoesNothing();
    void runAfterCancelledRunProcessesNormally();
    void closingDuringRunCancelsAndCloses();
    void vanishedFolderStillFinishesTheRun();
    void backupOptionMakesBackupsThatTheListShows();
    void listRunRewritesEveryNamedFile();
    void listRunOverSeveralWorkersKeepsListOrder();
    void listRunReportsUnopenableListFile();
    void failedFileGetsReasonInReport();
    void oddNamesAreRewrittenLikeAnyOther();
    void fieldsEditedDuringRunChangeNothingItWrites();
    void previewUntickedDuringRunStopsFurtherPreviews();
    void noViewerIsSaidOncePerRun();
    void cancelWhileWorkerIsInAFile();
    void firstRowComesWhileALongFileIsInItsStep_data();
    void firstRowComesWhileALongFileIsInItsStep();
    void closeAtAnyMomentOfRunEndsCleanly();
    void startClickedAfterCancelRunsOnceWoundUp();
    void closeQuestionClosesWhenTheRunEnds_data();
    void closeQuestionClosesWhenTheRunEnds();
    void closeAnsweredNoKeepsTheRun_data();
    void closeAnsweredNoKeepsTheRun();
    void focusStaysWhereItWasAfterRun();
    void filesThatMayNotBeOnDiskAreNamed_data();
    void filesThatMayNotBeOnDiskAreNamed();

private:
    // The name must be relative to the temporary folder: QTemporaryDir::filePath refuses absolute
    // paths and returns an empty string for them.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void write(const QString &name, const QByteArray &bytes);
    QByteArray read(const QString &name) const;
    void makeForm();
    void setTexts(const QString &search, const QString &replacement);
    // "old" -> "new" over every file of the list, with the preview on: each preview is a
    // point where a test can act in the middle of the run.
    void selectAllWithPreview();
    QStringList row(int i) const;
    int rowCount() const { return m_form->ListView1->model()->rowCount(); }
    void chooseListFile(const QString &file);
    // Waits for the run started by the last click to be wound up.
    void finishRun();
    // Does action on the window's thread as the run takes up entry at, the run waiting
    // meanwhile: a point between two files where a test can act as a user would.
    void actAtFile(std::size_t at, std::function<void()> action);

    // Owns the folder the files live in. It has to outlive the window, whose working directory and
    // program directory both point into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm2> m_form;
    // Takes the "file" URLs the preview would open and keeps them in urls. Its onOpen handler gets
    // a count that starts at 1, so n == 2 goes with urls[1], which is b.htm in the three-file
    // runs.
    std::unique_ptr<testsupport::UrlRecorder> m_preview;
    // The process's working directory before makeForm moves it into the temporary folder. It is
    // put back before that folder is deleted.
    QString m_oldCwd;
};

// A failed check in here returns from this helper only: the failure is recorded, but the calling
// test carries on with its next statement. The same holds for setTexts, makeForm and finishRun.
void TestWindowRuns::write(const QString &name, const QByteArray &bytes)
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray TestWindowRuns::read(const QString &name) const
{
    QFile f(path(name));
    // The marker text makes a missing file differ from an empty one, so a comparison fails with a
    // readable reason instead of matching an empty expectation.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void TestWindowRuns::init()
{
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    write(QStringLiteral("a.htm"), "old one\r\nold two\r\n");
    write(QStringLiteral("b.htm"), "nothing here\n");
    write(QStringLiteral("c.htm"), "<p>old</p>");
    m_preview = std::make_unique<testsupport::UrlRecorder>(QStringLiteral("file"));
    makeForm();
}

void TestWindowRuns::makeForm()
{
    // The working directory and the program directory are both set before TForm2 is constructed,
    // so the window starts up inside the temporary folder and not in the directory the test was
    // launched from.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    TForm2::setProgramDirOverride(m_dir->path());
    m_form = std::make_unique<TForm2>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// The order matters. The window goes first, while its folder and the recorder still exist; then
// the process leaves the folder, since some systems refuse to remove a current directory; the
// folder is deleted last.
void TestWindowRuns::cleanup()
{
    m_form.reset();
    m_preview.reset();
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

void TestWindowRuns::setTexts(const QString &search, const QString &replacement)
{
    m_form->ComboBox1->setEditText(search);
    m_form->Edit3->setText(replacement);
    // Both start paths need this button's state to have followed the edits: a click on a disabled
    // button does nothing, and a test would then wait for a run that never began.
    QVERIFY(m_form->Button1->isEnabled());
}

void TestWindowRuns::selectAllWithPreview()
{
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    m_form->CheckBox6->setChecked(true);
    m_form->Button2->click();
}

// The index counts from 0 in processing order, so 1 means b.htm when a.htm, b.htm and c.htm are
// selected. Call this before the run starts, and keep alive whatever the action refers to until
// finishRun has returned, because the hook holds a copy of the action and runs it later.
void TestWindowRuns::actAtFile(std::size_t at, std::function<void()> action)
{
    // The hook is called on a worker thread, and the blocking queued call parks that thread until
    // the action has returned on the window's thread. Called from the window's own thread, the
    // same connection type would deadlock.
    m_form->runController()->setFileStartingHook([this, at, action](std::size_t index) {
        if (index == at)
            QMetaObject::invokeMethod(m_form.get(), action, Qt::BlockingQueuedConnection);
    });
}

void TestWindowRuns::finishRun()
{
    // Turns the event loop while it waits, which the run needs to deliver its rows and its end to
    // the window. It returns at once if no run was started, and records a failure after 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->runInProgress(), 20000);
}

// Gives the displayed text of one report line. As the checks below use them, the cells are the
// file name, two sizes in bytes, the number of replacements and, for a file that failed, the
// reason.
QStringList TestWindowRuns::row(int i) const
{
    QStringList cells;
    const QAbstractItemModel *model = m_form->ListView1->model();
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(i, c).data().toString();
    return cells;
}

void TestWindowRuns::selectedFilesRunRewritesAndReports()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 3"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    finishRun();

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("b.htm")), QByteArray("nothing here\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));

    QCOMPARE(rowCount(), 3);
    // "old" and "new" have the same length, so both sizes stay at 18 for a.htm. Its two
    // occurrences make the count 2.
    QCOMPARE(row(0).mid(0, 4), QStringList({"a.htm", "18", "18", "2"}));
    QCOMPARE(row(1).mid(0, 4), QStringList({"b.htm", "13", "13", "0"}));
    QCOMPARE(row(2), QStringList({"c.htm", "10", "10", "1", ""}));
    // Label8 counts files without a replacement, here b.htm alone. That file still counts as
    // processed, which is why Label1 says 3 of 3.
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 1"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
    // The end of a run takes the progress bar back to 0 and clears the selection, so a further run
    // over selected files needs a new selection first.
    QCOMPARE(f.ProgressBar1->value(), 0);
    QCOMPARE(f.FileListBox1->selectedCount(), 0);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(m_preview->urls.isEmpty());
}

void TestWindowRuns::noSelectionShowsMessage()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    // A value other than 0 is planted first, so the 0 expected below shows that the start click
    // itself reset the counter, even though no file was selected.
    f.Label8->setText(QStringLiteral("Не произведено замен: 7"));
    QString text;
    QString title;
    // The answer has to be arranged before the click: the message box runs its own event loop, and
    // the click does not return until the box is closed.
    testsupport::WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        QCOMPARE(box->icon(), QMessageBox::Information);
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    finishRun();
    QCOMPARE(text, QStringLiteral("Файлы для обработки не выбраны!"));
    QCOMPARE(title, QStringLiteral("Information"));
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 0"));
    QCOMPARE(rowCount(), 0);
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("old one\r\nold two\r\n"));
}

void TestWindowRuns::controlsAreLockedDuringRunAndUnlockedAfter()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    QList<bool> lockedDuring;
    bool cancelEnabledDuring = false;
    bool othersUsable = false;
    int progressDuring = -1;
    // The handler runs inside the window's preview step, so what it reads is the state of the
    // controls in mid-run. The values are stored and compared after the run, since a failed check
    // here would leave only the handler.
    m_preview->onOpen = [&](int n) {
        if (n != 2)
            return;
        for (QWidget *w : f.RunLockedControls())
            lockedDuring << !w->isEnabled();
        cancelEnabledDuring = f.Button3->isEnabled();
        othersUsable = f.Edit3->isEnabled() && f.ComboBox1->isEnabled() && f.CheckBox6->isEnabled()
            && f.Button5->isEnabled() && f.SpeedButton1->isEnabled();
        progressDuring = f.ProgressBar1->value();
    };
    f.Button1->click();
    finishRun();

    // The list must hold exactly eight entries, all true. This fails if the handler was not
    // reached, if a control was left unlocked, or if the number of lockable controls changes.
    QCOMPARE(lockedDuring, QList<bool>(8, true));
    QVERIFY(cancelEnabledDuring);
    QVERIFY(othersUsable);
    // The preview comes before the file's progress step.
    QCOMPARE(progressDuring, 1);
    QCOMPARE(f.ProgressBar1->maximum(), 3);
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(m_preview->urls.size(), 3);
    // The expected path is built from the folder's canonical form, because the temporary directory
    // may be reached through a symbolic link while the recorded URL holds the resolved path.
    QCOMPARE(m_preview->urls[1].toLocalFile(),
        QDir(m_dir->path()).canonicalPath() + QStringLiteral("/b.htm"));
}

void TestWindowRuns::cancelBetweenFilesStopsTheRun()
{
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    selectAllWithPreview();
    actAtFile(1, [&] { QTest::mouseClick(f.Button3, Qt::LeftButton); });
    f.Button1->click();
    finishRun();
    f.runController()->setFileStartingHook(nullptr);

    // a.htm was done before the cancel: it gets its new content and its row, though its
    // commit came after; b.htm has no occurrence, the cancel is seen at its end, before a row.
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    QCOMPARE(rowCount(), 1);
    QCOMPARE(f.Label1->text(), QStringLiteral("Замена прервана: обработано 1 файлов из 3"));
    // After a cancel no browser tab opens, also for a row that comes after it.
    QCOMPARE(m_preview->urls.size(), 0);
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(f.ProgressBar1->value(), 0);
}

void TestWindowRuns::secondStartDuringRunDoesNothing()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    bool running = false;
    m_preview->onOpen = [&](int n) {
        if (n != 1)
            return;
        running = f.runInProgress();
        // The edit re-enables the start commands; starting from them must still do nothing.
        f.Edit3->setText(QStringLiteral("new"));
        // The slots are called directly, so the state of the buttons cannot stop them; only the
        // window's own check for a run in progress can. A second run would show up as extra rows
        // or previews beyond the three expected.
        f.Button1Click();
        f.Button4Click();
    };
    f.Button1->click();
    finishRun();
    QVERIFY(running);
    QCOMPARE(rowCount(), 3);
    QCOMPARE(m_preview->urls.size(), 3);
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
}

void TestWindowRuns::runAfterCancelledRunProcessesNormally()
{
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    selectAllWithPreview();
    actAtFile(1, [&] { f.Button3->click(); });
    f.Button1->click();
    finishRun();
    QCOMPARE(rowCount(), 1);

    // Without this, the old action would click Cancel again when the next run reaches its second
    // file.
    f.runController()->setFileStartingHook(nullptr);
    f.Button2->click();
    f.Button1->click();
    finishRun();
    // Three rows and not four: the report starts afresh with the second run. a.htm was rewritten
    // by the first run and has nothing left to replace, but still gets a row.
    QCOMPARE(rowCount(), 3);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
}

void TestWindowRuns::closingDuringRunCancelsAndCloses()
{
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    selectAllWithPreview();
    bool closedAtOnce = true;
    QString question;
    actAtFile(1, [&] {
        // The window asks first; Yes stops the run and closes.
        testsupport::WhenModal([&question](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            question = box->text();
            QCOMPARE(box->objectName(), QStringLiteral("CloseQuestion"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::Yes)->click();
        });
        f.close();
        // The window must still be visible when close returns, even after Yes. It goes away only
        // once the run has wound up, which cannot happen while the worker waits for this action.
        closedAtOnce = !f.isVisible();
    });
    f.Button1->click();
    finishRun();
    QCOMPARE(question, QStringLiteral("Идёт замена. Прервать и закрыть?"));
    QVERIFY(!closedAtOnce);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    QCOMPARE(rowCount(), 1);
    // Polled, because the window may be hidden a few turns of the event loop after the run has
    // ended.
    QTRY_VERIFY(!f.isVisible());
    QVERIFY(!f.PageList);
    QVERIFY(!f.TemplateIni);
}

void TestWindowRuns::startClickedAfterCancelRunsOnceWoundUp()
{
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    selectAllWithPreview();
    f.CheckBox6->setChecked(false);
    QList<QWidget *> lockedDuringRun;
    actAtFile(1, [&] {
        // The search options and the encoding are locked with the others.
        for (QWidget *w : {static_cast<QWidget *>(f.CheckBox2), static_cast<QWidget *>(f.CheckBox3),
                 static_cast<QWidget *>(f.CheckBox4), static_cast<QWidget *>(f.ComboBox2)})
            if (!w->isEnabled())
                lockedDuringRun << w;
        // Removed before the restart, or the action would run again at the second file of the new
        // run and cancel that one too.
        f.runController()->setFileStartingHook(nullptr);
        QTest::mouseClick(f.Button3, Qt::LeftButton);
        // Enabled at once, and the click is not lost.
        QVERIFY(f.Button1->isEnabled());
        QTest::mouseClick(f.Button1, Qt::LeftButton);
    });
    f.Button1->click();
    finishRun();
    QCOMPARE(lockedDuringRun.size(), 4);
    // The second run, over the three files selected at the click, follows the wind-up.
    QTRY_COMPARE_WITH_TIMEOUT(rowCount(), 3, 20000);
    // Three rows can be showing before the second run has wound up, so the label and the unlocked
    // controls are read only after another wait.
    finishRun();
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
    // The casts give the braced list a single element type. The members have different widget
    // classes, and a range-for cannot deduce a type from a mixed list.
    for (QWidget *w : {static_cast<QWidget *>(f.CheckBox2), static_cast<QWidget *>(f.CheckBox3),
             static_cast<QWidget *>(f.CheckBox4), static_cast<QWidget *>(f.ComboBox2)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

void TestWindowRuns::closeQuestionClosesWhenTheRunEnds_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<bool>("windingUp"); // asked once the worker has ended, before the wind-up
    QTest::newRow("replacement") << false << false;
    QTest::newRow("preview") << true << false;
    QTest::newRow("asked as the run winds up") << false << true;
}

void TestWindowRuns::closeQuestionClosesWhenTheRunEnds()
{
    QFETCH(bool, preview);
    QFETCH(bool, windingUp);
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    // The worker waits at the second file until the question is up.
    QSemaphore reached;
    QSemaphore release;
    const auto letGo = qScopeGuard([&] { release.release(100); });
    f.runController()->setFileStartingHook([&](std::size_t index) {
        if (index == 1) {
            reached.release();
            release.acquire();
        }
    });
    if (preview)
        f.PreviewSelected->trigger();
    else
        QTest::mouseClick(f.Button1, Qt::LeftButton);
    QTRY_VERIFY(reached.available() > 0);
    // The user asks to close and leaves the question unanswered; the run goes on to its end.
    QString asked;
    testsupport::WhenModal([&](QWidget *modal) {
        asked = modal->objectName();
        release.release();
        // A question that stays is answered No at last, so that the test fails, not hangs.
        QTimer::singleShot(10000, modal, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
    });
    if (windingUp) {
        // Right after the window has taken the worker's result, in the pause before it unlocks.
        connect(
            f.runController(), &RunController::finished, &f, [&f] { f.close(); },
            Qt::SingleShotConnection);
        release.release();
    } else {
        f.close();
    }
    QTRY_COMPARE(asked, QStringLiteral("CloseQuestion"));
    // With the run's end the question is gone, and so is the window, as the user asked.
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 10000);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!f.TemplateIni);
    // The run was not cut short: every file is as the run leaves it; a preview's review is
    // not opened for a window that is gone.
    QCOMPARE(read(QStringLiteral("a.htm")),
        QByteArray(preview ? "old one\r\nold two\r\n" : "new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray(preview ? "<p>old</p>" : "<p>new</p>"));
    QCOMPARE(rowCount(), 3);
}

// Runs the test twice: once answering with the No button and once with the Escape key, which has
// to mean the same as No.
void TestWindowRuns::closeAnsweredNoKeepsTheRun_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("No") << false;
    QTest::newRow("Esc") << true;
}

void TestWindowRuns::closeAnsweredNoKeepsTheRun()
{
    QFETCH(bool, byEscape);
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    selectAllWithPreview();
    bool asked = false;
    actAtFile(1, [&] {
        testsupport::WhenModal([&asked, byEscape](QWidget *modal) {
            asked = modal->objectName() == QLatin1String("CloseQuestion");
            if (byEscape)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                qobject_cast<QMessageBox *>(modal)->button(QMessageBox::No)->click();
        });
        // Returns with the window still open. The worker was parked during the question and goes
        // on with b.htm when the action ends.
        f.close();
    });
    f.Button1->click();
    finishRun();
    QVERIFY(asked);
    // The run went on to its end, and the window stays.
    QCOMPARE(rowCount(), 3);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
    QVERIFY(f.isVisible());
    QVERIFY(f.PageList);
    QVERIFY(f.TemplateIni);
    // Closed when no run is going, it asks nothing.
    const QPointer<QTimer> noQuestion
        = testsupport::WhenModal([](QWidget *modal) { QFAIL(qPrintable(modal->objectName())); });
    f.close();
    QVERIFY(!f.isVisible());
    // No box appeared, so the timer is still looking for one and would fail a later test by
    // finding its dialog. If it had already gone, the QPointer would be null and the delete would
    // do nothing.
    delete noQuestion.data();
}

void TestWindowRuns::vanishedFolderStillFinishesTheRun()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox6->setChecked(true);
    // Only a.htm is selected, so there is one preview: the handler below removes the folder once
    // and arranges one answer.
    f.FileListBox1->item(0)->setSelected(true);
    QString error;
    m_preview->onOpen = [&](int) {
        // The process leaves the folder before removing it, because a current directory cannot be
        // deleted on some systems.
        QDir::setCurrent(m_oldCwd);
        QVERIFY(QDir(m_dir->path()).removeRecursively());
        testsupport::WhenModal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            error = box->text();
            box->button(QMessageBox::Ok)->click();
        });
    };
    f.Button1->click();
    finishRun();
    // The folder's loss surfaces as an error box after the preview, and the run must still reach
    // its normal end: controls unlocked, Cancel disabled, no run in progress.
    QCOMPARE(error, QStringLiteral("File not found."));
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(!f.runInProgress());
}

void TestWindowRuns::backupOptionMakesBackupsThatTheListShows()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox1->setChecked(true);
    f.FileListBox1->item(0)->setSelected(true);
    f.Button1->click();
    finishRun();
    // The backup keeps the old bytes, and its suffix goes before the extension: a.htm gives
    // a_backup.htm.
    QCOMPARE(read(QStringLiteral("a_backup.htm")), QByteArray("old one\r\nold two\r\n"));
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QStringList names;
    for (int i = 0; i < f.FileListBox1->count(); ++i)
        names << f.FileListBox1->item(i)->text();
    // The test does not call reload, so the backup appears only if the window reads the folder
    // again at the end of the run.
    QCOMPARE(names, QStringList({"a.htm", "a_backup.htm", "b.htm", "c.htm"}));
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
}

// Call this before clicking Button4, as the dialog blocks the click until it is closed. The file
// name is captured by value because the handler runs after this function has returned.
void TestWindowRuns::chooseListFile(const QString &file)
{
    testsupport::WhenModal([file](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("OpenDialog1"));
        testsupport::AcceptFileDialog(dialog, file);
    });
}

void TestWindowRuns::listRunRewritesEveryNamedFile()
{
    TForm2 &f = *m_form;
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub dir")));
    write(QStringLiteral("sub dir/d.php"), "<?php echo 'old'; ?>\n");
    const QString d = m_dir->path();
    // Mixes CRLF and LF line ends and has one empty line. That makes four entries: a.htm, d.php,
    // the empty one and missing.htm.
    write(QStringLiteral("list.txt"),
        (d + "/a.htm\r\n" + d + "/sub dir/d.php\n\r\n" + d + "/missing.htm\r\n").toUtf8());
    setTexts(QStringLiteral("old"), QStringLiteral("NEW"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    finishRun();

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("NEW one\r\nNEW two\r\n"));
    QCOMPARE(read(QStringLiteral("sub dir/d.php")), QByteArray("<?php echo 'NEW'; ?>\n"));
    // The empty entry is skipped; the missing file gets a row with its reason.
    QCOMPARE(rowCount(), 3);
    QCOMPARE(row(0).mid(0, 4), QStringList({d + "/a.htm", "18", "18", "2"}));
    QCOMPARE(row(1).mid(0, 4), QStringList({d + "/sub dir/d.php", "21", "21", "1"}));
    QCOMPARE(row(2).mid(0, 4), QStringList({d + "/missing.htm", "", "", ""}));
    QVERIFY(!row(2).at(4).isEmpty());
    // The total of 4 includes the empty entry, which has no row. The processed count of 2 leaves
    // out both that entry and the missing file.
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 2 файлов из 4"));
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
}

void TestWindowRuns::listRunOverSeveralWorkersKeepsListOrder()
{
    // Remembers whether the variable was set at all, since an unset variable and an empty one both
    // read back as an empty value.
    const bool had = qEnvironmentVariableIsSet("VERBMILL_JOBS");
    const QByteArray old = qgetenv("VERBMILL_JOBS");
    qputenv("VERBMILL_JOBS", "4");
    // A scope guard, because a failed QCOMPARE returns from the middle of the function, and the
    // changed setting would otherwise leak into the tests that follow.
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("VERBMILL_JOBS", old);
        else
            qunsetenv("VERBMILL_JOBS");
    });
    TForm2 &f = *m_form;
    const QString d = m_dir->path();
    QByteArray list;
    QStringList names;
    // File number i holds 1 + i occurrences, from 1 in p00.htm to 80 in p79.htm. The counts all
    // differ, so a row placed under the wrong name is noticed.
    for (int i = 0; i < 80; ++i) {
        names << QStringLiteral("p%1.htm").arg(i, 2, 10, QLatin1Char('0'));
        // The first file is the largest: it ends after many that come after it.
        write(names.last(),
            QByteArray("old\n").repeated(1 + i)
                + (i == 0 ? QByteArray(4 << 20, 'x') : QByteArray()));
        list += (d + u'/' + names.last() + "\n").toUtf8();
    }
    // A missing file, and one file named a second time.
    list += (d + "/missing.htm\n" + d + "/p05.htm\n").toUtf8();
    write(QStringLiteral("list.txt"), list);
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    finishRun();

    // 80 files, the missing one and the repeated p05.htm make 82 rows. All but the missing one
    // count as processed, hence 81 of 82 in the label.
    QCOMPARE(rowCount(), 82);
    for (int i = 0; i < 80; ++i) {
        QCOMPARE(row(i).mid(0, 1), QStringList {d + u'/' + names[i]});
        QCOMPARE(row(i).at(3), QString::number(1 + i));
        QCOMPARE(read(names[i]).left(4), QByteArray("new\n"));
    }
    // p05.htm has six lines of four bytes, 24 in all. Its second entry must come after the first
    // has been written: reading the old content would give 6 replacements in this last row instead
    // of 0.
    QCOMPARE(row(80).mid(0, 4), QStringList({d + "/missing.htm", "", "", ""}));
    // The second time the file holds what the first time left: nothing more to replace.
    QCOMPARE(row(81).mid(0, 4), QStringList({d + "/p05.htm", "24", "24", "0"}));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 81 файлов из 82"));
}

void TestWindowRuns::listRunReportsUnopenableListFile()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.Label8->setText(QStringLiteral("unchanged"));
    const QString missing = path(QStringLiteral("no-such-list.txt"));
    QString error;
    testsupport::WhenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        testsupport::WhenModal([&](QWidget *box) {
            error = qobject_cast<QMessageBox *>(box)->text();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        testsupport::AcceptFileDialog(dialog, missing);
    });
    f.Button4->click();
    finishRun();
    QCOMPARE(error,
        QStringLiteral("Cannot open file \"%1\". Нет такого файла или каталога.").arg(missing));
    QCOMPARE(f.Label8->text(), QStringLiteral("unchanged"));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(f.Button2->isEnabled());
}

void TestWindowRuns::failedFileGetsReasonInReport()
{
    TForm2 &f = *m_form;
    // A name that is a folder cannot be rewritten; the run reports it and goes on.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.htm")));
    const QString d = m_dir->path();
    write(QStringLiteral("list.txt"), (d + "/folder.htm\r\n" + d + "/c.htm\r\n").toUtf8());
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    finishRun();
    QCOMPARE(rowCount(), 2);
    QCOMPARE(row(0).mid(0, 4), QStringList({d + "/folder.htm", "", "", ""}));
    // Only checked for being there: the test does not depend on the wording of the reason.
    QVERIFY(!row(0).at(4).isEmpty());
    QCOMPARE(row(1), QStringList({d + "/c.htm", "10", "10", "1", ""}));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 1 файлов из 2"));
}

void TestWindowRuns::oddNamesAreRewrittenLikeAnyOther()
{
    // Blanks, quotes, a leading dash, Cyrillic, and bytes that are not UTF-8 at all.
    const std::vector<std::string> names = {"with blank.htm", "\"quoted\".htm", "-dash.htm",
        "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.htm", "caf\xe9.htm"};
    // The paths are built as raw bytes and opened with fopen, since a name that is not valid UTF-8
    // may not survive a trip through QString unchanged.
    const std::string folder = QFile::encodeName(m_dir->path()).toStdString();
    for (const std::string &name : names) {
        FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
        QVERIFY(f);
        std::fputs("<b>old</b>\n", f);
        std::fclose(f);
    }
    TForm2 &f = *m_form;
    // These files were written after the window had listed the folder, so the list is read again.
    // It must then hold the three files from init and the five new ones.
    f.FileListBox1->reload();
    QCOMPARE(f.FileListBox1->count(), 3 + int(names.size()));
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.Button2->click();
    f.Button1->click();
    finishRun();
    QCOMPARE(rowCount(), 3 + int(names.size()));
    for (const std::string &name : names) {
        FILE *in = std::fopen((folder + "/" + name).c_str(), "rb");
        QVERIFY2(in, name.c_str());
        // Larger than the 11 bytes expected, so surplus bytes at the end of a file would be read
        // as well and make the comparison fail.
        char buffer[64] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        std::fclose(in);
        QCOMPARE(QByteArray(buffer, qsizetype(n)), QByteArray("<b>new</b>\n"));
    }
    for (int i = 0; i < rowCount(); ++i)
        QCOMPARE(row(i).at(4), QString());
}

void TestWindowRuns::fieldsEditedDuringRunChangeNothingItWrites()
{
    TForm2 &f = *m_form;
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("p%1.htm").arg(i, 2, 10, QLatin1Char('0')), "old old\nold\n");
    f.FileListBox1->reload();
    selectAllWithPreview();
    // Typed in the middle of the run, at the second preview: with the worker waiting there,
    // the files after it are still to come.
    m_preview->onOpen = [&](int n) {
        if (n != 2)
            return;
        f.ComboBox1->setFocus();
        // Selecting everything first makes the typed "ol" replace "old" instead of being added to
        // it.
        f.ComboBox1->lineEdit()->selectAll();
        QTest::keyClicks(f.ComboBox1, QStringLiteral("ol"));
        f.Edit3->setFocus();
        // End drops any selection that came with the focus and puts the cursor after "new", so the
        // typing gives "newer and longer".
        QTest::keyClick(f.Edit3, Qt::Key_End);
        QTest::keyClicks(f.Edit3, QStringLiteral("er and longer"));
    };
    f.Button1->click();
    finishRun();

    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("ol"));
    QCOMPARE(f.Edit3->text(), QStringLiteral("newer and longer"));
    QCOMPARE(rowCount(), 23);
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("p%1.htm").arg(i, 2, 10, QLatin1Char('0'));
        // Had the run read the fields as it went, a later "old" would have matched "ol" and become
        // "newer and longerd". The run must keep the texts it was started with.
        QCOMPARE(read(name), QByteArray("new new\nnew\n"));
    }
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
}

void TestWindowRuns::noViewerIsSaidOncePerRun()
{
    // A desktop with no application for the pages: each is tried, the first that does not open
    // gets the note, and no box stops the run.
    m_preview->opens = false;
    TForm2 &f = *m_form;
    const QPointer<QTimer> noBox
        = testsupport::WhenModal([](QWidget *modal) { QFAIL(qPrintable(modal->objectName())); });
    const auto noted = [this] {
        QStringList rows;
        for (int i = 0; i < rowCount(); ++i) {
            if (row(i).last().contains(QStringLiteral("Нет приложения для просмотра")))
                rows << row(i).first();
        }
        return rows;
    };
    // A run, and one that puts the texts back.
    for (const auto &[search, replacement] : {std::pair {"old", "new"}, std::pair {"new", "old"}}) {
        f.ComboBox1->setEditText(QLatin1String(search));
        f.Edit3->setText(QLatin1String(replacement));
        f.CheckBox6->setChecked(true);
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        m_preview->urls.clear();
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        finishRun();
        // Once in each run.
        QCOMPARE(m_preview->urls.size(), 3);
        QCOMPARE(noted(), QStringList {"a.htm"});
    }
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    delete noBox.data();
}

void TestWindowRuns::previewUntickedDuringRunStopsFurtherPreviews()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    // Unlike the search texts, the preview box is obeyed while the run goes on: unticked at the
    // first preview, it leaves one URL, while all three files are still processed and reported.
    m_preview->onOpen = [&](int n) {
        if (n == 1)
            QTest::mouseClick(f.CheckBox6, Qt::LeftButton);
    };
    f.Button1->click();
    finishRun();

    QVERIFY(!f.CheckBox6->isChecked());
    QCOMPARE(m_preview->urls.size(), 1);
    QCOMPARE(rowCount(), 3);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
}

void TestWindowRuns::cancelWhileWorkerIsInAFile()
{
    // One worker: a.htm's step has ended when b.htm is taken up, whatever the machine's load.
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox1->setChecked(true);
    f.Button2->click();
    // The worker is held as it takes up the second file (b.htm), until Cancel is clicked.
    QSemaphore reached;
    QSemaphore release;
    // Lets the worker go whatever happens, so a failed check cannot leave it waiting.
    const auto letGo = qScopeGuard([&] { release.release(); });
    f.runController()->setFileStartingHook([&](std::size_t index) {
        if (index == 1) {
            reached.release();
            release.acquire();
        }
    });
    f.Button1->click();
    QTRY_VERIFY(reached.available() > 0);
    QVERIFY(f.runInProgress());
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    QVERIFY(f.Button1->isEnabled() && f.Button2->isEnabled() && !f.Button3->isEnabled());
    release.release(2);
    finishRun();
    f.runController()->setFileStartingHook(nullptr);

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    QVERIFY(QFile::exists(path(QStringLiteral("a_backup.htm"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("c_backup.htm"))));
    // b.htm has no occurrence: the cancel is seen at its end, before a row.
    QCOMPARE(rowCount(), 1);
    QCOMPARE(f.Label1->text(), QStringLiteral("Замена прервана: обработано 1 файлов из 3"));
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

void TestWindowRuns::firstRowComesWhileALongFileIsInItsStep_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("goes on") << false;
    QTest::newRow("cancelled on seeing the first row") << true;
}

// A list of [small, long, small]: the first row, the progress and Label1's count come while
// the long file is still in its step (held there by a seam for as long as the user needs),
// and Cancel clicked on seeing them leaves the long file as it was.
void TestWindowRuns::firstRowComesWhileALongFileIsInItsStep()
{
    QFETCH(bool, cancel);
    TForm2 &f = *m_form;
    const QByteArray longBefore = QByteArray("an old line\n").repeated(2000);
    write(QStringLiteral("long.htm"), longBefore);
    const QString d = m_dir->path();
    write(
        QStringLiteral("list.txt"), (d + "/a.htm\n" + d + "/long.htm\n" + d + "/c.htm\n").toUtf8());
    // Workers of their own beside the window's run: with one, the rows wait for each step.
    const QByteArray oldJobs = qgetenv("VERBMILL_JOBS");
    qputenv("VERBMILL_JOBS", "4");
    const auto jobsBack = qScopeGuard([&] {
        if (oldJobs.isEmpty())
            qunsetenv("VERBMILL_JOBS");
        else
            qputenv("VERBMILL_JOBS", oldJobs);
    });
    std::atomic<bool> seen {false};
    std::atomic<bool> heldUntilSeen {false};
    StepSeams seams;
    seams.at = [&](StepPoint point, std::size_t index) {
        if (point != StepPoint::Read || index != 1)
            return;
        // Generous: it only tells a row shown from one that never comes while this holds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!seen && !f.runController()->cancelRequested()
            && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heldUntilSeen = seen || f.runController()->cancelRequested();
    };
    SetSeamsOfEveryRun(seams);
    // A failed check lets the held step go and waits for the run before the seam's objects go.
    const auto seamsBack = qScopeGuard([&] {
        seen = true;
        for (int i = 0; i < 2000 && f.runInProgress(); ++i)
            QTest::qWait(10);
        SetSeamsOfEveryRun(StepSeams {});
    });

    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(rowCount() >= 1, 20000);
    QVERIFY(f.runInProgress());
    QCOMPARE(row(0).mid(0, 4), QStringList({path("a.htm"), "18", "18", "2"}));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 1 файлов из 3"));
    QCOMPARE(f.ProgressBar1->value(), 1);
    if (cancel)
        QTest::mouseClick(f.Button3, Qt::LeftButton);
    else
        seen = true;
    finishRun();
    QVERIFY(heldUntilSeen);

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    if (cancel) {
        QCOMPARE(read(QStringLiteral("long.htm")), longBefore);
        for (int i = 0; i < rowCount(); ++i)
            QVERIFY(row(i).first() != path("long.htm"));
    } else {
        QCOMPARE(read(QStringLiteral("long.htm")), QByteArray(longBefore).replace("old", "new"));
        QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
        QCOMPARE(rowCount(), 3);
        QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
    }
}

void TestWindowRuns::closeAtAnyMomentOfRunEndsCleanly()
{
    for (int i = 0; i < 40; ++i)
        write(QStringLiteral("p%1.htm").arg(i, 2, 10, QLatin1Char('0')), "old\n");
    // Destroys the window made by init before the rounds below make their own. The m_form helpers,
    // finishRun among them, must not be used until makeForm is called again.
    m_form.reset();
    // A window costs tens of milliseconds to make; the controller's own shutdown is tried
    // many more times below.
    for (int round = 0; round < 60; ++round) {
        auto form = std::make_unique<TForm2>();
        TForm2 &f = *form;
        f.show();
        f.runController()->setDisplayInterval(1);
        f.ComboBox1->setEditText(QStringLiteral("old"));
        f.Edit3->setText(QStringLiteral("new"));
        f.Button2->click();
        f.Button1->click();
        // Close after a few turns of the event loop: before the first file, in the middle,
        // or after the last, as the round falls.
        for (int turn = 0; turn < round % 7; ++turn)
            QCoreApplication::processEvents();
        // A run still going asks first.
        const QPointer<QTimer> answer = testsupport::WhenModal([](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::Yes)->click();
        });
        // Depending on the round, the run has not got far, is in the middle or is already over. In
        // the last case no question appears and the window closes directly.
        f.close();
        QElapsedTimer waited;
        waited.start();
        // Turns the event loop in slices of at most 5 ms until the window is hidden, with a limit
        // of 10 seconds so that a hang becomes a failed check.
        while (f.isVisible() && !waited.hasExpired(10000))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QVERIFY(!f.isVisible());
        // If no question came, the timer is still waiting and could answer a box in a later round.
        delete answer.data();
        QVERIFY(!f.runController()->isRunning());
        QVERIFY(!f.PageList);
        // Whatever the report shows was written; nothing else was touched, then or after.
        const QAbstractItemModel *report = f.ListView1->model();
        // Counts files, not replacements: a.htm has two but adds 1, matching the count of files
        // containing "new" below. An empty cell converts to 0, so a failed file adds nothing.
        int rewritten = 0;
        for (int r = 0; r < report->rowCount(); ++r)
            rewritten += report->index(r, 3).data().toInt() > 0 ? 1 : 0;
        // The report model belongs to the window, so it is read before this. The files are counted
        // after it, which also catches anything written during destruction.
        form.reset();
        int found = 0;
        for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files)) {
            QByteArray bytes = read(name);
            if (bytes.contains("new")) {
                ++found;
                // Puts the old text back, so the next round starts from the same content and does
                // not count this round's files again.
                write(name, bytes.replace("new", "old"));
            }
        }
        // Equality works both ways: a file rewritten without a row fails the test, and so does a
        // row claiming a file that was not rewritten.
        QCOMPARE(found, rewritten);
    }

    // The controller destroyed mid-run, as a window being torn down does: the worker is
    // stopped and waited for, and what it reported is exactly what it wrote.
    ReplaceJob plan;
    for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files))
        plan.files.push_back(PathFromQString(path(name)));
    plan.search = "old";
    plan.replacement = "new";
    for (int round = 0; round < 300; ++round) {
        // Declared outside the inner block, because it is needed after the controller has been
        // destroyed at the end of that block.
        int reported = 0;
        {
            RunController controller;
            controller.setDisplayInterval(1);
            // Adds up rows over several calls, which works only if takeProgress hands out a row
            // once: a repeated row could push the total above the number of files changed.
            QObject::connect(&controller, &RunController::progressed, [&] {
                for (const ReportRow &r : controller.takeProgress().rows)
                    reported += r.replacements.value_or(0) > 0 ? 1 : 0;
            });
            QVERIFY(controller.start(plan));
            for (int turn = 0; turn < round % 5; ++turn)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // Cancels after 0 to 4 turns of the event loop and collects what has arrived by then.
            // The block then ends without waiting for the run, leaving the destructor to stop the
            // worker.
            controller.cancel();
            QCoreApplication::processEvents();
            for (const ReportRow &r : controller.takeProgress().rows)
                reported += r.replacements.value_or(0) > 0 ? 1 : 0;
        }
        int found = 0;
        for (const NativePath &file : plan.files) {
            // The plan holds full paths, while read and write take names relative to the temporary
            // folder, so only the last part is passed.
            QByteArray bytes = read(PathToQString(file.filename()));
            if (bytes.contains("new")) {
                ++found;
                write(PathToQString(file.filename()), bytes.replace("new", "old"));
            }
        }
        // Rows still waiting when the controller went are not reported; none is made up.
        QVERIFY2(reported <= found, qPrintable(QStringLiteral("%1 > %2").arg(reported).arg(found)));
    }
    makeForm();
}

void TestWindowRuns::focusStaysWhereItWasAfterRun()
{
    TForm2 &f = *m_form;
    f.activateWindow();
    // QApplication::focusWidget returns null unless a window of the application is active, so the
    // focus checks need this wait.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(f.focusWidget() == f.Button1, false); // locking moved it on
    finishRun();
    QCOMPARE(QApplication::focusWidget(), f.Button1);
    // Tabbing into a line edit selects its text. A selection here would show that the focus had
    // passed through Edit3 while the button was locked, leaving its text to be overwritten by the
    // next key.
    QVERIFY(!f.Edit3->hasSelectedText());

    // Started from the keyboard in the search field, the focus stays there too.
    f.Button2->click();
    f.ComboBox1->setFocus();
    QTest::keyClick(f.ComboBox1, Qt::Key_End);
    // The widget holding the focus is recorded instead of assumed, as an editable combo box has an
    // inner line edit as well.
    QWidget *before = QApplication::focusWidget();
    // Unlike a simulated mouse click, click() does not move the focus to the button, so the run
    // starts with the focus still in the search field.
    f.Button1->click();
    finishRun();
    QCOMPARE(QApplication::focusWidget(), before);
    QVERIFY(!f.Edit3->hasSelectedText());
    QVERIFY(!f.ComboBox1->lineEdit()->hasSelectedText());
}

// The rows cover the edges of the message: no names, a short list, exactly ten names with no count
// line, and 25 names, where ten are listed and 25 - 10 = 15 are only counted.
void TestWindowRuns::filesThatMayNotBeOnDiskAreNamed_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("shown"); // as the error box shows it
    const QString paths10 = "/site/p0.htm\n/site/p1.htm\n/site/p2.htm\n/site/p3.htm\n"
                            "/site/p4.htm\n/site/p5.htm\n/site/p6.htm\n/site/p7.htm\n"
                            "/site/p8.htm\n/site/p9.htm\n";
    // clang-format off
    QTest::newRow("the reason alone") << 0
        << QString("Изменённые файлы могли не дойти до диска: Input/output error.");
    QTest::newRow("two files") << 2
        << QString("Изменённые файлы могли не дойти до диска:\n/site/p0.htm\n/site/p1.htm\nПричина: Input/output error.");
    QTest::newRow("ten, every one") << 10
        << QString("Изменённые файлы могли не дойти до диска:\n" + paths10 + "Причина: Input/output error.");
    QTest::newRow("many: the first ten and the count of the rest") << 25
        << QString("Изменённые файлы могли не дойти до диска:\n" + paths10 + "и ещё 15\nПричина: Input/output error.");
    // clang-format on
}

void TestWindowRuns::filesThatMayNotBeOnDiskAreNamed()
{
    QFETCH(int, files);
    QFETCH(QString, shown);
    std::vector<NativePath> paths;
    for (int n = 0; n < files; ++n)
        paths.push_back(PathFromQString(QStringLiteral("/site/p%1.htm").arg(n)));
    // Checks the text alone, without a run or real files. The reason goes in without a full stop,
    // and the message adds it.
    QCOMPARE(ErrorBoxText(NotDurableMessage(QStringLiteral("Input/output error"), paths)), shown);
}

// Supplies main, creates the application object and runs the private slots. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestWindowRuns)
#include "test_window_runs.moc"
