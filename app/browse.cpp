#include "browse.h"

#include "guard.h"
#include "listing.h"
#include "nativename.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

namespace verbmill {

namespace {

const QLatin1Char kSlash('/');

QString CurrentFolder()
{
    // getcwd allocates a buffer as long as the path needs.
    const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    if (!current)
        throw IoError(errno);
    return NameFromNative(current.get());
}

// An absolute path without "." and ".." parts and without a trailing "/" (except for the
// root). Relative paths count from the process's current directory.
QString AbsoluteFolder(const QString &dir)
{
    if (dir.isEmpty())
        throw IoError(ENOENT);
    // Not QDir::isRelativePath: a backslash is an ordinary name character here.
    QString path = dir;
    if (!path.startsWith(kSlash))
        path = CurrentFolder() + kSlash + path;
    return QDir::cleanPath(path);
}

void EnterFolder(const QString &folder)
{
    if (::chdir(NameToNative(folder).c_str()) != 0)
        throw IoError(errno);
}

// The entries of one kind the lists show; throws IoError when the folder cannot be read.
QStringList ReadFolder(const QString &folder, EntryKind kind, const QString &mask = {})
{
    FolderListing listing = ListFolder(folder, kind, mask);
    if (!listing.ok)
        throw IoError(listing.errnoValue);
    return std::move(listing.names);
}

QString JoinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(kSlash) ? folder + name : folder + kSlash + name;
}

bool IsUnder(const QString &path, const QString &root)
{
    if (root.endsWith(kSlash))
        return path.startsWith(root) || path + kSlash == root;
    return path == root || path.startsWith(root + kSlash);
}

struct Level {
    QString text;
    QString path;
};

// "/home/ann" gives "/", "home", "ann" with the paths they open.
std::vector<Level> LevelsOf(const QString &path)
{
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
        return index.data(DirectoryListBox::DepthRole).toInt() * option.fontMetrics.height() / 2;
    }
};

// Mounts that hold no files a user edits, or that repeat the root.
bool IsPseudoFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> kPseudoFileSystems = {
        "autofs",
        "binfmt_misc",
        "bpf",
        "cgroup",
        "cgroup2",
        "configfs",
        "debugfs",
        "devfs",
        "devpts",
        "devtmpfs",
        "efivarfs",
        "fusectl",
        "hugetlbfs",
        "mqueue",
        "nfsd",
        "nsfs",
        "overlay",
        "proc",
        "pstore",
        "ramfs",
        "rpc_pipefs",
        "securityfs",
        "selinuxfs",
        "squashfs",
        "sysfs",
        "tracefs",
    };
    return kPseudoFileSystems.contains(type);
}

bool IsSystemMountPoint(const QString &root)
{
    if (IsUnder(root, QStringLiteral("/run/media")))
        return false; // where desktops mount removable media
    static const QStringList kSystemRoots = {
        QStringLiteral("/proc"),
        QStringLiteral("/sys"),
        QStringLiteral("/dev"),
        QStringLiteral("/run"),
        QStringLiteral("/snap"),
        QStringLiteral("/var/lib/snapd"),
        QStringLiteral("/var/lib/docker"),
    };
    return std::any_of(kSystemRoots.begin(), kSystemRoots.end(),
        [&](const QString &system) { return IsUnder(root, system); });
}

} // namespace

// ---------------------------------------------------------------------------------------
// FileListBox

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
    if (m_userInputDepth++ == 0) {
        m_selectionTouched = false;
        m_currentMoved = false;
    }
}

void FileListBox::endUserInput()
{
    if (--m_userInputDepth > 0)
        return;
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

// ---------------------------------------------------------------------------------------
// DirectoryListBox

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
    const QString folder = AbsoluteFolder(dir);
    const QStringList subFolders = ReadFolder(folder, EntryKind::Folders);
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
        entry->setData(DepthRole, isLevel ? row : levelCount);
        entry->setData(PathRole,
            isLevel ? levels[static_cast<size_t>(row)].path : JoinPath(m_directory, entry->text()));
    }
    setUpdatesEnabled(true);
    QListWidgetItem *current = item(levelCount - 1);
    setCurrentItem(current);
    scrollToItem(current);
}

void DirectoryListBox::open(const QString &path)
{
    Guarded(this, [this, path] { setDirectory(path); });
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPersistentModelIndex index = indexAt(event->position().toPoint());
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid())
        open(index.data(PathRole).toString());
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        open(currentItem()->data(PathRole).toString());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------
// DriveComboBox

DriveComboBox::DriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    fillDrives();
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString root = itemData(index).toString();
        Guarded(this, [this, root] { setDrive(root); });
    });
}

void DriveComboBox::showPopup()
{
    const QString shown = currentData().toString();
    {
        const QSignalBlocker blocker(this);
        fillDrives();
    }
    showDrive(shown);
    QComboBox::showPopup();
}

void DriveComboBox::fillDrives()
{
    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    clear();
    for (const QString &root : availableDrives(true))
        addItem(driveIcon, root, root);
}

QStringList DriveComboBox::availableDrives(bool refresh)
{
    static QStringList cached;
    static bool known = false;
    if (known && !refresh)
        return cached;
    known = true;
    QStringList &roots = cached;
    roots.clear();
    QStringList others;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || root == QLatin1String("/")
            || IsPseudoFileSystem(volume.fileSystemType()) || IsSystemMountPoint(root)
            || others.contains(root))
            continue;
        // Containers bind single files such as /etc/hosts; only folders can be browsed.
        if (!QFileInfo(root).isDir())
            continue;
        others.append(root);
    }
    SortWithoutCase(others);
    roots.append(QStringLiteral("/"));
    roots.append(others);
    return roots;
}

void DriveComboBox::setDirList(DirectoryListBox *dirList)
{
    if (m_dirList)
        disconnect(m_dirList, nullptr, this, nullptr);
    m_dirList = dirList;
    if (!m_dirList)
        return;
    connect(m_dirList, &DirectoryListBox::directoryChanged, this, &DriveComboBox::folderShown);
    // The folder shown now is the working directory: its drive starts remembered there.
    folderShown();
}

QString DriveComboBox::drive() const
{
    return currentData().toString();
}

void DriveComboBox::setDrive(const QString &root)
{
    if (!m_dirList) {
        showDrive(root);
        return;
    }
    const auto remembered = m_lastFolder.constFind(root);
    const bool hasMemory = remembered != m_lastFolder.constEnd();
    const QString target = hasMemory ? *remembered : root;
    try {
        m_dirList->setDirectory(target);
    } catch (...) {
        // A remembered folder that is gone is forgotten, so the next choice of this drive
        // reaches its root instead of failing again.
        if (hasMemory)
            m_lastFolder.remove(root);
        showDrive(m_dirList->drive());
        throw;
    }
}

void DriveComboBox::folderShown()
{
    const QString folder = m_dirList->directory();
    if (folder.isEmpty())
        return;
    const QString root = m_dirList->drive();
    m_lastFolder.insert(root, folder);
    showDrive(root);
}

void DriveComboBox::showDrive(const QString &root)
{
    int index = findData(root);
    if (index < 0 && !root.isEmpty()) {
        // A volume mounted after start-up.
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------
// FilterComboBox

FilterComboBox::FilterComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this] { Guarded(this, [this] { applyMask(); }); });
}

void FilterComboBox::setFilter(const QString &filter)
{
    clear();
    m_masks.clear();
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A trailing description without its mask is no entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        addItem(parts[i]);
        m_masks.append(parts[i + 1]);
    }
    if (count() > 0)
        setCurrentIndex(0);
}

QString FilterComboBox::mask()
{
    if (m_masks.isEmpty())
        return QStringLiteral("*.*");
    if (currentIndex() < 0)
        setCurrentIndex(count() - 1);
    return m_masks.value(currentIndex(), QStringLiteral("*.*"));
}

void FilterComboBox::applyMask()
{
    if (!m_fileList)
        return;
    try {
        m_fileList->setMask(mask());
    } catch (...) {
        // Show again the entry whose mask the file list still uses.
        const qsizetype shown = m_masks.indexOf(m_fileList->mask());
        if (shown >= 0)
            setCurrentIndex(static_cast<int>(shown));
        throw;
    }
}

} // namespace verbmill
