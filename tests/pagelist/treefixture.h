#pragma once

#include "nativename.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small file-tree helpers on native bytes, so test names can hold any byte a file name may.
namespace treefixture {

std::string RootOf(const QTemporaryDir &dir);
bool MakeDir(const std::string &path);
bool MakeFile(const std::string &path, std::string_view content = {});
bool MakeLink(const std::string &target, const std::string &path);
std::optional<std::string> ReadBytes(const std::string &path);

// The collected paths with "prefix/" taken off the front, as text; a path that does not start
// with the prefix is kept whole, so a stray path shows in a failed comparison.
QStringList RelativeNames(
    const std::vector<verbmill::NativePath> &paths, const std::string &prefix);

} // namespace treefixture
