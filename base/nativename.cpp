#include "nativename.h"

namespace verbmill {

namespace {

// Length of the valid UTF-8 sequence starting at bytes[start], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not valid).
int ValidUtf8Length(std::string_view bytes, size_t start)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char c = byte(start);
    if (c < 0x80)
        return 1;
    int len = 0;
    char32_t min = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (start + len > bytes.size())
        return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = byte(start + k);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

QString NameFromNative(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    size_t i = 0;
    while (i < bytes.size()) {
        const int len = ValidUtf8Length(bytes, i);
        if (len == 0) {
            out.append(QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i]))));
            ++i;
        } else {
            out.append(QString::fromUtf8(bytes.data() + i, len));
            i += len;
        }
    }
    return out;
}

std::string NameToNative(const QString &name)
{
    std::string out;
    out.reserve(static_cast<size_t>(name.size()));
    const char16_t *u = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c >= 0xDC80 && c <= 0xDCFF) {
            // An escaped raw byte: a lone low surrogate cannot come from valid UTF-8, and a
            // paired one is consumed with its high half below.
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            out += QString(reinterpret_cast<const QChar *>(u + i), 2).toStdString();
            ++i;
            continue;
        }
        out += QString(QChar(c)).toStdString();
    }
    return out;
}

} // namespace verbmill
