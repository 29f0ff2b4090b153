/*
 * Checks which number KeptRunsSetting takes from an INI file and when it falls back to the default
 * passed by the caller. Each row holds the whole file and the number expected from it.
 */
#include "testfiles.h"
#include "undosetting.h"

#include <QTemporaryDir>
#include <QTest>

using namespace verbmill;
using namespace verbmill::testsupport;

class TestUndoSetting : public QObject {
    Q_OBJECT
private slots:
    void keptRuns_data();
    void keptRuns();
};

void TestUndoSetting::keptRuns_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("kept");
    // clang-format off
    QTest::newRow("set")                 << QByteArray("[Undo]\r\nKept=25\r\n")              << 25;
    QTest::newRow("one")                 << QByteArray("[Undo]\r\nKept=1\r\n")               << 1;
    QTest::newRow("beside the templates") << QByteArray("[ReplaceShablon]\r\nKept=3\r\n[Undo]\r\nKept=4\r\n") << 4;
    // The key in another section must not be used, so 3 is ignored.
    QTest::newRow("missing")             << QByteArray("[ReplaceShablon]\r\nKept=3\r\n")     << 10;
    QTest::newRow("zero")                << QByteArray("[Undo]\r\nKept=0\r\n")               << 10;
    QTest::newRow("negative")            << QByteArray("[Undo]\r\nKept=-2\r\n")              << 10;
    QTest::newRow("not a number")        << QByteArray("[Undo]\r\nKept=many\r\n")            << 10;
    // A number above the accepted range gives the default; it is not cut down to the largest one
    // allowed.
    QTest::newRow("too many")            << QByteArray("[Undo]\r\nKept=100000\r\n")          << 10;
    QTest::newRow("no file")             << QByteArray()                                    << 10;
    // clang-format on
}

void TestUndoSetting::keptRuns()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Verbmill.ini");
    if (!ini.isEmpty())
        WriteFile(file, ini);
    // The default is 10, so a row expecting 10 expects the fallback.
    QCOMPARE(KeptRunsSetting(file, 10), kept);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUndoSetting)
#include "tst_templates_undosetting.moc"
