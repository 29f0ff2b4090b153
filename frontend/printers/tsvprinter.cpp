#include "tsvprinter.h"

#include "tsvescape.h"

#include <QByteArrayList>

namespace verbmill {

namespace {

// The cells of a row: the name, the status when asked for, the sizes, the count, the note, and
// with the status the code.
QByteArray TsvLine(const ReportRow &row, bool withStatus, const QString &note)
{
    const std::optional<std::int64_t> count
        = row.replacements ? std::optional<std::int64_t>(*row.replacements) : std::nullopt;
    QByteArray line = TsvEscape(NameBytes(row.name)) + '\t';
    if (withStatus)
        line += QByteArray(StatusWord(StatusOf(row))) + '\t';
    return line + CountBytes(row.sizeBefore) + '\t' + CountBytes(row.sizeAfter) + '\t'
        + CountBytes(count) + '\t' + TsvEscape(note.toLocal8Bit())
        + (withStatus ? '\t' + CodeOf(row) : QByteArray()) + '\n';
}

} // namespace

QByteArray TsvPrinter::begin()
{
    return TsvHeader();
}

QByteArray TsvPrinter::row(const ReportRow &row)
{
    if (!m_language)
        return TsvLine(row, false, NoteIn(row, Language::Russian));
    return TsvRow(row, *m_language);
}

QByteArray TsvHeader()
{
    QByteArrayList names;
    for (const char *key : kReportKeys)
        names << key;
    return names.join('\t') + '\n';
}

QByteArray TsvRow(const ReportRow &row, Language language)
{
    return TsvLine(row, true, NoteIn(row, language));
}

} // namespace verbmill
