#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

// What the fuzz targets share: a scratch folder for the files they read and write, and the
// way a target reports a property that does not hold.
namespace verbmill::fuzz {

// A path in a folder of this process's own, made on first use and removed at exit, inside
// $VERBMILL_FUZZ_SCRATCH when set. Otherwise it is on a memory file system where there is
// one: QSaveFile syncs every file it commits, and a sync per input on a disk would slow a run
// down to a few hundred inputs a second.
QString ScratchPath(const char *name);

// The whole file written, or read (empty when it cannot be). A failure to write is reported
// through Require, as nothing else can be checked then.
void WriteBytes(const QString &path, std::string_view bytes);
QByteArray ReadBytes(const QString &path);

// Aborts with what did not hold when holds is false; libFuzzer then keeps the input.
void Require(bool holds, const char *what);

} // namespace verbmill::fuzz
