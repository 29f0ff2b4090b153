/*
 * Works out from a row the values that the report's printers share, so that its forms agree on
 * them.
 */
#include "reportprinter.h"

namespace verbmill {

QByteArray NameBytes(const NativePath &name)
{
    return QByteArray::fromStdString(name.native());
}

QByteArray CountBytes(const std::optional<std::int64_t> &value)
{
    return value ? QByteArray::number(*value) : QByteArray();
}

// The order decides: a failure wins over everything, and a binary file or a backup is Skipped
// whatever its count. An absent count reads as zero, hence Unchanged.
RowStatus StatusOf(const ReportRow &row)
{
    if (row.failed())
        return RowStatus::Failed;
    if (row.binary || row.backup)
        return RowStatus::Skipped;
    return row.replacements.value_or(0) > 0 ? RowStatus::Replaced : RowStatus::Unchanged;
}

const char *StatusWord(RowStatus status)
{
    switch (status) {
    case RowStatus::Replaced:
        return "replaced";
    case RowStatus::Unchanged:
        return "unchanged";
    case RowStatus::Skipped:
        return "skipped";
    case RowStatus::Failed:
        break;
    }
    return "failed";
}

QString NoteIn(const ReportRow &row, Language language)
{
    return InLanguage(NoteOf(row), language);
}

} // namespace verbmill
