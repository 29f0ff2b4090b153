// The template store as the window uses it: the drop-down filled at start, completion,
// the look-up when the drop-down closes, and the save button.

#include "modalanswer.h"
#include "strchang.h"
#include "testfiles.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace verbmill::testsupport;

// Each test runs on a fresh store that init() writes with three known pairs before it makes the
// window, so expected rows, values and bytes can be written out in the tests. The tests drive the
// widgets with key and mouse events, then check the fields and the bytes of the store file.
// Several make the window a second time, to have it read the store anew after the file has
// changed.
class TestWindowTemplates : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropDownListsStoredSearchTextsInFileOrder();
    void typingCompletesWithoutRegardToCase();
    void backspaceClearsTheEntrySelection();
    void closeUpPutsReplacementIntoEdit3();
    void closeUpDoesNothingForBlankSearchText();
    void closeUpWithoutSelectionEmptiesEdit3();
    void hidingTheWindowIsNoCloseUp();
    void saveStoresThePairAsItStands();
    void saveDoesNothingForBlankTexts_data();
    void saveDoesNothingForBlankTexts();
    void failedSaveShowsErrorBox();
    void savedPairIsPickedAtOnce();
    void enterTakesTheCompletedEntry_data();
    void enterTakesTheCompletedEntry();
    void deleteOnTheOpenListAsksAndDeletes_data();
    void deleteOnTheOpenListAsksAndDeletes();

private:
    QString iniPath() const { return m_window.path(QStringLiteral("Verbmill.ini")); }
    // Takes the whole content of the file: a test that adds a section passes readIni() plus the
    // new text.
    void writeIni(const QByteArray &bytes) { WriteFile(iniPath(), bytes); }
    QByteArray readIni() const { return ReadAll(iniPath()); }
    TForm2 *form() const { return m_window.form(); }
    // Opens the drop-down list and closes it again without a pick.
    void closeDropDown();

    // Shared by the tests, with init() and cleanup() around each run. After a further makeForm()
    // the tests ask form() again and do not go on with a reference taken before it.
    WindowFixture m_window;
};

void TestWindowTemplates::init()
{
    m_window.setUp();
    // Must come before makeForm(), since the drop-down is filled when the window starts. The keys
    // are out of alphabetical order and differ in case, so a list sorted on the way would show,
    // and the leading [Other] section shows whether foreign keys are left out and kept in the
    // file.
    writeIni("[Other]\r\nkey=x\r\n[ReplaceShablon]\r\nzeta=last letter\r\nAlpha=first\r\n"
             "<!-- counter -->=<!-- new counter -->\r\n");
    m_window.makeForm();
}

// Closing the list is what sets off the look-up of the replacement. Callers wait for its result
// themselves, with QTRY_COMPARE or a short qWait.
void TestWindowTemplates::closeDropDown()
{
    form()->ComboBox1->showPopup();
    // Hiding a list that is not yet shown would test no close-up. A failure here leaves only this
    // helper; the calling test goes on.
    QTRY_VERIFY(form()->ComboBox1->view()->isVisible());
    form()->ComboBox1->hidePopup();
}

void TestWindowTemplates::cleanup()
{
    m_window.tearDown();
}

void TestWindowTemplates::dropDownListsStoredSearchTextsInFileOrder()
{
    QStringList items;
    for (int i = 0; i < form()->ComboBox1->count(); ++i)
        items << form()->ComboBox1->itemText(i);
    // File order, with "key" of [Other] absent.
    QCOMPARE(items, QStringList({"zeta", "Alpha", "<!-- counter -->"}));
    // Filling the list must leave the field empty and not show the first entry.
    QCOMPARE(form()->ComboBox1->currentText(), QString());
}

void TestWindowTemplates::typingCompletesWithoutRegardToCase()
{
    QLineEdit *edit = form()->ComboBox1->lineEdit();
    QTest::keyClicks(edit, QStringLiteral("al"));
    QCOMPARE(edit->text(), QStringLiteral("alpha"));
    QCOMPARE(edit->selectedText(), QStringLiteral("pha"));
    QCOMPARE(form()->ComboBox1->selectedIndex(), 1);
    // Typing over the filled-in part goes on completing.
    QTest::keyClicks(edit, QStringLiteral("P"));
    QCOMPARE(edit->text(), QStringLiteral("alPha"));
    QCOMPARE(edit->selectedText(), QStringLiteral("ha"));
    // Text that no entry begins with selects none.
    QTest::keyClicks(edit, QStringLiteral("x"));
    QCOMPARE(edit->text(), QStringLiteral("alPx"));
    QCOMPARE(form()->ComboBox1->selectedIndex(), -1);
    // The search field's text alone never enables the start commands.
    QVERIFY(!form()->Button1->isEnabled());
}

void TestWindowTemplates::backspaceClearsTheEntrySelection()
{
    QLineEdit *edit = form()->ComboBox1->lineEdit();
    QTest::keyClicks(edit, QStringLiteral("z"));
    QCOMPARE(edit->text(), QStringLiteral("zeta"));
    QCOMPARE(form()->ComboBox1->selectedIndex(), 0);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Backspace removes just the selected "eta". The "z" left still begins "zeta", but an erasing
    // key must not complete again, or the user could never shorten the text.
    QCOMPARE(edit->text(), QStringLiteral("z"));
    QCOMPARE(form()->ComboBox1->selectedIndex(), -1);
}

void TestWindowTemplates::closeUpPutsReplacementIntoEdit3()
{
    TForm2 &f = *form();
    // Picking from the open list.
    f.ComboBox1->showPopup();
    QAbstractItemView *view = f.ComboBox1->view();
    QTRY_VERIFY(view->isVisible());
    // Row 2 is the third stored pair. visualRect() answers in viewport coordinates, so the click
    // goes to the viewport and not to the view.
    const QRect rect = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_COMPARE(f.Edit3->text(), QStringLiteral("<!-- new counter -->"));
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("<!-- counter -->"));
    // The looked-up text changes Edit3, which enables the start commands.
    QVERIFY(f.Button1->isEnabled());

    // Completion then close-up looks up the completed entry, without regard to case.
    f.ComboBox1->lineEdit()->clear();
    // "A" is completed to "Alpha", so closing the list finds that entry and its value "first".
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("A"));
    closeDropDown();
    QTRY_COMPARE(f.Edit3->text(), QStringLiteral("first"));
}

void TestWindowTemplates::closeUpDoesNothingForBlankSearchText()
{
    TForm2 &f = *form();
    f.Edit3->setText(QStringLiteral("kept"));
    f.ComboBox1->setEditText(QStringLiteral(" \t "));
    closeDropDown();
    // Nothing is expected to change, so there is no result to wait for; the pause gives a late
    // look-up the time to do its harm.
    QTest::qWait(20);
    QCOMPARE(f.Edit3->text(), QStringLiteral("kept"));
}

void TestWindowTemplates::closeUpWithoutSelectionEmptiesEdit3()
{
    TForm2 &f = *form();
    f.Edit3->setText(QStringLiteral("typed"));
    // Unlike blank text, which leaves Edit3 alone, text that matches no entry empties it at
    // close-up.
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("no such"));
    QCOMPARE(f.ComboBox1->selectedIndex(), -1);
    closeDropDown();
    QTRY_COMPARE(f.Edit3->text(), QString());
}

void TestWindowTemplates::hidingTheWindowIsNoCloseUp()
{
    // Hiding (minimizing) the window hides the search field and so its list; that must not
    // look the replacement up, which would overwrite the field, even during a run.
    TForm2 &f = *form();
    // No entry begins with "xyz", so a look-up wrongly made on hiding would empty Edit3.
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("xyz"));
    f.Edit3->setText(QStringLiteral("my own text"));
    f.hide();
    QTest::qWait(20);
    f.show();
    QTest::qWait(20);
    QCOMPARE(f.Edit3->text(), QStringLiteral("my own text"));
    QTest::keyClicks(f.ComboBox1->lineEdit(), QString());
    // The second round covers text that does begin an entry: "z" and then "e" give the start of
    // "zeta", whose look-up would put "last letter" into Edit3.
    f.ComboBox1->setEditText(QStringLiteral("z"));
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("e"));
    f.hide();
    QTest::qWait(20);
    QCOMPARE(f.Edit3->text(), QStringLiteral("my own text"));
}

void TestWindowTemplates::saveStoresThePairAsItStands()
{
    TForm2 &f = *form();
    // The key has a space at each end and an "=" of its own, the sign that also parts key from
    // value in the file. Both must survive saving and reading back.
    f.ComboBox1->setEditText(QStringLiteral(" <a href=\"/old.htm\"> "));
    f.Edit3->setText(QStringLiteral("<a href=\"/new.htm\">"));
    QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
    // Saving an existing key, differing in case, replaces its value.
    f.ComboBox1->setEditText(QStringLiteral("ALPHA"));
    f.Edit3->setText(QStringLiteral("changed"));
    f.SpeedButton2->click();

    // The new pair is in the drop-down at once, in file order, and the save says so.
    QCOMPARE(f.ComboBox1->count(), 4);
    // Three pairs from init() and one new make four; "ALPHA" adds no row because it matches
    // "Alpha".
    QCOMPARE(f.ComboBox1->itemText(3), QStringLiteral(" <a href=\"/old.htm\"> "));
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("ALPHA"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Шаблон сохранён"));
    // A new window reads the file again, so the checks below rest on what was written and not on
    // what the first window still held.
    m_window.makeForm();
    QStringList items;
    for (int i = 0; i < form()->ComboBox1->count(); ++i)
        items << form()->ComboBox1->itemText(i);
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(3), QStringLiteral(" <a href=\"/old.htm\"> "));
    QCOMPARE(
        form()->TemplateIni->replacementFor(items.at(3)), QStringLiteral("<a href=\"/new.htm\">"));
    QCOMPARE(
        form()->TemplateIni->replacementFor(QStringLiteral("alpha")), QStringLiteral("changed"));
    // The bytes before the changed pair, the foreign section and the line ends included, must be
    // as they were.
    QVERIFY(readIni().startsWith("[Other]\r\nkey=x\r\n[ReplaceShablon]\r\nzeta=last letter\r\n"));
}

void TestWindowTemplates::saveDoesNothingForBlankTexts_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    // clang-format off
    QTest::newRow("blank replacement") << "key" << "   ";
    QTest::newRow("empty replacement") << "key" << "";
    QTest::newRow("blank search") << " \t" << "value";
    // clang-format on
}

void TestWindowTemplates::saveDoesNothingForBlankTexts()
{
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    // The whole file is compared, so even a save that only rewrote it in another form would fail.
    const QByteArray before = readIni();
    form()->ComboBox1->setEditText(search);
    form()->Edit3->setText(replacement);
    form()->SpeedButton2->click();
    QCOMPARE(readIni(), before);
}

void TestWindowTemplates::failedSaveShowsErrorBox()
{
    // The store's name is taken by a folder, so it cannot be written, even by root.
    m_window.closeForm();
    // The file has to go first, as mkdir() cannot take a name in use.
    QVERIFY(QFile::remove(iniPath()));
    QVERIFY(QDir(m_window.folder()).mkdir(QStringLiteral("Verbmill.ini")));
    m_window.makeForm();
    // A store that cannot be read gives an empty list, and the window still opens.
    QCOMPARE(form()->ComboBox1->count(), 0);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Set before the click, which does not return until the box is closed. Without a box, text and
    // icon keep their starting values and the comparisons below fail.
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    form()->ComboBox1->setEditText(QStringLiteral("key"));
    form()->Edit3->setText(QStringLiteral("value"));
    form()->SpeedButton2->click();
    QCOMPARE(text, QStringLiteral("Unable to write to %1.").arg(iniPath()));
    QCOMPARE(icon, QMessageBox::Critical);
    // The failed save must not have put a file in the folder's place.
    QVERIFY(QFileInfo(iniPath()).isDir());
}

void TestWindowTemplates::savedPairIsPickedAtOnce()
{
    TForm2 &f = *form();
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("beta"));
    QTest::keyClicks(f.Edit3, QStringLiteral("second"));
    // The option is saved with the pair. It is cleared again further down, so the last check
    // passes only if the pick brings it back.
    f.CheckBox3->setChecked(true);
    // The save button is reached with Tab from the replacement, and Space presses it.
    QApplication::setActiveWindow(&f);
    f.Edit3->setFocus();
    QTest::keyClick(f.Edit3, Qt::Key_Tab);
    // Holds the tab order: the save button comes straight after Edit3.
    QTRY_COMPARE(QApplication::focusWidget(), f.SpeedButton2);
    QTest::keyClick(f.SpeedButton2, Qt::Key_Space);
    QCOMPARE(f.Label1->text(), QStringLiteral("Шаблон сохранён"));
    // Another text, then the new entry picked from the open list, as a user does.
    f.ComboBox1->setEditText(QStringLiteral("other"));
    f.Edit3->setText(QStringLiteral("other"));
    f.CheckBox3->setChecked(false);
    f.ComboBox1->showPopup();
    QAbstractItemView *view = f.ComboBox1->view();
    QTRY_VERIFY(view->isVisible());
    // Row 3 is the pair just saved, behind the three from init().
    const QRect rect = view->visualRect(view->model()->index(3, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_COMPARE(f.Edit3->text(), QStringLiteral("second"));
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("beta"));
    QVERIFY(f.CheckBox3->isChecked());
}

void TestWindowTemplates::enterTakesTheCompletedEntry_data()
{
    QTest::addColumn<QString>("typed"); // "\b" is Backspace
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("filledIn");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("replacement");
    // clang-format off
    QTest::newRow("completed entry") << "al" << false << "alpha" << "pha" << "Alpha" << "first";
    QTest::newRow("typed case kept") << "ромашка" << false << "ромашка" << "" << "Ромашка" << "лютик";
    QTest::newRow("one letter in another case") << "р" << false << "ромашка" << "омашка" << "Ромашка" << "лютик";
    QTest::newRow("pasted, case kept") << "РОМ" << true << "РОМашка" << "ашка" << "Ромашка" << "лютик";
    QTest::newRow("whole entry typed") << "zeta" << false << "zeta" << "" << "zeta" << "last letter";
    QTest::newRow("no entry begins so") << "xy" << false << "xy" << "" << "xy" << "kept";
    QTest::newRow("completion erased") << "al\b" << false << "al" << "" << "al" << "kept";
    QTest::newRow("erased, then typed on") << "al\bP" << false << "alPha" << "ha" << "Alpha" << "first";
    // clang-format on
}

void TestWindowTemplates::enterTakesTheCompletedEntry()
{
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(QString, shown);
    QFETCH(QString, filledIn);
    QFETCH(QString, field);
    QFETCH(QString, replacement);
    writeIni(readIni() + QStringLiteral("Ромашка=лютик\r\n").toUtf8()
        + "[ReplaceShablonOptions]\r\nAlpha=IgnoreCase\r\n");
    m_window.makeForm();
    TForm2 &f = *form();
    QCOMPARE(f.ComboBox1->itemText(3), QStringLiteral("Ромашка"));
    f.Edit3->setText(QStringLiteral("kept"));
    QLineEdit *edit = f.ComboBox1->lineEdit();
    edit->setFocus();
    if (pasted) {
        QGuiApplication::clipboard()->setText(typed);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    for (const QChar c : pasted ? QString() : typed) {
        if (c == u'\b')
            QTest::keyClick(edit, Qt::Key_Backspace);
        else {
            // As a keyboard types any letter, Cyrillic too (keyClicks takes Latin-1 alone).
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    // What was typed stays as typed; only the rest is filled in, and selected.
    QCOMPARE(edit->text(), shown);
    QCOMPARE(edit->selectedText(), filledIn);
    // A run started now searches for the text as it stands.
    QCOMPARE(f.ComboBox1->currentText(), shown);
    // Enter takes the template whole: its search text as stored, its replacement, its options.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(20);
    QCOMPARE(f.Edit3->text(), replacement);
    QCOMPARE(f.ComboBox1->currentText(), field);
    QCOMPARE(f.CheckBox2->isChecked(), field == QLatin1String("Alpha"));
}

void TestWindowTemplates::deleteOnTheOpenListAsksAndDeletes_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestWindowTemplates::deleteOnTheOpenListAsksAndDeletes()
{
    QFETCH(bool, yes);
    // Two entries have options, so the test can see that deleting "Alpha" takes its line and
    // leaves the one of "zeta".
    writeIni(readIni() + "[ReplaceShablonOptions]\r\nAlpha=Regex\r\nzeta=WholeWord\r\n");
    m_window.makeForm();
    TForm2 &f = *form();
    const QByteArray before = readIni();
    f.Edit3->setText(QStringLiteral("mine"));
    f.ComboBox1->showPopup();
    QAbstractItemView *view = f.ComboBox1->view();
    QTRY_VERIFY(view->isVisible());
    // The highlight moved to "Alpha" with the keyboard, then Delete.
    view->setCurrentIndex(view->model()->index(1, 0));
    QString question;
    WhenModal([&question, yes](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        question = box->text();
        // No is the default, so an Enter pressed by habit deletes nothing.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QTest::keyClick(view, Qt::Key_Delete);
    // The text is stored before the box's button is clicked, so a filled question does not yet
    // mean the box is gone; the next line waits for that.
    QTRY_COMPARE(question, QStringLiteral("Удалить шаблон «Alpha»?"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(20);
    // No pick was made: the replacement field is as it was.
    QCOMPARE(f.Edit3->text(), QStringLiteral("mine"));
    QStringList items;
    for (int i = 0; i < f.ComboBox1->count(); ++i)
        items << f.ComboBox1->itemText(i);
    if (!yes) {
        // After No the file must be the same byte for byte, and the list keeps its three entries.
        QCOMPARE(readIni(), before);
        QCOMPARE(items, QStringList({"zeta", "Alpha", "<!-- counter -->"}));
        return;
    }
    // The pair and its options gone from the file, every other byte kept.
    QCOMPARE(readIni(),
        QByteArray("[Other]\r\nkey=x\r\n[ReplaceShablon]\r\nzeta=last letter\r\n"
                   "<!-- counter -->=<!-- new counter -->\r\n"
                   "[ReplaceShablonOptions]\r\nzeta=WholeWord\r\n"));
    QCOMPARE(items, QStringList({"zeta", "<!-- counter -->"}));
    QCOMPARE(f.Label1->text(), QStringLiteral("Шаблон удалён"));
    // And after a restart.
    m_window.makeForm();
    // Three pairs less the deleted one, read back from the file by a new window.
    QCOMPARE(form()->ComboBox1->count(), 2);
}

QTEST_MAIN(TestWindowTemplates)
#include "test_window_templates.moc"
