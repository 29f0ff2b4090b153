#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The escapes of a tab-separated cell, one rule for the report that writes them and the table
// file that reads them back: tab, line break, carriage return and backslash as \t, \n, \r, \\.
namespace verbmill {

QByteArray TsvEscape(QByteArrayView text);

// The text of an escaped cell; false at a backslash that starts none of the four escapes
// (a backslash at the cell's end among them).
bool TsvUnescape(QByteArrayView cell, QByteArray &text);

} // namespace verbmill
