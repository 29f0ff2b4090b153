#include "inifile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace verbmill {

namespace {

const QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// The blanks the Windows functions drop at the ends of lines, keys and values.
bool IsIniBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Wider than IsIniBlank on purpose: a text with such a character at an end is written
// quoted, so that no reader's idea of a blank can take it away.
bool IsEdgeBlank(QChar c)
{
    return c.unicode() <= 32 || c.isSpace();
}

bool HasLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

bool IsQuoted(QStringView token)
{
    return token.size() >= 2 && token.front() == u'"' && token.back() == u'"';
}

QString Escaped(QStringView text, bool isKey)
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
std::optional<QString> Unescaped(QStringView inner)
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

bool KeyNeedsQuotes(const QString &key)
{
    if (IsEdgeBlank(key.front()) || IsEdgeBlank(key.back()))
        return true;
    if (key.startsWith(u';') || key.startsWith(u'[') || key.contains(u'=') || HasLineBreak(key))
        return true;
    // A plain key that itself reads as an escaped form, e.g. «" x"».
    return IniFile::decodeKey(key) != key;
}

bool ValueIsPlain(const QString &value)
{
    if (value.isEmpty())
        return true;
    if (IsEdgeBlank(value.front()) || IsEdgeBlank(value.back()) || HasLineBreak(value))
        return false;
    const bool wrapped = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front();
    return !wrapped;
}

QByteArrayView TrimmedBytes(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && IsIniBlank(bytes[begin]))
        ++begin;
    while (end > begin && IsIniBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

// The encoding a file's texts are in: UTF-8 when all of it is valid UTF-8 (a new or ASCII
// file too), else Windows-1251, as a Russian Windows system writes its profile files.
struct TextEncoding {
    const char *name = "UTF-8";
    bool utf8 = true;
};

constexpr const char *kLegacyEncoding = "windows-1251";

TextEncoding EncodingOf(QByteArrayView data)
{
    // Not stateless: a stateless converter keeps no count of invalid sequences. The results
    // are taken, as only that runs the conversion; the line break after the file makes a
    // sequence cut at its end an error, which the converter would otherwise keep pending.
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString decoded = utf8.decode(data);
    const QString flushed = utf8.decode(QByteArrayView("\n", 1));
    if (!utf8.hasError())
        return {};
    return {kLegacyEncoding, false};
}

// Not fromLocal8Bit: its decoder drops a U+FEFF at the start of every text it is given, so
// a key or value starting with one would lose it. The file's own byte order mark is skipped
// where the file starts, not here.
QString Decoded(QByteArrayView bytes, const TextEncoding &encoding)
{
    const auto flags
        = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder = encoding.utf8 ? QStringDecoder(QStringConverter::Utf8, flags)
                                           : QStringDecoder(encoding.name, flags);
    return decoder.decode(bytes);
}

// The text in the file's encoding; false when some character of it has no form there (a
// converter would put a question mark in its place).
QString EncodingLabelOf(const TextEncoding &encoding)
{
    return encoding.utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1251");
}

bool Encoded(const QString &text, const TextEncoding &encoding, QByteArray &bytes)
{
    if (encoding.utf8) {
        QStringEncoder encoder(QStringConverter::Utf8);
        bytes = encoder.encode(text);
        return !encoder.hasError();
    }
    QStringEncoder encoder(encoding.name);
    bytes = encoder.encode(text);
    return !encoder.hasError() && Decoded(bytes, encoding) == text;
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

SectionScan ScanSection(
    const QByteArray &data, const QString &section, const TextEncoding &encoding)
{
    SectionScan scan;
    bool inSection = false;
    qsizetype pos = data.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype lineEnd = lf < 0 ? data.size() : lf + 1;
        qsizetype contentEnd = lf < 0 ? data.size() : lf;
        // A CR before the LF belongs to the line break, and a write keeps it.
        if (contentEnd > pos && data[contentEnd - 1] == '\r')
            --contentEnd;
        const QByteArrayView raw(data.constData() + pos, contentEnd - pos);
        const QByteArrayView line = TrimmedBytes(raw);
        pos = lineEnd;
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.lastIndexOf(']');
            if (close > 0) {
                if (inSection)
                    break; // the first section of the name is the only one read
                const QString name = Decoded(TrimmedBytes(line.sliced(1, close - 1)), encoding);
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
        const QString name = IniFile::decodeKey(Decoded(TrimmedBytes(line.first(eq)), encoding));
        if (name.isEmpty())
            continue;
        // Offsets of the value token in the file, for a write that replaces just that.
        const qsizetype lineOffset = line.data() - data.constData();
        const QByteArrayView valueToken = TrimmedBytes(line.sliced(eq + 1));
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

const KeyLine *FindKey(const SectionScan &scan, const QString &key)
{
    for (const KeyLine &line : scan.keys) {
        if (line.name.compare(key, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

// A missing file reads as empty; so does one that cannot be read, and anything that is not
// a regular file (a folder; a FIFO would block the window forever).
QByteArray ReadAllOrEmpty(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The file's own line break, CR LF for a file that has none yet.
QByteArray LineBreakOf(const QByteArray &data)
{
    const qsizetype lf = data.indexOf('\n');
    if (lf > 0 && data[lf - 1] == '\r')
        return "\r\n";
    return lf >= 0 ? QByteArray("\n") : QByteArray("\r\n");
}

bool Fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QString SystemText(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

// Writes all of bytes. A write cut short (by a size limit, a full disk) reports no cause; the
// next write runs into it and does.
bool WriteAll(QSaveFile &file, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// The file replaced whole by out, or left as it was.
bool SaveWhole(const QString &fileName, const QByteArray &out, QString *error)
{
    QSaveFile file(fileName);
    const QString cannotWrite = QStringLiteral("Cannot write %1: %2");
    // Unbuffered, so that write() reports a short write: a buffered QSaveFile (Qt 6.4)
    // loses the error of its final flush and commits a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Fail(error, cannotWrite.arg(fileName, file.errorString()));
    if (!WriteAll(file, out)) {
        const QString cause = file.errorString();
        file.cancelWriting();
        return Fail(error, cannotWrite.arg(fileName, cause));
    }
    if (!file.commit())
        return Fail(error, cannotWrite.arg(fileName, file.errorString()));
    return true;
}

} // namespace

IniFile::IniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QStringList IniFile::keys(const QString &section) const
{
    const QByteArray data = ReadAllOrEmpty(m_fileName);
    const SectionScan scan = ScanSection(data, section, EncodingOf(data));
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
    const QByteArray data = ReadAllOrEmpty(m_fileName);
    const TextEncoding encoding = EncodingOf(data);
    const SectionScan scan = ScanSection(data, section, encoding);
    const KeyLine *line = FindKey(scan, key);
    if (!line)
        return {};
    if (found)
        *found = true;
    return decodeValue(
        Decoded(QByteArrayView(data).sliced(line->valueStart, line->valueEnd - line->valueStart),
            encoding));
}

bool IniFile::setValue(const QString &section, const QString &key, const QString &value,
    QString *error, bool *unholdable)
{
    if (unholdable)
        *unholdable = false;
    if (key.isEmpty())
        return Fail(error, QStringLiteral("An empty key cannot be stored in %1").arg(m_fileName));

    const QFileInfo info(m_fileName);
    QByteArray data;
    const bool exists = info.exists();
    if (exists) {
        // An existing file that cannot be read must not be replaced by one holding only
        // the new key.
        const QString cannotRead = QStringLiteral("Cannot read %1: %2");
        if (!info.isFile()) {
            const QString cause
                = info.isDir() ? SystemText(EISDIR) : QStringLiteral("Not a regular file");
            return Fail(error, cannotRead.arg(m_fileName, cause));
        }
        QFile file(m_fileName);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(error, cannotRead.arg(m_fileName, file.errorString()));
        data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Fail(error, cannotRead.arg(m_fileName, file.errorString()));
        // QSaveFile would replace a read-only file through its folder; the Windows
        // functions refuse, and so do we.
        if (!info.isWritable())
            return Fail(error, QStringLiteral("%1 is read-only").arg(m_fileName));
    }

    // The file keeps its encoding; a text it cannot hold fails rather than be mangled.
    const TextEncoding encoding = EncodingOf(data);
    const auto cannotHold = [&](const QString &text) {
        if (unholdable)
            *unholdable = true;
        return Fail(error,
            QStringLiteral("Cannot write %1: «%2» cannot be written in %3, the file's encoding")
                .arg(m_fileName, text, EncodingLabelOf(encoding)));
    };
    QByteArray valueBytes;
    if (!Encoded(encodeValue(value), encoding, valueBytes))
        return cannotHold(value);
    const SectionScan scan = ScanSection(data, section, encoding);
    QByteArray out;
    if (const KeyLine *line = FindKey(scan, key)) {
        // A key that already holds the value leaves the file alone, as on Windows.
        const QByteArrayView stored
            = QByteArrayView(data).sliced(line->valueStart, line->valueEnd - line->valueStart);
        if (decodeValue(Decoded(stored, encoding)) == value)
            return true;
        // Keep the key as the file spells it, and everything around the value.
        out = data;
        out.replace(line->valueStart, line->contentEnd - line->valueStart, valueBytes);
    } else {
        const QByteArray lineBreak = LineBreakOf(data);
        QByteArray keyBytes;
        if (!Encoded(encodeKey(key), encoding, keyBytes))
            return cannotHold(key);
        QByteArray sectionBytes;
        if (!scan.found && !Encoded(section, encoding, sectionBytes))
            return cannotHold(section);
        const QByteArray keyLine = keyBytes + '=' + valueBytes;
        out = data;
        if (scan.found) {
            if (scan.appendNeedsBreak)
                out.insert(scan.appendAt, lineBreak + keyLine);
            else
                out.insert(scan.appendAt, keyLine + lineBreak);
        } else {
            // A file holding only its byte order mark gets no empty line before the section.
            if (!out.isEmpty() && !out.endsWith('\n') && out != kByteOrderMark)
                out += lineBreak;
            out += '[' + sectionBytes + ']' + lineBreak + keyLine + lineBreak;
        }
    }
    // A Windows-1251 file whose other bytes all happen to be valid UTF-8 ("РЁ" is «Ш» in
    // UTF-8) would be read as UTF-8 once the bytes that told it apart are replaced: every
    // text in it would change its meaning.
    if (!encoding.utf8 && EncodingOf(out).utf8) {
        if (unholdable)
            *unholdable = true;
        return Fail(error,
            QStringLiteral("Cannot write %1: with «%2» the Windows-1251 file would read as UTF-8")
                .arg(m_fileName, value));
    }

    return SaveWhole(m_fileName, out, error);
}

bool IniFile::removeKey(const QString &section, const QString &key, QString *error)
{
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return true;
    const QString cannotRead = QStringLiteral("Cannot read %1: %2");
    if (!info.isFile())
        return Fail(error, cannotRead.arg(m_fileName, QStringLiteral("Not a regular file")));
    QFile in(m_fileName);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(error, cannotRead.arg(m_fileName, in.errorString()));
    const QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return Fail(error, cannotRead.arg(m_fileName, in.errorString()));
    in.close();
    const TextEncoding encoding = EncodingOf(data);
    QByteArray out = data;
    // Every line of the key goes, each with its line break; a file of another program may
    // hold a key twice.
    bool removed = false;
    for (;;) {
        const SectionScan scan = ScanSection(out, section, encoding);
        const KeyLine *line = FindKey(scan, key);
        if (!line)
            break;
        qsizetype start = line->valueStart;
        while (start > 0 && out[start - 1] != '\n' && out[start - 1] != '\r')
            --start;
        qsizetype end = line->contentEnd;
        if (end < out.size() && out[end] == '\r')
            ++end;
        if (end < out.size() && out[end] == '\n')
            ++end;
        out.remove(start, end - start);
        removed = true;
    }
    if (!removed)
        return true;
    if (!info.isWritable())
        return Fail(error, QStringLiteral("%1 is read-only").arg(m_fileName));
    return SaveWhole(m_fileName, out, error);
}

QString IniFile::encodeKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    return KeyNeedsQuotes(key) ? Escaped(key, true) : key;
}

QString IniFile::encodeValue(const QString &value)
{
    if (ValueIsPlain(value))
        return value;
    if (!HasLineBreak(value)) {
        const QString quoted = u'"' + value + u'"';
        if (decodeValue(quoted) == value)
            return quoted;
    }
    return Escaped(value, false);
}

QString IniFile::decodeKey(QStringView token)
{
    // Each step decodes a strictly shorter text, so this ends.
    if (IsQuoted(token)) {
        const std::optional<QString> key = Unescaped(token.sliced(1, token.size() - 2));
        if (key && !key->isEmpty() && encodeKey(*key) == token)
            return *key;
    }
    return token.toString();
}

QString IniFile::decodeValue(QStringView token)
{
    if (IsQuoted(token)) {
        const QStringView inner = token.sliced(1, token.size() - 2);
        // Without a backslash the escaped and the Windows reading agree; requiring one
        // also makes each step decode a strictly shorter text.
        if (inner.contains(u'\\')) {
            const std::optional<QString> value = Unescaped(inner);
            if (value && encodeValue(*value) == token)
                return *value;
        }
    }
    const bool wrapped = token.size() >= 2 && (token.front() == u'"' || token.front() == u'\'')
        && token.back() == token.front();
    return wrapped ? token.sliced(1, token.size() - 2).toString() : token.toString();
}

} // namespace verbmill
