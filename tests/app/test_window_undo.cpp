// Undoing the last run through the window, offscreen: the button's state, the confirmation,
// the files put back, the report, and a restart in between.

#include "modalanswer.h"
#include "runseams.h"
#include "testfiles.h"
#include "strchang.h"
#include "urlrecorder.h"
#include "verbmill/history.h"
#include "verbmill/run.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <QApplication>

#include <chrono>
#include <memory>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace verbmill;
using namespace verbmill::testsupport;

class TestWindowUndo : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void undoButtonFollowsTheJournalAndRuns();
    void confirmationDecidesTheUndo_data();
    void confirmationDecidesTheUndo();
    void undoAfterRestartAndUndoOfUndo();
    void fileEditedAfterRunIsReportedInTheTable();
    void olderRunPickedFromTheMenu();
    void aTableRunIsOfferedByItsPairs();
    void undoCutShortIsFinishedByTheButton();
    void menuTellsADamagedJournalAndAFolderPassedOver();

private:
    TForm2 &form() { return *m_window.form(); }
    // Types the texts, selects every file and runs, as a user does.
    void replaceAll(const QString &search, const QString &replacement);
    // Clicks Button7, answers its confirmation and waits for the undo; asked gets the question.
    void undo(QMessageBox::StandardButton answer, QString *asked = nullptr);
    QStringList row(int i) const;
    int rowCount() const { return m_window.form()->ListView1->model()->rowCount(); }

    WindowFixture m_window;
};

void TestWindowUndo::init()
{
    m_window.setUp();
    m_window.write(QStringLiteral("a.htm"), "<p>old</p>\r\n");
    m_window.write(QStringLiteral("b.htm"), "old and old\n");
    m_window.write(QStringLiteral("c.htm"), "nothing here\n");
    m_window.makeForm();
}

void TestWindowUndo::cleanup()
{
    m_window.tearDown();
}

void TestWindowUndo::replaceAll(const QString &search, const QString &replacement)
{
    TForm2 &f = form();
    f.ComboBox1->lineEdit()->clear();
    f.Edit3->clear();
    QTest::keyClicks(f.ComboBox1, search);
    QTest::keyClicks(f.Edit3, replacement);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
}

void TestWindowUndo::undo(QMessageBox::StandardButton answer, QString *asked)
{
    WhenModal([asked, answer](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return;
        if (asked)
            *asked = box->text();
        QTest::mouseClick(box->button(answer), Qt::LeftButton);
    });
    QTest::mouseClick(form().Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form().runInProgress(), 20000);
}

QStringList TestWindowUndo::row(int i) const
{
    QStringList cells;
    const QAbstractItemModel *model = m_window.form()->ListView1->model();
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(i, c).data().toString();
    return cells;
}

void TestWindowUndo::undoButtonFollowsTheJournalAndRuns()
{
    TForm2 &f = form();
    QVERIFY(!f.Button7->isEnabled());

    // A run that writes nothing leaves nothing to undo.
    replaceAll(QStringLiteral("absent"), QStringLiteral("x"));
    QVERIFY(!f.Button7->isEnabled());

    // After a run that wrote, on.
    replaceAll(QStringLiteral("old"), QStringLiteral("new"));
    QVERIFY(f.Button7->isEnabled());
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("new and new\n"));

    // During a run, off; on again after it.
    UrlRecorder preview(QStringLiteral("file"));
    bool enabledDuring = false;
    preview.onOpen = [&](int) { enabledDuring = enabledDuring || f.Button7->isEnabled(); };
    f.CheckBox6->setChecked(true);
    replaceAll(QStringLiteral("new"), QStringLiteral("newer"));
    QCOMPARE(preview.urls.size(), 3);
    QVERIFY(!enabledDuring);
    QVERIFY(f.Button7->isEnabled());
    // The journal is in the state folder, not among the pages.
    QVERIFY(QFileInfo(m_window.stateFolder() + "/verbmill/journal").isDir());
    QCOMPARE(QDir(m_window.folder()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestWindowUndo::confirmationDecidesTheUndo_data()
{
    QTest::addColumn<bool>("accept");
    // clang-format off
    QTest::newRow("accepted") << true;
    QTest::newRow("declined") << false;
    // clang-format on
}

void TestWindowUndo::confirmationDecidesTheUndo()
{
    QFETCH(bool, accept);
    // The undo's rows go in the order the run replaced its files (one after the other here).
    const testsupport::OneWorkerAtATime oneWorker;
    TForm2 &f = form();
    replaceAll(QStringLiteral("old"), QStringLiteral("new"));
    QString asked;
    undo(accept ? QMessageBox::Yes : QMessageBox::No, &asked);

    // The run's date, its file count and its texts.
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    QVERIFY2(asked.startsWith(QStringLiteral("Отменить замену от ") + today), qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("Файлов: 2")), qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("Что заменить: old")), qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("На что заменить: new")), qPrintable(asked));

    if (accept) {
        QCOMPARE(m_window.read(QStringLiteral("a.htm")), QByteArray("<p>old</p>\r\n"));
        QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("old and old\n"));
        // The same table reports the undo, with counts.
        QCOMPARE(rowCount(), 2);
        // In the order the run replaced them, which its workers decide.
        QStringList names {row(0).first(), row(1).first()};
        names.sort();
        QCOMPARE(names,
            QStringList(
                {m_window.path(QStringLiteral("a.htm")), m_window.path(QStringLiteral("b.htm"))}));
        QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 2 файлов из 2"));
    } else {
        QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("new and new\n"));
        // The last run's report stays.
        QCOMPARE(rowCount(), 3);
    }
    // Either way something can be undone: the run, or the undo.
    QVERIFY(f.Button7->isEnabled());
}

void TestWindowUndo::undoAfterRestartAndUndoOfUndo()
{
    replaceAll(QStringLiteral("old"), QStringLiteral("new"));
    m_window.closeForm();
    m_window.makeForm();
    QVERIFY(form().Button7->isEnabled());
    undo(QMessageBox::Yes);
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("old and old\n"));

    m_window.closeForm();
    m_window.makeForm();
    // The undo is the last run now: undoing it gives the run's result back.
    QString asked;
    undo(QMessageBox::Yes, &asked);
    QVERIFY2(asked.startsWith(QStringLiteral("Вернуть замену, отменённую ")), qPrintable(asked));
    QCOMPARE(m_window.read(QStringLiteral("a.htm")), QByteArray("<p>new</p>\r\n"));
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("new and new\n"));
}

void TestWindowUndo::fileEditedAfterRunIsReportedInTheTable()
{
    // The undo's rows go in the reverse of the order the run replaced its files (one after
    // the other here): the last file replaced is put back first.
    const testsupport::OneWorkerAtATime oneWorker;
    replaceAll(QStringLiteral("old"), QStringLiteral("new"));
    m_window.write(QStringLiteral("a.htm"), "<p>edited by hand</p>\r\n");
    undo(QMessageBox::Yes);

    QCOMPARE(m_window.read(QStringLiteral("a.htm")), QByteArray("<p>edited by hand</p>\r\n"));
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("old and old\n"));
    QCOMPARE(rowCount(), 2);
    QCOMPARE(row(0).first(), m_window.path(QStringLiteral("a.htm")));
    QCOMPARE(row(0).last(), QStringLiteral("Изменён после замены — не восстановлен"));
    QCOMPARE(row(1).first(), m_window.path(QStringLiteral("b.htm")));
    QCOMPARE(form().Label1->text(), QStringLiteral("Статус замены: обработано 1 файлов из 2"));
}

void TestWindowUndo::undoCutShortIsFinishedByTheButton()
{
    const testsupport::OneWorkerAtATime oneWorker;
    replaceAll(QStringLiteral("old"), QStringLiteral("new")); // a.htm, b.htm
    m_window.closeForm();
    // The undo dies once its first file is back, as at a power cut.
    const pid_t child = ::fork();
    if (child == 0) {
        auto run = std::make_shared<JournalRun>();
        if (!LastJournal(DefaultJournalRoot(), *run, nullptr))
            ::_exit(2);
        StepSeams seams;
        seams.at = [](StepPoint point, std::size_t index) {
            if (point == StepPoint::Replaced && index == 0)
                ::raise(SIGKILL);
        };
        RunObserver rows;
        ExecuteRun(UndoJob(run, DefaultJournalRoot()), rows, CancelFlag {}, seams);
        ::_exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; (ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited < 3000;
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the undo to cut short did not end");
    }
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const QByteArray a = m_window.read(QStringLiteral("a.htm"));
    const QByteArray b = m_window.read(QStringLiteral("b.htm"));
    QCOMPARE(int(a == "<p>old</p>\r\n") + int(b == "old and old\n"), 1);

    // One run offered, so that the button asks at once: the run, not the undo cut short.
    QCOMPARE(KeptRuns(DefaultJournalRoot()).size(), std::size_t(1));
    m_window.makeForm();
    QVERIFY(form().Button7->isEnabled());
    QString asked;
    undo(QMessageBox::Yes, &asked);
    QVERIFY2(asked.startsWith(QStringLiteral("Завершить отмену замены от ")), qPrintable(asked));
    QCOMPARE(m_window.read(QStringLiteral("a.htm")), QByteArray("<p>old</p>\r\n"));
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("old and old\n"));
    // The file put back before the cut counts as restored, with no row saying otherwise.
    QCOMPARE(rowCount(), 2);
    for (int i = 0; i < rowCount(); ++i)
        QCOMPARE(row(i).last(), QString());
    QCOMPARE(form().Label1->text(), QStringLiteral("Статус замены: обработано 2 файлов из 2"));
}

QTEST_MAIN(TestWindowUndo)
namespace {

// Whether the tail of a menu entry (after its last dash) or of a question's line (after its
// caption) is whole, or shortened in the middle ("/tmp/ab…/list.txt").
bool ShowsShortened(const QString &shown, const QString &after, const QString &whole)
{
    const QString tail = shown.mid(shown.lastIndexOf(after) + after.size());
    if (tail == whole)
        return true;
    const qsizetype cut = tail.indexOf(QChar(0x2026));
    return cut > 0 && whole.startsWith(tail.left(cut)) && whole.endsWith(tail.mid(cut + 1))
        && tail.size() < whole.size();
}

} // namespace

void TestWindowUndo::olderRunPickedFromTheMenu()
{
    // A folder of a long name, so that the menu shortens it.
    const QString folder
        = m_window.path(QStringLiteral("a folder with a name longer than a menu has room for"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *name : {"a.htm", "b.htm", "c.htm"})
        QVERIFY(
            QFile::rename(m_window.path(QLatin1String(name)), folder + u'/' + QLatin1String(name)));
    m_window.enter(QFileInfo(folder).fileName());
    m_window.makeForm();
    replaceAll(QStringLiteral("old"), QStringLiteral("new")); // a.htm, b.htm
    // The newer run over a page list naming c.htm.
    const QString list = m_window.path(QStringLiteral("pages.txt"));
    m_window.write(
        QStringLiteral("pages.txt"), QFile::encodeName(folder + QStringLiteral("/c.htm")));
    form().ComboBox1->setEditText(QStringLiteral("nothing"));
    form().Edit3->setText(QStringLiteral("all"));
    WhenModal([&list](QWidget *w) { AcceptFileDialog(qobject_cast<QFileDialog *>(w), list); });
    QTest::mouseClick(form().Button4, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form().runInProgress(), 20000);
    QStringList offered;
    QStringList tips;
    QString asked;
    QString caption;
    // The menu of kept runs, newest first: the user goes down to the older one and takes it.
    QTimer menuAnswer;
    menuAnswer.setInterval(20);
    connect(&menuAnswer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuAnswer.stop();
        QCOMPARE(menu->objectName(), QStringLiteral("UndoRunMenu"));
        for (const QAction *action : menu->actions()) {
            offered << action->text();
            tips << action->toolTip();
        }
        WhenModal([&asked, &caption](QWidget *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                asked = box->text();
                caption = box->windowTitle();
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            }
        });
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    menuAnswer.start();
    QTest::mouseClick(form().Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form().runInProgress(), 20000);

    QCOMPARE(offered.size(), 2);
    QVERIFY2(offered[0].contains(QStringLiteral("«nothing» → «all», файлов: 1")),
        qPrintable(offered[0]));
    QVERIFY2(
        offered[1].contains(QStringLiteral("«old» → «new», файлов: 2")), qPrintable(offered[1]));
    // Each entry shows where its run went: the list's file, the folder, shortened in the
    // middle; the whole of it in the tip.
    QCOMPARE(tips, QStringList({list, folder}));
    const QString dash = QStringLiteral(" — ");
    QVERIFY2(ShowsShortened(offered[0], dash, list), qPrintable(offered[0]));
    QVERIFY2(ShowsShortened(offered[1], dash, folder), qPrintable(offered[1]));
    QVERIFY2(offered[1].contains(QChar(0x2026)), qPrintable(offered[1]));
    // The question names the older run chosen: its time in the caption, its folder and count.
    const QString olderTime = offered[1].left(offered[1].indexOf(QStringLiteral(" — ")));
    QCOMPARE(caption, QStringLiteral("Отмена замены от ") + olderTime);
    QVERIFY2(asked.startsWith(QStringLiteral("Отменить замену от ") + olderTime + u'?'),
        qPrintable(asked));
    const QStringList lines = asked.split(u'\n');
    QVERIFY2(lines.size() > 2 && lines[2].startsWith(QStringLiteral("Папка: "))
            && ShowsShortened(lines[2], QStringLiteral("Папка: "), folder),
        qPrintable(asked));
    QVERIFY2(asked.contains(QStringLiteral("Файлов: 2")), qPrintable(asked));
    const QString inFolder = QFileInfo(folder).fileName() + u'/';
    QCOMPARE(m_window.read(inFolder + QStringLiteral("a.htm")), QByteArray("<p>old</p>\r\n"));
    QCOMPARE(m_window.read(inFolder + QStringLiteral("b.htm")), QByteArray("old and old\n"));
    QCOMPARE(m_window.read(inFolder + QStringLiteral("c.htm")), QByteArray("all here\n"));
    // The rows count what the undone run replaced in each file.
    QStringList counts;
    for (int i = 0; i < rowCount(); ++i)
        counts << QFileInfo(row(i).value(0)).fileName() + QLatin1Char('=') + row(i).value(3);
    counts.sort();
    QCOMPARE(counts, QStringList({"a.htm=1", "b.htm=2"}));
}

void TestWindowUndo::aTableRunIsOfferedByItsPairs()
{
    replaceAll(QStringLiteral("nothing"), QStringLiteral("something")); // c.htm
    // A run by a table over the three pages, newer than the window's.
    ReplaceJob table;
    for (const char *name : {"a.htm", "b.htm", "c.htm"})
        table.files.push_back(PathFromQString(m_window.path(QLatin1String(name))));
    table.pairs = {{QStringLiteral("old"), QStringLiteral("new")},
        {QStringLiteral("something"), QStringLiteral("all")},
        {QStringLiteral("here"), QStringLiteral("there")}};
    table.settings.journalRoot = DefaultJournalRoot();
    class NoRows : public RunObserver {
    } observer;
    QVERIFY(ExecuteRun(table, observer, CancelFlag {}).failure.isEmpty());
    QCOMPARE(m_window.read(QStringLiteral("c.htm")), QByteArray("all there\n"));

    QStringList offered;
    QString asked;
    QTimer menuAnswer;
    menuAnswer.setInterval(20);
    connect(&menuAnswer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuAnswer.stop();
        for (const QAction *action : menu->actions())
            offered << action->text();
        WhenModal([&asked](QWidget *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                asked = box->text();
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            }
        });
        QTest::keyClick(menu, Qt::Key_Return); // the newest, highlighted
    });
    menuAnswer.start();
    QTest::mouseClick(form().Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form().runInProgress(), 20000);

    // The table's run by its number of pairs and its first pairs; the window's by its texts.
    QCOMPARE(offered.size(), 2);
    QVERIFY2(offered[0].contains(QStringLiteral(
                 "3 пары: «old» → «new», «something» → «all», «here» → «there», файлов: 3")),
        qPrintable(offered[0]));
    QVERIFY2(offered[1].contains(QStringLiteral("«nothing» → «something», файлов: 1")),
        qPrintable(offered[1]));
    QVERIFY2(asked.contains(QStringLiteral("Файлов: 3\nЗамены по таблице: 3 пары: «old» → «new», "
                                           "«something» → «all», «here» → «there»")),
        qPrintable(asked));
    QVERIFY2(!asked.contains(QStringLiteral("Что заменить")), qPrintable(asked));
    // One undo puts every page back as the window's run left it.
    QCOMPARE(m_window.read(QStringLiteral("a.htm")), QByteArray("<p>old</p>\r\n"));
    QCOMPARE(m_window.read(QStringLiteral("b.htm")), QByteArray("old and old\n"));
    QCOMPARE(m_window.read(QStringLiteral("c.htm")), QByteArray("something here\n"));
}

void TestWindowUndo::menuTellsADamagedJournalAndAFolderPassedOver()
{
    replaceAll(QStringLiteral("old"), QStringLiteral("new")); // a.htm, b.htm
    replaceAll(QStringLiteral("nothing"), QStringLiteral("all")); // c.htm
    const QString root = m_window.stateFolder() + "/verbmill/journal";
    const QStringList journals = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(journals.size(), 2);
    const QString older = root + "/" + journals.first();
    QVERIFY(QFile(older + "/records").resize(0));
    const QString stray = root + "/20991231-000000-000-000000-1";
    QVERIFY(QDir().mkdir(stray));

    QStringList offered;
    QList<bool> enabled;
    QTimer menuAnswer;
    menuAnswer.setInterval(20);
    connect(&menuAnswer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuAnswer.stop();
        for (const QAction *action : menu->actions()) {
            offered << action->text();
            enabled << action->isEnabled();
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    menuAnswer.start();
    QTest::mouseClick(form().Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 5000);

    QCOMPARE(offered.size(), 3);
    QVERIFY2(!offered[0].contains(QStringLiteral("повреждён")), qPrintable(offered[0]));
    QVERIFY2(offered[1].contains(QStringLiteral("(журнал повреждён: %1)").arg(older)),
        qPrintable(offered[1]));
    QVERIFY2(offered[2].contains(stray) && offered[2].contains(QStringLiteral("не журнал")),
        qPrintable(offered[2]));
    QCOMPARE(enabled, QList<bool>({true, true, false}));
    // Nothing was undone.
    QCOMPARE(m_window.read(QStringLiteral("c.htm")), QByteArray("all here\n"));
}

#include "test_window_undo.moc"
