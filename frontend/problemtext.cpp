/*
 * Turns a problem, or a whole report row, into the sentence a person reads, in Russian or English.
 * NoteOf is the entry for a row and Describe for a problem; Describe takes the main sentence from
 * DescribeOne and adds the problem's further remark. DescribeOne goes back to Describe for a
 * nested cause, and to SystemText for an errno value, which asks RussianErrnoText first when the
 * language is Russian. Nothing here keeps state: the language is passed down through every step,
 * so that nested parts come out in the language of the whole.
 */
#include "problemtext.h"

#include "verbmill/encoding.h"

#include <QLocale>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace verbmill {

namespace {

// One errno value and its message in UTF-8. The table of these is searched by value from the top,
// so its order carries no meaning, and an errno without an entry is allowed.
struct ReasonText {
    int value;
    const char *text;
};

// glibc's Russian messages.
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

// Tries three sources in turn. Russian uses the table first; a value the table lacks, such as
// EPIPE, falls through to the C library's English "Broken pipe". A number the C library does not
// know either ends at the generic category's message, so that the reader still gets some text.
QString SystemText(int errnoValue, Language language)
{
    if (language == Language::Russian) {
        if (QString text = RussianErrnoText(errnoValue); !text.isEmpty())
            return text;
    }
    // The C library's English words, whatever the process's locale: a row is in one language.
    if (const char *english = ::strerrordesc_np(errnoValue))
        return QString::fromUtf8(english);
    // This message follows the process's locale, unlike the one above, and so is decoded from the
    // local encoding and not from UTF-8.
    return QString::fromLocal8Bit(std::error_code(errnoValue, std::generic_category()).message());
}

// Only the first path is ever shown. A problem without a path gives an empty string, which leaves
// a gap in the sentence but does not fail.
QString PathText(const FileProblem &problem)
{
    return problem.paths.empty() ? QString() : PathToQString(problem.paths.front());
}

// The cause is described in full, with its own cause and its own further remark. Since this calls
// Describe again, a problem must not reach itself through its causes or remarks, or the recursion
// would not end. Without a cause the text is empty.
QString CauseText(const FileProblem &problem, Language language)
{
    return problem.cause ? Describe(*problem.cause, language) : QString();
}

// A remark after a reason: "; " and the rest, or the reason alone when there is none.
QString ReplacementError(
    const FileProblem &problem, Language language, const char *russian, const char *english)
{
    // The reason is completed on its own and inserted last, after the offset, so that a percent
    // sign in detail is not taken for a placeholder of the outer sentence. Offset 5 and group 7
    // give "Error in the replacement (offset 5): the pattern has no group 7".
    return Say(language, "Ошибка в строке замены (смещение %1): %2",
        "Error in the replacement (offset %1): %2")
        .arg(problem.number)
        .arg(Say(language, russian, english).arg(problem.detail));
}

} // namespace

// An empty result means that the table has no entry, and SystemText takes it as the sign to fall
// back to English. An entry with an empty text would therefore count as missing.
QString RussianErrnoText(int errnoValue)
{
    for (const ReasonText &reason : kRussianReasons) {
        if (reason.value == errnoValue)
            return QString::fromUtf8(reason.text);
    }
    return {};
}

namespace {

// Declared ahead because the two call each other: Describe, just below, needs DescribeOne, and
// DescribeOne reaches Describe through CauseText.
QString DescribeOne(const FileProblem &problem, Language language);

} // namespace

// Joins the main sentence and the remark in also with "; ", and goes on through the remark's own
// remark. For example, ChangedByOther with a TimesNotRestored remark caused by EACCES reads in
// English "The file was changed by another program; The modification time was not restored:
// Permission denied".
QString Describe(const FileProblem &problem, Language language)
{
    QString text = DescribeOne(problem, language);
    if (problem.also && !problem.also->isEmpty())
        text += QStringLiteral("; ") + Describe(*problem.also, language);
    return text;
}

namespace {

QString DescribeOne(const FileProblem &problem, Language language)
{
    // The fields of a problem have no fixed meaning: detail, number and of are read as each kind
    // needs them. number, for one, is an offset, a line, a row, a limit, a byte count or a time,
    // so whoever makes a problem has to fill it as the case for its kind reads it.
    const QString &detail = problem.detail;
    // Each case returns, so none runs into the next. Both languages of a sentence share one chain
    // of arg() calls, so the two texts must use the same placeholders for the same values, though
    // they may place them differently. A switch without a default lets the compiler warn of a kind
    // that has no case.
    switch (problem.kind) {
    case ProblemKind::None:
        // No problem, no words: the caller gets an empty string, not a code.
        return {};
    case ProblemKind::System:
        return SystemText(problem.errnoValue, language);
    case ProblemKind::ChangedByOther:
        return Say(
            language, "Файл изменён другой программой", "The file was changed by another program");
    case ProblemKind::ChangedSinceShown:
        return Say(
            language, "Файл изменён после просмотра", "The file has changed since it was shown");
    case ProblemKind::FolderReplacedAfterWalk:
        return Say(language, "Папка файла заменена после просмотра: файл не обработан",
            "The file's folder was replaced after the walk: the file was not processed");
    case ProblemKind::FolderReplacedDuringRun:
        return Say(
            language, "Папку подменили во время замены", "The folder was replaced during the run");
    case ProblemKind::BinarySkipped:
        return Say(language, "Двоичный файл — пропущен", "Binary file — skipped");
    case ProblemKind::BackupLeft:
        return Say(language, "Резервная копия — не изменяется", "Backup copy — left unchanged");
    // In this kind and the encoding kinds that follow, detail holds the encoding's name and goes
    // into the sentence as it stands.
    case ProblemKind::SearchNotRepresentable:
        return Say(language, "Текст поиска не представим в кодировке %1",
            "The search text cannot be written in %1")
            .arg(detail);
    case ProblemKind::ReplacementNotRepresentable:
        return Say(language, "Текст замены не представим в кодировке %1: файл оставлен как был",
            "The replacement cannot be written in %1: the file was left as it was")
            .arg(detail);
    case ProblemKind::MarkNotSupported:
        return Say(language,
            "Файл в кодировке %1 (по метке BOM) не обрабатывается: файл оставлен как был",
            "A file in %1 (by its byte order mark) is not processed: the file was left as it "
            "was")
            .arg(detail);
    case ProblemKind::DeclaredEncodingNotSupported:
        return Say(language,
            "Кодировка %1, объявленная в файле, не поддерживается: файл оставлен как был",
            "The encoding %1 the file declares is not supported: the file was left as it was")
            .arg(detail);
    case ProblemKind::EncodingNotSupported:
        return Say(language, "Кодировка %1 не поддерживается: файл оставлен как был",
            "The encoding %1 is not supported: the file was left as it was")
            .arg(detail);
    case ProblemKind::OptionsNotInEncoding:
        return Say(language, "Поиск с параметрами не работает в кодировке %1",
            "A search with options does not work in %1")
            .arg(detail);
    case ProblemKind::NotRegularFile:
        return Say(language, "Не обычный файл", "Not a regular file");
    // The limit is written out in both texts and not taken from number, as RewriteTooLarge does,
    // so a change of the limit has to be made here too.
    case ProblemKind::TooLarge:
        return Say(language, "Файл слишком велик (больше 1 ГиБ)", "File too large (over 1 GiB)");
    case ProblemKind::OutOfMemory:
        return Say(language, "Недостаточно памяти", "Not enough memory");
    case ProblemKind::SearchTimeBound: {
        // number is in nanoseconds and is shown in seconds with one decimal. The locale follows
        // the report's language, not the system's: 2500000000 reads "2,5" in Russian and "2.5" in
        // English.
        const QLocale locale(language == Language::Russian ? QLocale::Russian : QLocale::C);
        return Say(language,
            "Регулярное выражение: поиск в файле занял больше %1 с процессорного времени",
            "Regular expression: the search of the file took more than %1 s of processor time")
            .arg(locale.toString(double(problem.number) / 1e9, 'f', 1));
    }
    // Only the words before the colon are translated; detail is shown as it came, in either
    // language.
    case ProblemKind::PatternRun:
        return Say(language, "Регулярное выражение: %1", "Regular expression: %1").arg(detail);
    case ProblemKind::PatternSyntax:
        return Say(language, "Ошибка в регулярном выражении (смещение %1): %2",
            "Error in the regular expression (offset %1): %2")
            .arg(problem.number)
            .arg(detail);
    case ProblemKind::ReplacementNoGroup:
        return ReplacementError(
            problem, language, "в выражении нет группы %1", "the pattern has no group %1");
    case ProblemKind::ReplacementNoNamedGroup:
        return ReplacementError(problem, language, "в выражении нет группы с именем %1",
            "the pattern has no group named %1");
    case ProblemKind::ReplacementBadDollar:
        return ReplacementError(problem, language, "после $ ожидается номер группы, {имя} или $",
            "a group number, {name} or $ must follow $");
    case ProblemKind::ReplacementNoClosingBrace:
        return ReplacementError(problem, language, "нет закрывающей }", "no closing }");
    // The cause closes the sentence: with a System cause of ENOSPC the English reads "Could not
    // keep the original for the undo: No space left on device".
    case ProblemKind::OriginalNotKept:
        return Say(language, "Не удалось сохранить оригинал для отмены: %1",
            "Could not keep the original for the undo: %1")
            .arg(CauseText(problem, language));
    // The cause comes first, then the path, which tells the reader where the whole content can be
    // found; both languages have to keep it. The two-argument arg() fills both places in one pass,
    // so a "%2" inside the cause's text stays as it is.
    case ProblemKind::NewContentLeftBeside:
        return Say(
            language, "%1; всё новое содержимое — в %2", "%1; the whole new content is in %2")
            .arg(CauseText(problem, language), PathText(problem));
    case ProblemKind::OriginalLeftBeside:
        return Say(language, "%1; весь оригинал — в %2", "%1; the whole original is in %2")
            .arg(CauseText(problem, language), PathText(problem));
    case ProblemKind::NotDurable:
        return Say(language, "Новое содержимое не записано на диск: %1",
            "The new content was not written to disk: %1")
            .arg(CauseText(problem, language));
    case ProblemKind::ContentNotTaken:
        return Say(
            language, "Файл не принял новое содержимое", "The file could not take its new content");
    // Here detail is the attribute's name, and the cause says why it could not be kept. Both go in
    // by one arg() call, so neither text is searched for the other's placeholder.
    case ProblemKind::AttributeNotKept:
        return Say(
            language, "Не удалось сохранить атрибут %1: %2", "Cannot keep the attribute %1: %2")
            .arg(detail, CauseText(problem, language));
    case ProblemKind::BackupNameTaken:
        return Say(language, "Имя резервной копии %1 занято не файлом",
            "The backup name %1 is taken by something that is not a file")
            .arg(PathText(problem));
    case ProblemKind::Exists:
        return Say(language, "%1 уже существует", "%1 exists").arg(PathText(problem));
    case ProblemKind::FolderNotMade:
        return Say(language, "Не удалось создать папку %1", "Could not create the folder %1")
            .arg(PathText(problem));
    case ProblemKind::NoOriginalKept:
        return Say(language, "Нет сохранённого оригинала — не восстановлен",
            "No original was kept — not restored");
    case ProblemKind::TimesNotRestored:
        return Say(language, "Время изменения не восстановлено: %1",
            "The modification time was not restored: %1")
            .arg(CauseText(problem, language));
    case ProblemKind::ChangedSinceRun:
        return Say(language, "Изменён после замены — не восстановлен",
            "Changed since the run — not restored");
    case ProblemKind::RemovedSinceRun:
        return Say(language, "Удалён после замены — не восстановлен",
            "Removed since the run — not restored");
    // number is already in MiB and is printed without conversion: 512 reads "over 512 MiB".
    case ProblemKind::RewriteTooLarge:
        return Say(language,
            "Замена слишком увеличивает файл (новое содержимое больше %1 МиБ): файл оставлен как "
            "был",
            "The replacement makes the file too large (the new content is over %1 MiB): the file "
            "was left as it was")
            .arg(problem.number);
    case ProblemKind::JournalRecordDamaged:
        return Say(language, "Запись журнала %1 повреждена (строка %2) — не восстановлен",
            "The journal's record in %1 is damaged (line %2) — not restored")
            .arg(PathText(problem))
            .arg(problem.number);
    case ProblemKind::JournalDamaged:
        return Say(language, "Журнал %1 повреждён: строка %2", "The journal %1 is damaged: line %2")
            .arg(PathText(problem))
            .arg(problem.number);
    // Unlike in the two journal kinds above, number is not a line here but the count of originals
    // found.
    case ProblemKind::JournalRecordsLost:
        return Say(language, "Журнал %1 повреждён: записей нет, оригиналов %2",
            "The journal %1 is damaged: no records, %2 originals kept")
            .arg(PathText(problem))
            .arg(problem.number);
    case ProblemKind::NotAJournal:
        return Say(language, "Папка %1 — не журнал замены: пропущена",
            "The folder %1 is not a run's journal: passed over")
            .arg(PathText(problem));
    case ProblemKind::KeptOriginalNotRegular:
        return Say(language, "Сохранённый оригинал %1 — не обычный файл: не восстановлен",
            "The kept original %1 is not a regular file — not restored")
            .arg(PathText(problem));
    // number is the size found and of the size expected, both in bytes: 100 and 4096 read "100
    // bytes of 4096".
    case ProblemKind::KeptOriginalIncomplete:
        return Say(language, "Сохранённый оригинал %1 неполон (%2 байт из %3) — не восстановлен",
            "The kept original %1 is incomplete (%2 bytes of %3) — not restored")
            .arg(PathText(problem))
            .arg(problem.number)
            .arg(problem.of);
    case ProblemKind::KeptOriginalMismatch:
        return Say(language,
            "Сохранённый оригинал %1 не совпадает с записью журнала — не восстановлен",
            "The kept original %1 does not match the journal's record — not restored")
            .arg(PathText(problem));
    case ProblemKind::UndoNotKept:
        return Say(language, "Журнал отмены не записан (%1): эту отмену не отменить",
            "The undo's journal was not written (%1): this undo cannot be undone")
            .arg(CauseText(problem, language));
    case ProblemKind::RewriteRolledForward:
        return Say(language, "Прерванная замена завершена: новое содержимое взято из полной копии",
            "The interrupted rewrite was finished: the new content came from its whole copy");
    case ProblemKind::RewriteRolledBack:
        return Say(language, "Прерванная замена отменена: оригинал возвращён из журнала",
            "The interrupted rewrite was rolled back: the original came back from the journal");
    case ProblemKind::NoViewer:
        return Say(language, "Нет приложения для просмотра", "No application to view it");
    // These words do not come from SystemText and are the same in both languages. Several errno
    // values share one text, so ENOTDIR and ENAMETOOLONG both read "Invalid filename"; any other
    // value is shown by its number, as EIO is on Linux with "I/O error 5". The inner default
    // returns, which keeps control from running on into the next kind.
    case ProblemKind::FolderNotEntered:
        switch (problem.errnoValue) {
        case ENOENT:
            return QStringLiteral("File not found");
        case ENOTDIR:
        case ENAMETOOLONG:
            return QStringLiteral("Invalid filename");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("Too many open files");
        case EACCES:
        case EPERM:
            return QStringLiteral("File access denied");
        default:
            return QStringLiteral("I/O error %1").arg(problem.errnoValue);
        }
    case ProblemKind::JobInconsistent:
        return Say(language, "В задании больше записей, чем файлов: %1",
            "The job has more entries than files: %1")
            .arg(detail);
    // The row is printed as it stands, with no 1 added as JsonPairCounts does for its keys, so
    // number must already count from 1 for the first row to read "Row 1".
    case ProblemKind::PairSearchEmpty:
        return Say(language, "Строка %1 таблицы: пустой текст поиска",
            "Row %1 of the table: the search text is empty")
            .arg(problem.number);
    // of goes in before number: 2 in of and 5 in number read "Rows 2 and 5". The search text is
    // inserted last, so a percent sign in it is not taken for a placeholder.
    case ProblemKind::PairDuplicate:
        return Say(language, "Строки %1 и %2 таблицы ищут один и тот же текст «%3»",
            "Rows %1 and %2 of the table search for the same text \"%3\"")
            .arg(problem.of)
            .arg(problem.number)
            .arg(detail);
    case ProblemKind::PairRegexRefused:
        return Say(language, "Таблица замен не ищет регулярными выражениями",
            "A table of replacements cannot be searched as regular expressions");
    // number is the greatest count allowed, not the count the table has.
    case ProblemKind::PairTableTooLarge:
        return Say(language, "В таблице больше %1 строк", "The table has more than %1 rows")
            .arg(problem.number);
    // From here to PairBadQuote, number is a line of the table's text, and the English says "Line"
    // where the kinds above say "Row". Russian uses one word for both.
    case ProblemKind::PairNoTab:
        return Say(language, "Строка %1: нет знака табуляции между текстом поиска и заменой",
            "Line %1: no tab between the search text and the replacement")
            .arg(problem.number);
    case ProblemKind::PairNul:
        return Say(language, "Строка %1: нулевой байт", "Line %1: a NUL byte")
            .arg(problem.number);
    case ProblemKind::PairInvalidUtf8:
        return Say(language, "Строка %1: текст не в кодировке UTF-8", "Line %1: not valid UTF-8")
            .arg(problem.number);
    case ProblemKind::PairBadEscape:
        return Say(language, "Строка %1: неизвестная последовательность с обратной косой чертой",
            "Line %1: an unknown backslash escape")
            .arg(problem.number);
    case ProblemKind::PairBadQuote:
        return Say(language, "Строка %1: кавычка не на месте или не закрыта",
            "Line %1: a quote out of place or left open")
            .arg(problem.number);
    // Names the table and then the reason, which is described in full from the cause.
    case ProblemKind::PairFileUnreadable:
        return Say(language, "Не удалось прочитать таблицу %1: %2", "Cannot read the table %1: %2")
            .arg(PathText(problem), CauseText(problem, language));
    // The pair's number goes in first and the encoding's name last, here and in the next kind.
    case ProblemKind::PairReplacementNotRepresentable:
        return Say(language,
            "Текст замены пары %1 не представим в кодировке %2: файл оставлен как был",
            "The replacement of pair %1 cannot be written in %2: the file was left as it was")
            .arg(problem.number)
            .arg(detail);
    case ProblemKind::PairSearchNotRepresentable:
        return Say(language, "Текст поиска пары %1 не представим в кодировке %2",
            "The search text of pair %1 cannot be written in %2")
            .arg(problem.number)
            .arg(detail);
    case ProblemKind::PairFieldCount:
        return Say(language, "Строка %1: полей: %2, а нужно два (текст поиска и замена)",
            "Line %1: fields: %2, not two (the search text and the replacement)")
            .arg(problem.number)
            .arg(problem.of);
    // detail is shown untranslated. When it is empty, the kind's code stands in, so that the
    // problem does not pass without a word.
    case ProblemKind::Unexpected:
        return detail.isEmpty() ? QString::fromLatin1(KindCode(problem.kind)) : detail;
    }
    // Reached only by a kind that has no case above; its code is shown in place of a sentence.
    return QString::fromLatin1(ProblemCode(problem));
}

} // namespace

// A failed row says only why it failed: its encoding and its note are left out. Any other row
// gives the encoding's label, then the note, with "; " between them only when both are there. With
// neither the result is empty.
QString NoteOf(const ReportRow &row, Language language)
{
    if (row.failed())
        return Describe(row.failure, language);
    QStringList parts;
    if (!row.encoding.isEmpty())
        parts << EncodingLabel(row.encoding);
    // Tested before it is described, so that an empty note adds no empty part, which would leave a
    // "; " hanging after the encoding.
    if (!row.note.isEmpty())
        parts << Describe(row.note, language);
    return parts.join(QStringLiteral("; "));
}

} // namespace verbmill
