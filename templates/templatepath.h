#pragma once

#include <QString>

namespace verbmill {

// Where the template file of a program in programDir is: "Verbmill.ini" beside the program
// when that file is there already, or when the folder can be written and is not an installed
// one (a portable copy keeps its templates with it); otherwise in UserConfigDir(), which is
// made when missing. A folder is installed when <folder>/../share/applications/verbmill.desktop
// exists, as `cmake --install` and the package lay it out.
QString TemplateFilePath(const QString &programDir);

// The rule TemplateFilePath applies, given what it learns from the file system: whether the
// file is beside the program, whether the program's folder may take it, and the user's
// configuration folder (empty when there is none: the file then stays beside the program).
QString ChooseTemplateFilePath(
    const QString &programDir, bool fileBeside, bool programDirWritable, const QString &configDir);

// The user's configuration folder for Verbmill (~/.config/verbmill): named here rather than
// taken from the application name, so the window and the command line share one file.
QString UserConfigDir();

} // namespace verbmill
