/*
 * Runs a window over two temporary folders by changing state of the whole process: the current
 * folder, the program folder override and XDG_STATE_HOME. setUp() saves the old folder and
 * variable before changing them, makeForm() then builds the window, and tearDown() puts things
 * back. The destructor tears down as well, so a test that ends early still cleans up.
 */
#include "windowfixture.h"

#include "strchang.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace verbmill::testsupport {

WindowFixture::~WindowFixture()
{
    tearDown();
}

void WindowFixture::setUp()
{
    // Without this, a repeated setUp() would save the previous test's temporary folder as the one
    // to return to.
    tearDown();
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    TForm2::setProgramDirOverride(m_dir->path());
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_state->isValid(), qPrintable(m_state->errorString()));
    m_oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    enter();
}

void WindowFixture::enter(const QString &name)
{
    QVERIFY(m_dir);
    const QString target = name.isEmpty() ? m_dir->path() : m_dir->filePath(name);
    QVERIFY2(QDir::setCurrent(target), qPrintable(target));
}

void WindowFixture::makeForm(bool show)
{
    // Assigning alone would construct the new window while the old one still lived.
    m_form.reset();
    m_form = std::make_unique<TForm2>();
    if (show) {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
}

void WindowFixture::closeForm()
{
    m_form.reset();
}

void WindowFixture::tearDown()
{
    m_form.reset();
    // Empty before setUp() and after a teardown, so a repeated call leaves the current folder
    // alone.
    if (!m_oldCwd.isEmpty())
        QDir::setCurrent(m_oldCwd);
    m_oldCwd.clear();
    if (m_dir)
        TForm2::setProgramDirOverride(QString());
    m_dir.reset();
    if (m_state)
        qputenv("XDG_STATE_HOME", m_oldState);
    m_state.reset();
}

QString WindowFixture::folder() const
{
    return m_dir ? m_dir->path() : QString();
}

QString WindowFixture::stateFolder() const
{
    return m_state ? m_state->path() : QString();
}

QString WindowFixture::path(const QString &name) const
{
    // The name must be relative: QTemporaryDir::filePath() returns an empty string for an absolute
    // one.
    return m_dir ? m_dir->filePath(name) : name;
}

void WindowFixture::write(const QString &name, const QByteArray &bytes) const
{
    WriteFile(path(name), bytes);
}

QByteArray WindowFixture::read(const QString &name) const
{
    return ReadAll(path(name));
}

} // namespace verbmill::testsupport
