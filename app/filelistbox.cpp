/*
 * Shows the files of one folder and tells selection changes made by the user from those made by
 * the program. Folder, mask and reload requests meet in load(), which reads the names, enters the
 * folder and only then replaces the entries. The input handlers wrap the base class's handling in
 * beginUserInput() and endUserInput(); in between, the selection watchers only set flags, and the
 * signals go out when the outermost pair closes.
 */
#include "filelistbox.h"

#include "browsepaths.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace verbmill {

using namespace browsing;

FileListBox::FileListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_userInputDepth > 0)
            m_selectionTouched = true;
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (m_userInputDepth > 0)
            m_currentMoved = true;
    });
}

void FileListBox::setDirectory(const QString &dir)
{
    load(AbsoluteFolder(dir), m_mask);
}

void FileListBox::setMask(const QString &mask)
{
    // With no folder yet the mask is only stored; the first setDirectory() reads with it.
    if (m_directory.isEmpty()) {
        m_mask = mask;
        return;
    }
    load(m_directory, mask);
}

void FileListBox::reload()
{
    if (m_directory.isEmpty()) {
        clear();
        emit fileChanged();
        return;
    }
    load(m_directory, m_mask);
}

void FileListBox::load(const QString &folder, const QString &mask)
{
    // Read first and commit only when both the read and the change of folder worked.
    const QStringList names = ReadFolder(folder, EntryKind::Files, mask);
    EnterFolder(folder);
    m_directory = folder;
    m_mask = mask;

    clear();
    addItems(names); // one insertion for all names, no sorting in the view
    selectionModel()->clearSelection();
    selectionModel()->clearCurrentIndex();
    // If a refill happens during user input, its own selection changes must not be reported as the
    // user's when the bracket closes.
    m_selectionTouched = false;
    m_currentMoved = false;
    emit fileChanged();
}

int FileListBox::selectedCount() const
{
    int selected = 0;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->isSelected())
            ++selected;
    }
    return selected;
}

QStringList FileListBox::selectedNames() const
{
    // Walks the rows because selectedItems() does not promise list order.
    QStringList names;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->isSelected())
            names.append(item(row)->text());
    }
    return names;
}

void FileListBox::selectAll()
{
    // Outside user input the selection watchers record nothing, so this raises no event;
    // Ctrl+A typed in the list comes here from keyPressEvent and counts as the user's.
    QListWidget::selectAll();
}

void FileListBox::beginUserInput()
{
    // Brackets can nest, as when the base class passes a double click on to mousePressEvent().
    // Only the outermost one resets the flags, so an inner one cannot lose what was already
    // recorded.
    if (m_userInputDepth++ == 0) {
        m_selectionTouched = false;
        m_currentMoved = false;
    }
}

void FileListBox::endUserInput()
{
    if (--m_userInputDepth > 0)
        return;
    // Ctrl+Space on the current entry changes only the selection and raises fileClicked() alone; a
    // plain Down arrow also moves the current entry and raises both, click first. The flags are
    // copied and cleared before emitting, so a slot that reloads the list or causes new input
    // starts from a clean state.
    const bool touched = m_selectionTouched || m_currentMoved;
    const bool moved = m_currentMoved;
    m_selectionTouched = false;
    m_currentMoved = false;
    if (touched)
        emit fileClicked();
    if (moved)
        emit fileChanged();
}

void FileListBox::mousePressEvent(QMouseEvent *event)
{
    beginUserInput();
    QListWidget::mousePressEvent(event);
    endUserInput();
}

void FileListBox::mouseMoveEvent(QMouseEvent *event)
{
    // Each move is a bracket of its own, so dragging over entries reports every step that changes
    // something, not just the end.
    beginUserInput();
    QListWidget::mouseMoveEvent(event);
    endUserInput();
}

void FileListBox::mouseReleaseEvent(QMouseEvent *event)
{
    beginUserInput();
    QListWidget::mouseReleaseEvent(event);
    endUserInput();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    beginUserInput();
    QListWidget::mouseDoubleClickEvent(event);
    endUserInput();
}

void FileListBox::keyPressEvent(QKeyEvent *event)
{
    beginUserInput();
    QListWidget::keyPressEvent(event);
    endUserInput();
}

} // namespace verbmill
