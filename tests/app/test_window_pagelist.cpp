// The page list builder through the window: the walk, the name box, the save dialog, the
// count message, failures, and a list run over what the builder saved.

#include "modalanswer.h"
#include "strchang.h"
#include "windowfixture.h"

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
#include <QtTest>

using namespace verbmill::testsupport;

namespace {

// What the user does with the name box.
enum class NameAnswer { AcceptDefault, Cancel, Empty };

} // namespace

class TestWindowPageList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buildCollectsMatchingFilesAndSavesThem();
    void cancelledNameBoxStillOffersDefaultName();
    void emptiedNameSkipsTheSave();
    void emptyResultGivesEmptyFileAndZeroCount();
    void failedSaveShowsErrorAndNoCount();
    void listRunRewritesWhatTheBuilderSaved();
    void closingDuringWalkStopsAtOnce();
    void secondBuildDuringWalkDoesNothing();
    void closingDuringNameBoxEndsTheBuild();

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
    QString m_saveTitle;
    QString m_saveSuggested;
    bool m_saveShown = false;
    QString m_message;
    QString m_messageTitle;
};

void TestWindowPageList::init()
{
    m_window.setUp();
    QDir d(m_window.folder());
    QVERIFY(d.mkpath(QStringLiteral("site/sub")));
    QVERIFY(d.mkpath(QStringLiteral("lists")));
    write(QStringLiteral("site/a.htm"), "old a\r\n");
    write(QStringLiteral("site/b.txt"), "old b\r\n");
    write(QStringLiteral("site/sub/c.htm"), "old c\n");
    m_window.enter(QStringLiteral("site"));
    m_window.makeForm();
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
    const auto answerMessage = [this] {
        WhenModal([this](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            m_message = box->text();
            m_messageTitle = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
    };
    WhenModal([=, this](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        QVERIFY(dialog);
        m_nameBoxTitle = dialog->windowTitle();
        auto *edit = dialog->findChild<QLineEdit *>();
        QVERIFY(edit);
        m_nameBoxText = edit->text();
        m_nameBoxMaxLength = edit->maxLength();
        QCOMPARE(edit->selectedText(), edit->text());
        bool willSave = name != NameAnswer::Empty;
        if (willSave) {
            WhenModal([=, this](QWidget *next) {
                auto *save = qobject_cast<QFileDialog *>(next);
                QVERIFY(save);
                m_saveShown = true;
                m_saveTitle = save->windowTitle();
                m_saveSuggested = save->selectedFiles().value(0);
                if (!target.isEmpty()) {
                    answerMessage();
                    AcceptFileDialog(save, target);
                } else {
                    answerMessage();
                    save->reject();
                }
            });
        } else {
            answerMessage();
        }
        if (name == NameAnswer::Cancel) {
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
    QCOMPARE(m_saveTitle, QStringLiteral("Сохранение списка страниц"));
    QVERIFY(m_saveSuggested.endsWith(QStringLiteral("page_list"))
        || m_saveSuggested.endsWith("page_list.txt"));
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 2"));
    QCOMPARE(m_messageTitle, QStringLiteral("Information"));
    const QString site = form()->DirectoryListBox1->directory();
    QCOMPARE(read(QStringLiteral("lists/pages.txt")),
        (site + "/a.htm\r\n" + site + "/sub/c.htm\r\n").toUtf8());
    QCOMPARE(form()->AddedCount, 2);
}

void TestWindowPageList::cancelledNameBoxStillOffersDefaultName()
{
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
    WhenModal([target](QWidget *w) {
        auto *open = qobject_cast<QFileDialog *>(w);
        QVERIFY(open);
        AcceptFileDialog(open, target);
    });
    form()->Button4->click();
    QTRY_VERIFY(!form()->runInProgress());
    QCOMPARE(read(QStringLiteral("site/a.htm")), QByteArray("new a\r\n"));
    QCOMPARE(read(QStringLiteral("site/sub/c.htm")), QByteArray("new c\n"));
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
    QTimer::singleShot(0, form(), [&] {
        walkingWhenClosed = form()->walkInProgress();
        form()->close();
    });
    bool anyDialog = false;
    QPointer<QTimer> watch = WhenModal([&](QWidget *w) {
        anyDialog = true;
        w->close();
    });
    form()->Button5->click();
    QTRY_VERIFY(!form()->isVisible());
    QVERIFY(!form()->PageList);
    QTest::qWait(50);
    delete watch;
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
        form()->Button5Click();
    });
    answerBuild(NameAnswer::Empty, QString());
    form()->Button5->click();
    QVERIFY(walkingWhenStarted);
    // One walk, one count: the nested start neither walked again nor asked for a name.
    QCOMPARE(m_message, QStringLiteral("Добавлено файлов: 20002"));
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
        visibleAfterClose = form()->isVisible();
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
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("site/page_list.txt"))));
}

QTEST_MAIN(TestWindowPageList)
#include "test_window_pagelist.moc"
