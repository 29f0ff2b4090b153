/*
 * Builds a list of page files from the folder on show, then writes it under a name the user picks.
 * The walk lets events through and the dialogs wait for the user, so a close can arrive at each
 * step; m_closing is tested after every one before the work goes on. A failed write leaves as an
 * AppError.
 */
#include "formparts.h"

#include "directorylistbox.h"
#include "filtercombobox.h"
#include "guard.h"
#include "jobbuilder.h"
#include "pagelist.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QStringList>

using namespace verbmill;
using namespace verbmill::form;

// The page list builder: the shown folder walked into the list, saved where the user says.

void TForm2::buildPageList()
{
    listSaveDialog()->setWindowTitle(kPageListCaption);
    PageList->clear();
    AddedCount = 0;
    const QString folder = DirectoryListBox1->directory();
    if (folder.isEmpty())
        return;
    WalkSkips skipped;
    AddedCount = collectPageList(folder, &skipped);
    if (m_closing)
        return;
    // A run over the list would leave them anyway; without them the list is safe for any
    // program that takes it.
    const std::size_t backups = LeaveOutBackups(*PageList);
    // AddedCount holds the walk's total until here: 12 files collected with 2 backups among them
    // are reported as 10.
    AddedCount -= static_cast<int>(backups);
    const QString name = askPageListName();
    if (m_closing)
        return;
    // An empty name skips the save but not the count message. A save dialog the user cancels also
    // gets there, since savePageList returns false only when the window is closing.
    if (!name.isEmpty() && !savePageList(name))
        return;
    QStringList count = QStringList {QStringLiteral("Добавлено файлов: %1").arg(AddedCount)};
    if (backups > 0)
        count << QStringLiteral("Не добавлено резервных копий: %1").arg(backups);
    count += WalkSkipTexts(skipped, kLanguage);
    showInformation(count.join(u'\n'));
}

int TForm2::collectPageList(const QString &folder, WalkSkips *skipped)
{
    WalkHooks hooks;
    hooks.currentMask = [this] { return FilterComboBox1->mask(); };
    hooks.letEventsThrough = [] { QCoreApplication::processEvents(); };
    hooks.stopRequested = [this] { return m_closing; };
    m_walking = true;
    // Clears the flag on every way out, an exception included; left set, it would make
    // runFolderTree refuse to start.
    const auto walked = qScopeGuard([this] { m_walking = false; });
    return CollectFiles(PathFromQString(folder), hooks, *PageList, skipped);
}

bool TForm2::savePageList(const QString &name)
{
    QFileDialog *dialog = listSaveDialog();
    const bool saving = execListDialog(dialog, name) == QDialog::Accepted;
    if (m_closing)
        return false;
    if (saving && !dialog->selectedFiles().isEmpty()) {
        const QString target = dialog->selectedFiles().constFirst();
        QString reason;
        if (!WritePageList(PathFromQString(target), *PageList, &reason))
            throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(target, reason));
    }
    return true;
}
