#pragma once

#include "language.h"
#include "verbmill/history.h"
#include "verbmill/report.h"

#include <QString>
#include <QStringList>
#include <QStringView>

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
// The error boxes of a page list that could not be read or written: its full name and the
// system's reason (`Cannot open file "/site/list.txt". Нет такого файла или каталога`).
QString ListNotOpenedText(const QString &file, const FileProblem &reason, Language language);
QString ListNotCreatedText(const QString &file, const FileProblem &reason, Language language);
// "Добавлено файлов: 12", of a page list made.
QString AddedFilesText(int files, Language language);
// A run that was given no file.
QString NoFilesText(Language language);
// A walk over a tree that found no file.
QString NoFilesFoundText(Language language);
// The files of the shown folder, and those selected.
QString TotalFilesText(int files, Language language);
QString SelectedFilesText(int files, Language language);
// The files of the shown folder's tree, once a walk has counted them (count < 0: not yet).
QString TreeFilesText(int count, Language language);
// What a walk had to leave out, a line for each kind: the files whose path is too long, the
// folders it could not open.
QStringList WalkSkipTexts(const WalkSkips &skips, Language language);

// The texts a kept run replaced, as a history names it: "«a» → «b»" for a run of one pair;
// for a run by a table its number of pairs and the first pairs its journal kept, "5 пар: «a» →
// «b», «c» → «d», «e» → «f», …". English quotes its texts "like this"; arrow goes between them.
QString RunTextsLabel(
    const JournalRun &run, Language language, QStringView arrow = QStringView(u"→"));
// "1 пара", "3 пары", "5 пар"; "1 pair", "3 pairs".
QString PairCountText(std::size_t pairs, Language language);

// The message for a run whose files may not have reached the disk: the first
// kNotDurableShown of files, "и ещё N" for the rest, then the system's reason.
constexpr std::size_t kNotDurableShown = 10;
QString NotDurableMessage(const QString &reason, const std::vector<NativePath> &files,
    Language language = Language::Russian);

} // namespace verbmill
