#pragma once

#include <QComboBox>
#include <QHash>
#include <QListWidget>
#include <QString>
#include <QStringList>

namespace verbmill {

class DirectoryListBox;
class FileListBox;

// The file list: bare names of the files in its folder that match its mask, as ListFolder
// lists them (sorted without regard to case, hidden names left out); extended multiple
// selection. It keeps the process's current directory at its folder.
class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget *parent = nullptr);

    QString directory() const { return m_directory; }
    // Makes dir current and re-reads. Throws AppError (IoError) when dir cannot be entered
    // or read; the list then keeps its old folder.
    void setDirectory(const QString &dir);
    QString mask() const { return m_mask; }
    // Sets the mask and re-reads (throws as setDirectory; the old mask is then kept).
    void setMask(const QString &mask);
    // Makes the folder current again and re-reads it: the list is emptied, refilled with no
    // entry selected, and fileChanged() is raised. Throws AppError when the folder is gone.
    void reload();

    int selectedCount() const; // counted by testing every entry
    QStringList selectedNames() const; // in list order
    void selectAll() override; // raises neither clicked() nor changed()

signals:
    // FileListBox1Click: the user changed the selection (mouse or keyboard).
    void fileClicked();
    // FileListBox1Change: after a re-read, and after a user selection change that moved
    // the current entry.
    void fileChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Reads folder with mask, makes folder current and shows the names; nothing changes
    // when it throws.
    void load(const QString &folder, const QString &mask);
    // User input is bracketed so that only selection changes made by the user raise the
    // click and change events, after the input has been handled.
    void beginUserInput();
    void endUserInput();

    QString m_directory;
    QString m_mask = QStringLiteral("*.htm");
    int m_userInputDepth = 0;
    bool m_selectionTouched = false;
    bool m_currentMoved = false;
};

// The folder list: the levels of the current path, then its sub-folders sorted without
// regard to case, hidden ones left out. A single click moves the highlight; a double
// click or Enter opens. At start it shows the process's working directory.
class DirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    // Item data: the full path an item opens, and its indentation depth.
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int DepthRole = Qt::UserRole + 1;

    explicit DirectoryListBox(QWidget *parent = nullptr);

    // Links the file list and moves it to the folder shown here. Does not throw: a folder
    // that cannot be read leaves the file list empty.
    void setFileList(FileListBox *fileList);
    QString directory() const { return m_directory; }
    // Shows dir: first sets the file list's folder (which re-reads it), then raises
    // directoryChanged(). Throws AppError when dir cannot be entered or read.
    void setDirectory(const QString &dir);
    // The drive (volume root) that holds the current folder.
    QString drive() const;

signals:
    // DirectoryListBox1Change: the file list already shows the new folder.
    void directoryChanged();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fill(const QStringList &subFolders);
    void open(const QString &path);

    FileListBox *m_fileList = nullptr;
    QString m_directory;
};

// The drive selector: the mounted volumes a user would browse, "/" first. Choosing a drive
// moves the folder list to the folder last shown on that drive in this session, else its
// root (for the working directory's drive, that directory).
class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget *parent = nullptr);

    // The volumes offered, in their order; read afresh only with refresh (and the first
    // time), since asking touches every mount and a dead network mount can hang.
    static QStringList availableDrives(bool refresh = false);
    // Reads the volumes again when the user opens the list.
    void showPopup() override;

    void setDirList(DirectoryListBox *dirList);
    QString drive() const;
    // Chooses a drive as the user would (the folder list follows; throws on failure, and
    // the selector then shows the drive of the folder actually shown).
    void setDrive(const QString &root);

private:
    // Reads the volumes afresh and lists them.
    void fillDrives();
    void folderShown();
    void showDrive(const QString &root);

    DirectoryListBox *m_dirList = nullptr;
    QHash<QString, QString> m_lastFolder; // drive root -> folder last shown on it
};

// The file filter selector: a pick-only list of "description|mask" pairs.
class FilterComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit FilterComboBox(QWidget *parent = nullptr);

    void setFileList(FileListBox *fileList) { m_fileList = fileList; }
    // "Desc1|mask1|Desc2|mask2|..."; selects the first entry.
    void setFilter(const QString &filter);
    // The mask of the selected entry; the last entry is selected first when none is; "*.*"
    // when there are no entries.
    QString mask();

private:
    void applyMask();

    FileListBox *m_fileList = nullptr;
    QStringList m_masks;
};

} // namespace verbmill
