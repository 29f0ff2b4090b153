#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

namespace verbmill {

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
    // As reload, but the entries selected before (by name) are selected again where they are
    // still listed, and the current entry and the scroll position stay: after a run that
    // wrote nothing the user goes on with the same files.
    void reloadKeepingSelection();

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
    void load(const QString &folder, const QString &mask, const QStringList &keep = {},
        const QString &current = QString());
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

} // namespace verbmill
