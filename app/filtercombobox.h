#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace verbmill {

class FileListBox;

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
