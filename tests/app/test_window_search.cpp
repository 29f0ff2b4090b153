// The search options as the window offers them: the three check boxes of the replacement
// settings, their memory in the INI file and in templates, runs with them, and a pattern that
// does not compile, refused before the run.

#include "modalanswer.h"
#include "strchang.h"
#include "testfiles.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace verbmill::testsupport;

namespace {

// Types text a keyboard layout gives (Cyrillic): QTest::keyClicks maps ASCII only.
void Type(QWidget *widget, const QString &text)
{
    // Each UTF-16 unit goes out as its own press and release with Qt::Key_unknown, so the line
    // edit takes the character from the event's text and not from a key code.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// One template pair and no options section. The tests compare the INI file byte for byte against
// this, so the CRLF endings count.
const QByteArray kIni = "[Other]\r\nkey=x\r\n[ReplaceShablon]\r\nold=new\r\n";

} // namespace

// Drives the real window by key and mouse events, then checks what ends up on disk: the page, its
// backup and the INI file. Each test calls makeForm() itself, after its files are in place;
// calling it again within a test stands for starting the program anew on the same INI file.
class TestWindowSearch : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row, so no row sees the pages or the INI
    // file left by another.
    void init();
    void cleanup();

    void optionsChangeWhatARunFinds_data();
    void optionsChangeWhatARunFinds();
    void badPatternIsShownAndNothingRuns_data();
    void badPatternIsShownAndNothingRuns();
    void optionsAreRememberedInTheIniFile();
    void templateCarriesItsOptions();

private:
    // Ask again after every makeForm(): a reference taken earlier belongs to the previous window.
    TForm2 *form() const { return m_window.form(); }
    QString iniPath() const { return m_window.path(QStringLiteral("Verbmill.ini")); }
    void typeTexts(const QString &search, const QString &replacement);
    void clickOptions(const QString &flags);

    WindowFixture m_window;
};

void TestWindowSearch::init()
{
    m_window.setUp();
    WriteFile(iniPath(), kIni);
}

void TestWindowSearch::cleanup()
{
    m_window.tearDown();
}

void TestWindowSearch::typeTexts(const QString &search, const QString &replacement)
{
    TForm2 &f = *form();
    f.ComboBox1->lineEdit()->clear();
    Type(f.ComboBox1->lineEdit(), search);
    f.Edit3->clear();
    Type(f.Edit3, replacement);
}

// Clicks the boxes named by letters: i ignore case, w whole words, r regular expression.
void TestWindowSearch::clickOptions(const QString &flags)
{
    // A click toggles, it does not set: a letter whose box is already on turns it off. The boxes
    // are clicked in the order below, whatever the order of the letters.
    TForm2 &f = *form();
    const QList<std::pair<QChar, QCheckBox *>> boxes
        = {{u'i', f.CheckBox2}, {u'w', f.CheckBox3}, {u'r', f.CheckBox4}};
    for (const auto &[letter, box] : boxes) {
        // The click lands near the left edge, on the box itself. A check box reacts only over its
        // indicator and label, so the centre of a wide one could miss.
        if (flags.contains(letter))
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
}

void TestWindowSearch::optionsChangeWhatARunFinds_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected");
    const QString page = QStringLiteral("Ёлка ёлка ёлками\r\n<b>x</b> ёлка.\r\n");
    // clang-format off
    QTest::newRow("every option off") << QString() << QString("ёлка") << QString("ель") << QString("Ёлка ель ельми\r\n<b>x</b> ель.\r\n");
    // The ending of ёлками survives as ельми, because only the matched part is replaced, and the
    // replacement keeps its own case even where Ёлка stood.
    QTest::newRow("ignoring case") << QString("i") << QString("ёлка") << QString("ель") << QString("ель ель ельми\r\n<b>x</b> ель.\r\n");
    // The search is in capitals, so it matches only if case is ignored; ёлками stays because a
    // letter follows the match, while the full stop after the last ёлка ends a word.
    QTest::newRow("whole words ignoring case") << QString("iw") << QString("ЁЛКА") << QString("ель") << QString("ель ель ёлками\r\n<b>x</b> ель.\r\n");
    QTest::newRow("a pattern with a group") << QString("r") << QString("<b>(\\w+)</b>") << QString("<i>$1</i>") << QString("Ёлка ёлка ёлками\r\n<i>x</i> ёлка.\r\n");
    // \R takes CR and LF together, so the two lines become one with no stray CR left.
    QTest::newRow("a pattern over a break") << QString("r") << QString("ками\\R<b>") << QString("ками <b>") << QString("Ёлка ёлка ёлками <b>x</b> ёлка.\r\n");
    // clang-format on
}

void TestWindowSearch::optionsChangeWhatARunFinds()
{
    QFETCH(QString, flags);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    m_window.write(
        QStringLiteral("a.htm"), QStringLiteral("Ёлка ёлка ёлками\r\n<b>x</b> ёлка.\r\n").toUtf8());
    m_window.makeForm();
    TForm2 &f = *form();
    typeTexts(search, replacement);
    clickOptions(flags);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    // The wait keeps the event loop turning while the run goes on; the page may be read only once
    // it has ended. The click must already have marked the run as started, or this would pass at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    QCOMPARE(QString::fromUtf8(m_window.read(QStringLiteral("a.htm"))), expected);
}

void TestWindowSearch::badPatternIsShownAndNothingRuns_data()
{
    QTest::addColumn<bool>("fromList"); // Button4, which would ask for a list, or Button1
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("selected files, the pattern") << false << QString("ёж(") << QString("x") << QString("Ошибка в регулярном выражении (смещение 3): missing closing parenthesis.");
    // The pattern is valid here but has no group, so the fault lies in the replacement, and offset
    // 0 is where $1 begins.
    QTest::newRow("selected files, the replacement") << false << QString("ёж") << QString("$1") << QString("Ошибка в строке замены (смещение 0): в выражении нет группы 1.");
    // Offsets count characters, not UTF-8 bytes: [ёж is 3 characters but 5 bytes, and the message
    // says 3.
    QTest::newRow("a page list, the pattern") << true << QString("[ёж") << QString("x") << QString("Ошибка в регулярном выражении (смещение 3): missing terminating ] for character class.");
    // clang-format on
}

void TestWindowSearch::badPatternIsShownAndNothingRuns()
{
    QFETCH(bool, fromList);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QString, message);
    // Holds every search text of the rows literally, so a run that took the pattern as plain text
    // would change the file and be noticed.
    const QByteArray page = "ёж( ёж [ёж\n";
    m_window.write(QStringLiteral("a.htm"), page);
    m_window.write(QStringLiteral("pages.txt"), m_window.path(QStringLiteral("a.htm")).toUtf8());
    m_window.makeForm();
    TForm2 &f = *form();
    typeTexts(search, replacement);
    clickOptions(QStringLiteral("r"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool listAsked = false;
    // Set up before the click, since a modal dialog may keep the click from returning until it is
    // answered. The lambda writes to locals of this test, so the test has to wait for it below.
    WhenModal([&](QWidget *w) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
            // The list would be read: the pattern must have been refused before this.
            listAsked = true;
            AcceptFileDialog(dialog, m_window.path(QStringLiteral("pages.txt")));
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(w);
        // A failure here leaves only the lambda; text then stays empty and the wait after the
        // click fails too.
        QVERIFY(box);
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(fromList ? f.Button4 : f.Button1, Qt::LeftButton);
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, message);
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(!listAsked);
    QVERIFY(!f.runInProgress());
    // A run would leave traces in three places: rows in the list, changed bytes in the page, a
    // backup beside it.
    QCOMPARE(f.ListView1->model()->rowCount(), 0);
    QCOMPARE(m_window.read(QStringLiteral("a.htm")), page);
    QVERIFY(!QFile::exists(m_window.path(QStringLiteral("a_backup.htm"))));
}

void TestWindowSearch::optionsAreRememberedInTheIniFile()
{
    m_window.makeForm();
    TForm2 &f = *form();
    QVERIFY(!f.CheckBox2->isChecked() && !f.CheckBox3->isChecked() && !f.CheckBox4->isChecked());
    // Nothing is written before the user clicks.
    QCOMPARE(ReadAll(iniPath()), kIni);
    // Whole words goes on here and off again with the next call, so the file must show WholeWord=0
    // and not merely lack the key.
    clickOptions(QStringLiteral("iw"));
    clickOptions(QStringLiteral("w"));
    clickOptions(QStringLiteral("r"));
    // Read while the window is still open, so the options must be written at the click, not on
    // closing. The sections already there stay untouched.
    QCOMPARE(ReadAll(iniPath()), kIni + "[Options]\r\nIgnoreCase=1\r\nWholeWord=0\r\nRegex=1\r\n");
    m_window.makeForm();
    QVERIFY(form()->CheckBox2->isChecked());
    QVERIFY(!form()->CheckBox3->isChecked());
    QVERIFY(form()->CheckBox4->isChecked());
}

void TestWindowSearch::templateCarriesItsOptions()
{
    m_window.makeForm();
    TForm2 &f = *form();
    typeTexts(QStringLiteral("<b>(.*)</b>"), QStringLiteral("$1"));
    clickOptions(QStringLiteral("ir"));
    QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
    // The pair stays a plain line of its section; the options go to one of their own.
    const QByteArray saved = ReadAll(iniPath());
    QVERIFY2(
        saved.contains("[ReplaceShablon]\r\nold=new\r\n<b>(.*)</b>=$1\r\n"), saved.constData());
    // Only the options that are on are named; whole words, being off, is left out.
    QVERIFY2(saved.contains("[ReplaceShablonOptions]\r\n<b>(.*)</b>=IgnoreCase,Regex\r\n"),
        saved.constData());

    // A new window, the options off; picking the template brings its options back, and a
    // template saved without any turns them off again.
    m_window.makeForm();
    TForm2 &g = *form();
    // All three boxes now stand opposite to the template's options, so picking it has to change
    // each of them.
    clickOptions(QStringLiteral("irw")); // i and r are remembered on: these clicks turn them off
    QVERIFY(!g.CheckBox2->isChecked() && g.CheckBox3->isChecked() && !g.CheckBox4->isChecked());
    g.ComboBox1->showPopup();
    QAbstractItemView *view = g.ComboBox1->view();
    QTRY_VERIFY(view->isVisible());
    // The saved pair follows old=new in its section, hence row 1. The click goes to the viewport
    // because visualRect() gives viewport coordinates, and only after the popup is visible.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
        view->visualRect(view->model()->index(1, 0)).center());
    QTRY_COMPARE(g.Edit3->text(), QStringLiteral("$1"));
    QVERIFY(g.CheckBox2->isChecked());
    QVERIFY(!g.CheckBox3->isChecked());
    QVERIFY(g.CheckBox4->isChecked());

    g.ComboBox1->showPopup();
    QTRY_VERIFY(view->isVisible());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
        view->visualRect(view->model()->index(0, 0)).center());
    QTRY_COMPARE(g.Edit3->text(), QStringLiteral("new"));
    // The pair old=new has no line in the options section, so the i and r just brought back by the
    // other template must go off.
    QVERIFY(!g.CheckBox2->isChecked() && !g.CheckBox3->isChecked() && !g.CheckBox4->isChecked());
}

QTEST_MAIN(TestWindowSearch)
#include "test_window_search.moc"
