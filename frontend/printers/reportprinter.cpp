/*
 * Turns a row's name, counts and note into printable values for the printers; an absent count
 * gives empty bytes, while zero gives "0".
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

QString NoteIn(const ReportRow &row, Language language)
{
    return InLanguage(NoteOf(row), language);
}

} // namespace verbmill
