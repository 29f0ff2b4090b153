#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace verbmill {

// A file path as the operating system spells it: bytes on Linux, UTF-16 on Windows.
using NativePath = std::filesystem::path;

// Lossless conversion between native file-name bytes and QString. On Linux a byte that is
// not part of valid UTF-8 maps to the lone surrogate U+DC80 + byte (Python's
// "surrogateescape"), so a name that is not valid UTF-8 survives the trip through a widget
// and still opens. QFile::decodeName would turn such bytes into U+FFFD and lose the name.
QString NameFromNative(std::string_view bytes);
std::string NameToNative(const QString &name);

// A path as a QString and back; each platform has its own source (nativename_posix.cpp).
QString PathToQString(const NativePath &path);
NativePath PathFromQString(const QString &path);

} // namespace verbmill
