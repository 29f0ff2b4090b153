#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

namespace verbmill {

class FileListBox;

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

} // namespace verbmill
