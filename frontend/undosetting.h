#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace verbmill {

// More journals than this would keep a copy of the site many times over.
inline constexpr int kMostKeptRuns = 1000;

// How many runs' journals are kept, as the user may set it in the template file:
// [Undo] Kept=N. fallback when the key is missing or not a whole number from 1 to 1000.
int KeptRunsSetting(const QString &iniFile, int fallback);
// The value's part of that: nothing for a value that is not such a number.
std::optional<int> KeptRunsValue(QStringView text);

// How many bytes the journals may hold, as the user may set it in the template file:
// [Undo] MaxSize=N, a whole number of bytes, or of KiB, MiB or GiB with the suffix K, M or G
// (either case, right after the digits: 500M, 2G). 0 keeps the last run alone. Nothing when
// the key is missing or its value is anything else: the engine's default then (1 GiB or 5 %
// of the journal's file system, whichever is smaller).
std::optional<std::int64_t> JournalBytesSetting(const QString &iniFile);
// The value's part of that: nothing for a value that is not of that form or does not fit.
std::optional<std::int64_t> ParseByteCount(QStringView text);

// The text of [Undo] key as the file holds it; nothing when the key is missing. So that a
// front end can say which value was not used.
std::optional<QString> UndoSettingText(const QString &iniFile, const QString &key);

} // namespace verbmill
