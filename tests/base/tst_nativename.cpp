/*
 * Checks that a file name made of arbitrary bytes survives the way into a QString and back. One
 * table-driven test converts names in both directions; another takes a real file's path through a
 * QString and opens the file with the result. A byte that is not part of valid UTF-8 becomes a
 * lone low surrogate, 0xDC00 plus the byte, so 0xFF is U+DCFF.
 */
#include "nativename.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace verbmill;

class TestNativeName : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void pathRoundTripOpensTheFile();
};

void TestNativeName::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    // clang-format off
    QTest::newRow("ASCII") << QByteArray("index.htm") << QStringLiteral("index.htm");
    QTest::newRow("Cyrillic") << QByteArray("Привет.txt") << QStringLiteral(u"Привет.txt");
    QTest::newRow("four-byte sequence") << QByteArray("\xf0\x9f\x98\x80.txt") << QString::fromUtf16(u"\U0001F600.txt");
    // The literals are split before the b, which would otherwise be read as one more hex digit.
    QTest::newRow("lone high byte") << QByteArray("a\xff" "b") << QString::fromUtf16(u"a\xdcff" "b");
    QTest::newRow("Windows-1251 word")
        << QByteArray("\xcf\xf0\xe8") // «При» in code page 1251, not UTF-8
        << QString::fromUtf16(u"\xdccf\xdcf0\xdce8");
    QTest::newRow("truncated sequence at the end") << QByteArray("x\xd0") << QString::fromUtf16(u"x\xdcd0");
    // An overlong form of "/" must stay two escaped bytes and not turn into a path separator.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString::fromUtf16(u"\xdcc0\xdcaf");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf16(u"\xdced\xdca0\xdc80");
    QTest::newRow("valid then invalid then valid") << QByteArray("я\x80я") << QString::fromUtf16(u"я\xdc80я");
    // clang-format on
}

void TestNativeName::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    const std::string_view native(bytes.constData(), static_cast<size_t>(bytes.size()));
    QCOMPARE(NameFromNative(native), name);
    const std::string back = NameToNative(name);
    QCOMPARE(QByteArray(back.data(), static_cast<qsizetype>(back.size())), bytes);
}

void TestNativeName::pathRoundTripOpensTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const NativePath file = NativePath(folder) / NativePath("odd \xff\xfe name.txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "content";
    }
    // The name goes through a QString, as it would through a widget, and still opens.
    const QString shown = PathToQString(file);
    // U+FFFD would mean that a byte was lost and the name could not be turned back.
    QVERIFY(!shown.contains(QChar(0xFFFD)));
    const NativePath back = PathFromQString(shown);
    QCOMPARE(back.native(), file.native());
    std::ifstream in(back, std::ios::binary);
    std::string content;
    in >> content;
    QCOMPARE(QByteArray::fromStdString(content), QByteArray("content"));
}

QTEST_MAIN(TestNativeName)
#include "tst_nativename.moc"
