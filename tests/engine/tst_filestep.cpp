/*
 * Checks the rule that ties a file to its backup, in both directions. BackupName puts "_backup"
 * before the first dot of the last path component, or in front of a name without a dot, and
 * BackedUpFile takes it out again or gives an empty path. Each _data slot fills the table that the
 * slot of the same name then runs through row by row.
 */
#include "filestep.h"
#include "runseams.h"

#include <QTest>

using namespace verbmill;

class TestFileStep : public QObject {
    Q_OBJECT
private slots:
    void backupName_data();
    void backupName();
    void backupNameKeepsRawBytes();
    void backedUpFile_data();
    void backedUpFile();
};

void TestFileStep::backupName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("backup");

    // clang-format off
    QTest::newRow("one dot") << "index.htm" << "index_backup.htm";
    QTest::newRow("style sheet") << "style.css" << "style_backup.css";
    QTest::newRow("two dots: whole rest kept") << "jquery.min.js" << "jquery_backup.min.js";
    // The first dot is at position 0, so the mark has nothing before it and opens the name.
    QTest::newRow("leading dot") << ".htaccess" << "_backup.htaccess";
    QTest::newRow("no dot") << "README" << "_backupREADME";
    QTest::newRow("long name without dot: not cut") << "LONGNAMEWITHOUTDOT" << "_backupLONGNAMEWITHOUTDOT";
    QTest::newRow("long extension: not cut") << "a.1234567890" << "a_backup.1234567890";
    QTest::newRow("dot in a folder name") << "/srv/web.site/index.htm" << "/srv/web.site/index_backup.htm";
    // This file and the next share everything up to ".component". Keeping all that follows the
    // first dot leaves .html and .test.ts in the results, so neither backup takes the other's
    // name.
    QTest::newRow("two names that once collided (1)") << "/srv/www/app.component.html" << "/srv/www/app_backup.component.html";
    QTest::newRow("two names that once collided (2)") << "/srv/www/app.component.test.ts" << "/srv/www/app_backup.component.test.ts";
    QTest::newRow("full path without dot") << "/home/user/Makefile" << "/home/user/_backupMakefile";
    QTest::newRow("relative folder") << "../site/a.b" << "../site/a_backup.b";
    // The dot of "./" belongs to the folder, so x counts as dotless.
    QTest::newRow("dot folder, dotless name") << "./x" << "./_backupx";
    QTest::newRow("Cyrillic") << QString::fromUtf8("Папка.1/файл.txt") << QString::fromUtf8("Папка.1/файл_backup.txt");
    // On Linux a backslash is a character of the name, not a separator.
    QTest::newRow("backslash in a Linux name") << "C:\\web.site\\index.htm" << "C:\\web_backup.site\\index.htm";
    // clang-format on
}

void TestFileStep::backupName()
{
    QFETCH(QString, name);
    QFETCH(QString, backup);
    // The text and native path overloads must give the same name.
    QCOMPARE(BackupName(name), backup);
    QCOMPARE(PathToQString(BackupName(PathFromQString(name))), backup);
    // Read back by the same rule: every name made is told as the backup of its file.
    QCOMPARE(PathToQString(BackedUpFile(PathFromQString(backup))), name);
}

// These bytes are not valid UTF-8 and would not survive a trip through QString, so the comparison
// is made on native().
void TestFileStep::backupNameKeepsRawBytes()
{
    const NativePath name(std::string("/tmp/\xff\xfe.d\xe9j\xe0"));
    QCOMPARE(BackupName(name).native(), std::string("/tmp/\xff\xfe_backup.d\xe9j\xe0"));
}

void TestFileStep::backedUpFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file"); // empty: no backup's name

    // clang-format off
    QTest::newRow("an ordinary name") << "index.htm" << "";
    QTest::newRow("the mark in another case") << "index_BACKUP.htm" << "";
    // The part before the first dot is "index", which does not end in the mark.
    QTest::newRow("the mark after the first dot") << "index.min_backup.js" << "";
    // A dotless name carries its mark in front, so BackupName makes "_backupindex" and not this.
    QTest::newRow("the mark at the end of a dotless name") << "index_backup" << "";
    // Taking the mark off would leave no name at all.
    QTest::newRow("the mark alone") << "_backup" << "";
    QTest::newRow("the mark alone, in a folder") << "/srv/www/_backup" << "";
    QTest::newRow("the mark in a folder's name only") << "/srv/web_backup.site/index.htm" << "";
    QTest::newRow("the mark inside a dotless name") << "a_backupb" << "";
    QTest::newRow("shorter than the mark") << "_bac" << "";
    // One mark is taken off, not both.
    QTest::newRow("a backup's backup") << "a_backup_backup.htm" << "a_backup.htm";
    QTest::newRow("a dotless name beginning with the mark twice") << "_backup_backupx" << "_backupx";
    QTest::newRow("Cyrillic") << QString::fromUtf8("Папка/стр_backup.htm") << QString::fromUtf8("Папка/стр.htm");
    // clang-format on
}

void TestFileStep::backedUpFile()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QCOMPARE(PathToQString(BackedUpFile(PathFromQString(name))), file);
}

QTEST_MAIN(TestFileStep)
#include "tst_filestep.moc"
