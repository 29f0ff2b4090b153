#include "settingspath.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace verbmill {

namespace {

QString InFolder(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString BesideProgram(const QString &programDir)
{
    return InFolder(programDir, QStringLiteral("Verbmill.ini"));
}

bool IsInstalledFolder(const QString &programDir)
{
    return QFileInfo::exists(
        InFolder(programDir, QStringLiteral("../share/applications/verbmill.desktop")));
}

} // namespace

QString ChooseSettingsFilePath(
    const QString &programDir, bool fileBeside, bool programDirWritable, const QString &configDir)
{
    if (fileBeside || programDirWritable || configDir.isEmpty())
        return BesideProgram(programDir);
    return BesideProgram(configDir);
}

QString UserConfigDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/verbmill");
}

QString SettingsFilePath(const QString &programDir, const QString &configDir, SettingsUse use)
{
    const bool fileBeside = QFileInfo::exists(BesideProgram(programDir));
    if (use == SettingsUse::ReadsOnly)
        return ChooseSettingsFilePath(programDir, fileBeside, false, configDir);
    const QFileInfo folder(programDir);
    // Root may write to any folder, /usr/bin too; an installed program's folder belongs to
    // the package manager whoever runs it.
    const bool writable = folder.isDir() && folder.isWritable() && !IsInstalledFolder(programDir);
    const QString path = ChooseSettingsFilePath(programDir, fileBeside, writable, configDir);
    if (path != BesideProgram(programDir)) {
        // A failure here shows at the first save, whose message names the file and the reason.
        QDir().mkpath(QFileInfo(path).path());
    }
    return path;
}

} // namespace verbmill
