#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading and writing whole files in tests, with failures that show in the comparison.
namespace verbmill::testsupport {

// The file's bytes; "<cannot read>" when it cannot be opened, so that a comparison with the
// expected bytes fails and says why, where an empty result would pass for an empty file.
QByteArray ReadAll(const QString &path);

// Creates or truncates the file and writes bytes to it; a failure fails the running test.
void WriteFile(const QString &path, const QByteArray &bytes);

// Every entry of the folder, hidden ones, FIFOs and sockets included, sorted: a temporary file
// that a failed write left behind shows.
QStringList EntriesOf(const QString &folder);

} // namespace verbmill::testsupport
