#include "searchcombobox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>

namespace verbmill {

namespace {

// Keys that take text away; cutting the filled-in part removes it as surely as Delete.
bool IsErasingKey(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete
        || event.matches(QKeySequence::Cut);
}

} // namespace

SearchComboBox::SearchComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    // Completion is done here, as the old window did it; Qt's own would fight it, and
    // Enter must not add the typed text as an entry.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->installEventFilter(this);
    view()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &SearchComboBox::complete);
    connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (holdsSelectedEntry())
            emit entryAccepted();
    });
}

void SearchComboBox::setEntries(const QStringList &entries)
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const QSignalBlocker blocker(this);
    const QSignalBlocker editBlocker(edit);
    clear();
    addItems(entries);
    setCurrentIndex(entries.indexOf(text));
    edit->setText(text);
}

void SearchComboBox::keyPressEvent(QKeyEvent *event)
{
    // The keyboard's keys reach the combo box, which hands them to its line edit itself,
    // past the line edit's event filters.
    const QScopedValueRollback<bool> erasing(m_erasing, IsErasingKey(*event));
    QComboBox::keyPressEvent(event);
}

bool SearchComboBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        const int index = view()->currentIndex().row();
        if (index >= 0) {
            {
                const QScopedValueRollback<bool> closing(m_closingForDelete, true);
                hidePopup();
            }
            // Asked once the list is gone: a question over an open list would close it
            // under the user's eyes.
            QTimer::singleShot(0, this, [this, index] { emit deleteRequested(index); });
        }
        return true;
    }
    // A key sent to the line edit itself: it is handled here so that the erasing state
    // lasts exactly as long as the key.
    if (watched == lineEdit() && event->type() == QEvent::KeyPress
        && IsErasingKey(*static_cast<QKeyEvent *>(event))) {
        const QScopedValueRollback<bool> erasing(m_erasing, true);
        return static_cast<QObject *>(lineEdit())->event(event);
    }
    return QComboBox::eventFilter(watched, event);
}

void SearchComboBox::complete(const QString &typed)
{
    int match = -1;
    if (!m_erasing && !typed.isEmpty()) {
        for (int i = 0; i < count(); ++i) {
            if (itemText(i).startsWith(typed, Qt::CaseInsensitive)) {
                match = i;
                break;
            }
        }
    }
    QLineEdit *edit = lineEdit();
    // Only the cursor position is known to be where the typing happened.
    if (match < 0 || edit->cursorPosition() != typed.size()) {
        selectKeepingText(match);
        return;
    }
    // What was typed stays as typed, whatever the entry's case: only the rest is filled in.
    const QString entry = itemText(match);
    const QString completed = typed + entry.mid(typed.size());
    setCurrentIndex(match);
    edit->setText(completed);
    edit->setSelection(
        static_cast<int>(completed.size()), -static_cast<int>(completed.size() - typed.size()));
}

bool SearchComboBox::holdsSelectedEntry() const
{
    const int index = currentIndex();
    return index >= 0 && currentText().compare(itemText(index), Qt::CaseInsensitive) == 0;
}

void SearchComboBox::takeSelectedEntry()
{
    const int index = currentIndex();
    if (index < 0 || lineEdit()->text() == itemText(index))
        return;
    const QSignalBlocker blocker(lineEdit());
    lineEdit()->setText(itemText(index));
}

void SearchComboBox::selectKeepingText(int index)
{
    if (currentIndex() == index)
        return;
    // QComboBox puts the current entry's text (none: the empty text) into the field; the
    // typed text and its cursor stay, and nobody is told of the brief change.
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const QSignalBlocker blocker(edit);
    setCurrentIndex(index);
    if (edit->text() != text) {
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
}

void SearchComboBox::hidePopup()
{
    // Qt also calls this when the combo box itself is hidden (the window minimized): only
    // the closing of an open list is a close-up. Reporting it then would overwrite the
    // replacement field, even in the middle of a run.
    const bool listWasOpen = view()->isVisible();
    QComboBox::hidePopup();
    // A pick from the list is applied after the list hides; report the close-up after it.
    if (listWasOpen && !m_closingForDelete)
        QTimer::singleShot(0, this, &SearchComboBox::closedUp);
}

} // namespace verbmill
