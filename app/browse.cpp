#include "browse.h"

#include "guard.h"
#include "mask.h"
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
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace verbmill {

namespace {

namespace fs = std::filesystem;

const QLatin1Char kSlash('/');

int errnoOf(const std::error_code &ec)
{
    // std::filesystem reports system errors; their portable condition carries the errno
    // value that IoError words (on Windows the Win32 codes map onto it as well).
    const std::error_condition condition = ec.default_error_condition();
    if (condition.category() == std::generic_category() && condition.value() != 0)
        return condition.value();
    return EIO;
}

QString folderText(const fs::path &path)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(pathToQString(path));
#else
    return pathToQString(path);
#endif
}

QString entryName(const fs::directory_entry &entry)
{
    return folderText(entry.path().filename());
}

QString currentFolder()
{
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (ec)
        throw IoError(errnoOf(ec));
    return folderText(current);
}

// An absolute path with "/" separators, without "." and ".." parts and without a trailing
// "/" (except for a root). Relative paths count from the process's current directory.
QString absoluteFolder(const QString &dir)
{
    if (dir.isEmpty())
        throw IoError(ENOENT);
#ifdef _WIN32
    QString path = QDir::fromNativeSeparators(dir);
    if (QDir::isRelativePath(path))
        path = currentFolder() + kSlash + path;
#else
    // Not QDir::isRelativePath: on Linux a backslash is an ordinary name character.
    QString path = dir;
    if (!path.startsWith(kSlash))
        path = currentFolder() + kSlash + path;
#endif
    return QDir::cleanPath(path);
}

void enterFolder(const QString &folder)
{
    std::error_code ec;
    fs::current_path(pathFromQString(folder), ec);
    if (ec)
        throw IoError(errnoOf(ec));
}

bool isHidden([[maybe_unused]] const fs::directory_entry &entry, const QString &name)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(entry.path().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
#else
    return name.startsWith(QLatin1Char('.'));
#endif
}

bool matchesAnyMask(const QString &name, const QStringList &masks)
{
    return std::any_of(
        masks.begin(), masks.end(), [&](const QString &mask) { return MatchesMask(name, mask); });
}

// Case-folded order is the same for every locale; equal folds fall back to the exact name
// so the order never depends on the order the folder was read in.
void sortWithoutCase(QStringList &names)
{
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    for (QString &name : names)
        keyed.emplace_back(name.toCaseFolded(), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<size_t>(i)].second);
}

enum class Kind { Files, Folders };

// The visible entries of one kind in folder, sorted without regard to case. Files are
// regular files and links to them, filtered by the masks; folders include links to
// folders. Throws IoError when the folder cannot be read.
QStringList readFolder(const QString &folder, Kind kind, const QStringList &masks = {})
{
    std::error_code ec;
    fs::directory_iterator it(pathFromQString(folder), ec);
    if (ec)
        throw IoError(errnoOf(ec));
    QStringList names;
    for (const fs::directory_iterator end; it != end;) {
        const fs::directory_entry &entry = *it;
        const QString name = entryName(entry);
        if (!isHidden(entry, name)) {
            // An entry that cannot be examined (removed meanwhile, a dangling link) is not
            // listed; it is not a failure of the folder.
            std::error_code typeError;
            const bool wanted = kind == Kind::Files
                ? entry.is_regular_file(typeError) && matchesAnyMask(name, masks)
                : entry.is_directory(typeError);
            if (wanted && !typeError)
                names.append(name);
        }
        it.increment(ec);
        if (ec)
            throw IoError(errnoOf(ec));
    }
    sortWithoutCase(names);
    return names;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(kSlash) ? folder + name : folder + kSlash + name;
}

bool isUnder(const QString &path, const QString &root)
{
    if (root.endsWith(kSlash))
        return path.startsWith(root) || path + kSlash == root;
    return path == root || path.startsWith(root + kSlash);
}

QString rootOf(const QString &path)
{
    if (path.startsWith(QLatin1String("//"))) {
        // A network share: "//server/share" is the root.
        const qsizetype serverEnd = path.indexOf(kSlash, 2);
        const qsizetype shareEnd = serverEnd < 0 ? -1 : path.indexOf(kSlash, serverEnd + 1);
        return shareEnd < 0 ? path : path.left(shareEnd);
    }
    if (path.size() >= 2 && path[1] == QLatin1Char(':'))
        return path.left(2).toUpper() + kSlash;
    return QString(kSlash);
}

struct Level {
    QString text;
    QString path;
};

// "/home/ann" gives "/", "home", "ann" with the paths they open.
std::vector<Level> levelsOf(const QString &path)
{
    const QString root = rootOf(path);
    std::vector<Level> levels {{QDir::toNativeSeparators(root), root}};
    QString current = root;
    const QStringList parts = path.mid(root.size()).split(kSlash, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current = joinPath(current, part);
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

#ifndef _WIN32
// Mounts that hold no files a user edits, or that repeat the root.
bool isPseudoFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> pseudo = {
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
    return pseudo.contains(type);
}

bool isSystemMountPoint(const QString &root)
{
    if (isUnder(root, QStringLiteral("/run/media")))
        return false; // where desktops mount removable media
    static const QStringList systemRoots = {
        QStringLiteral("/proc"),
        QStringLiteral("/sys"),
        QStringLiteral("/dev"),
        QStringLiteral("/run"),
        QStringLiteral("/snap"),
        QStringLiteral("/var/lib/snapd"),
        QStringLiteral("/var/lib/docker"),
    };
    return std::any_of(systemRoots.begin(), systemRoots.end(),
        [&](const QString &system) { return isUnder(root, system); });
}
#endif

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
    load(absoluteFolder(dir), m_mask);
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
    const QStringList masks = mask.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QStringList names = readFolder(folder, Kind::Files, masks);
    enterFolder(folder);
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
        const QString start = currentFolder();
        const QStringList subFolders = readFolder(start, Kind::Folders);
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
    const QString folder = absoluteFolder(dir);
    const QStringList subFolders = readFolder(folder, Kind::Folders);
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
#ifdef _WIN32
    return rootOf(m_directory);
#else
    // The deepest offered volume that holds the folder, so the selector can show it.
    QString best(kSlash);
    for (const QString &root : DriveComboBox::availableDrives()) {
        if (root.size() > best.size() && isUnder(m_directory, root))
            best = root;
    }
    return best;
#endif
}

void DirectoryListBox::fill(const QStringList &subFolders)
{
    const std::vector<Level> levels = levelsOf(m_directory);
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
            isLevel ? levels[static_cast<size_t>(row)].path : joinPath(m_directory, entry->text()));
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
    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const QString &root : availableDrives(true))
        addItem(driveIcon, QDir::toNativeSeparators(root), root);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString root = itemData(index).toString();
        Guarded(this, [this, root] { setDrive(root); });
    });
}

void DriveComboBox::showPopup()
{
    const QString shown = currentData().toString();
    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    {
        const QSignalBlocker blocker(this);
        clear();
        for (const QString &root : availableDrives(true))
            addItem(driveIcon, QDir::toNativeSeparators(root), root);
    }
    showDrive(shown);
    QComboBox::showPopup();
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
#ifdef _WIN32
    for (const QFileInfo &drive : QDir::drives())
        roots.append(rootOf(drive.absoluteFilePath()));
#else
    QStringList others;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || root == QLatin1String("/")
            || isPseudoFileSystem(volume.fileSystemType()) || isSystemMountPoint(root)
            || others.contains(root))
            continue;
        // Containers bind single files such as /etc/hosts; only folders can be browsed.
        if (!QFileInfo(root).isDir())
            continue;
        others.append(root);
    }
    sortWithoutCase(others);
    roots.append(QStringLiteral("/"));
    roots.append(others);
#endif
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
        addItem(
            style()->standardIcon(QStyle::SP_DriveHDIcon), QDir::toNativeSeparators(root), root);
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
