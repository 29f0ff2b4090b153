#pragma once

#include <QComboBox>
#include <QHash>
#include <QString>
#include <QStringList>

namespace verbmill {

class DirectoryListBox;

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

} // namespace verbmill
