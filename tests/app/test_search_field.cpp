// The search field "Что заменить:" driven by the keyboard as a user drives it: the keys go
// to the widget that has the focus (the combo box, or the open list), completion, erasing
// what completion filled in, and the list opening on the completed entry. Also the report
// table below it, whose columns must all show their captions in the window's width.

#include "modalanswer.h"
#include "reportmodel.h"
#include "searchcombobox.h"
#include "strchang.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>

using Keys = QList<QKeyCombination>;
using Widths = QList<int>;

// Each test gets a fresh window over its own folder, whose settings file gives the search field
// four entries in a known order: foo 0, First 1, film 2, abc 3. The row numbers and replacements
// in the tests rest on that order. Three of the entries begin with f, so a longer prefix moves the
// completion from one to the next.
class TestSearchField : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void erasingKeyRemovesTheFilledInPart_data();
    void erasingKeyRemovesTheFilledInPart();
    void listOpensOnTheCompletedEntry_data();
    void listOpensOnTheCompletedEntry();
    void arrowKeysMoveOnFromTheCompletedEntry();

    void columnWidthsMakeRoomForTheLastCaption_data();
    void columnWidthsMakeRoomForTheLastCaption();
    void reportShowsEveryCaptionWithoutScrollingSideways();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void write(const QString &name, const QByteArray &bytes);
    // Where the keyboard's keys go now: the open list, or the window's focus widget.
    static QWidget *keyboardTarget();
    // The checks in this and the other helpers return from the helper alone: after a failure the
    // test is marked as failed but its next statement still runs.
    void press(const Keys &keys);
    void openList(const QString &how);

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder, so that the window is destroyed first even where cleanup has not
    // reset it.
    std::unique_ptr<TForm2> m_form;
    QString m_oldCwd;
};

void TestSearchField::write(const QString &name, const QByteArray &bytes)
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

void TestSearchField::init()
{
    // Kept before the folder changes, since both the current folder and the program folder are
    // pointed at the temporary one.
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    TForm2::setProgramDirOverride(m_dir->path());
    // Written before the window is made, so that the entries are there when the first key is
    // typed. The order of the keys is the order of the list.
    write(QStringLiteral("Verbmill.ini"),
        "[ReplaceShablon]\r\nfoo=bar\r\nFirst=первый\r\nfilm=кино\r\nabc=xyz\r\n");
    m_form = std::make_unique<TForm2>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Under a real X server without a window manager nothing activates the window.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The tests start typing at once, so the search field has to hold the focus by now.
    QTRY_COMPARE(QApplication::focusWidget(), m_form->ComboBox1);
}

void TestSearchField::cleanup()
{
    // The window goes while its folder still exists, and the current folder is moved back before
    // the temporary one is removed, because Windows does not delete a process's current folder.
    m_form.reset();
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

QWidget *TestSearchField::keyboardTarget()
{
    // An open popup takes the keyboard ahead of the window's focus widget. If nothing inside it
    // has the focus, the keys go to the popup itself.
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}

void TestSearchField::press(const Keys &keys)
{
    for (const QKeyCombination key : keys) {
        // Looked up afresh for each key, because a key may open or close the list and so change
        // where the next one goes.
        QWidget *target = keyboardTarget();
        QVERIFY(target);
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
}

void TestSearchField::openList(const QString &how)
{
    verbmill::SearchComboBox *box = m_form->ComboBox1;
    if (how == QLatin1String("Alt+Down")) {
        press({Qt::ALT | Qt::Key_Down});
    } else if (how == QLatin1String("F4")) {
        press({Qt::Key_F4});
    } else {
        // Any other name, "arrow" in the rows, means a click on the drop-down arrow. The style is
        // asked where it lies, since its place and size differ between styles, and the option has
        // to describe an editable box to give the right rectangle.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = true;
        option.subControls = QStyle::SC_All;
        const QRect arrow = box->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, arrow.center());
    }
    // The list may show only after further events, so this waits for it; keys pressed too early
    // would go to the edit field instead.
    QTRY_VERIFY(box->view()->isVisible());
}

void TestSearchField::erasingKeyRemovesTheFilledInPart_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("typedAfter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("replacement");

    // clang-format off
    QTest::newRow("Backspace removes the filled-in part") << "fi" << Keys{Qt::Key_Backspace} << "" << "fi" << "" << -1 << "";
    // The field holds the typed letters followed by the rest of the entry, selected: "fi" gives
    // "fi" + "rst". An erasing key takes the selection first, which leaves "fi" and no selected
    // entry (-1).
    QTest::newRow("Delete removes the filled-in part") << "fi" << Keys{Qt::Key_Delete} << "" << "fi" << "" << -1 << "";
    // End drops the selection but keeps the text, so Backspace takes one letter of "first". The f
    // stays small as typed, although the entry is stored as "First".
    QTest::newRow("End, Backspace does not fill in again") << "fi" << Keys{Qt::Key_End, Qt::Key_Backspace} << "" << "firs" << "" << -1 << "";
    QTest::newRow("Ctrl+X cuts the filled-in part") << "fi" << Keys{Qt::CTRL | Qt::Key_X} << "" << "fi" << "" << -1 << "";
    QTest::newRow("Backspace without a filled-in part") << "abc" << Keys{Qt::Key_Backspace} << "" << "ab" << "" << -1 << "";
    // Backspace leaves "fi", and the l makes it "fil", which only film matches: m is filled in and
    // the index is 2.
    QTest::newRow("typing after an erase completes again") << "fi" << Keys{Qt::Key_Backspace} << "l" << "film" << "m" << 2 << "кино";
    // "f" completes to foo. The first Backspace removes "oo", the second the typed f.
    QTest::newRow("erasing all of it") << "f" << Keys{Qt::Key_Backspace, Qt::Key_Backspace} << "" << "" << "" << -1 << "";
    // clang-format on
}

void TestSearchField::erasingKeyRemovesTheFilledInPart()
{
    QFETCH(QString, typed);
    QFETCH(Keys, keys);
    QFETCH(QString, typedAfter);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, index);
    QFETCH(QString, replacement);
    TForm2 &f = *m_form;
    QLineEdit *edit = f.ComboBox1->lineEdit();
    // A marker that tells the outcomes apart after the list closes: it survives a blank search
    // text, is emptied when no entry is selected, and is replaced by the entry's own text
    // otherwise.
    f.Edit3->setText(QStringLiteral("typed by hand"));

    QTest::keyClicks(keyboardTarget(), typed);
    press(keys);
    QTest::keyClicks(keyboardTarget(), typedAfter);
    // Checked before the list is opened, as closing it can change the text and the selection.
    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->selectedText(), selected);
    QCOMPARE(f.ComboBox1->selectedIndex(), index);

    // What is left is what a run searches for, and the close-up looks up only a selected
    // entry (a blank search text leaves the replacement field alone).
    openList(QStringLiteral("Alt+Down"));
    press({Qt::Key_Escape});
    const QString expected = text.isEmpty() ? QStringLiteral("typed by hand") : replacement;
    QTRY_COMPARE(f.Edit3->text(), expected);
    QCOMPARE(f.ComboBox1->currentText(), text);
}

void TestSearchField::listOpensOnTheCompletedEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("open");
    QTest::addColumn<int>("highlighted");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("replacement");

    // clang-format off
    QTest::newRow("Alt+Down, Enter picks the completed entry") << "fi" << "Alt+Down" << 1 << Keys{Qt::Key_Return} << "First" << "первый";
    QTest::newRow("F4, Enter picks the completed entry") << "fi" << "F4" << 1 << Keys{Qt::Key_Enter} << "First" << "первый";
    QTest::newRow("the arrow opens on the completed entry") << "fi" << "arrow" << 1 << Keys{Qt::Key_Return} << "First" << "первый";
    QTest::newRow("Down in the list goes on from it") << "fi" << "Alt+Down" << 1 << Keys{Qt::Key_Down, Qt::Key_Return} << "film" << "кино";
    QTest::newRow("Up in the list goes back from it") << "fi" << "Alt+Down" << 1 << Keys{Qt::Key_Up, Qt::Key_Return} << "foo" << "bar";
    // The capital A finds abc in row 3: completion ignores case.
    QTest::newRow("the last entry completed") << "A" << "Alt+Down" << 3 << Keys{Qt::Key_Return} << "abc" << "xyz";
    QTest::newRow("Escape keeps the completed entry") << "fil" << "Alt+Down" << 2 << Keys{Qt::Key_Escape} << "film" << "кино";
    // Until the list closes, the field reads "FILm", the typed letters plus the filled-in one;
    // closing it puts the stored spelling in place.
    QTest::newRow("closing the list takes the entry as stored") << "FIL" << "Alt+Down" << 2 << Keys{Qt::Key_Escape} << "film" << "кино";
    QTest::newRow("a pick takes the entry as stored") << "FI" << "F4" << 1 << Keys{Qt::Key_Return} << "First" << "первый";
    // clang-format on
}

void TestSearchField::listOpensOnTheCompletedEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, open);
    QFETCH(int, highlighted);
    QFETCH(Keys, keys);
    QFETCH(QString, text);
    QFETCH(QString, replacement);
    TForm2 &f = *m_form;

    QTest::keyClicks(keyboardTarget(), typed);
    openList(open);
    QAbstractItemView *view = f.ComboBox1->view();
    QCOMPARE(view->currentIndex().row(), highlighted);
    // A view can have a current row that is not selected, so both are checked.
    QVERIFY(view->selectionModel()->isSelected(view->currentIndex()));
    press(keys);
    QTRY_VERIFY(!view->isVisible());
    QTRY_COMPARE(f.Edit3->text(), replacement);
    QCOMPARE(f.ComboBox1->currentText(), text);
    // By default findText compares whole texts with case, so this also ties the index to the
    // stored spelling.
    QCOMPARE(f.ComboBox1->selectedIndex(), f.ComboBox1->findText(text));
}

void TestSearchField::arrowKeysMoveOnFromTheCompletedEntry()
{
    // With the list closed, the arrow keys step from the completed entry, not from the top.
    TForm2 &f = *m_form;
    QTest::keyClicks(keyboardTarget(), QStringLiteral("fi"));
    QCOMPARE(f.ComboBox1->selectedIndex(), 1);
    press({Qt::Key_Down});
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("film"));
    QCOMPARE(f.ComboBox1->selectedIndex(), 2);
    // Two steps back from film (2): First (1), then foo (0).
    press({Qt::Key_Up, Qt::Key_Up});
    QCOMPARE(f.ComboBox1->currentText(), QStringLiteral("foo"));
    QCOMPARE(f.ComboBox1->selectedIndex(), 0);
}

void TestSearchField::columnWidthsMakeRoomForTheLastCaption_data()
{
    QTest::addColumn<Widths>("drawn");
    QTest::addColumn<Widths>("captions");
    QTest::addColumn<int>("room");
    QTest::addColumn<Widths>("widths");

    // clang-format off
    QTest::newRow("everything fits") << Widths{270, 140} << Widths{80, 100, 90} << 600 << Widths{270, 140};
    QTest::newRow("exactly fits") << Widths{270, 140} << Widths{80, 100, 90} << 500 << Widths{270, 140};
    // The last caption needs 90 of the 450, leaving 360 for columns drawn 410 wide in all. The
    // first gives up the missing 50: 270 - 50 = 220.
    QTest::newRow("the first column gives up room") << Widths{270, 140} << Widths{80, 100, 90} << 450 << Widths{220, 140};
    // 300 - 90 leaves 210, which is 200 short. The first column can give only 190 before it
    // reaches its caption's 80, so the second gives the other 10: 140 - 10 = 130.
    QTest::newRow("the first down to its caption, then the next") << Widths{270, 140} << Widths{80, 100, 90} << 300 << Widths{80, 130};
    // The captions alone need 270, more than the 200 there is; the columns stop at their captions
    // and the total overflows.
    QTest::newRow("no room left beyond the captions") << Widths{270, 140} << Widths{80, 100, 90} << 200 << Widths{80, 100};
    // 310 is left for 360, and the first column gives the 50. The second stays at 90 though its
    // caption needs 100.
    QTest::newRow("a column drawn narrower than its caption is not widened") << Widths{270, 90} << Widths{80, 100, 90} << 400 << Widths{220, 90};
    QTest::newRow("no leading columns") << Widths{} << Widths{90} << 50 << Widths{};
    // clang-format on
}

void TestSearchField::columnWidthsMakeRoomForTheLastCaption()
{
    QFETCH(Widths, drawn);
    QFETCH(Widths, captions);
    QFETCH(int, room);
    QFETCH(Widths, widths);
    // There is one caption more than drawn widths: the last column has no drawn width, and the
    // result does not include it.
    QCOMPARE(verbmill::FitColumnWidths(drawn, captions, room), widths);
}

void TestSearchField::reportShowsEveryCaptionWithoutScrollingSideways()
{
    TForm2 &f = *m_form;
    QTreeView *table = f.ListView1;
    QHeaderView *header = table->header();
    const auto checkCaptions = [&] {
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        // The columns fill the view exactly, with neither a gap on the right nor anything to
        // scroll to.
        QCOMPARE(header->length(), table->viewport()->width());
        const QFontMetrics metrics(header->font());
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int c = 0; c < header->count(); ++c) {
            const QString caption = table->model()->headerData(c, Qt::Horizontal).toString();
            // The header's margin is counted on both sides of the caption.
            QVERIFY2(header->sectionSize(c) >= metrics.horizontalAdvance(caption) + 2 * margin,
                qPrintable(caption));
            QVERIFY(header->sectionViewportPosition(c) + header->sectionSize(c)
                <= table->viewport()->width());
        }
    };
    // The columns that fit keep their drawn widths.
    const double scale = f.layoutScale();
    QCOMPARE(table->columnWidth(1), qRound(140 * scale));
    QCOMPARE(table->columnWidth(2), qRound(160 * scale));
    QCOMPARE(table->columnWidth(3), qRound(140 * scale));
    checkCaptions();

    // A report long enough to need the vertical scroll bar, with a failed file whose
    // reason is longer than its column.
    QByteArray list = (path(QStringLiteral("no such folder/page.htm")) + "\r\n").toUtf8();
    // These 30 files and the missing one listed ahead of them make the 31 rows expected below,
    // with the failed file in row 0.
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("page%1.htm").arg(i);
        write(name, "<p>old</p>");
        list += (path(name) + "\r\n").toUtf8();
    }
    write(QStringLiteral("list.txt"), list);
    f.ComboBox1->setEditText(QStringLiteral("old"));
    // Set after the search text, because the start commands are enabled or disabled when this
    // field changes; the other way round Button4 would stay disabled.
    f.Edit3->setText(QStringLiteral("new"));
    // Arranged before the click, which opens the file dialog and does not return until the dialog
    // has been answered.
    verbmill::testsupport::WhenModal([this](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        verbmill::testsupport::AcceptFileDialog(dialog, path(QStringLiteral("list.txt")));
    });
    f.Button4->click();
    QTRY_COMPARE(table->model()->rowCount(), 31);
    QTRY_VERIFY(table->verticalScrollBar()->isVisible());
    // Checked again because the vertical scroll bar has narrowed the view, and the columns must
    // have been fitted anew.
    checkCaptions();

    const QModelIndex note = table->model()->index(0, verbmill::ReportModel::NoteColumn);
    const QString reason = note.data().toString();
    // Makes sure that the reason really is cut off in its column, the case in which the tip is
    // needed.
    QVERIFY(QFontMetrics(table->font()).horizontalAdvance(reason) > header->sectionSize(4));
    // Every cell's tip holds the whole name and the whole reason.
    const QString tip = table->model()->index(0, 0).data().toString() + u'\n' + reason;
    QCOMPARE(note.data(Qt::ToolTipRole).toString(), tip);
    QCOMPARE(note.siblingAtColumn(0).data(Qt::ToolTipRole).toString(), tip);
}

QTEST_MAIN(TestSearchField)
#include "test_search_field.moc"
