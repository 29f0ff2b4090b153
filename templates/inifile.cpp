#include "inifile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <optional>
#include <utility>
#include <vector>

namespace verbmill {

namespace {

// The blanks the Windows functions drop at the ends of lines, keys and values.
bool isIniBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Wider than isIniBlank on purpose: a text with such a character at an end is written
// quoted, so that no reader's idea of a blank can take it away.
bool isEdgeBlank(QChar c)
{
    return c.unicode() <= 32 || c.isSpace();
}

bool hasLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

bool isQuoted(QStringView token)
{
    return token.size() >= 2 && token.front() == u'"' && token.back() == u'"';
}

QString escaped(QStringView text, bool isKey)
{
    QString out;
    out.reserve(text.size() + 8);
    out += u'"';
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'"':
            out += u"\\\"";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'=':
            if (isKey) {
                out += u"\\x3D";
                break;
            }
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    out += u'"';
    return out;
}

// Decodes the inside of a quoted text; nothing when it is not a well-formed escaped text
// (an unknown escape, a lone backslash at the end, an unescaped quote).
std::optional<QString> unescaped(QStringView inner)
{
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (c == u'"')
            return std::nullopt;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i == inner.size())
            return std::nullopt;
        switch (inner[i].unicode()) {
        case u'\\':
            out += u'\\';
            break;
        case u'"':
            out += u'"';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'n':
            out += u'\n';
            break;
        case u'x':
            if (inner.sliced(i).startsWith(u"x3D")) {
                out += u'=';
                i += 2;
                break;
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
    return out;
}

bool keyNeedsQuotes(const QString &key)
{
    if (isEdgeBlank(key.front()) || isEdgeBlank(key.back()))
        return true;
    if (key.startsWith(u';') || key.startsWith(u'[') || key.contains(u'=') || hasLineBreak(key))
        return true;
    // A plain key that itself reads as an escaped form, e.g. «" x"».
    return IniFile::decodeKey(key) != key;
}

bool valueIsPlain(const QString &value)
{
    if (value.isEmpty())
        return true;
    if (isEdgeBlank(value.front()) || isEdgeBlank(value.back()) || hasLineBreak(value))
        return false;
    const bool wrapped = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front();
    return !wrapped;
}

QByteArrayView trimmedBytes(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isIniBlank(bytes[begin]))
        ++begin;
    while (end > begin && isIniBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

QString decoded(QByteArrayView bytes)
{
    return QString::fromLocal8Bit(bytes);
}

struct KeyLine {
    QString name;
    qsizetype valueStart = 0; // first byte of the value token
    qsizetype valueEnd = 0; // end of the trimmed value token
    qsizetype contentEnd = 0; // where the line break (or the file) begins
};

// What one pass over the file learns about the first section of a name.
struct SectionScan {
    bool found = false;
    // Where a new key line goes: after the section's last key line, or after its header.
    qsizetype appendAt = 0;
    // The line at appendAt - 1 ends the file without a line break.
    bool appendNeedsBreak = false;
    std::vector<KeyLine> keys;
};

SectionScan scanSection(const QByteArray &data, const QString &section)
{
    SectionScan scan;
    bool inSection = false;
    qsizetype pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype lineEnd = lf < 0 ? data.size() : lf + 1;
        qsizetype contentEnd = lf < 0 ? data.size() : lf;
        // A CR before the LF belongs to the line break, and a write keeps it.
        if (contentEnd > pos && data[contentEnd - 1] == '\r')
            --contentEnd;
        const QByteArrayView raw(data.constData() + pos, contentEnd - pos);
        const QByteArrayView line = trimmedBytes(raw);
        pos = lineEnd;
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.lastIndexOf(']');
            if (close > 0) {
                if (inSection)
                    break; // the first section of the name is the only one read
                const QString name = decoded(trimmedBytes(line.sliced(1, close - 1)));
                if (name.compare(section, Qt::CaseInsensitive) == 0) {
                    inSection = true;
                    scan.found = true;
                    scan.appendAt = lineEnd;
                    scan.appendNeedsBreak = lf < 0;
                }
                continue;
            }
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QString name = IniFile::decodeKey(decoded(trimmedBytes(line.first(eq))));
        if (name.isEmpty())
            continue;
        // Offsets of the value token in the file, for a write that replaces just that.
        const qsizetype lineOffset = line.data() - data.constData();
        const QByteArrayView valueToken = trimmedBytes(line.sliced(eq + 1));
        KeyLine key;
        key.name = name;
        key.valueStart
            = valueToken.isEmpty() ? lineOffset + eq + 1 : valueToken.data() - data.constData();
        key.valueEnd = key.valueStart + valueToken.size();
        key.contentEnd = contentEnd;
        scan.keys.push_back(std::move(key));
        scan.appendAt = lineEnd;
        scan.appendNeedsBreak = lf < 0;
    }
    return scan;
}

const KeyLine *findKey(const SectionScan &scan, const QString &key)
{
    for (const KeyLine &line : scan.keys) {
        if (line.name.compare(key, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

// A missing file reads as empty; so does one that cannot be read, and anything that is not
// a regular file (a folder; a FIFO would block the window forever).
QByteArray readAllOrEmpty(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The file's own line break, CR LF for a file that has none yet.
QByteArray lineBreakOf(const QByteArray &data)
{
    const qsizetype lf = data.indexOf('\n');
    if (lf > 0 && data[lf - 1] == '\r')
        return "\r\n";
    return lf >= 0 ? QByteArray("\n") : QByteArray("\r\n");
}

bool fail(QString *errorString, const QString &message)
{
    if (errorString)
        *errorString = message;
    return false;
}

} // namespace

IniFile::IniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QStringList IniFile::keys(const QString &section) const
{
    const SectionScan scan = scanSection(readAllOrEmpty(m_fileName), section);
    QStringList names;
    QSet<QString> seen;
    for (const KeyLine &line : scan.keys) {
        const QString folded = line.name.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        names.append(line.name);
    }
    return names;
}

QString IniFile::value(const QString &section, const QString &key, bool *found) const
{
    if (found)
        *found = false;
    if (key.isEmpty())
        return {};
    const QByteArray data = readAllOrEmpty(m_fileName);
    const SectionScan scan = scanSection(data, section);
    const KeyLine *line = findKey(scan, key);
    if (!line)
        return {};
    if (found)
        *found = true;
    return decodeValue(
        decoded(QByteArrayView(data).sliced(line->valueStart, line->valueEnd - line->valueStart)));
}

bool IniFile::setValue(
    const QString &section, const QString &key, const QString &value, QString *errorString)
{
    if (key.isEmpty())
        return fail(
            errorString, QStringLiteral("An empty key cannot be stored in %1").arg(m_fileName));

    const QFileInfo info(m_fileName);
    QByteArray data;
    const bool exists = info.exists();
    if (exists) {
        // An existing file that cannot be read must not be replaced by one holding only
        // the new key.
        QFile file(m_fileName);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            return fail(errorString,
                QStringLiteral("Cannot read %1: %2").arg(m_fileName, file.errorString()));
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return fail(errorString,
                QStringLiteral("Cannot read %1: %2").arg(m_fileName, file.errorString()));
        // QSaveFile would replace a read-only file through its folder; the Windows
        // functions refuse, and so do we.
        if (!info.isWritable())
            return fail(errorString, QStringLiteral("%1 is read-only").arg(m_fileName));
    }

    const QByteArray valueBytes = encodeValue(value).toLocal8Bit();
    const SectionScan scan = scanSection(data, section);
    QByteArray out;
    if (const KeyLine *line = findKey(scan, key)) {
        // A key that already holds the value leaves the file alone, as on Windows.
        const QByteArrayView stored
            = QByteArrayView(data).sliced(line->valueStart, line->valueEnd - line->valueStart);
        if (decodeValue(decoded(stored)) == value)
            return true;
        // Keep the key as the file spells it, and everything around the value.
        out = data;
        out.replace(line->valueStart, line->contentEnd - line->valueStart, valueBytes);
    } else {
        const QByteArray lineBreak = lineBreakOf(data);
        const QByteArray keyLine = encodeKey(key).toLocal8Bit() + '=' + valueBytes;
        out = data;
        if (scan.found) {
            if (scan.appendNeedsBreak)
                out.insert(scan.appendAt, lineBreak + keyLine);
            else
                out.insert(scan.appendAt, keyLine + lineBreak);
        } else {
            if (!out.isEmpty() && !out.endsWith('\n'))
                out += lineBreak;
            out += '[' + section.toLocal8Bit() + ']' + lineBreak + keyLine + lineBreak;
        }
    }

    QSaveFile file(m_fileName);
    // Unbuffered, so that write() reports a short write: a buffered QSaveFile (Qt 6.4)
    // loses the error of its final flush and commits a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(
            errorString, QStringLiteral("Cannot write %1: %2").arg(m_fileName, file.errorString()));
    if (file.write(out) != out.size()) {
        const QString cause = file.errorString();
        file.cancelWriting();
        return fail(errorString, QStringLiteral("Cannot write %1: %2").arg(m_fileName, cause));
    }
    if (!file.commit())
        return fail(
            errorString, QStringLiteral("Cannot write %1: %2").arg(m_fileName, file.errorString()));
    return true;
}

QString IniFile::encodeKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    return keyNeedsQuotes(key) ? escaped(key, true) : key;
}

QString IniFile::encodeValue(const QString &value)
{
    if (valueIsPlain(value))
        return value;
    if (!hasLineBreak(value)) {
        const QString quoted = u'"' + value + u'"';
        if (decodeValue(quoted) == value)
            return quoted;
    }
    return escaped(value, false);
}

QString IniFile::decodeKey(QStringView token)
{
    // Each step decodes a strictly shorter text, so this ends.
    if (isQuoted(token)) {
        const std::optional<QString> key = unescaped(token.sliced(1, token.size() - 2));
        if (key && !key->isEmpty() && encodeKey(*key) == token)
            return *key;
    }
    return token.toString();
}

QString IniFile::decodeValue(QStringView token)
{
    if (isQuoted(token)) {
        const QStringView inner = token.sliced(1, token.size() - 2);
        // Without a backslash the escaped and the Windows reading agree; requiring one
        // also makes each step decode a strictly shorter text.
        if (inner.contains(u'\\')) {
            const std::optional<QString> value = unescaped(inner);
            if (value && encodeValue(*value) == token)
                return *value;
        }
    }
    const bool wrapped = token.size() >= 2 && (token.front() == u'"' || token.front() == u'\'')
        && token.back() == token.front();
    return wrapped ? token.sliced(1, token.size() - 2).toString() : token.toString();
}

} // namespace verbmill
