// The files' encoding as the window offers it: the drop-down in the replacement settings,
// its memory in the INI file, and runs over pages in several encodings with the report
// saying which encoding each file was taken in.

#include "modalanswer.h"
#include "strchang.h"
#include "testfiles.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QStringEncoder>
#include <QTreeView>
#include <QtTest>

using namespace verbmill::testsupport;

namespace {

QByteArray In(const char *encoding, const QString &text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Types text a keyboard layout gives (Cyrillic, CJK): QTest::keyClicks maps ASCII only.
void Type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

const QByteArray kOtherSections = "[Other]\r\nkey=x\r\n[ReplaceShablon]\r\nold=new\r\n";

} // namespace

class TestWindowEncoding : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dropDownOffersAutoThenTheCyrillicEncodings();
    void autoFindsTheTextInEachPagesEncoding();
    void pickIsRememberedInItsOwnSection();
    void storedEncodingUnknownHereGivesAuto();
    void fallbackFromTheIniFile();
    void textThePageCannotHoldLeavesItAndSaysWhy();
    void windowsTemplateFileKeepsItsEncoding();

private:
    TForm2 *form() const { return m_window.form(); }
    QString iniPath() const { return m_window.path(QStringLiteral("Verbmill.ini")); }
    // Types the texts as a user does, selects every file and runs over them.
    void runOverAll(const QString &search, const QString &replacement);
    QString note(const QString &name) const;

    WindowFixture m_window;
};

void TestWindowEncoding::init()
{
    m_window.setUp();
    WriteFile(iniPath(), kOtherSections);
}

void TestWindowEncoding::cleanup()
{
    m_window.tearDown();
}

void TestWindowEncoding::runOverAll(const QString &search, const QString &replacement)
{
    TForm2 &f = *form();
    f.ComboBox1->lineEdit()->clear();
    Type(f.ComboBox1->lineEdit(), search);
    f.Edit3->clear();
    Type(f.Edit3, replacement);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
}

QString TestWindowEncoding::note(const QString &name) const
{
    const QAbstractItemModel *model = form()->ListView1->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data().toString() == name)
            return model->index(r, 4).data().toString();
    }
    return QStringLiteral("<no row>");
}

void TestWindowEncoding::dropDownOffersAutoThenTheCyrillicEncodings()
{
    m_window.makeForm();
    const QComboBox *box = form()->ComboBox2;
    QStringList first;
    for (int i = 0; i < 6; ++i)
        first << box->itemText(i);
    QCOMPARE(
        first, QStringList({"Авто", "UTF-8", "Windows-1251", "KOI8-R", "CP866", "ISO-8859-5"}));
    QVERIFY(box->count() > 6);
    QCOMPARE(box->currentText(), QStringLiteral("Авто"));
    QVERIFY(!box->isEditable());
    // Nothing is written before the user picks.
    QCOMPARE(ReadAll(iniPath()), kOtherSections);
}

void TestWindowEncoding::autoFindsTheTextInEachPagesEncoding()
{
    const QString page = QStringLiteral("<p>Привет, мир</p>\r\n");
    m_window.write(QStringLiteral("new.htm"), page.toUtf8());
    m_window.write(QStringLiteral("old.htm"), In("windows-1251", page) + "\x98");
    const QByteArray koi8Head = "<meta charset=\"koi8-r\">\n";
    m_window.write(QStringLiteral("koi8.htm"), koi8Head + In("KOI8-R", page));
    m_window.write(QStringLiteral("plain.htm"), "<p>nothing</p>");
    m_window.makeForm();

    runOverAll(QStringLiteral("мир"), QStringLiteral("свет"));
    const QString after = QStringLiteral("<p>Привет, свет</p>\r\n");
    QVERIFY(m_window.read(QStringLiteral("new.htm")) == after.toUtf8());
    QVERIFY(m_window.read(QStringLiteral("old.htm")) == In("windows-1251", after) + "\x98");
    QVERIFY(m_window.read(QStringLiteral("koi8.htm")) == koi8Head + In("KOI8-R", after));
    QCOMPARE(note(QStringLiteral("new.htm")), QStringLiteral("UTF-8"));
    QCOMPARE(note(QStringLiteral("old.htm")), QStringLiteral("Windows-1251"));
    QCOMPARE(note(QStringLiteral("koi8.htm")), QStringLiteral("KOI8-R"));
    // A page of ASCII alone cannot hold the text in any encoding: no decision to show.
    QCOMPARE(note(QStringLiteral("plain.htm")), QString());
    QCOMPARE(form()->Label8->text(), QStringLiteral("Не произведено замен: 1"));
}

void TestWindowEncoding::pickIsRememberedInItsOwnSection()
{
    // A KOI8-R page that says nothing of its encoding: "Авто" would take it for Windows-1251.
    const QByteArray before = In("KOI8-R", QStringLiteral("Привет, мир"));
    m_window.write(QStringLiteral("koi8.htm"), before);
    m_window.makeForm();
    TForm2 &f = *form();
    f.ComboBox2->setFocus();
    QTRY_VERIFY(f.ComboBox2->hasFocus());
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(f.ComboBox2, Qt::Key_Down);
    QCOMPARE(f.ComboBox2->currentText(), QStringLiteral("KOI8-R"));
    // The other sections keep their bytes; the choice has a section of its own.
    const QByteArray ini = ReadAll(iniPath());
    QVERIFY2(ini.startsWith(kOtherSections), ini.constData());
    QCOMPARE(ini.mid(kOtherSections.size()), QByteArray("[Encoding]\r\nFiles=KOI8-R\r\n"));

    runOverAll(QStringLiteral("мир"), QStringLiteral("свет"));
    QVERIFY(
        m_window.read(QStringLiteral("koi8.htm")) == In("KOI8-R", QStringLiteral("Привет, свет")));

    // A new window starts with the pick; going back to "Авто" is remembered as well.
    m_window.makeForm();
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("KOI8-R"));
    form()->ComboBox2->setFocus();
    QTRY_VERIFY(form()->ComboBox2->hasFocus());
    QTest::keyClick(form()->ComboBox2, Qt::Key_Home);
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("Авто"));
    QCOMPARE(ReadAll(iniPath()), kOtherSections + "[Encoding]\r\nFiles=Auto\r\n");
    m_window.makeForm();
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("Авто"));
}

void TestWindowEncoding::storedEncodingUnknownHereGivesAuto()
{
    WriteFile(iniPath(), kOtherSections + "[Encoding]\r\nFiles=no-such-encoding\r\n");
    m_window.makeForm();
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("Авто"));
    // An alias of a known one picks that one.
    WriteFile(iniPath(), kOtherSections + "[Encoding]\r\nFiles=cp866\r\n");
    m_window.makeForm();
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("CP866"));
}

void TestWindowEncoding::fallbackFromTheIniFile()
{
    WriteFile(iniPath(), kOtherSections + "[Encoding]\r\nFiles=Auto\r\nFallback=KOI8-R\r\n");
    const QByteArray before = In("KOI8-R", QStringLiteral("Привет, мир"));
    m_window.write(QStringLiteral("koi8.htm"), before);
    m_window.makeForm();
    QCOMPARE(form()->ComboBox2->currentText(), QStringLiteral("Авто"));
    runOverAll(QStringLiteral("мир"), QStringLiteral("свет"));
    QVERIFY(
        m_window.read(QStringLiteral("koi8.htm")) == In("KOI8-R", QStringLiteral("Привет, свет")));
    QCOMPARE(note(QStringLiteral("koi8.htm")), QStringLiteral("KOI8-R"));
}

void TestWindowEncoding::textThePageCannotHoldLeavesItAndSaysWhy()
{
    const QByteArray before = "<meta charset=koi8-r>" + In("KOI8-R", QStringLiteral("Привет, мир"));
    m_window.write(QStringLiteral("koi8.htm"), before);
    m_window.makeForm();
    runOverAll(QStringLiteral("мир"), QStringLiteral("世界"));
    QVERIFY(m_window.read(QStringLiteral("koi8.htm")) == before);
    QCOMPARE(note(QStringLiteral("koi8.htm")),
        QStringLiteral("Текст замены не представим в кодировке KOI8-R: файл оставлен как был"));
    // Not a file with 0 replacements: the page was not processed.
    QCOMPARE(form()->Label8->text(), QStringLiteral("Не произведено замен: 0"));
    QCOMPARE(form()->ListView1->model()->index(0, 3).data().toString(), QString());
}

void TestWindowEncoding::windowsTemplateFileKeepsItsEncoding()
{
    // As a Russian Windows system wrote it.
    const QByteArray before
        = "[ReplaceShablon]\r\n" + In("windows-1251", u"Привет=Здравствуйте"_qs) + "\r\n";
    WriteFile(iniPath(), before);
    m_window.makeForm();
    TForm2 &f = *form();
    QCOMPARE(f.ComboBox1->itemText(0), u"Привет"_qs);

    // A pair the file can hold is saved in its encoding.
    f.ComboBox1->setEditText(u"Пока"_qs);
    f.Edit3->setText(u"До свидания"_qs);
    f.SpeedButton2->click();
    const QByteArray saved = before + In("windows-1251", u"Пока=До свидания"_qs) + "\r\n";
    QVERIFY(ReadAll(iniPath()) == saved);

    // One it cannot hold is refused, and the box says why.
    QString text;
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    f.ComboBox1->setEditText(u"Мир"_qs);
    f.Edit3->setText(u"世界"_qs);
    f.SpeedButton2->click();
    QVERIFY2(text.startsWith(QStringLiteral("Unable to write to %1.\n").arg(iniPath())),
        qPrintable(text));
    QVERIFY2(text.contains(u"世界"_qs) && text.contains(QStringLiteral("Windows-1251")),
        qPrintable(text));
    QVERIFY(ReadAll(iniPath()) == saved);
}

QTEST_MAIN(TestWindowEncoding)
#include "test_window_encoding.moc"
