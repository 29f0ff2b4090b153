// The main window driven offscreen: its components, start-up, the start-command rule, the
// About command and the error box.

#include "formlayout.h"
#include "guard.h"
#include "modalanswer.h"
#include "strchang.h"
#include "urlrecorder.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace verbmill::testsupport;

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void componentsHaveTheirNamesAndTexts_data();
    void componentsHaveTheirNamesAndTexts();
    void componentsAreMadeFromTheLayoutTable();
    void layoutFollowsTheScaleRule();
    void windowGrowsAndTabOrderIsKept();
    void formShowFillsCountersAndFocusesSearch();
    void startCommandsFollowTheReplacementField();
    void countersFollowTheBrowsingChain();
    void vanishedFolderShowsErrorAndKeepsTheList();
    void aboutShowsMessageThenOpensWebAddress();
    void errorBoxAddsFullStop_data();
    void errorBoxAddsFullStop();
    void guardShowsFailureInErrorBox();

private:
    TForm2 *form() const { return m_window.form(); }
    // Every member that holds a component, by the member's own name.
    QHash<QString, QWidget *> members() const;

    WindowFixture m_window;
};

namespace {

// A component's drawn rectangle from the window's layout table, each edge at the window's
// scale (a null rectangle for a name the table does not hold).
QRect Drawn(const QString &name, double scale)
{
    const verbmill::Component *c = verbmill::FindComponent(name);
    if (!c)
        return {};
    const auto S = [scale](int v) { return qRound(v * scale); };
    return QRect(S(c->left), S(c->top), S(c->width), S(c->height));
}

} // namespace

QHash<QString, QWidget *> TestForm::members() const
{
    const TForm2 &f = *form();
    QHash<QString, QWidget *> byName;
    // The member's name written once, so that it cannot differ from the name looked for.
#define MEMBER(m) byName.insert(QStringLiteral(#m), f.m)
    MEMBER(Label7);
    MEMBER(Label6);
    MEMBER(DriveComboBox1);
    MEMBER(DirectoryListBox1);
    MEMBER(FilterComboBox1);
    MEMBER(FileListBox1);
    MEMBER(Panel1);
    MEMBER(SpeedButton1);
    MEMBER(Label2);
    MEMBER(Label3);
    MEMBER(Button2);
    MEMBER(Button1);
    MEMBER(Button5);
    MEMBER(Button4);
    MEMBER(Button6);
    MEMBER(Button3);
    MEMBER(Button7);
    MEMBER(GroupBox1);
    MEMBER(Label4);
    MEMBER(ComboBox1);
    MEMBER(Label9);
    MEMBER(Edit3);
    MEMBER(SpeedButton2);
    MEMBER(Button8);
    MEMBER(Label11);
    MEMBER(CheckBox1);
    MEMBER(CheckBox6);
    MEMBER(CheckBox2);
    MEMBER(CheckBox3);
    MEMBER(CheckBox4);
    MEMBER(Label10);
    MEMBER(ComboBox2);
    MEMBER(CheckBox5);
    MEMBER(Label1);
    MEMBER(Label8);
    MEMBER(ListView1);
    MEMBER(ProgressBar1);
    MEMBER(Edit1);
    MEMBER(RichEdit1);
#undef MEMBER
    return byName;
}

void TestForm::init()
{
    m_window.setUp();
    for (const QString name : {"a.htm", "b.htm", "c.txt"})
        m_window.write(name, "x");
    // Not shown: some tests look at the window before its first show.
    m_window.makeForm(/*show=*/false);
}

void TestForm::cleanup()
{
    m_window.tearDown();
}

void TestForm::componentsHaveTheirNamesAndTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("text");

    // clang-format off
    // The window's components sit on its client, which a small screen scrolls.
    const QString form = QStringLiteral("Client");
    const QString group = QStringLiteral("GroupBox1");
    QTest::newRow("Label7") << "Label7" << form << "Диски и папки:";
    QTest::newRow("Label6") << "Label6" << form << "Файлы:";
    QTest::newRow("SpeedButton1") << "SpeedButton1" << "Panel1" << "О программе";
    QTest::newRow("Label2") << "Label2" << form << "Всего файлов:";
    QTest::newRow("Label3") << "Label3" << form << "Выделенных файлов:";
    QTest::newRow("Button2") << "Button2" << form << "Выделить все";
    QTest::newRow("Button1") << "Button1" << form << "Заменить строки";
    QTest::newRow("Button5") << "Button5" << form << "Сформировать список файлов ...";
    QTest::newRow("Button4") << "Button4" << form << "Заменить строки из списка ... ";
    QTest::newRow("Button6") << "Button6" << form << "Просмотр замен ...";
    QTest::newRow("Button3") << "Button3" << form << "Отмена";
    QTest::newRow("Button7") << "Button7" << form << "Отменить последнюю замену";
    QTest::newRow("GroupBox1") << "GroupBox1" << form << "  Свойства автозамены  ";
    QTest::newRow("Label4") << "Label4" << group << "Что заменить:";
    QTest::newRow("Label9") << "Label9" << group << "На что заменить:";
    QTest::newRow("Button8") << "Button8" << group << "Таблица замен…";
    QTest::newRow("Label11") << "Label11" << group << "Замены по таблице: нет";
    QTest::newRow("CheckBox1") << "CheckBox1" << group << "Создавать Backup файлы";
    QTest::newRow("CheckBox6") << "CheckBox6" << group << "Запускать просмотр в браузере";
    QTest::newRow("CheckBox2") << "CheckBox2" << group << "Без учёта регистра";
    QTest::newRow("CheckBox3") << "CheckBox3" << group << "Слово целиком";
    QTest::newRow("CheckBox4") << "CheckBox4" << group << "Регулярное выражение";
    QTest::newRow("Label10") << "Label10" << group << "Кодировка файлов:";
    QTest::newRow("CheckBox5") << "CheckBox5" << group << "Во вложенных папках";
    QTest::newRow("ComboBox2") << "ComboBox2" << group << "";
    QTest::newRow("Label1") << "Label1" << form << "Статус замены: обработано 0 файлов из 0";
    QTest::newRow("Label8") << "Label8" << form << "Не произведено замен: 0";
    QTest::newRow("ComboBox1") << "ComboBox1" << group << "";
    QTest::newRow("Edit3") << "Edit3" << group << "";
    QTest::newRow("SpeedButton2") << "SpeedButton2" << group << "";
    QTest::newRow("DriveComboBox1") << "DriveComboBox1" << form << "";
    QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << form << "";
    QTest::newRow("FilterComboBox1") << "FilterComboBox1" << form << "";
    QTest::newRow("FileListBox1") << "FileListBox1" << form << "";
    QTest::newRow("Panel1") << "Panel1" << form << "";
    QTest::newRow("ListView1") << "ListView1" << form << "";
    QTest::newRow("ProgressBar1") << "ProgressBar1" << form << "";
    QTest::newRow("Edit1") << "Edit1" << form << "";
    QTest::newRow("RichEdit1") << "RichEdit1" << form << "";
    // clang-format on
}

void TestForm::componentsHaveTheirNamesAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QString, text);

    auto *w = form()->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->window(), form());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        shown = button->text();
    else if (auto *box = qobject_cast<QGroupBox *>(w))
        shown = box->title();
    QCOMPARE(shown, text);

    // The layout table the window is made from says the same.
    const verbmill::Component *drawn = verbmill::FindComponent(name);
    QVERIFY2(drawn, qPrintable(name));
    QCOMPARE(QString::fromLatin1(drawn->parent ? drawn->parent : "Client"), parentName);
    if (drawn->caption)
        QCOMPARE(QString::fromUtf8(drawn->caption), text);
}

void TestForm::componentsAreMadeFromTheLayoutTable()
{
    TForm2 &f = *form();
    const double s = f.layoutScale();
    const auto S = [s](int v) { return qRound(v * s); };
    const QHash<QString, QWidget *> byMember = members();
    // Placed as drawn and then adjusted to the frame by the creation sequence, which
    // layoutFollowsTheScaleRule checks: these keep only their drawn top-left and height, and
    // SpeedButton1 fills its panel.
    const QStringList fittedToFrame = {"Button1", "Button2", "GroupBox1"};
    int bottom = f.height(); // where the next row on the bottom edge ends

    QStringList tabled;
    for (const verbmill::Component &c : verbmill::Components()) {
        const QString name = QLatin1String(c.name);
        tabled << name;
        auto *w = f.findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->objectName(), name);
        QCOMPARE(byMember.value(name), w);
        QCOMPARE(w->window(), &f);
        QVERIFY2(w->parentWidget(), qPrintable(name));
        QCOMPARE(w->parentWidget()->objectName(), QLatin1String(c.parent ? c.parent : "Client"));
        QCOMPARE(w->isVisibleTo(&f), !(c.traits & verbmill::kHidden));
        if (c.traits & verbmill::kDisabled)
            QVERIFY2(!w->isEnabled(), qPrintable(name));
        if (c.face == verbmill::ComponentFace::Bold)
            QVERIFY2(w->font().bold(), qPrintable(name));
        else
            QVERIFY2(!w->font().bold(), qPrintable(name));
        if (c.face == verbmill::ComponentFace::Small)
            QVERIFY2(w->font().pixelSize() < f.font().pixelSize(), qPrintable(name));
        if (c.caption) {
            QString shown;
            if (auto *label = qobject_cast<QLabel *>(w))
                shown = label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(w))
                shown = button->text();
            else if (auto *box = qobject_cast<QGroupBox *>(w))
                shown = box->title();
            QCOMPARE(shown, QString::fromUtf8(c.caption));
        }

        const QRect drawn = Drawn(name, s);
        const QRect at = w->geometry();
        if (c.traits & verbmill::kOnBottomEdge) {
            // Full width, stacked up from the bottom edge in the table's order.
            bottom -= S(c.height);
            QCOMPARE(at, QRect(0, bottom, f.width(), S(c.height)));
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            // A label fits its text, a right-aligned one keeping its right edge.
            QCOMPARE(at.width(), label->sizeHint().width());
            QCOMPARE(at.y(), drawn.y());
            QCOMPARE(at.height(), drawn.height());
            if (c.traits & verbmill::kRightAligned)
                QCOMPARE(at.right(), drawn.right());
            else
                QCOMPARE(at.x(), drawn.x());
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            // A check box keeps its drawn width unless its text needs more, up to its group's
            // edge as drawn.
            const int room = Drawn(QLatin1String(c.parent), s).width() - drawn.x() - 4;
            QCOMPARE(at.topLeft(), drawn.topLeft());
            QCOMPARE(at.height(), drawn.height());
            QCOMPARE(at.width(), qMin(room, qMax(drawn.width(), box->sizeHint().width())));
        } else if (fittedToFrame.contains(name)) {
            QCOMPARE(at.topLeft(), drawn.topLeft());
            QCOMPARE(at.height(), drawn.height());
        } else if (name != QLatin1String("SpeedButton1")) {
            QCOMPARE(at, drawn);
        }
    }
    // Every member's component is in the table.
    for (auto it = byMember.cbegin(); it != byMember.cend(); ++it)
        QVERIFY2(tabled.contains(it.key()), qPrintable(it.key()));
}

void TestForm::layoutFollowsTheScaleRule()
{
    TForm2 &f = *form();
    const double s = f.layoutScale();
    const auto S = [s](int v) { return qRound(v * s); };
    const auto drawn = [s](const char *name) { return Drawn(QLatin1String(name), s); };
    const QFontMetrics fm(f.font());
    QCOMPARE(s, fm.height() == 16 ? 1.0 : fm.height() / 16.0);

    // The drawn window, taller than first drawn for the encoding rows at the foot of the
    // settings, the three search options above them, the sub-folders option under the
    // encoding and the preview command's row under the start commands.
    QCOMPARE(f.size(),
        QSize(S(verbmill::kDesignClientSize.width()), S(verbmill::kDesignClientSize.height())));
    // Labels keep their place and size themselves to their text; Label8 keeps its right edge.
    QCOMPARE(f.Label7->pos(), drawn("Label7").topLeft());
    QCOMPARE(f.Label7->width(), f.Label7->sizeHint().width());
    QCOMPARE(f.Label7->height(), drawn("Label7").height());
    QCOMPARE(f.FileListBox1->geometry(), drawn("FileListBox1"));
    QCOMPARE(f.Button4->geometry(), drawn("Button4"));
    QCOMPARE(f.Button6->geometry(), drawn("Button6"));
    QCOMPARE(f.Edit3->geometry(), drawn("Edit3"));
    // Cancel and the undo share Cancel's row, undo to the right, each text whole.
    QCOMPARE(f.Button3->geometry().topLeft(), drawn("Button3").topLeft());
    QCOMPARE(f.Button7->y(), f.Button3->y());
    QCOMPARE(f.Button7->height(), f.Button3->height());
    QVERIFY(f.Button7->x() > f.Button3->geometry().right());
    QCOMPARE(f.Button7->x() + f.Button7->width(), drawn("Button2").x() + drawn("Button2").width());
    for (const QPushButton *b : {f.Button3, f.Button7})
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width() - 8,
            qPrintable(b->objectName()));
    // The status labels share a row under the lists.
    QCOMPARE(f.Label8->y(), drawn("Label8").y());
    QCOMPARE(f.Label1->y(), drawn("Label1").y());
    QCOMPARE(f.Label1->y(), f.Label8->y());
    QVERIFY(f.Label1->y() > f.FileListBox1->geometry().bottom());
    // The lists end where the settings group ends, as drawn (each edge rounded on its own).
    QVERIFY(qAbs(f.FileListBox1->geometry().bottom() - f.GroupBox1->geometry().bottom()) <= 1);
    // The search options under the preview option, spaced as it is under the backup option.
    const QList<QCheckBox *> options = {f.CheckBox6, f.CheckBox2, f.CheckBox3, f.CheckBox4};
    for (int i = 1; i < options.size(); ++i) {
        QCOMPARE(options[i]->x(), f.CheckBox6->x());
        QCOMPARE(options[i]->y() - options[i - 1]->y(), S(27));
        QVERIFY(!options[i]->isChecked());
    }
    QVERIFY(f.CheckBox4->geometry().bottom() < f.Label10->y());
    QCOMPARE(f.ComboBox2->geometry(), drawn("ComboBox2"));
    QCOMPARE(f.Label10->pos(), drawn("Label10").topLeft());
    QCOMPARE(f.Label10->width(), f.Label10->sizeHint().width());
    QVERIFY(f.Label10->geometry().bottom() < f.ComboBox2->y());
    QVERIFY(f.ComboBox2->geometry().bottom() < f.CheckBox5->y());
    QCOMPARE(f.CheckBox5->geometry().topLeft(), drawn("CheckBox5").topLeft());
    QCOMPARE(f.CheckBox5->y() - f.ComboBox2->y(), f.CheckBox4->y() - f.CheckBox2->y() - S(23));
    QVERIFY(f.CheckBox5->geometry().bottom() < f.GroupBox1->height());
    QVERIFY(!f.CheckBox5->isChecked());
    QCOMPARE(f.Label8->geometry().right(), drawn("Label8").right());
    QCOMPARE(f.Label8->width(), f.Label8->sizeHint().width());
    QVERIFY(f.Label8->alignment() & Qt::AlignRight);
    QVERIFY(f.Label7->font().bold());

    // The creation sequence's own adjustments, applied unscaled after the scaling. The frame
    // is not known before a window manager has shown the window; offscreen there is none, and
    // the window takes the 3-pixel frame it was drawn with, so this checks the 14-pixel rule.
    const int outer = f.width() + 2 * 3;
    for (QWidget *w : {static_cast<QWidget *>(f.Button1), static_cast<QWidget *>(f.Button2),
             static_cast<QWidget *>(f.GroupBox1)})
        QCOMPARE(w->x() + w->width(), outer - 14);
    QCOMPARE(
        f.SpeedButton1->geometry(), QRect(1, 1, f.Panel1->width() - 2, f.Panel1->height() - 2));

    // Report table and progress bar along the bottom edge.
    const int progressHeight = drawn("ProgressBar1").height();
    const int reportHeight = drawn("ListView1").height();
    QCOMPARE(f.ProgressBar1->geometry(),
        QRect(0, f.height() - progressHeight, f.width(), progressHeight));
    QCOMPARE(f.ListView1->geometry(),
        QRect(0, f.height() - progressHeight - reportHeight, f.width(), reportHeight));
    QVERIFY(!f.ProgressBar1->isTextVisible());
    QCOMPARE(f.ProgressBar1->minimum(), 0);

    QAbstractItemModel *model = f.ListView1->model();
    const QStringList headers
        = {"Имя файла", "Размер \"до\" (Кб)", "Размер \"после\" (Кб)", "Замен в файле"};
    for (int c = 0; c < headers.size(); ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // The name column gives up what the last caption needs, where the drawn widths leave
    // it too little room; the others keep their drawn widths.
    QVERIFY(f.ListView1->columnWidth(0) <= S(270));
    QVERIFY(f.ListView1->columnWidth(0) >= S(270) / 2);
    QCOMPARE(f.ListView1->columnWidth(3), S(140));

    QVERIFY(!f.Edit1->isVisibleTo(&f));
    QVERIFY(!f.RichEdit1->isVisibleTo(&f));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(!f.Button7->isEnabled()); // no run to undo in a fresh state folder
    QVERIFY(!f.CheckBox1->isChecked());
    QVERIFY(!f.CheckBox6->isChecked());
    QCOMPARE(f.SpeedButton2->toolTip(), QStringLiteral("Сохранить"));
    QCOMPARE(verbmill::ApplicationTitle(), QStringLiteral("Verbmill 1.3"));
    QCOMPARE(f.windowTitle(), QStringLiteral("Verbmill 1.3"));
    QCOMPARE(f.ProgramDir, m_window.folder() + QLatin1Char('/'));
}

void TestForm::windowGrowsAndTabOrderIsKept()
{
    TForm2 &f = *form();
    const QSize drawn = f.size();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The drawn size, which fits the test screen, is the window's size and its least.
    QCOMPARE(f.size(), drawn);
    QCOMPARE(f.minimumSize(), drawn);
    QVERIFY(f.maximumSize().width() > drawn.width() && f.maximumSize().height() > drawn.height());
    QVERIFY(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);

    // The focus chain visits the focusable controls in the window's tab order.
    const QList<QWidget *> expected = {f.Button2, f.Button1, f.Button4, f.Button3, f.Edit3,
        f.SpeedButton2, f.Button8, f.CheckBox1, f.CheckBox6, f.CheckBox2, f.CheckBox3, f.CheckBox4,
        f.ComboBox2, f.CheckBox5, f.ComboBox1, f.DriveComboBox1, f.FilterComboBox1,
        f.DirectoryListBox1, f.FileListBox1};
    QWidget *w = f.Button2;
    for (int i = 1; i < expected.size(); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (!expected.contains(w) && w != f.Button2);
        QCOMPARE(w->objectName(), expected[i]->objectName());
    }
    QVERIFY(f.SpeedButton2->focusPolicy() & Qt::TabFocus);
}

void TestForm::formShowFillsCountersAndFocusesSearch()
{
    TForm2 &f = *form();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.Label2->text(), QStringLiteral("Всего файлов: 2"));
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QCOMPARE(f.FileListBox1->directory(), QDir(m_window.folder()).canonicalPath());
    QTRY_VERIFY(f.ComboBox1->hasFocus() || f.focusWidget() == f.ComboBox1->lineEdit());
    // Centred on its screen at first show.
    const QRect screen = f.screen()->availableGeometry();
    QVERIFY(qAbs(f.frameGeometry().center().x() - screen.center().x()) <= 1);
}

void TestForm::startCommandsFollowTheReplacementField()
{
    TForm2 &f = *form();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(!f.Button1->isEnabled());
    QVERIFY(!f.Button4->isEnabled());

    // Typing a search text alone does not enable them.
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("old"));
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("old"));
    QVERIFY(!f.Button1->isEnabled());

    // The next change in the replacement field does.
    QTest::keyClicks(f.Edit3, QStringLiteral("n"));
    QVERIFY(f.Button1->isEnabled());
    QVERIFY(f.Button4->isEnabled());

    // Clearing the search field leaves them enabled until the replacement field changes.
    f.ComboBox1->lineEdit()->clear();
    QVERIFY(f.Button1->isEnabled());
    QTest::keyClicks(f.Edit3, QStringLiteral("e"));
    QVERIFY(!f.Button1->isEnabled());
    QVERIFY(!f.Button4->isEnabled());

    // A search text of blanks is not empty.
    f.ComboBox1->setEditText(QStringLiteral("  "));
    f.Edit3->clear();
    QVERIFY(f.Button1->isEnabled());
}

void TestForm::countersFollowTheBrowsingChain()
{
    TForm2 &f = *form();
    QVERIFY(QDir(m_window.folder()).mkdir(QStringLiteral("empty")));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    // A click selects one entry; "Выделить все" selects all without counting again.
    QListWidgetItem *first = f.FileListBox1->item(0);
    QTest::mouseClick(f.FileListBox1->viewport(), Qt::LeftButton, {},
        f.FileListBox1->visualItemRect(first).center());
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 1"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 2"));
    QCOMPARE(f.Label2->text(), QStringLiteral("Всего файлов: 2"));

    // Another filter refills the list with nothing selected; the total keeps its number.
    f.FilterComboBox1->setFocus();
    QTest::keyClick(f.FilterComboBox1, Qt::Key_End);
    QCOMPARE(f.FilterComboBox1->mask(), QStringLiteral("*.*"));
    QCOMPARE(f.FileListBox1->count(), 3);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QCOMPARE(f.Label2->text(), QStringLiteral("Всего файлов: 2"));

    // A folder change counts afresh; an empty folder reads 0, and so does select all.
    f.DirectoryListBox1->setDirectory(m_window.path(QStringLiteral("empty")));
    QCOMPARE(f.Label2->text(), QStringLiteral("Всего файлов: 0"));
    f.Button2->click();
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QCOMPARE(QDir::currentPath(), QDir(m_window.path(QStringLiteral("empty"))).canonicalPath());
}

void TestForm::vanishedFolderShowsErrorAndKeepsTheList()
{
    TForm2 &f = *form();
    QVERIFY(QDir(m_window.folder()).mkdir(QStringLiteral("gone")));
    f.DirectoryListBox1->setDirectory(m_window.folder()); // lists "gone"
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(QDir(m_window.path(QStringLiteral("gone"))).removeRecursively());

    QListWidgetItem *gone = nullptr;
    for (int i = 0; i < f.DirectoryListBox1->count(); ++i) {
        if (f.DirectoryListBox1->item(i)->text().trimmed() == QStringLiteral("gone"))
            gone = f.DirectoryListBox1->item(i);
    }
    QVERIFY(gone);
    QString text;
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    const QRect rect = f.DirectoryListBox1->visualItemRect(gone);
    QTest::mouseDClick(f.DirectoryListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(text, QStringLiteral("File not found."));
    QCOMPARE(f.FileListBox1->directory(), QDir(m_window.folder()).canonicalPath());
    QCOMPARE(f.FileListBox1->count(), 2);
    QCOMPARE(f.Label2->text(), QStringLiteral("Всего файлов: 2"));
}

void TestForm::aboutShowsMessageThenOpensWebAddress()
{
    UrlRecorder recorder(QStringLiteral("http"));
    QString text;
    QString title;
    int urlsWhileShown = -1;
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        urlsWhileShown = static_cast<int>(recorder.urls.size());
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(form()->SpeedButton1, Qt::LeftButton);

    QCOMPARE(urlsWhileShown, 0);
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.first().scheme(), QStringLiteral("http"));
    QCOMPARE(title, QStringLiteral("Verbmill 1.3"));

    const QStringList lines = text.split(QStringLiteral("\n\r"));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QStringLiteral("-------------------  Verbmill 1.3  -------------------"));
    QCOMPARE(lines[1], QStringLiteral("Программа для автоматической замены текста"));
    QCOMPARE(lines[2], QStringLiteral("в файлах."));
    QVERIFY(lines[3].startsWith(QString(14, QLatin1Char(' '))));
    QVERIFY(lines[3].at(14) != QLatin1Char(' '));
    QCOMPARE(lines[4], QString(66, QLatin1Char('-')));
    QCOMPARE(lines[7], QStringLiteral(" "));
    QVERIFY(lines[8].startsWith(QStringLiteral("E-mail: ")));
    QCOMPARE(lines[9], QStringLiteral("Web-Site: ") + recorder.urls.first().toString());
    QVERIFY(!text.contains(QStringLiteral("\r\n")));
}

void TestForm::errorBoxAddsFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("letter") << "File not found" << "File not found.";
    QTest::newRow("digit") << "I/O error 5" << "I/O error 5.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation sorts before") << "Stop!" << "Stop!";
    QTest::newRow("question sorts after") << "Why?" << "Why?.";
    QTest::newRow("closing quote sorts before") << "Cannot open \"x\"" << "Cannot open \"x\"";
    QTest::newRow("Cyrillic") << "Ошибка" << "Ошибка.";
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestForm::errorBoxAddsFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(verbmill::ErrorBoxText(message), shown);
}

void TestForm::guardShowsFailureInErrorBox()
{
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    bool after = false;
    verbmill::Guarded(form(), [&] {
        throw verbmill::IoError(ENOENT);
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(text, QStringLiteral("File not found."));
    QCOMPARE(title, QStringLiteral("Verbmill 1.3"));
    QCOMPARE(icon, QMessageBox::Critical);
}

QTEST_MAIN(TestForm)
#include "test_form.moc"
