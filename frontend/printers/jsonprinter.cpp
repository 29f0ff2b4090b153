/*
 * Prints a run's report as one JSON array, a row at a time. begin() opens the array, each row()
 * puts its separator before its object, and end() closes it, so the calls must come in that order
 * and a printer serves one report. JsonRow builds an object from helpers that return finished JSON
 * values, and works without a printer.
 */
#include "jsonprinter.h"

#include <QStringDecoder>

#include <iterator>

namespace verbmill {

namespace {

// An absent value is null and a zero is 0: the test is of the optional, not of the number.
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
            // Both halves are converted together, as neither has a UTF-8 form alone: D83D DE00
            // becomes the four bytes F0 9F 98 80. The extra step skips the low half.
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

// A name as ripgrep gives a path: {"text": ...} when its bytes are UTF-8, else
// {"bytes": ...} with them in base64, so that a reader gets every name back exactly.
QByteArray JsonName(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing a QString makes the decoding happen here: decode() returns a lazy result, and
    // hasError() tells nothing before it is converted.
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return "{\"bytes\": \"" + bytes.toBase64() + "\"}";
    return "{\"text\": " + JsonString(text) + '}';
}

QByteArray JsonPairCounts(const ReportRow &row)
{
    if (!row.replacements)
        return QByteArrayLiteral("null");
    QByteArray json = "{";
    for (const PairCount &made : row.pairCounts) {
        if (json.size() > 1)
            json += ", ";
        // Pairs count from 0, keys from 1: pair 0 with three replacements gives "1": 3.
        json += '"' + QByteArray::number(made.pair + 1) + "\": " + QByteArray::number(made.count);
    }
    return json + '}';
}

} // namespace

QByteArray JsonPrinter::begin()
{
    return QByteArrayLiteral("[");
}

QByteArray JsonPrinter::row(const ReportRow &row)
{
    // With the comma before a row, the last row needs none, and a report without rows is still a
    // valid empty array.
    const QByteArray before = m_first ? QByteArrayLiteral("\n") : QByteArrayLiteral(",\n");
    m_first = false;
    return before + JsonRow(row, m_language, m_table);
}

QByteArray JsonPrinter::end()
{
    return QByteArrayLiteral("\n]\n");
}

QByteArray JsonRow(const ReportRow &row, Language language, bool table)
{
    const std::optional<std::int64_t> count
        = row.replacements ? std::optional<std::int64_t>(*row.replacements) : std::nullopt;
    const QByteArray values[] = {JsonName(NameBytes(row.name)),
        '"' + QByteArray(StatusWord(StatusOf(row))) + '"', JsonNumber(row.sizeBefore),
        JsonNumber(row.sizeAfter), JsonNumber(count), JsonString(NoteIn(row, language)),
        CodeOf(row).isEmpty() ? QByteArrayLiteral("null") : '"' + CodeOf(row) + '"'};
    static_assert(std::size(values) == std::size(kReportKeys));
    QByteArray json = "{";
    for (std::size_t at = 0; at < std::size(values); ++at) {
        json += (at == 0 ? "\"" : ", \"") + QByteArray(kReportKeys[at]) + "\": " + values[at];
    }
    // Not one of kReportKeys, since those also name the columns of the TSV header.
    if (table)
        json += ", \"pairs\": " + JsonPairCounts(row);
    return json + '}';
}

} // namespace verbmill
