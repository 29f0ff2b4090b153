/*
 * Turns an errno value into text for the user, from a fixed Russian table or from the C library.
 * One process-wide flag picks the source: while it is set the table is searched first, and a value
 * without a row falls through to the library's text. The flag starts false, so texts made before
 * it is set have the library's wording.
 */
#include "systemreason.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace verbmill {

namespace {

std::atomic<bool> g_russian {false};

struct ReasonText {
    int value;
    const char *text;
};

// glibc's Russian messages, so that a system with the Russian locale installed and one
// without say the same.
const ReasonText kRussianReasons[] = {
    {ENOENT, "Нет такого файла или каталога"},
    {EACCES, "Отказано в доступе"},
    {EPERM, "Операция не позволена"},
    {ENOSPC, "На устройстве не осталось свободного места"},
    {EROFS, "Файловая система доступна только для чтения"},
    {EISDIR, "Это каталог"},
    {EFBIG, "Файл слишком велик"},
    {EXDEV, "Неверная ссылка между устройствами"},
    {ELOOP, "Слишком много уровней символьных ссылок"},
    {ENAMETOOLONG, "Слишком длинное имя файла"},
    {EBUSY, "Устройство или ресурс занято"},
    {EIO, "Ошибка ввода/вывода"},
    {ENOTDIR, "Это не каталог"},
    {EEXIST, "Файл существует"},
    {ENOTEMPTY, "Каталог не пуст"},
    {EMFILE, "Слишком много открытых файлов"},
    {ENFILE, "Слишком много открытых файлов в системе"},
    {EINVAL, "Недопустимый аргумент"},
    {ENOMEM, "Невозможно выделить память"},
    {EDQUOT, "Превышена дисковая квота"},
    {ETXTBSY, "Текстовый файл занят"},
    {EILSEQ, "Недопустимая или неполная многобайтовая или широкая последовательность символов"},
    {EINTR, "Прерван системный вызов"},
    {EAGAIN, "Ресурс временно недоступен"},
};

QString LibraryText(int errnoValue)
{
    // The C library's text under the process's locale, as the reasons have always read.
    return QString::fromLocal8Bit(std::error_code(errnoValue, std::generic_category()).message());
}

} // namespace

QString RussianErrnoText(int errnoValue)
{
    // Rows need no order, but of two rows with the same value only the first would be found.
    for (const ReasonText &reason : kRussianReasons) {
        if (reason.value == errnoValue)
            return QString::fromUtf8(reason.text);
    }
    return {};
}

void SetRussianSystemReasons(bool russian)
{
    // Relaxed order is enough, as the flag publishes no other data: the table is constant.
    g_russian.store(russian, std::memory_order_relaxed);
}

QString SystemReasonText(int errnoValue)
{
    if (g_russian.load(std::memory_order_relaxed)) {
        if (QString text = RussianErrnoText(errnoValue); !text.isEmpty())
            return text;
    }
    // Also reached with the flag set, for a value such as EPIPE that has no row.
    return LibraryText(errnoValue);
}

} // namespace verbmill
