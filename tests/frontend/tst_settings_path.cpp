/*
 * Checks where Verbmill.ini is kept: beside the program or in the user's config folder. One table
 * gives the deciding function bare paths and flags, another lays out real folders and lets
 * SettingsFilePath find those facts itself, and the last test saves a template through the chosen
 * path. The config folder is a test one, switched to once at the start and removed before each
 * test, because the tests check whether it has been made.
 */
#include "settingspath.h"
#include "templatestore.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace verbmill;
using namespace verbmill::testsupport;

namespace {

// How a row lays out the program's folder inside its temporary folder.
enum class Layout {
    WritableFolder, // <tmp>/bin, a plain folder the test may write to
    FolderUnderFile, // <tmp>/file/bin, below a regular file, so nothing can be made there
    InstalledFolder, // <tmp>/bin with <tmp>/share/applications/verbmill.desktop beside it
};

enum class Expect { BesideProgram, ConfigFolder };

} // namespace

// Needed for the two enums to serve as column types in onDisk_data().
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(Expect)

class TemplatePathTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void choice_data();
    void choice();
    void onDisk_data();
    void onDisk();
    void saveInConfigFolder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TemplatePathTest::initTestCase()
{
    // Keeps the user's own ~/.config out of reach of the tests.
    QStandardPaths::setTestModeEnabled(true);
    // A guard for init(), which deletes this folder with all it holds. If the check fails here, Qt
    // Test runs none of the test functions, so the user's real settings stay untouched.
    QVERIFY(UserConfigDir().contains(QStringLiteral(".qttest")));
}

void TemplatePathTest::init()
{
    // The assignment also deletes the folder of the test before, with its contents.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Also true when the folder is not there, as on a first run.
    QVERIFY(QDir(UserConfigDir()).removeRecursively());
}

void TemplatePathTest::choice_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("fileBeside");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("configDir");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("ini beside a writable folder") << "/opt/vm" << true << true << "/home/u/.config/verbmill" << "/opt/vm/Verbmill.ini";
    // An ini that already exists decides the choice, even where the folder cannot be written to.
    QTest::newRow("ini beside a read-only folder") << "/opt/vm" << true << false << "/home/u/.config/verbmill" << "/opt/vm/Verbmill.ini";
    QTest::newRow("no ini, writable folder") << "/opt/vm" << false << true << "/home/u/.config/verbmill" << "/opt/vm/Verbmill.ini";
    QTest::newRow("no ini, read-only folder") << "/usr/bin" << false << false << "/home/u/.config/verbmill" << "/home/u/.config/verbmill/Verbmill.ini";
    // With no config folder to turn to, the path beside the program is given although it is not
    // writable.
    QTest::newRow("no ini, read-only folder, no config folder") << "/usr/bin" << false << false << "" << "/usr/bin/Verbmill.ini";
    // The final slash must not be doubled in the result.
    QTest::newRow("program folder with a final slash") << "/opt/vm/" << false << true << "/home/u/.config/verbmill" << "/opt/vm/Verbmill.ini";
    QTest::newRow("config folder with a final slash") << "/usr/bin/" << false << false << "/home/u/.config/verbmill/" << "/home/u/.config/verbmill/Verbmill.ini";
    // clang-format on
}

void TemplatePathTest::choice()
{
    QFETCH(QString, programDir);
    QFETCH(bool, fileBeside);
    QFETCH(bool, writable);
    QFETCH(QString, configDir);
    QFETCH(QString, expected);
    // Whether the ini exists and the folder is writable are passed in as flags, so the rows can
    // name folders that the test never makes.
    QCOMPARE(ChooseSettingsFilePath(programDir, fileBeside, writable, configDir), expected);
}

void TemplatePathTest::onDisk_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("fileBeside");
    QTest::addColumn<Expect>("expect");

    // clang-format off
    QTest::newRow("writable folder, no ini") << Layout::WritableFolder << false << Expect::BesideProgram;
    QTest::newRow("writable folder, ini beside") << Layout::WritableFolder << true << Expect::BesideProgram;
    // A regular file in the path keeps bin from being made even for root, whom a folder with its
    // write permission removed would not stop.
    QTest::newRow("folder under a file, no ini") << Layout::FolderUnderFile << false << Expect::ConfigFolder;
    // The folder is writable here too; what turns the choice to the config folder is the desktop
    // file beside it.
    QTest::newRow("installed folder, no ini") << Layout::InstalledFolder << false << Expect::ConfigFolder;
    // An ini beside the program outweighs the desktop file.
    QTest::newRow("installed folder, ini beside") << Layout::InstalledFolder << true << Expect::BesideProgram;
    // clang-format on
}

void TemplatePathTest::onDisk()
{
    QFETCH(Layout, layout);
    QFETCH(bool, fileBeside);
    QFETCH(Expect, expect);

    const QString root = m_dir->path();
    QString programDir = root + QStringLiteral("/bin");
    switch (layout) {
    case Layout::WritableFolder:
        QVERIFY(QDir().mkpath(programDir));
        break;
    case Layout::FolderUnderFile:
        WriteFile(root + QStringLiteral("/file"), "x");
        // This folder is named but never made, since its parent is a regular file.
        programDir = root + QStringLiteral("/file/bin");
        break;
    case Layout::InstalledFolder:
        QVERIFY(QDir().mkpath(programDir));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/share/applications")));
        WriteFile(
            root + QStringLiteral("/share/applications/verbmill.desktop"), "[Desktop Entry]\n");
        break;
    }
    const QString beside = programDir + QStringLiteral("/Verbmill.ini");
    // No row asks for this together with FolderUnderFile, where there would be no folder to hold
    // the ini.
    if (fileBeside)
        WriteFile(beside, "[ReplaceShablon]\na=b\n");

    const QString path = SettingsFilePath(programDir, UserConfigDir(), SettingsUse::Writes);

    if (expect == Expect::BesideProgram) {
        QCOMPARE(path, beside);
        // Choosing the program's folder must not make the config folder as a side effect. The
        // check means something only because init() has removed it.
        QVERIFY(!QFileInfo::exists(UserConfigDir()));
    } else {
        QCOMPARE(path, UserConfigDir() + QStringLiteral("/Verbmill.ini"));
        // Made at once, so the first save has a folder to write in.
        QVERIFY(QFileInfo(UserConfigDir()).isDir());
        // Finding out whether the folder can be used must not leave an ini there.
        QVERIFY(!QFileInfo::exists(beside));
    }
}

void TemplatePathTest::saveInConfigFolder()
{
    const QString programDir = m_dir->path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(programDir));
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/share/applications")));
    // An empty desktop file is enough to mark the folder as an installed one.
    WriteFile(m_dir->path() + QStringLiteral("/share/applications/verbmill.desktop"), "");

    // SettingsFilePath makes the config folder during this call, so the save below finds it in
    // place.
    TemplateStore store(SettingsFilePath(programDir, UserConfigDir(), SettingsUse::Writes));
    QString error;
    QVERIFY2(store.save(QStringLiteral("old"), QStringLiteral("new"), &error), qPrintable(error));

    // A second store reads the file anew, which shows that the template reached the disk and not
    // just the memory of the first one.
    QCOMPARE(TemplateStore(UserConfigDir() + QStringLiteral("/Verbmill.ini"))
                 .replacementFor(QStringLiteral("old")),
        QStringLiteral("new"));
    // The program's folder is as empty as it was made: neither the settings nor a trial file is
    // left in it.
    QCOMPARE(EntriesOf(programDir), QStringList());
}

QTEST_GUILESS_MAIN(TemplatePathTest)
#include "tst_settings_path.moc"
