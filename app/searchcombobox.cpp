#include "searchcombobox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <utility>

namespace verbmill {

SearchComboBox::SearchComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    // Completion is done here, as the old window did it; Qt's own would fight it, and
    // Enter must not add the typed text as an entry.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &SearchComboBox::complete);
    connect(this, QOverload<int>::of(&QComboBox::activated), this,
        [this](int index) { m_selectedIndex = index; });
}

bool SearchComboBox::eventFilter(QObject *watched, QEvent *event)
{
    // Keys reach the line edit directly; an erasing key must not complete again.
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        m_erasing = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    }
    return QComboBox::eventFilter(watched, event);
}

void SearchComboBox::complete(const QString &typed)
{
    const bool erasing = std::exchange(m_erasing, false);
    if (erasing || typed.isEmpty()) {
        m_selectedIndex = -1;
        return;
    }
    m_selectedIndex = -1;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(typed, Qt::CaseInsensitive)) {
            m_selectedIndex = i;
            break;
        }
    }
    if (m_selectedIndex < 0)
        return;
    const QString entry = itemText(m_selectedIndex);
    QLineEdit *edit = lineEdit();
    // Only the cursor position is known to be where the typing happened.
    if (edit->cursorPosition() != typed.size())
        return;
    edit->setText(entry);
    edit->setSelection(
        static_cast<int>(entry.size()), -static_cast<int>(entry.size() - typed.size()));
}

void SearchComboBox::hidePopup()
{
    // Qt also calls this when the combo box itself is hidden (the window minimized): only
    // the closing of an open list is a close-up. Reporting it then would overwrite the
    // replacement field, even in the middle of a run.
    const bool listWasOpen = view()->isVisible();
    QComboBox::hidePopup();
    // A pick from the list is applied after the list hides; report the close-up after it.
    if (listWasOpen)
        QTimer::singleShot(0, this, &SearchComboBox::closedUp);
}

} // namespace verbmill
