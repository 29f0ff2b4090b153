#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// Runs started while it lives (through VERBMILL_JOBS, as a window's run is) take one file after
// the other, so that a cancel made on seeing a preview or a row falls between two known files;
// with several workers the files in progress end too.
class OneWorkerAtATime {
public:
    OneWorkerAtATime();
    ~OneWorkerAtATime();
    OneWorkerAtATime(const OneWorkerAtATime &) = delete;
    OneWorkerAtATime &operator=(const OneWorkerAtATime &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// A temporary folder that is the current one while it lives, as a shell's folder is for the
// paths a command line is given; the folder current before comes back before it goes.
class CurrentTemporaryFolder {
public:
    CurrentTemporaryFolder();
    ~CurrentTemporaryFolder();
    CurrentTemporaryFolder(const CurrentTemporaryFolder &) = delete;
    CurrentTemporaryFolder &operator=(const CurrentTemporaryFolder &) = delete;

    // Made, and made the current folder.
    bool isValid() const { return m_entered; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_before;
    bool m_entered = false;
};

} // namespace verbmill::testsupport
