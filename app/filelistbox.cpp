#include "filelistbox.h"

#include "browsepaths.h"

#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>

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

void FileListBox::reloadKeepingSelection()
{
    if (m_directory.isEmpty()) {
        reload();
        return;
    }
    const int scrolled = verticalScrollBar()->value();
    const QListWidgetItem *current = currentItem();
    load(m_directory, m_mask, selectedNames(), current ? current->text() : QString());
    verticalScrollBar()->setValue(scrolled);
}

void FileListBox::load(
    const QString &folder, const QString &mask, const QStringList &keep, const QString &current)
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
    if (!keep.isEmpty() || !current.isEmpty()) {
        // One selection of the kept names' runs of rows: a select per row would cost as
        // much as the rows squared in a big folder.
        const QSet<QString> kept(keep.cbegin(), keep.cend());
        QItemSelection selection;
        int first = -1;
        for (int row = 0; row <= count(); ++row) {
            const bool selected = row < count() && kept.contains(item(row)->text());
            if (selected && first < 0)
                first = row;
            if (!selected && first >= 0) {
                selection.select(model()->index(first, 0), model()->index(row - 1, 0));
                first = -1;
            }
            if (row < count() && !current.isEmpty() && item(row)->text() == current)
                selectionModel()->setCurrentIndex(
                    model()->index(row, 0), QItemSelectionModel::NoUpdate);
        }
        selectionModel()->select(selection, QItemSelectionModel::Select);
        // The scroll position given back after the reload needs the new rows laid out.
        doItemsLayout();
    }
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
