#pragma once

#include "language.h"
#include "verbmill/report.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace verbmill {

struct WalkSkips;

// The status lines every front end shows of a run and of what it chose, in the user's
// language: the window shows them in its labels, the command line prints them.

// "Статус замены: обработано 3 файлов из 5"; for a preview, which writes nothing,
// "Просмотр: обработано 3 файлов из 5", so that it never reads as if files were replaced.
QString RunStatusText(const RunCounters &counters, bool preview, Language language);
// The same for a run stopped by Cancel: "Замена прервана: обработано 3 файлов из 5", or
// "Просмотр прерван: обработано 3 файлов из 5".
QString CancelledStatusText(const RunCounters &counters, bool preview, Language language);
// "Не произведено замен: 2".
QString NoReplacementText(int files, Language language);
// A run that was given no file.
QString NoFilesText(Language language);
// A walk over a tree that found no file.
QString NoFilesFoundText(Language language);
// The desktop opened nothing for a file to be viewed (a browser preview, a report row's file).
QString NoViewerText(Language language);
// The files of the shown folder, and those selected.
QString TotalFilesText(int files, Language language);
QString SelectedFilesText(int files, Language language);
// The files of the shown folder's tree, once a walk has counted them (count < 0: not yet).
QString TreeFilesText(int count, Language language);
// What a walk had to leave out, a line for each kind: the files whose path is too long, the
// folders it could not open.
QStringList WalkSkipTexts(const WalkSkips &skips, Language language);

// The message for a run whose files may not have reached the disk: the first
// kNotDurableShown of files, "и ещё N" for the rest, then the system's reason.
constexpr std::size_t kNotDurableShown = 10;
QString NotDurableMessage(const QString &reason, const std::vector<NativePath> &files,
    Language language = Language::Russian);

} // namespace verbmill
