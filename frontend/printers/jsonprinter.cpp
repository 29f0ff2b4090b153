/*
 * Writes the report as one JSON array, piece by piece: begin opens it, each row adds an object and
 * end closes it, so the calls must come in that order. The strings are escaped by hand, and a
 * missing number becomes null. The printer remembers whether a row was written and never resets
 * that, so one printer serves one array.
 */
#include "jsonprinter.h"

namespace verbmill {

namespace {

QByteArray JsonNumber(const std::optional<std::int64_t> &value)
{
    return value ? QByteArray::number(*value) : QByteArrayLiteral("null");
}

QByteArray JsonString(const QString &text)
{
    QByteArray json = "\"";
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (unit == u'"') {
            json += "\\\"";
        } else if (unit == u'\\') {
            json += "\\\\";
        } else if (unit == u'\n') {
            json += "\\n";
        } else if (unit == u'\r') {
            json += "\\r";
        } else if (unit == u'\t') {
            json += "\\t";
        } else if (unit < 0x20) {
            json += QByteArray("\\u") + QByteArray::number(unit, 16).rightJustified(4, '0');
        } else if (QChar::isHighSurrogate(unit) && at + 1 < text.size()
            && QChar::isLowSurrogate(text[at + 1].unicode())) {
            // Both halves are converted together, since neither has a UTF-8 form alone.
            json += text.mid(at, 2).toUtf8();
            ++at;
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; escaped, a reader still gets it back.
            json += QByteArray("\\u") + QByteArray::number(unit, 16);
        } else {
            json += QString(QChar(unit)).toUtf8();
        }
    }
    json += '"';
    return json;
}

} // namespace

QByteArray JsonPrinter::begin()
{
    return QByteArrayLiteral("[");
}

QByteArray JsonPrinter::row(const ReportRow &row)
{
    // The comma goes before each row but the first, so none is left hanging before the closing
    // bracket.
    const QByteArray before = m_first ? QByteArrayLiteral("\n") : QByteArrayLiteral(",\n");
    m_first = false;
    return before + JsonRow(row, m_language);
}

QByteArray JsonPrinter::end()
{
    return QByteArrayLiteral("\n]\n");
}

QByteArray JsonRow(const ReportRow &row, Language language)
{
    const std::optional<std::int64_t> count
        = row.replacements ? std::optional<std::int64_t>(*row.replacements) : std::nullopt;
    return "{\"name\": " + JsonString(PathToQString(row.name))
        + ", \"sizeBefore\": " + JsonNumber(row.sizeBefore)
        + ", \"sizeAfter\": " + JsonNumber(row.sizeAfter) + ", \"count\": " + JsonNumber(count)
        + ", \"note\": " + JsonString(NoteIn(row, language)) + "}";
}

} // namespace verbmill
