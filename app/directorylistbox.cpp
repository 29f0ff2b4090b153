/*
 * Shows a folder as a tree of its path levels followed by its sub-folders, and moves to another
 * one on a double click or Enter. Both inputs take the path stored in the row and pass it through
 * open to setDirectory. That reads the sub-folders, moves the linked file list, and only then
 * rebuilds the rows with fill and raises directoryChanged. fill works from m_directory, so the
 * member must be set before each call.
 */
#include "directorylistbox.h"

#include "browsepaths.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "guard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <vector>

namespace verbmill {

using namespace browsing;

namespace {

struct Level {
    QString text;
    QString path;
};

// "/home/ann" gives "/", "home", "ann" with the paths they open.
std::vector<Level> LevelsOf(const QString &path)
{
    // The root is put in by hand because the split below drops empty parts; even "/" thus yields
    // one level.
    std::vector<Level> levels {{QString(kSlash), QString(kSlash)}};
    QString current(kSlash);
    const QStringList parts = path.split(kSlash, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current = JoinPath(current, part);
        levels.push_back({part, current});
    }
    return levels;
}

// Indents each folder list entry by its depth, so the levels read as a tree.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented(option);
        // Only the left edge moves, so the row is drawn narrower rather than pushed past the right
        // side.
        indented.rect.adjust(indent(option, index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += indent(option, index);
        return size;
    }

private:
    static int indent(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        // Half a line height per level, multiplied before dividing: depth 3 at height 17 gives 51
        // / 2 = 25 pixels.
        return index.data(DirectoryListBox::DepthRole).toInt() * option.fontMetrics.height() / 2;
    }
};

} // namespace

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new IndentDelegate(this));
    try {
        const QString start = CurrentFolder();
        const QStringList subFolders = ReadFolder(start, EntryKind::Folders);
        // Set only after the read has worked, so an empty m_directory means that no folder is
        // shown.
        m_directory = start;
        fill(subFolders);
    } catch (const AppError &) {
        // The working directory is gone or unreadable: the list stays empty until the user
        // picks a drive, which is all a start-up can offer.
    }
}

void DirectoryListBox::setFileList(FileListBox *fileList)
{
    m_fileList = fileList;
    if (!m_fileList || m_directory.isEmpty())
        return;
    try {
        m_fileList->setDirectory(m_directory);
    } catch (const AppError &) {
        // Called while the window is built, where no error box can be shown yet; the file
        // list stays empty and the next folder change reports the failure.
    }
}

void DirectoryListBox::setDirectory(const QString &dir)
{
    // Resolved once, before the file list changes the working directory that a relative dir counts
    // from.
    const QString folder = AbsoluteFolder(dir);
    const QStringList subFolders = ReadFolder(folder, EntryKind::Folders);
    // This step can still throw, so it comes before m_directory and the rows change; on failure
    // this list keeps showing its old folder.
    if (m_fileList)
        m_fileList->setDirectory(folder);
    m_directory = folder;
    fill(subFolders);
    emit directoryChanged();
}

QString DirectoryListBox::drive() const
{
    if (m_directory.isEmpty())
        return {};
    // The deepest offered volume that holds the folder, so the selector can show it.
    QString best(kSlash);
    for (const QString &root : DriveComboBox::availableDrives()) {
        // Roots that hold the same folder are prefixes of one another, so the longer is the
        // deeper: "/mnt/usb" wins over "/mnt" for "/mnt/usb/music".
        if (root.size() > best.size() && IsUnder(m_directory, root))
            best = root;
    }
    return best;
}

void DirectoryListBox::fill(const QStringList &subFolders)
{
    const std::vector<Level> levels = LevelsOf(m_directory);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(levels.size()) + subFolders.size());
    for (const Level &level : levels)
        texts.append(level.text);
    texts.append(subFolders);

    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const int levelCount = static_cast<int>(levels.size());
    setUpdatesEnabled(false);
    clear();
    addItems(texts);
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *entry = item(row);
        const bool isLevel = row < levelCount;
        entry->setIcon(isLevel ? openIcon : closedIcon);
        // For "/home/ann" the levels get depths 0, 1 and 2, and every sub-folder gets 3, one step
        // below the open folder.
        entry->setData(DepthRole, isLevel ? row : levelCount);
        entry->setData(PathRole,
            isLevel ? levels[static_cast<size_t>(row)].path : JoinPath(m_directory, entry->text()));
    }
    setUpdatesEnabled(true);
    // The last level is the open folder itself. LevelsOf returns at least the root, so this row
    // exists.
    QListWidgetItem *current = item(levelCount - 1);
    setCurrentItem(current);
    scrollToItem(current);
}

void DirectoryListBox::open(const QString &path)
{
    // The path is captured by value because setDirectory ends in fill, which deletes the row it
    // was read from.
    Guarded(this, [this, path] { setDirectory(path); });
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Taken before the base class handles the event, and persistent, so it turns invalid if a slot
    // run by that handling removes the row.
    const QPersistentModelIndex index = indexAt(event->position().toPoint());
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid())
        open(index.data(PathRole).toString());
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    // Enter is handled here and does not reach the base class; without a current row it goes there
    // like other keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        open(currentItem()->data(PathRole).toString());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

} // namespace verbmill
