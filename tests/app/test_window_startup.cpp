// The window's start: no file of the shown folder read, the list dialogs made only when used
// and opened in the folder the window shows; Qt's own texts and the system's reasons in
// Russian once the program's set-up has run.

#include "appsetup.h"
#include "modalanswer.h"
#include "strchang.h"
#include "testfiles.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace verbmill::testsupport;

namespace {

// Counts the opens of named entries of one folder: a read of a file's content needs one, a
// listing of the folder opens only the folder.
class OpenWatch {
public:
    explicit OpenWatch(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0 && m_watch >= 0; }
    QStringList openedNames()
    {
        QStringList names;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len > 0 && event->name[0] != '\0')
                    names << QFile::decodeName(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

} // namespace

class TestWindowStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startReadsNoFileOfTheFolder_data();
    void startReadsNoFileOfTheFolder();
    void listDialogsOpenInTheShownFolder_data();
    void listDialogsOpenInTheShownFolder();
    void completionListGoesWithTheDialog();
    void qtTextsAreRussian();
    void rowReasonIsRussian();
    void iconAndDesktopName();

private:
    TForm2 *form() const { return m_window.form(); }
    WindowFixture m_window;
};

void TestWindowStartup::initTestCase()
{
    // As the program does before it makes its window.
    QVERIFY2(verbmill::PrepareApplication(*qApp),
        qPrintable(QStringLiteral("no qtbase_ru.qm in ") + verbmill::QtRussianTranslationFolder()));
}

void TestWindowStartup::init()
{
    m_window.setUp();
}

void TestWindowStartup::cleanup()
{
    m_window.tearDown();
}

void TestWindowStartup::startReadsNoFileOfTheFolder_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("empty folder") << 0;
    QTest::newRow("one page") << 1;
    // Names that say nothing of their type are those Qt's file dialogs read to tell it.
    QTest::newRow("20,000 files") << 20000;
}

void TestWindowStartup::startReadsNoFileOfTheFolder()
{
    QFETCH(int, files);
    static const char *const kSuffixes[] = {".htm", ".pl", ".inc", ""};
    for (int i = 0; i < files; ++i)
        m_window.write(QStringLiteral("page%1%2").arg(i).arg(QLatin1String(kSuffixes[i % 4])),
            "<html>page</html>\n");
    OpenWatch watch(m_window.folder());
    QVERIFY(watch.ok());
    m_window.makeForm();
    // Time for anything started in the background to read what it would.
    QTest::qWait(500);
    QCOMPARE(watch.openedNames(), QStringList());
    QVERIFY(!form()->OpenDialog1);
    QVERIFY(!form()->SaveDialog1);
    // The window is answering: a key typed now is shown now.
    QTest::keyClicks(form()->ComboBox1, QStringLiteral("x"));
    QCOMPARE(form()->ComboBox1->currentText(), QStringLiteral("x"));
    QCOMPARE(form()->FileListBox1->count(), files / 4 + (files % 4 > 0 ? 1 : 0));

    // The list dialog, opened there, tells the files' types by their names alone too.
    QTest::keyClicks(form()->Edit3, QStringLiteral("y"));
    QString openedIn;
    WhenModal([&openedIn](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        // Time for its model to gather what it would.
        QTest::qWait(500);
        openedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    form()->Button4->click();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(200);
    QCOMPARE(watch.openedNames(), QStringList());
    QCOMPARE(QDir(openedIn).canonicalPath(), QDir(m_window.folder()).canonicalPath());
}

void TestWindowStartup::listDialogsOpenInTheShownFolder_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("leftElsewhere");
    QTest::newRow("open dialog") << false << false;
    QTest::newRow("open dialog, left elsewhere the last time") << false << true;
    QTest::newRow("save dialog") << true << false;
    QTest::newRow("save dialog, left elsewhere the last time") << true << true;
}

void TestWindowStartup::listDialogsOpenInTheShownFolder()
{
    QFETCH(bool, save);
    QFETCH(bool, leftElsewhere);
    for (const char *name : {"one", "two", "elsewhere"})
        QVERIFY(QDir(m_window.folder()).mkdir(QLatin1String(name)));
    m_window.write(QStringLiteral("one/a.htm"), "old\n");
    m_window.makeForm();
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));

    // Opens the dialog as a user does and cancels it, after moving it to `moveTo` when given;
    // the folder it opened in.
    const auto openAndCancel = [&](const QString &moveTo) {
        QString openedIn;
        const auto answerDialog = [&openedIn, moveTo](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            openedIn = dialog->directory().absolutePath();
            if (!moveTo.isEmpty())
                dialog->setDirectory(moveTo);
            dialog->reject();
        };
        if (save) {
            // The name box comes first: its OK leads to the save dialog.
            WhenModal([answerDialog](QWidget *box) {
                QCOMPARE(box->objectName(), QStringLiteral("InputBox"));
                WhenModal([answerDialog](QWidget *dialog) {
                    // The count of the files added follows.
                    WhenModal([](QWidget *count) { static_cast<QDialog *>(count)->accept(); });
                    answerDialog(dialog);
                });
                static_cast<QDialog *>(box)->accept();
            });
            f.Button5->click();
        } else {
            WhenModal(answerDialog);
            f.Button4->click();
        }
        (void)QTest::qWaitFor([] { return !QApplication::activeModalWidget(); });
        return openedIn;
    };

    const QString one = QDir(m_window.path(QStringLiteral("one"))).canonicalPath();
    const QString two = QDir(m_window.path(QStringLiteral("two"))).canonicalPath();
    f.DirectoryListBox1->setDirectory(one);
    const QString elsewhere = leftElsewhere
        ? QDir(m_window.path(QStringLiteral("elsewhere"))).canonicalPath()
        : QString();
    QCOMPARE(QDir(openAndCancel(elsewhere)).canonicalPath(), one);
    f.DirectoryListBox1->setDirectory(two);
    QCOMPARE(QDir(openAndCancel(QString())).canonicalPath(), two);
    // Made once, kept for the next time.
    QVERIFY(save ? f.SaveDialog1 != nullptr : f.OpenDialog1 != nullptr);
    QVERIFY(save ? !f.OpenDialog1 : !f.SaveDialog1);
}

void TestWindowStartup::completionListGoesWithTheDialog()
{
    m_window.write(QStringLiteral("list-one.txt"), "");
    m_window.write(QStringLiteral("list-two.txt"), "");
    m_window.makeForm();
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));
    QWidget *popup = nullptr;
    WhenModal([&popup](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        // Left however the checks below end, so that no check leaves the test waiting.
        const auto leave = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        QVERIFY(edit && list);
        // The dialog's model reads the folder on a thread of its own: the names are there to
        // complete only once it has.
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()) >= 2, 20000);
        // Typing the start of a name brings the completion list up.
        QTest::keyClicks(edit, QStringLiteral("list"));
        auto *completer = edit->completer();
        QVERIFY(completer);
        QTRY_VERIFY_WITH_TIMEOUT(completer->popup()->isVisible(), 20000);
        popup = completer->popup();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    f.Button4->click();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(popup);
    QVERIFY(!popup->isVisible());
}

void TestWindowStartup::qtTextsAreRussian()
{
    m_window.write(QStringLiteral("list.txt"), "a.htm\n");
    {
        QFile list(m_window.path(QStringLiteral("list.txt")));
        QVERIFY(list.open(QIODevice::ReadWrite));
        QVERIFY(list.setFileTime(
            QDateTime(QDate(2027, 1, 3), QTime(10, 20)), QFileDevice::FileModificationTime));
    }
    m_window.makeForm();
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));
    QStringList dialogTexts;
    QString listDate;
    WhenModal([&dialogTexts, &listDate](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        const auto leave = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        // The list file's date as the dialog's detail view shows it, once its model has read
        // the folder (on a thread of its own).
        auto *files = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(files);
        QTRY_VERIFY_WITH_TIMEOUT(files->model()->rowCount(files->rootIndex()) >= 1, 20000);
        for (int r = 0; r < files->model()->rowCount(files->rootIndex()); ++r) {
            const QModelIndex name = files->model()->index(r, 0, files->rootIndex());
            if (name.data().toString() == QStringLiteral("list.txt"))
                listDate = name.siblingAtColumn(3).data().toString();
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        for (QAbstractButton *b : buttons->buttons())
            dialogTexts << b->text();
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("fileNameLabel")))
            dialogTexts << label->text();
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("lookInLabel")))
            dialogTexts << label->text();
        dialog->reject();
    });
    f.Button4->click();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    dialogTexts.replaceInStrings(QStringLiteral("&"), QString());
    QVERIFY2(dialogTexts.contains(QStringLiteral("Открыть")), qPrintable(dialogTexts.join('|')));
    QVERIFY2(dialogTexts.contains(QStringLiteral("Отмена")), qPrintable(dialogTexts.join('|')));
    QVERIFY2(dialogTexts.contains(QStringLiteral("Имя файла:")), qPrintable(dialogTexts.join('|')));
    // Dates as Russian writes them, not "3 Jan 2027".
    QCOMPARE(listDate, QStringLiteral("03.01.2027 10:20"));

    // A message box's Yes and No, as the undo question shows them, and the name box's OK and
    // Cancel.
    QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
        QMessageBox::Yes | QMessageBox::No, &f);
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    QStringList nameBoxTexts;
    WhenModal([&nameBoxTexts](QWidget *modal) {
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
            nameBoxTexts << b->text().remove(u'&');
        static_cast<QDialog *>(modal)->reject();
        // The save dialog and the count that follow are left at once.
        WhenModal([](QWidget *next) {
            WhenModal([](QWidget *count) { static_cast<QDialog *>(count)->accept(); });
            static_cast<QDialog *>(next)->reject();
        });
    });
    f.Button5->click();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    nameBoxTexts.sort();
    QCOMPARE(nameBoxTexts, QStringList({"OK", "Отмена"}));
}

void TestWindowStartup::rowReasonIsRussian()
{
    const QString missing = m_window.path(QStringLiteral("missing.htm"));
    m_window.write(QStringLiteral("list.txt"), missing.toUtf8() + "\n");
    m_window.makeForm();
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1, QStringLiteral("old"));
    QTest::keyClicks(f.Edit3, QStringLiteral("new"));
    WhenModal([this](QWidget *modal) {
        AcceptFileDialog(
            qobject_cast<QFileDialog *>(modal), m_window.path(QStringLiteral("list.txt")));
    });
    f.Button4->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    const QAbstractItemModel *report = f.ListView1->model();
    QCOMPARE(report->rowCount(), 1);
    QCOMPARE(report->index(0, 0).data().toString(), missing);
    QVERIFY2(report->index(0, 4).data().toString().contains(
                 QStringLiteral("Нет такого файла или каталога")),
        qPrintable(report->index(0, 4).data().toString()));
}

void TestWindowStartup::iconAndDesktopName()
{
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("verbmill"));
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(48, 48)));
    m_window.makeForm();
    QVERIFY(!form()->windowIcon().isNull());
}

QTEST_MAIN(TestWindowStartup)
#include "test_window_startup.moc"
