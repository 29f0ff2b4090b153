#include "tsvprinter.h"

#include <QByteArrayList>

namespace verbmill {

namespace {

QByteArray TsvField(const QByteArray &text)
{
    QByteArray field;
    field.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            field += "\\\\";
            break;
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        default:
            field += c;
        }
    }
    return field;
}

// The cells of a row: the name, the status when asked for, the sizes, the count, the note.
QByteArray TsvLine(const ReportRow &row, bool withStatus, const QString &note)
{
    const std::optional<std::int64_t> count
        = row.replacements ? std::optional<std::int64_t>(*row.replacements) : std::nullopt;
    QByteArray line = TsvField(NameBytes(row.name)) + '\t';
    if (withStatus)
        line += QByteArray(StatusWord(StatusOf(row))) + '\t';
    return line + CountBytes(row.sizeBefore) + '\t' + CountBytes(row.sizeAfter) + '\t'
        + CountBytes(count) + '\t' + TsvField(note.toLocal8Bit()) + '\n';
}

} // namespace

QByteArray TsvPrinter::begin()
{
    return TsvHeader();
}

QByteArray TsvPrinter::row(const ReportRow &row)
{
    if (!m_language)
        return TsvLine(row, false, NoteOf(row));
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
