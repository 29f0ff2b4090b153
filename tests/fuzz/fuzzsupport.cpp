/*
 * Gives the fuzz targets whole-file access inside one scratch folder and a way to stop when a
 * property fails. A folder that cannot be made or a file that cannot be written ends in Require,
 * which aborts the process.
 */
#include "fuzzsupport.h"

#include <QDir>
#include <QtGlobal>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace verbmill::fuzz {

namespace {

QString ScratchBase()
{
    // run.sh names a folder it removes afterwards, so a target that aborts leaves nothing.
    const QString given = qEnvironmentVariable("VERBMILL_FUZZ_SCRATCH");
    if (!given.isEmpty())
        return given;
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                              : QDir::tempPath();
}

QTemporaryDir &ScratchFolder()
{
    static const QString base = ScratchBase();
    // One folder serves all inputs of the process, so a file stays there for the next input until
    // it is overwritten. Its destructor removes it on a normal exit, but abort() runs no
    // destructors.
    static QTemporaryDir folder(base + QStringLiteral("/verbmill-fuzz-XXXXXX"));
    Require(folder.isValid(), "the scratch folder is made");
    return folder;
}

} // namespace

QString ScratchPath(const char *name)
{
    return ScratchFolder().filePath(QString::fromLatin1(name));
}

void WriteBytes(const QString &path, std::string_view bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    Require(written, "the scratch file is written");
}

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void Require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "Does not hold: %s\n", what);
    std::abort();
}

} // namespace verbmill::fuzz
