#include "pairfile.h"

#include "tsvescape.h"

#include <QStringDecoder>

#include <algorithm>

namespace verbmill {

namespace {

const QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

FileProblem AtLine(ProblemKind kind, std::int64_t line, std::int64_t of = 0)
{
    FileProblem problem = FileProblem::Of(kind);
    problem.number = line;
    problem.of = of;
    return problem;
}

// Empty or spaces only: no pair can be meant, as a pair needs its tab or comma.
bool IsBlank(QByteArrayView line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; });
}

// The file's lines, each without its LF or CR LF; the break itself is kept apart, as a CSV
// field that spans lines holds it.
class Lines {
public:
    explicit Lines(QByteArrayView bytes)
        : m_bytes(bytes.startsWith(kByteOrderMark) ? bytes.sliced(kByteOrderMark.size()) : bytes)
    {
    }
    bool next(QByteArrayView &text, QByteArrayView &lineBreak)
    {
        if (m_at >= m_bytes.size())
            return false;
        const qsizetype end = m_bytes.indexOf('\n', m_at);
        const qsizetype stop = end < 0 ? m_bytes.size() : end;
        text = m_bytes.sliced(m_at, stop - m_at);
        lineBreak = end < 0 ? QByteArrayView() : m_bytes.sliced(end, 1);
        if (end >= 0 && text.endsWith('\r')) {
            text.chop(1);
            lineBreak = m_bytes.sliced(end - 1, 2);
        }
        m_at = stop + 1;
        ++m_number;
        return true;
    }
    std::int64_t number() const { return m_number; }
    qsizetype lineCount() const { return m_bytes.count('\n') + 1; }

private:
    const QByteArrayView m_bytes;
    qsizetype m_at = 0;
    std::int64_t m_number = 0;
};

// QString::fromUtf8 passes over a mark at the start of what it is given, which in a field is
// the text's own character: such a field goes through a decoder told to keep it.
QString FieldText(QByteArrayView bytes)
{
    if (!bytes.startsWith(kByteOrderMark))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// A cell's text: the cell itself where it has no escape, else its unescaped copy in buffer.
bool CellText(QByteArrayView cell, QByteArray &buffer, QByteArrayView &text)
{
    if (!cell.contains('\\')) {
        text = cell;
        return true;
    }
    if (!TsvUnescape(cell, buffer))
        return false;
    text = buffer;
    return true;
}

// What every line must be before its fields are looked at: no NUL, valid UTF-8.
FileProblem LineProblem(QByteArrayView text, std::int64_t line)
{
    if (text.contains('\0'))
        return AtLine(ProblemKind::PairNul, line);
    if (!text.isValidUtf8())
        return AtLine(ProblemKind::PairInvalidUtf8, line);
    return {};
}

class Table {
public:
    Table(std::vector<TextPair> &pairs, std::vector<std::int64_t> *lines, qsizetype lineCount)
        : m_pairs(pairs)
        , m_lines(lines)
    {
        const std::size_t expected = std::min<std::size_t>(std::size_t(lineCount), kMaxPairs);
        m_pairs.clear();
        m_pairs.reserve(expected);
        if (m_lines) {
            m_lines->clear();
            m_lines->reserve(expected);
        }
    }
    FileProblem add(QByteArrayView search, QByteArrayView replacement, std::int64_t line)
    {
        if (search.isEmpty())
            return AtLine(ProblemKind::PairSearchEmpty, line);
        if (m_pairs.size() >= kMaxPairs)
            return AtLine(ProblemKind::PairTableTooLarge, std::int64_t(kMaxPairs));
        m_pairs.push_back({FieldText(search), FieldText(replacement)});
        if (m_lines)
            m_lines->push_back(line);
        return {};
    }

private:
    std::vector<TextPair> &m_pairs;
    std::vector<std::int64_t> *m_lines;
};

FileProblem ParseTsv(
    QByteArrayView bytes, std::vector<TextPair> &pairs, std::vector<std::int64_t> *lines)
{
    Lines file(bytes);
    Table table(pairs, lines, file.lineCount());
    QByteArrayView text;
    QByteArrayView lineBreak;
    QByteArray searchBuffer;
    QByteArray replacementBuffer;
    QByteArrayView search;
    QByteArrayView replacement;
    while (file.next(text, lineBreak)) {
        const std::int64_t line = file.number();
        if (FileProblem problem = LineProblem(text, line); !problem.isEmpty())
            return problem;
        if (IsBlank(text))
            continue;
        const qsizetype tab = text.indexOf('\t');
        if (tab < 0)
            return AtLine(ProblemKind::PairNoTab, line);
        if (const qsizetype tabs = text.count('\t'); tabs > 1)
            return AtLine(ProblemKind::PairFieldCount, line, tabs + 1);
        if (!CellText(text.first(tab), searchBuffer, search)
            || !CellText(text.sliced(tab + 1), replacementBuffer, replacement))
            return AtLine(ProblemKind::PairBadEscape, line);
        if (FileProblem problem = table.add(search, replacement, line); !problem.isEmpty())
            return problem;
    }
    return {};
}

// RFC 4180: fields separated by commas, a record per line; a field in double quotes may hold
// commas, line breaks and quotes (doubled), and a quote anywhere else is an error.
FileProblem ParseCsv(
    QByteArrayView bytes, std::vector<TextPair> &pairs, std::vector<std::int64_t> *lines)
{
    Lines file(bytes);
    Table table(pairs, lines, file.lineCount());
    std::vector<QByteArray> fields;
    QByteArray field;
    bool fieldStarted = false; // the field has a character, or opened with a quote
    bool inQuotes = false;
    bool quoteClosed = false; // the field's closing quote was read: a comma or the end must follow
    std::int64_t recordLine = 0;
    std::int64_t quoteLine = 0;
    QByteArrayView text;
    QByteArrayView lineBreak;
    while (file.next(text, lineBreak)) {
        const std::int64_t line = file.number();
        if (FileProblem problem = LineProblem(text, line); !problem.isEmpty())
            return problem;
        if (!inQuotes) {
            if (IsBlank(text))
                continue;
            recordLine = line;
        }
        // Runs of plain characters go into the field at once, up to the next character that
        // means something here.
        qsizetype i = 0;
        while (i < text.size()) {
            if (inQuotes) {
                const qsizetype quote = text.indexOf('"', i);
                if (quote < 0) {
                    field += text.sliced(i);
                    break;
                }
                field += text.sliced(i, quote - i);
                if (quote + 1 < text.size() && text[quote + 1] == '"') {
                    field += '"';
                    i = quote + 2;
                } else {
                    inQuotes = false;
                    quoteClosed = true;
                    i = quote + 1;
                }
                continue;
            }
            const char c = text[i];
            if (c == ',') {
                fields.push_back(std::exchange(field, {}));
                fieldStarted = quoteClosed = false;
                ++i;
            } else if (quoteClosed || (c == '"' && fieldStarted)) {
                return AtLine(ProblemKind::PairBadQuote, line);
            } else if (c == '"') {
                inQuotes = fieldStarted = true;
                quoteLine = line;
                ++i;
            } else {
                qsizetype stop = i + 1;
                while (stop < text.size() && text[stop] != ',' && text[stop] != '"')
                    ++stop;
                field += text.sliced(i, stop - i);
                fieldStarted = true;
                i = stop;
            }
        }
        if (inQuotes) {
            if (lineBreak.isEmpty())
                break;
            field += lineBreak;
            continue;
        }
        fields.push_back(std::exchange(field, {}));
        fieldStarted = quoteClosed = false;
        if (fields.size() != 2)
            return AtLine(ProblemKind::PairFieldCount, recordLine, std::int64_t(fields.size()));
        if (FileProblem problem = table.add(fields[0], fields[1], recordLine); !problem.isEmpty())
            return problem;
        fields.clear();
    }
    if (inQuotes)
        return AtLine(ProblemKind::PairBadQuote, quoteLine);
    return {};
}

QByteArray CsvField(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const bool plain = !bytes.isEmpty()
        && std::none_of(bytes.begin(), bytes.end(),
            [](char c) { return c == '"' || c == ',' || c == '\r' || c == '\n'; })
        && !bytes.startsWith(kByteOrderMark) && !IsBlank(bytes);
    if (plain)
        return bytes;
    QByteArray quoted = bytes;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

} // namespace

PairFileForm PairFileFormOf(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? PairFileForm::Csv
                                                                         : PairFileForm::Tsv;
}

bool ParsePairs(QByteArrayView bytes, PairFileForm form, std::vector<TextPair> &pairs,
    FileProblem *error, std::vector<std::int64_t> *lines)
{
    FileProblem problem
        = form == PairFileForm::Csv ? ParseCsv(bytes, pairs, lines) : ParseTsv(bytes, pairs, lines);
    if (problem.isEmpty())
        return true;
    pairs.clear();
    if (lines)
        lines->clear();
    if (error)
        *error = std::move(problem);
    return false;
}

QByteArray FormatPairs(const std::vector<TextPair> &pairs, PairFileForm form)
{
    QByteArray bytes;
    // A first search text that starts with a byte order mark would lose it to the reader,
    // which passes one over: a mark of the file's own goes before it.
    if (form == PairFileForm::Tsv && !pairs.empty()
        && pairs.front().search.startsWith(QChar(0xFEFF)))
        bytes += kByteOrderMark;
    for (const TextPair &pair : pairs) {
        if (form == PairFileForm::Csv)
            bytes += CsvField(pair.search) + ',' + CsvField(pair.replacement) + "\r\n";
        else
            bytes += TsvEscape(pair.search.toUtf8()) + '\t' + TsvEscape(pair.replacement.toUtf8())
                + '\n';
    }
    return bytes;
}

} // namespace verbmill
