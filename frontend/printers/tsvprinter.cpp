/*
 * Writes the report as tab-separated text. The printer's row() and the free TsvRow both go through
 * TsvLine, so their columns and escaping cannot drift apart; they differ only in how the note's
 * language is chosen.
 */
#include "tsvprinter.h"

namespace verbmill {

namespace {

QByteArray TsvField(const QByteArray &text)
{
    QByteArray field;
    field.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        // The escape character is doubled too, so a backslash followed by the letter t in a name
        // stays distinct from an escaped tab.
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

QByteArray TsvLine(const ReportRow &row, const QString &note)
{
    // Rebuilt as the 64-bit optional that CountBytes takes: no value leaves the cell empty, while
    // a count of 0 prints as 0.
    const std::optional<std::int64_t> count
        = row.replacements ? std::optional<std::int64_t>(*row.replacements) : std::nullopt;
    return TsvField(NameBytes(row.name)) + '\t' + CountBytes(row.sizeBefore) + '\t'
        + CountBytes(row.sizeAfter) + '\t' + CountBytes(count) + '\t' + TsvField(note.toLocal8Bit())
        + '\n';
}

} // namespace

QByteArray TsvPrinter::begin()
{
    return TsvHeader();
}

QByteArray TsvPrinter::row(const ReportRow &row)
{
    return TsvLine(row, m_language ? NoteIn(row, *m_language) : NoteOf(row));
}

QByteArray TsvHeader()
{
    return QByteArrayLiteral("name\tsize_before\tsize_after\tcount\tnote\n");
}

QByteArray TsvRow(const ReportRow &row, Language language)
{
    return TsvLine(row, NoteIn(row, language));
}

} // namespace verbmill
