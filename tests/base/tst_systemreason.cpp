// The system's reasons as the rows show them: the C library's words, or Russian ones for the
// window.

#include "systemreason.h"

#include <QtTest>

#include <cerrno>
#include <system_error>

class TestSystemReason : public QObject {
    Q_OBJECT

private slots:
    // The switch belongs to the process and outlives a test. Without this, the first check of
    // russianTextForCommonValues(), made before it turns the switch on, would fail from its second
    // row on.
    void cleanup() { verbmill::SetRussianSystemReasons(false); }
    void russianTextForCommonValues_data();
    void russianTextForCommonValues();
    void otherValuesKeepTheLibrarysText();
};

// The rows use the errno names because the numbers behind them differ between systems.
void TestSystemReason::russianTextForCommonValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("russian");
    QTest::newRow("ENOENT") << ENOENT << QStringLiteral("Нет такого файла или каталога");
    QTest::newRow("EACCES") << EACCES << QStringLiteral("Отказано в доступе");
    QTest::newRow("EPERM") << EPERM << QStringLiteral("Операция не позволена");
    QTest::newRow("ENOSPC") << ENOSPC
                            << QStringLiteral("На устройстве не осталось свободного места");
    QTest::newRow("EROFS") << EROFS
                           << QStringLiteral("Файловая система доступна только для чтения");
    QTest::newRow("EISDIR") << EISDIR << QStringLiteral("Это каталог");
    QTest::newRow("EFBIG") << EFBIG << QStringLiteral("Файл слишком велик");
    QTest::newRow("EXDEV") << EXDEV << QStringLiteral("Неверная ссылка между устройствами");
    QTest::newRow("ELOOP") << ELOOP << QStringLiteral("Слишком много уровней символьных ссылок");
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << QStringLiteral("Слишком длинное имя файла");
    QTest::newRow("EBUSY") << EBUSY << QStringLiteral("Устройство или ресурс занято");
    QTest::newRow("EIO") << EIO << QStringLiteral("Ошибка ввода/вывода");
}

void TestSystemReason::russianTextForCommonValues()
{
    QFETCH(int, value);
    QFETCH(QString, russian);
    // Computed and not written out, since the words depend on the C library and the locale.
    const QString library
        = QString::fromLocal8Bit(std::error_code(value, std::generic_category()).message());
    // Off by default: the command line keeps the locale's words.
    QCOMPARE(verbmill::SystemReasonText(value), library);
    verbmill::SetRussianSystemReasons(true);
    QCOMPARE(verbmill::SystemReasonText(value), russian);
    // The Russian text can also be asked for directly, and both ways have to agree.
    QCOMPARE(verbmill::RussianErrnoText(value), russian);
}

void TestSystemReason::otherValuesKeepTheLibrarysText()
{
    // A value without a Russian text still gets a reason, the library's.
    verbmill::SetRussianSystemReasons(true);
    // An empty string says that there is no Russian text for the value. SystemReasonText() must
    // then fall back to the library's words and not show an empty reason, even with the switch on.
    QCOMPARE(verbmill::RussianErrnoText(EHOSTUNREACH), QString());
    QCOMPARE(verbmill::SystemReasonText(EHOSTUNREACH),
        QString::fromLocal8Bit(std::error_code(EHOSTUNREACH, std::generic_category()).message()));
}

QTEST_GUILESS_MAIN(TestSystemReason)
#include "tst_systemreason.moc"
