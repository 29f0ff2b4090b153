/*
 * Whole-file helpers for tests, and two guards that change process-wide state, an environment
 * variable and the current folder, in the constructor and put it back in the destructor.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace verbmill::testsupport {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read>");
    return file.readAll();
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure QVERIFY2 returns from this function alone; the calling test runs on, though
    // marked as failed.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate),
        qPrintable(path + QStringLiteral(": ") + file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList EntriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

OneWorkerAtATime::OneWorkerAtATime()
    : m_had(qEnvironmentVariableIsSet("VERBMILL_JOBS"))
    , m_old(qgetenv("VERBMILL_JOBS"))
{
    qputenv("VERBMILL_JOBS", "1");
}

OneWorkerAtATime::~OneWorkerAtATime()
{
    // m_old is empty for an unset variable and for an empty one, so m_had tells which to restore.
    if (m_had)
        qputenv("VERBMILL_JOBS", m_old);
    else
        qunsetenv("VERBMILL_JOBS");
}

CurrentTemporaryFolder::CurrentTemporaryFolder()
    : m_before(QDir::currentPath())
{
    m_entered = m_dir.isValid() && QDir::setCurrent(m_dir.path());
}

CurrentTemporaryFolder::~CurrentTemporaryFolder()
{
    QDir::setCurrent(m_before);
}

} // namespace verbmill::testsupport
