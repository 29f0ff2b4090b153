// The table of replacements through the real window, offscreen: "Таблица замен…" opens it,
// a file loads into it through the file dialog, its rows are typed, checked and unchecked with
// the keys, its refusals come before it closes, and while it is in use every run takes its
// checked rows in one pass, the review naming the pair of each change; put out of use, the two
// fields run as before.

#include "pairfile.h"
#include "modalanswer.h"
#include "pairtableform.h"
#include "reportmodel.h"
#include "reviewdialog.h"
#include "reviewmodel.h"
#include "strchang.h"
#include "templatestore.h"
#include "testfiles.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <functional>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// The table file most tests load: a pair, its swap, and a third that the tests uncheck.
const QByteArray kSwapTable = "one\ttwo\ntwo\tone\nthree\t3\n";

// The next message box's text, answered with its OK (or the given button).
void WhenMessage(QString *text, QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    WhenModal([text, answer](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY2(box, qPrintable(w->objectName()));
        *text = box->text();
        box->button(answer)->click();
    });
}

// Loads a table file through the dialog's command and the file dialog it opens; with said,
// the message box that follows is answered and its text kept there.
void LoadFile(TForm3 *table, const QString &path, QString *said = nullptr)
{
    WhenModal([path, said](QWidget *w) {
        auto *open = qobject_cast<QFileDialog *>(w);
        QVERIFY2(open, qPrintable(w->objectName()));
        if (said)
            WhenMessage(said);
        AcceptFileDialog(open, path);
    });
    QTest::mouseClick(table->Button3, Qt::LeftButton);
}

// The cell editor the keys go to: the table's focus, also where the platform leaves another
// window active once a file dialog has closed (offscreen, with no window manager).
QWidget *Editor(TForm3 *table)
{
    QWidget *focused = table->focusWidget();
    return focused && focused->isVisible() && table->StringGrid1->viewport()->isAncestorOf(focused)
        ? focused
        : nullptr;
}

// A row added with its command and typed in: the search text, Tab, the replacement, Enter.
void TypeRow(TForm3 *table, const QString &search, const QString &replacement)
{
    QTest::mouseClick(table->Button1, Qt::LeftButton);
    QWidget *editor = Editor(table);
    QVERIFY(editor);
    QTest::keyClicks(editor, search);
    QTest::keyClick(editor, Qt::Key_Tab);
    editor = Editor(table);
    QVERIFY(editor);
    QTest::keyClicks(editor, replacement);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view takes what Enter leaves once the editor has checked its text.
    QTRY_VERIFY(!Editor(table));
    QCOMPARE(table->rows().back().pair, (TextPair {search, replacement}));
}

// Moves the cursor to a row with the keys and presses Space there.
void ToggleRow(TForm3 *table, int row)
{
    QTableView *grid = table->StringGrid1;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    for (int r = 0; r < row; ++r)
        QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->currentIndex().row(), row);
    QTest::keyClick(grid, Qt::Key_Space);
}

QStringList RowsOf(const std::vector<PairRow> &rows)
{
    QStringList out;
    for (const PairRow &row : rows)
        out << QStringLiteral("%1 %2→%3")
                   .arg(row.checked ? QStringLiteral("x") : QStringLiteral("-"))
                   .arg(row.pair.search, row.pair.replacement);
    return out;
}

} // namespace

class TestWindowPairs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tableCommandSitsWithTheFields();
    void tableStartsFromTheTemplatesUnchecked();
    void rowsAreRemovedAndCheckedWithTheKeys();
    void loadedTableIsTakenByEveryRun_data();
    void loadedTableIsTakenByEveryRun();
    void refusalsComeBeforeTheTableCloses_data();
    void refusalsComeBeforeTheTableCloses();
    void optionsChangedSinceAreRefusedAtTheRun();
    void badFileChangesNothing_data();
    void badFileChangesNothing();
    void tableIsSavedToAFileItReadsBack_data();
    void tableIsSavedToAFileItReadsBack();
    void checkedRowsAreSavedAsTemplates_data();
    void checkedRowsAreSavedAsTemplates();
    void reviewNamesThePairOfEachChange();
    void searchOptionsApplyToEveryPair();
    void tableRunIsUndoneAsOne();
    void singlePairRunsAsBeforeOnceTheTableIsOutOfUse_data();
    void singlePairRunsAsBeforeOnceTheTableIsOutOfUse();

private:
    TForm2 &form() const { return *m_window.form(); }
    // Button8 clicked; answer(table) runs once the table is up, and the table is then
    // cancelled if answer left it open.
    void withTable(const std::function<void(TForm3 *)> &answer);
    // The table loaded from a file of those bytes, its third row unchecked, accepted.
    void useSwapTable();
    void selectAllAndRun();
    ReportModel *report() const { return qobject_cast<ReportModel *>(form().ListView1->model()); }

    WindowFixture m_window;
};

void TestWindowPairs::init()
{
    m_window.setUp();
    m_window.write("a.htm", "one two three\n");
    m_window.write("b.htm", "nothing here\n");
    m_window.write("c.htm", "two\r\none\r\n");
    m_window.makeForm();
}

void TestWindowPairs::cleanup()
{
    m_window.tearDown();
}

void TestWindowPairs::withTable(const std::function<void(TForm3 *)> &answer)
{
    bool answered = false;
    WhenModal([&answered, &answer](QWidget *w) {
        auto *table = qobject_cast<TForm3 *>(w);
        QVERIFY2(table, qPrintable(w->objectName()));
        answered = true;
        const auto close = qScopeGuard([table] {
            if (table->isVisible())
                QTest::mouseClick(table->Button10, Qt::LeftButton);
        });
        answer(table);
    });
    QTest::mouseClick(form().Button8, Qt::LeftButton);
    QVERIFY(answered);
}

void TestWindowPairs::useSwapTable()
{
    m_window.write("pairs.tsv", kSwapTable);
    withTable([this](TForm3 *table) {
        LoadFile(table, m_window.path("pairs.tsv"));
        QCOMPARE(RowsOf(table->rows()), QStringList({"x one→two", "x two→one", "x three→3"}));
        ToggleRow(table, 2);
        QCOMPARE(table->rows()[2].checked, false);
        QTest::mouseClick(table->Button9, Qt::LeftButton);
        QVERIFY(!table->isVisible());
    });
}

void TestWindowPairs::selectAllAndRun()
{
    QTest::mouseClick(form().Button2, Qt::LeftButton);
    QVERIFY(form().Button1->isEnabled());
    QTest::mouseClick(form().Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form().runInProgress(), 20000);
}

void TestWindowPairs::tableCommandSitsWithTheFields()
{
    TForm2 &f = form();
    // In the settings group, under the replacement field and its save button, as wide as the
    // search field; its state under it; the options below both.
    QCOMPARE(f.Button8->parentWidget(), f.GroupBox1);
    QCOMPARE(f.Label11->parentWidget(), f.GroupBox1);
    QCOMPARE(f.Button8->x(), f.ComboBox1->x());
    QCOMPARE(f.Button8->width(), f.ComboBox1->width());
    QVERIFY(f.Button8->y() > f.Edit3->geometry().bottom());
    QVERIFY(f.Button8->y() > f.SpeedButton2->geometry().bottom());
    QVERIFY(f.Label11->y() > f.Button8->geometry().bottom());
    QVERIFY(f.CheckBox1->y() > f.Label11->geometry().bottom());
    QVERIFY(f.Label11->geometry().right() < f.GroupBox1->width());
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: нет"));
    QVERIFY(f.Button8->isEnabled());
}

void TestWindowPairs::tableStartsFromTheTemplatesUnchecked()
{
    WriteFile(m_window.path("Verbmill.ini"), "[ReplaceShablon]\r\nalpha=first\r\nbeta=second\r\n");
    m_window.makeForm();
    withTable([](TForm3 *table) {
        QCOMPARE(table->windowTitle(), QStringLiteral("Таблица замен"));
        QCOMPARE(table->Model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Что заменить"));
        QCOMPARE(table->Model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("На что заменить"));
        QCOMPARE(RowsOf(table->rows()), QStringList({"- alpha→first", "- beta→second"}));
        // OK with nothing checked leaves the fields in use.
        QTest::mouseClick(table->Button9, Qt::LeftButton);
        QVERIFY(!table->isVisible());
    });
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: нет"));
    QVERIFY(form().ComboBox1->isEnabled());
    QVERIFY(!form().Button1->isEnabled());
    // The next opening shows the table as it was left, a row checked there now in use.
    withTable([](TForm3 *table) {
        QCOMPARE(RowsOf(table->rows()), QStringList({"- alpha→first", "- beta→second"}));
        ToggleRow(table, 1);
        QTest::mouseClick(table->Button9, Qt::LeftButton);
    });
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: 1"));
    // Cancel changes nothing, even what was done in the table meanwhile.
    withTable([](TForm3 *table) {
        QTest::mouseClick(table->Button6, Qt::LeftButton); // every row checked
        QCOMPARE(RowsOf(table->rows()), QStringList({"x alpha→first", "x beta→second"}));
        QTest::mouseClick(table->Button10, Qt::LeftButton);
    });
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: 1"));
    QCOMPARE(RowsOf(form().pairRows()), QStringList({"- alpha→first", "x beta→second"}));
}

void TestWindowPairs::rowsAreRemovedAndCheckedWithTheKeys()
{
    m_window.write("five.tsv", "a\t1\nb\t2\nc\t3\nd\t4\ne\t5\n");
    withTable([this](TForm3 *table) {
        LoadFile(table, m_window.path("five.tsv"));
        QTableView *grid = table->StringGrid1;
        grid->setFocus();
        // Delete takes the row under the cursor, the next one taking its place.
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(RowsOf(table->rows()), QStringList({"x a→1", "x c→3", "x d→4", "x e→5"}));
        QCOMPARE(grid->currentIndex().row(), 1);
        // Rows selected with Shift go together, by the command.
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        QTest::mouseClick(table->Button2, Qt::LeftButton);
        QCOMPARE(RowsOf(table->rows()), QStringList({"x a→1", "x e→5"}));
        // Space on the replacement's cell checks the row too; the count follows.
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(grid->currentIndex().column(), int(PairTableModel::ReplacementColumn));
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(RowsOf(table->rows()), QStringList({"x a→1", "- e→5"}));
        QVERIFY2(table->Label1->text().startsWith(QStringLiteral("Отмечено строк: 1 из 2.")),
            qPrintable(table->Label1->text()));
        QTest::mouseClick(table->Button9, Qt::LeftButton);
    });
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: 1"));
    QCOMPARE(RowsOf(form().pairRows()), QStringList({"x a→1", "- e→5"}));
}

void TestWindowPairs::loadedTableIsTakenByEveryRun_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("selected files") << "selected";
    QTest::newRow("folder tree") << "tree";
    QTest::newRow("page list") << "list";
}

void TestWindowPairs::loadedTableIsTakenByEveryRun()
{
    QFETCH(QString, run);
    TForm2 &f = form();
    QVERIFY(QDir(m_window.folder()).mkdir(QStringLiteral("sub")));
    m_window.write("sub/d.htm", "three one\n");
    useSwapTable();
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: 2"));
    // The fields a run does not take are shown so; the run commands count the table as texts.
    QVERIFY(!f.ComboBox1->isEnabled());
    QVERIFY(!f.Edit3->isEnabled());
    QVERIFY(!f.SpeedButton2->isEnabled());
    QVERIFY(f.ComboBox1->currentText().isEmpty());
    QVERIFY(f.Button1->isEnabled());
    QVERIFY(f.Button4->isEnabled());
    QVERIFY(f.Button6->isEnabled());

    if (run == QLatin1String("selected")) {
        selectAllAndRun();
    } else if (run == QLatin1String("tree")) {
        QTest::mouseClick(f.CheckBox5, Qt::LeftButton);
        QVERIFY(f.CheckBox5->isChecked());
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    } else {
        m_window.write("pages.txt", "a.htm\r\nb.htm\r\nc.htm\r\n");
        WhenModal([this](QWidget *w) {
            auto *open = qobject_cast<QFileDialog *>(w);
            QVERIFY(open);
            AcceptFileDialog(open, m_window.path("pages.txt"));
        });
        QTest::mouseClick(f.Button4, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    }

    // One pass: the swap swaps, the unchecked row is left.
    QCOMPARE(m_window.read("a.htm"), QByteArray("two one three\n"));
    QCOMPARE(m_window.read("b.htm"), QByteArray("nothing here\n"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(m_window.read("sub/d.htm"),
        run == QLatin1String("tree") ? QByteArray("three two\n") : QByteArray("three one\n"));
    // The rows count the pairs together, each pair's share beside.
    QMap<QString, int> counts;
    for (int r = 0; r < report()->rowCount(); ++r) {
        const ReportRow &row = report()->row(r);
        const QString name = PathToQString(row.name);
        counts.insert(name, row.replacements.value_or(-1));
        int sum = 0;
        for (const PairCount &made : row.pairCounts)
            sum += made.count;
        const QString tip = report()->index(r, 0).data(Qt::ToolTipRole).toString();
        if (row.replacements.value_or(0) > 0) {
            QVERIFY(!row.pairCounts.empty() && row.pairCounts.back().pair < 2);
            QCOMPARE(sum, *row.replacements);
            // What each pair made there, by its row.
            const QString byPair = name == QLatin1String("sub/d.htm")
                ? QStringLiteral("1 — 1")
                : QStringLiteral("1 — 1, 2 — 1");
            QVERIFY2(tip.endsWith(QStringLiteral("\nЗамен по парам таблицы: ") + byPair),
                qPrintable(tip));
        } else {
            QVERIFY2(!tip.contains(QStringLiteral("по парам")), qPrintable(tip));
        }
    }
    QCOMPARE(counts.value("a.htm"), 2);
    QCOMPARE(counts.value("b.htm"), 0);
    QCOMPARE(counts.value("c.htm"), 2);
    const int files = run == QLatin1String("tree") ? 4 : 3;
    QCOMPARE(report()->rowCount(), files);
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 1"));
    QCOMPARE(
        f.Label1->text(), QStringLiteral("Статус замены: обработано %1 файлов из %1").arg(files));
    // Still in use for the next run.
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: 2"));
    QVERIFY(!f.ComboBox1->isEnabled());
}

void TestWindowPairs::refusalsComeBeforeTheTableCloses_data()
{
    QTest::addColumn<QStringList>("rows"); // search, replacement, "-" for a row unchecked
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("refusal"); // the error box's text begins so; empty: accepted
    QTest::addColumn<int>("current"); // the row made current by the refusal, or in use

    QTest::newRow("same text twice, a row between not checked")
        << QStringList {"abc", "1", "", "xyz", "2", "-", "abc", "3", ""} << false << false
        << "Строки 1 и 3 таблицы ищут один и тот же текст" << 2;
    QTest::newRow("same text in another case, ignoring case")
        << QStringList {"abc", "1", "", "xyz", "2", "-", "ABC", "3", ""} << true << false
        << "Строки 1 и 3 таблицы ищут один и тот же текст" << 2;
    QTest::newRow("another case with case kept is another text")
        << QStringList {"abc", "1", "", "ABC", "2", ""} << false << false << "" << 2;
    QTest::newRow("a twin left unchecked runs nowhere")
        << QStringList {"abc", "1", "", "abc", "2", "-"} << false << false << "" << 1;
    QTest::newRow("empty search text") << QStringList {"abc", "1", "", "", "2", ""} << false
                                       << false << "Строка 2 таблицы: пустой текст поиска" << 1;
    QTest::newRow("regular expressions") << QStringList {"a+", "b", ""} << false << true
                                         << "Таблица замен не ищет регулярными выражениями" << 0;
}

void TestWindowPairs::refusalsComeBeforeTheTableCloses()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, ignoreCase);
    QFETCH(bool, regex);
    QFETCH(QString, refusal);
    QFETCH(int, current);
    TForm2 &f = form();
    if (ignoreCase)
        QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    if (regex)
        QTest::mouseClick(f.CheckBox4, Qt::LeftButton);
    QString said;
    withTable([&](TForm3 *table) {
        for (qsizetype at = 0; at + 2 < rows.size(); at += 3) {
            TypeRow(table, rows[at], rows[at + 1]);
            if (rows[at + 2] == QLatin1String("-"))
                ToggleRow(table, int(at / 3));
        }
        if (!refusal.isEmpty())
            WhenMessage(&said);
        QTest::mouseClick(table->Button9, Qt::LeftButton);
        if (refusal.isEmpty()) {
            QVERIFY(!table->isVisible());
            return;
        }
        QVERIFY2(said.startsWith(refusal), qPrintable(said));
        // Still open, at the row it names, for the user to mend.
        QVERIFY(table->isVisible());
        QCOMPARE(table->StringGrid1->currentIndex().row(), current);
    });
    if (refusal.isEmpty()) {
        QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: %1").arg(current));
        QVERIFY(!f.ComboBox1->isEnabled());
    } else {
        QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: нет"));
        QVERIFY(f.ComboBox1->isEnabled());
    }
}

void TestWindowPairs::optionsChangedSinceAreRefusedAtTheRun()
{
    TForm2 &f = form();
    m_window.write("a.htm", "abc ABC\n");
    withTable([](TForm3 *table) {
        TypeRow(table, QStringLiteral("abc"), QStringLiteral("1"));
        TypeRow(table, QStringLiteral("ABC"), QStringLiteral("2"));
        QTest::mouseClick(table->Button9, Qt::LeftButton);
    });
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: 2"));
    // Ignoring case makes the two rows one search.
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    QString said;
    WhenMessage(&said);
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QVERIFY2(said.startsWith(QStringLiteral("Строки 1 и 2 таблицы ищут один и тот же текст")),
        qPrintable(said));
    QVERIFY(!f.runInProgress());
    QCOMPARE(m_window.read("a.htm"), QByteArray("abc ABC\n"));
    QCOMPARE(report()->rowCount(), 0);
}

void TestWindowPairs::badFileChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says"); // the error box holds it, after the file's path

    QTest::newRow("a line without a tab")
        << "bad.tsv" << QByteArray("one\ttwo\nthree four\n") << "Строка 2: нет знака табуляции";
    QTest::newRow("an empty search text")
        << "bad.tsv" << QByteArray("one\ttwo\n\tnone\n") << "Строка 2";
    QTest::newRow("a quote left open in CSV")
        << "bad.csv" << QByteArray("a,b\n\"c,d\ne,f\n") << "Строка 2: кавычка";
    QTest::newRow("CSV read as TSV by its name")
        << "pairs.txt" << QByteArray("a,b\n") << "Строка 1: нет знака табуляции";
}

void TestWindowPairs::badFileChangesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    WriteFile(m_window.path("Verbmill.ini"), "[ReplaceShablon]\r\nkept=row\r\n");
    m_window.makeForm();
    m_window.write(name, bytes);
    QString said;
    withTable([&](TForm3 *table) {
        LoadFile(table, m_window.path(name), &said);
        QCOMPARE(RowsOf(table->rows()), QStringList({"- kept→row"}));
        QTest::mouseClick(table->Button9, Qt::LeftButton);
    });
    QVERIFY2(said.contains(m_window.path(name)), qPrintable(said));
    QVERIFY2(said.contains(says), qPrintable(said));
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: нет"));
}

void TestWindowPairs::tableIsSavedToAFileItReadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("tab-separated") << "saved.tsv";
    QTest::newRow("CSV by its name") << "saved.csv";
}

void TestWindowPairs::tableIsSavedToAFileItReadsBack()
{
    QFETCH(QString, name);
    // Texts a file may bring that no field can type: a tab, a line break, a comma, quotes.
    m_window.write("in.tsv", "a\\tb\tline\\nbreak\nsay \"hi\", then\tп\\\\q\n");
    std::vector<PairRow> loaded;
    withTable([&](TForm3 *table) {
        LoadFile(table, m_window.path("in.tsv"));
        ToggleRow(table, 1);
        TypeRow(table, QStringLiteral("typed"), QStringLiteral("by hand"));
        loaded = table->rows();
        WhenModal([&](QWidget *w) {
            auto *save = qobject_cast<QFileDialog *>(w);
            QVERIFY(save);
            AcceptFileDialog(save, m_window.path(name));
        });
        QTest::mouseClick(table->Button4, Qt::LeftButton);
    });
    QCOMPARE(RowsOf(loaded),
        QStringList({"x a\tb→line\nbreak", "- say \"hi\", then→п\\q", "x typed→by hand"}));
    std::vector<TextPair> back;
    FileProblem problem;
    QVERIFY(ParsePairs(m_window.read(name), PairFileFormOf(name), back, &problem));
    // Every row, checked or not.
    QCOMPARE(back.size(), loaded.size());
    for (std::size_t at = 0; at < back.size(); ++at)
        QCOMPARE(back[at], loaded[at].pair);
}

void TestWindowPairs::checkedRowsAreSavedAsTemplates_data()
{
    QTest::addColumn<int>("answer"); // to the question about a stored one's other replacement
    QTest::addColumn<QString>("alpha"); // its replacement afterwards
    QTest::addColumn<bool>("gammaSaved");
    QTest::newRow("replaced") << int(QMessageBox::Yes) << "new alpha" << true;
    QTest::newRow("kept, the new ones saved") << int(QMessageBox::No) << "old alpha" << true;
    QTest::newRow("nothing saved") << int(QMessageBox::Cancel) << "old alpha" << false;
}

void TestWindowPairs::checkedRowsAreSavedAsTemplates()
{
    QFETCH(int, answer);
    QFETCH(QString, alpha);
    QFETCH(bool, gammaSaved);
    const QString ini = m_window.path("Verbmill.ini");
    WriteFile(ini, "[ReplaceShablon]\r\nalpha=old alpha\r\nbeta=same\r\n");
    m_window.makeForm();
    m_window.write("t.tsv", "alpha\tnew alpha\nbeta\tsame\ngamma\tg\ndelta\td\n");
    QString asked;
    withTable([&](TForm3 *table) {
        LoadFile(table, m_window.path("t.tsv"));
        ToggleRow(table, 3); // delta is not saved
        WhenMessage(&asked, QMessageBox::StandardButton(answer));
        QTest::mouseClick(table->Button5, Qt::LeftButton);
        QTest::mouseClick(table->Button10, Qt::LeftButton);
    });
    // Only the one whose replacement would change is asked about.
    QVERIFY2(asked.contains(QStringLiteral("«alpha»")), qPrintable(asked));
    QVERIFY2(!asked.contains(QStringLiteral("beta")), qPrintable(asked));
    const TemplateStore store(ini);
    QCOMPARE(store.replacementFor(QStringLiteral("alpha")), alpha);
    QCOMPARE(store.replacementFor(QStringLiteral("beta")), QStringLiteral("same"));
    QCOMPARE(store.replacementFor(QStringLiteral("gamma")),
        gammaSaved ? QStringLiteral("g") : QString());
    QVERIFY(!store.searchTexts().contains(QStringLiteral("delta")));
    // The search field's list has them at once, though the table was cancelled.
    QStringList entries;
    for (int i = 0; i < form().ComboBox1->count(); ++i)
        entries << form().ComboBox1->itemText(i);
    QCOMPARE(entries, store.searchTexts());
    QCOMPARE(form().Label11->text(), QStringLiteral("Замены по таблице: нет"));
}

void TestWindowPairs::reviewNamesThePairOfEachChange()
{
    TForm2 &f = form();
    useSwapTable();
    QStringList pairShown;
    QStringList tips;
    int pairPlace = -1;
    bool reviewed = false;
    WhenModal([&](QWidget *w) {
        auto *review = qobject_cast<ReviewDialog *>(w);
        QVERIFY2(review, qPrintable(w->objectName()));
        reviewed = true;
        const auto close = qScopeGuard([review] {
            if (review->isVisible())
                QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("ApplyButton")),
                    Qt::LeftButton);
        });
        ReviewModel *model = review->model();
        QCOMPARE(
            model->headerData(ReviewModel::PairColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Пара"));
        // Between the line numbers and the text, which runs wider than the view.
        pairPlace = review->view()->header()->visualIndex(ReviewModel::PairColumn);
        // a.htm, opened with the keys: its two changes on one line, each with its pair.
        QTreeView *view = review->view();
        QTRY_VERIFY(view->currentIndex().isValid());
        QTest::keyClick(view, Qt::Key_Right);
        const QModelIndex a = model->index(0, 0);
        QTRY_VERIFY(view->isExpanded(a));
        for (int r = 0; r < model->rowCount(a); ++r) {
            const QModelIndex line = model->index(r, ReviewModel::PairColumn, a);
            pairShown << line.data().toString();
            tips << line.siblingAtColumn(ReviewModel::TextColumn).data(Qt::ToolTipRole).toString();
        }
        // The second change (the swap back) unchecked: only the first is written.
        for (int r = 0; r < model->rowCount(a); ++r) {
            if (model->index(r, 0, a).data(ReviewModel::PairRole).toInt() == 1
                && model->index(r, 0, a).data(Qt::CheckStateRole).isValid()) {
                view->setCurrentIndex(model->index(r, 0, a));
                QTest::keyClick(view, Qt::Key_Space);
                break;
            }
        }
    });
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    WhenMenu(f.PreviewSelected);
    QTest::mouseClick(f.Button6, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(reviewed && !f.runInProgress(), 20000);
    QCOMPARE(pairPlace, 1);
    QCOMPARE(pairShown, QStringList({"1", "", "2", ""}));
    QCOMPARE(tips,
        QStringList({"Пара 1: «one» → «two»", "Пара 1: «one» → «two»", "Пара 2: «two» → «one»",
            "Пара 2: «two» → «one»"}));
    QCOMPARE(m_window.read("a.htm"), QByteArray("two two three\n"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("one\r\ntwo\r\n"));
}

void TestWindowPairs::searchOptionsApplyToEveryPair()
{
    TForm2 &f = form();
    // Windows-1251 bytes of "СТАРОЕ старое Старое-имя", and a UTF-8 page.
    m_window.write("a.htm",
        QByteArray("\xD1\xD2\xC0\xD0\xCE\xC5 \xF1\xF2\xE0\xF0\xEE\xE5 "
                   "\xD1\xF2\xE0\xF0\xEE\xE5-\xE8\xEC\xFF\n"));
    m_window.write("c.htm", "Имя ИМЯ имяСтарое\n");
    m_window.write("pairs.tsv", "старое\tновое\nимя\tфамилия\n");
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton); // ignore case
    QTest::mouseClick(f.CheckBox3, Qt::LeftButton); // whole words
    withTable([this](TForm3 *table) {
        LoadFile(table, m_window.path("pairs.tsv"));
        QTest::mouseClick(table->Button9, Qt::LeftButton);
    });
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: 2"));
    selectAllAndRun();
    // Every pair in any case, as a word: "Старое" inside "имяСтарое" is no word of its own.
    QCOMPARE(m_window.read("a.htm"),
        QByteArray("\xED\xEE\xE2\xEE\xE5 \xED\xEE\xE2\xEE\xE5 \xED\xEE\xE2\xEE\xE5-"
                   "\xF4\xE0\xEC\xE8\xEB\xE8\xFF\n"));
    QCOMPARE(m_window.read("c.htm"), QString("фамилия фамилия имяСтарое\n").toUtf8());
}

void TestWindowPairs::tableRunIsUndoneAsOne()
{
    TForm2 &f = form();
    useSwapTable();
    selectAllAndRun();
    QCOMPARE(m_window.read("a.htm"), QByteArray("two one three\n"));
    QTRY_VERIFY(f.Button7->isEnabled());
    QString asked;
    WhenMessage(&asked, QMessageBox::Yes);
    QTest::mouseClick(f.Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
    // Named by its pairs, and taken back whole by one undo.
    QVERIFY2(
        asked.contains(QStringLiteral("Замены по таблице: 2 пары: «one» → «two», «two» → «one»")),
        qPrintable(asked));
    QCOMPARE(m_window.read("a.htm"), QByteArray("one two three\n"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("two\r\none\r\n"));
}

void TestWindowPairs::singlePairRunsAsBeforeOnceTheTableIsOutOfUse_data()
{
    QTest::addColumn<bool>("byCommand"); // "Не использовать таблицу", else every row unchecked
    QTest::newRow("put out of use") << true;
    QTest::newRow("every row unchecked") << false;
}

void TestWindowPairs::singlePairRunsAsBeforeOnceTheTableIsOutOfUse()
{
    QFETCH(bool, byCommand);
    TForm2 &f = form();
    useSwapTable();
    QVERIFY(f.Button1->isEnabled());
    withTable([byCommand](TForm3 *table) {
        QCOMPARE(RowsOf(table->rows()), QStringList({"x one→two", "x two→one", "- three→3"}));
        if (byCommand) {
            QTest::mouseClick(table->Button8, Qt::LeftButton);
        } else {
            QTest::mouseClick(table->Button7, Qt::LeftButton);
            QTest::mouseClick(table->Button9, Qt::LeftButton);
        }
        QVERIFY(!table->isVisible());
    });
    QCOMPARE(f.Label11->text(), QStringLiteral("Замены по таблице: нет"));
    QVERIFY(f.ComboBox1->isEnabled());
    QVERIFY(f.Edit3->isEnabled());
    QVERIFY(f.SpeedButton2->isEnabled());
    // The fields' rule again: no search text, no run.
    QVERIFY(!f.Button1->isEnabled());
    QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("one"));
    QTest::keyClicks(f.Edit3, QStringLiteral("1"));
    selectAllAndRun();
    QCOMPARE(m_window.read("a.htm"), QByteArray("1 two three\n"));
    QCOMPARE(m_window.read("c.htm"), QByteArray("two\r\n1\r\n"));
    for (int r = 0; r < report()->rowCount(); ++r)
        QVERIFY(report()->row(r).pairCounts.empty());
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 1"));
    // The rows are kept for the next opening: put out of use, not lost.
    QCOMPARE(RowsOf(f.pairRows()),
        byCommand ? QStringList({"x one→two", "x two→one", "- three→3"})
                  : QStringList({"- one→two", "- two→one", "- three→3"}));
}

QTEST_MAIN(TestWindowPairs)
#include "test_window_pairs.moc"
