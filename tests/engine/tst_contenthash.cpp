#include "contenthash.h"
#include "journal.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

using namespace verbmill;

// The journal's digest: the same hex as QCryptographicHash's SHA-256, whichever way this
// processor takes and however the bytes are split into parts.
class TestContentHash : public QObject {
    Q_OBJECT
private slots:
    void sameAsSha256_data();
    void sameAsSha256();
};

void TestContentHash::sameAsSha256_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("piece"); // the parts' size; 0: one part
    // Around the 64-byte block and the 56 bytes after which the length needs a block of its own.
    // clang-format off
    QTest::newRow("nothing")                     << 0       << 0;
    QTest::newRow("one byte")                    << 1       << 0;
    QTest::newRow("55: the length still fits")   << 55      << 0;
    QTest::newRow("56: the length's own block")  << 56      << 0;
    QTest::newRow("63")                          << 63      << 0;
    QTest::newRow("one block")                   << 64      << 0;
    QTest::newRow("65")                          << 65      << 0;
    QTest::newRow("two blocks less 9")           << 119     << 0;
    QTest::newRow("two blocks less 8")           << 120     << 0;
    QTest::newRow("a page")                      << 10000   << 0;
    QTest::newRow("a large file")                << 3000001 << 0;
    QTest::newRow("byte by byte")                << 300     << 1;
    QTest::newRow("parts of 7 across blocks")    << 1000    << 7;
    QTest::newRow("parts of 64")                 << 1024    << 64;
    QTest::newRow("parts of 100")                << 10000   << 100;
    // clang-format on
}

void TestContentHash::sameAsSha256()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(quint32(size * 31 + piece));
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    const QByteArray expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    std::vector<QByteArrayView> parts;
    if (piece == 0)
        parts.push_back(bytes);
    else
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            parts.push_back(QByteArrayView(
                bytes.constData() + at, std::min<qsizetype>(piece, bytes.size() - at)));
    for (const bool portable : {true, false}) {
        if (!portable && !Sha256::accelerated())
            continue; // this processor has no way of its own
        Sha256::forcePortable(portable);
        const QByteArray made = ContentHash(parts);
        Sha256::forcePortable(false);
        QVERIFY2(made == expected, portable ? "portable" : "the processor's way");
    }
}

QTEST_GUILESS_MAIN(TestContentHash)
#include "tst_contenthash.moc"
