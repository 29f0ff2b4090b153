/*
 * Makes any bytes fit one tab-separated cell and turns them back in a single pass each way.
 * Escaping the backslash itself keeps the result unambiguous: a tab becomes \t, while a backslash
 * followed by t becomes \\t.
 */
#include "tsvescape.h"

namespace verbmill {

QByteArray TsvEscape(QByteArrayView text)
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

bool TsvUnescape(QByteArrayView cell, QByteArray &text)
{
    // The cell must not view this array's own bytes, which are dropped here.
    text.clear();
    text.reserve(cell.size());
    for (qsizetype i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // On failure text keeps what was decoded so far.
        if (++i == cell.size())
            return false;
        switch (cell[i]) {
        case '\\':
            text += '\\';
            break;
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace verbmill
