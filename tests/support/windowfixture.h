#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TForm2;

namespace verbmill::testsupport {

// The main window over a folder of its own, as every window suite sets it up: a fresh
// temporary folder that is the program folder (Verbmill.ini is looked for there) and the
// current folder, where the window starts browsing, and another one that is the state folder
// (XDG_STATE_HOME), where the runs' journals go. Call setUp() from init() and tearDown()
// from cleanup(); failures fail the running test.
class WindowFixture {
public:
    WindowFixture() = default;
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // A new folder, entered and made the program folder; no window yet.
    void setUp();
    // Makes the folder, or the given folder inside it, the current folder.
    void enter(const QString &name = QString());
    // Replaces the window by a new one; a shown one is waited for until it is exposed.
    void makeForm(bool show = true);
    // Destroys the window, as closing the program would.
    void closeForm();
    // The window first, as it may still read the folder; then the old current folder back,
    // and the folder removed.
    void tearDown();

    TForm2 *form() const { return m_form.get(); }
    QString folder() const;
    QString stateFolder() const;
    QString path(const QString &name) const;
    // Files inside the folder, through ReadAll and WriteFile.
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_state;
    QByteArray m_oldState;
    std::unique_ptr<TForm2> m_form;
    QString m_oldCwd;
};

} // namespace verbmill::testsupport
