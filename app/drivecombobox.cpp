/*
 * Fills a combo box with the root paths of mounted volumes and keeps it in step with the folder
 * list in both directions. A pick runs setDrive(), which moves the folder list; the list's
 * directoryChanged() then comes back to folderShown(), which remembers the folder under its drive
 * and selects that drive. The volumes are read into a static cache in availableDrives(), shared by
 * all selectors. Until setDirList() has linked a folder list, a pick changes only the entry shown.
 */
#include "drivecombobox.h"

#include "browsepaths.h"
#include "directorylistbox.h"
#include "guard.h"
#include "listing.h"

#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace verbmill {

using namespace browsing;

namespace {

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
    // Tested first because /run is among the roots below, so a stick at /run/media/user/stick
    // would otherwise be dropped with the rest of /run.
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

DriveComboBox::DriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    fillDrives();
    // activated() is raised by the user's choice and not by setCurrentIndex(), so the selection
    // that showDrive() makes cannot loop back into setDrive().
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString root = itemData(index).toString();
        Guarded(this, [this, root] { setDrive(root); });
    });
}

void DriveComboBox::showPopup()
{
    // Kept by root path, since an index may mean another drive once the entries are rebuilt.
    const QString shown = currentData().toString();
    {
        // Refilling makes the first entry current for a moment; the blocker hides that from
        // listeners until showDrive() has put the old drive back. If that volume is gone
        // meanwhile, showDrive() adds it again at the end.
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
    // A reference, so filling it refreshes the cache itself.
    QStringList &roots = cached;
    roots.clear();
    QStringList others;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // "/" is skipped because it is put in front below in any case; a mount point reported
        // twice is listed once.
        if (!volume.isValid() || !volume.isReady() || root == QLatin1String("/")
            || IsPseudoFileSystem(volume.fileSystemType()) || IsSystemMountPoint(root)
            || others.contains(root))
            continue;
        // Containers bind single files such as /etc/hosts; only folders can be browsed.
        if (!QFileInfo(root).isDir())
            continue;
        others.append(root);
    }
    // Sorted before "/" is prepended: /mnt/b, /home and /mnt/A give "/", /home, /mnt/A, /mnt/b.
    SortWithoutCase(others);
    roots.append(QStringLiteral("/"));
    roots.append(others);
    return roots;
}

void DriveComboBox::setDirList(DirectoryListBox *dirList)
{
    // Without this a replaced folder list would go on moving the selector. Null is accepted and
    // just unlinks; the remembered folders stay.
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
    // Copied out of the hash before the folder changes: on success folderShown() inserts into the
    // same hash, which may invalidate the iterator. With /mnt/usb/site remembered for /mnt/usb the
    // target is that folder, without memory it is /mnt/usb.
    const QString target = hasMemory ? *remembered : root;
    try {
        m_dirList->setDirectory(target);
    } catch (...) {
        // A remembered folder that is gone is forgotten, so the next choice of this drive
        // reaches its root instead of failing again.
        if (hasMemory)
            m_lastFolder.remove(root);
        // After a user's pick the box already shows the drive that failed, so the selection is put
        // back before the error goes on to the caller.
        showDrive(m_dirList->drive());
        throw;
    }
}

void DriveComboBox::folderShown()
{
    const QString folder = m_dirList->directory();
    // No folder is shown yet: nothing is remembered and the selection stays.
    if (folder.isEmpty())
        return;
    const QString root = m_dirList->drive();
    // The key must be spelled as the entries' data is, or setDrive() will not find the folder
    // again.
    m_lastFolder.insert(root, folder);
    showDrive(root);
}

void DriveComboBox::showDrive(const QString &root)
{
    // An empty root matching no entry leaves -1, which clears the selection.
    int index = findData(root);
    if (index < 0 && !root.isEmpty()) {
        // A volume mounted after start-up.
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

} // namespace verbmill
