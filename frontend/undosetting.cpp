#include "undosetting.h"

#include "inifile.h"

#include <algorithm>
#include <limits>

namespace verbmill {

namespace {

const QString kUndoSection = QStringLiteral("Undo");

} // namespace

int KeptRunsSetting(const QString &iniFile, int fallback)
{
    return KeptRunsValue(IniFile(iniFile).value(kUndoSection, QStringLiteral("Kept")))
        .value_or(fallback);
}

std::optional<int> KeptRunsValue(QStringView text)
{
    bool number = false;
    const int kept = text.toInt(&number);
    if (!number || kept < 1 || kept > kMostKeptRuns)
        return std::nullopt;
    return kept;
}

std::optional<QString> UndoSettingText(const QString &iniFile, const QString &key)
{
    bool found = false;
    const QString text = IniFile(iniFile).value(kUndoSection, key, &found);
    if (!found)
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> ParseByteCount(QStringView text)
{
    std::int64_t unit = 1;
    if (!text.isEmpty()) {
        switch (text.back().toUpper().unicode()) {
        case u'K':
            unit = std::int64_t(1) << 10;
            break;
        case u'M':
            unit = std::int64_t(1) << 20;
            break;
        case u'G':
            unit = std::int64_t(1) << 30;
            break;
        default:
            break;
        }
    }
    // A unit still at 1 means no suffix was recognised, so the B of "5B" stays in digits and fails
    // the check below.
    const QStringView digits = unit == 1 ? text : text.chopped(1);
    // Digits alone: toLongLong would also take a sign, blanks or a base prefix.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        }))
        return std::nullopt;
    bool number = false;
    const qlonglong count = digits.toLongLong(&number);
    // Dividing the limit keeps the product below from overflowing: with G the largest count
    // accepted is 8589934591.
    if (!number || count > std::numeric_limits<std::int64_t>::max() / unit)
        return std::nullopt;
    return std::int64_t(count) * unit;
}

std::optional<std::int64_t> JournalBytesSetting(const QString &iniFile)
{
    return ParseByteCount(IniFile(iniFile).value(kUndoSection, QStringLiteral("MaxSize")));
}

} // namespace verbmill
