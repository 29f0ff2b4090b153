#pragma once

#include <QString>

// Where Verbmill.ini lives: one rule for every front end.
namespace verbmill {

// What a front end does with the file: the window writes templates and settings to it; a
// front end that only reads them never makes a file beside itself.
enum class SettingsUse { Writes, ReadsOnly };

// "Verbmill.ini" beside the program in programDir when that file is there already, or, for a
// front end that writes, when the folder can be written and is not an installed one (a
// portable copy keeps its templates with it); otherwise in configDir (UserConfigDir() for the
// user's own), which a front end that writes makes when missing. A folder is installed when
// <folder>/../share/applications/verbmill.desktop exists, as `cmake --install` and the package
// lay it out.
QString SettingsFilePath(const QString &programDir, const QString &configDir, SettingsUse use);

// The rule SettingsFilePath applies, given what it learns from the file system: whether the
// file is beside the program, whether the program's folder may take it, and the configuration
// folder (empty when there is none: the file then stays beside the program).
QString ChooseSettingsFilePath(
    const QString &programDir, bool fileBeside, bool programDirWritable, const QString &configDir);

// The user's configuration folder for Verbmill (~/.config/verbmill): named here rather than
// taken from the application name, so the window and the command line share one file.
QString UserConfigDir();

} // namespace verbmill
