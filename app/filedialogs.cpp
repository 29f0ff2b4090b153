#include "filedialogs.h"

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>

namespace verbmill {

namespace {

// The file dialogs' icons and types from the names alone: Qt's own provider reads the start of
// every file whose name says nothing of its type, thousands of opens on the window's thread in
// a folder of a site.
class NameOnlyIconProviderType : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo &info) const override
    {
        return QFileIconProvider::icon(
            info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QFileIconProvider::type(info);
        return m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase m_types;
};

QAbstractFileIconProvider *NameOnlyIconProvider()
{
    // Lives as long as the process: the dialogs' models use it until they are gone.
    static auto *provider = new NameOnlyIconProviderType;
    return provider;
}

// A file's size and date in the dialogs as the default locale writes them (Russian, as the
// dialogs' texts): Qt's file model writes them in the system's locale, English in a C one.
class DefaultLocaleFiles : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex file = mapToSource(index);
        switch (index.column()) {
        case kSizeColumn:
            if (!files->isDir(file))
                return QLocale().formattedDataSize(files->size(file));
            break;
        case kDateColumn:
            return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // QFileSystemModel's columns: name, size, type, date.
    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;
};

} // namespace

void ShowFilesByName(QFileDialog *dialog)
{
    dialog->setIconProvider(NameOnlyIconProvider());
    dialog->setProxyModel(new DefaultLocaleFiles(dialog));
}

} // namespace verbmill
