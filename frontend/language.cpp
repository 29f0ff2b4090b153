/*
 * Chooses between Russian and English from locale settings, and rewords finished engine messages
 * by matching them against known templates. InLanguage splits a note into its remarks, turns each
 * template into an anchored pattern, captures what filled the placeholders and puts those parts
 * into the wanted text. It calls itself on remarks and on captured parts, since a part may be a
 * message too. The tables are tried in order and the first match wins; text that fits no template
 * comes back as it was.
 */
#include "language.h"

#include <QRegularExpression>
#include <QStringList>

namespace verbmill {

Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang,
    const QByteArray &languageList)
{
    QByteArray locale = "C";
    // An empty value counts as unset: with LC_ALL empty, LC_MESSAGES unset and LANG=ru_RU.UTF-8,
    // the locale is ru_RU.UTF-8.
    for (const QByteArray &value : {lcAll, lcMessages, lang}) {
        if (!value.isEmpty()) {
            locale = value;
            break;
        }
    }
    // The C locale means the program's own texts: LANGUAGE does not count there.
    const bool cLocale
        = locale == "C" || locale == "POSIX" || locale.startsWith("C.") || locale.startsWith("C@");
    // Returning before the list is read is what makes LANG=C.UTF-8 with LANGUAGE=ru give English.
    if (cLocale)
        return Language::English;
    // Entries in other languages are passed over: de:ru:en gives Russian. An empty list splits
    // into one empty entry, which matches neither language, so the locale decides below.
    for (const QByteArray &entry : languageList.split(':')) {
        if (entry.startsWith("ru"))
            return Language::Russian;
        if (entry.startsWith("en") || entry == "C")
            return Language::English;
    }
    // A locale in a third language, such as de_DE.UTF-8, ends in English.
    return locale.startsWith("ru") ? Language::Russian : Language::English;
}

Language LanguageOfEnvironment()
{
    // qgetenv gives an empty array for a variable that is not set, so LanguageOf treats unset and
    // empty alike.
    return LanguageOf(
        qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG"), qgetenv("LANGUAGE"));
}

QString Say(Language language, const char *russian, const char *english)
{
    // Both texts are read as UTF-8, so the source files holding the literals have to be compiled
    // as such.
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

QString InLanguage(const QString &message, Language language)
{
    // Also ends the recursion for a placeholder that was filled with nothing.
    if (message.isEmpty())
        return message;
    // Both texts of an entry need the same placeholders, since a captured part can only go where
    // the target has a marker for it. The text matched against must name them in rising order from
    // %1, because groups are numbered by position; the target may order them freely.
    struct Words {
        const char *russian;
        const char *english;
    };
    // The engine's messages; %1 and %2 are what it fills in (itself a message, a number, a
    // name or the library's own text).
    static const Words kWords[] = {
        {"Файл изменён другой программой", "The file was changed by another program"},
        {"Папка файла заменена после просмотра: файл не обработан",
            "The file's folder was replaced after the walk: the file was not processed"},
        {"Двоичный файл — пропущен", "Binary file — skipped"},
        {"Резервная копия — не изменяется", "Backup copy — left unchanged"},
        {"Не удалось сохранить оригинал для отмены: %1",
            "Could not keep the original for the undo: %1"},
        {"Текст поиска не представим в кодировке %1", "The search text cannot be written in %1"},
        {"Текст замены не представим в кодировке %1: файл оставлен как был",
            "The replacement cannot be written in %1: the file was left as it was"},
        {"Ошибка в строке замены (смещение %1): %2", "Error in the replacement (offset %1): %2"},
        {"в выражении нет группы с именем %1", "the pattern has no group named %1"},
        {"в выражении нет группы %1", "the pattern has no group %1"},
        {"после $ ожидается номер группы, {имя} или $",
            "a group number, {name} or $ must follow $"},
        {"нет закрывающей }", "no closing }"},
        {"Регулярное выражение: поиск в файле занял больше %1 с процессорного времени",
            "Regular expression: the search of the file took more than %1 s of processor time"},
        {"Регулярное выражение: %1", "Regular expression: %1"},
        {"Ошибка в регулярном выражении (смещение %1): %2",
            "Error in the regular expression (offset %1): %2"},
        {"Поиск с параметрами не работает в кодировке %1",
            "A search with options does not work in %1"},
        {"Файл изменён после просмотра", "The file has changed since it was shown"},
        {"Не удалось создать папку %1", "Could not create the folder %1"},
        {"Нет сохранённого оригинала — не восстановлен", "No original was kept — not restored"},
        {"Время изменения не восстановлено: %1", "The modification time was not restored: %1"},
        {"Изменён после замены — не восстановлен", "Changed since the run — not restored"},
        {"Удалён после замены — не восстановлен", "Removed since the run — not restored"},
        {"Прерванная замена завершена: новое содержимое взято из полной копии",
            "The interrupted rewrite was finished: the new content came from its whole copy"},
        {"Прерванная замена отменена: оригинал возвращён из журнала",
            "The interrupted rewrite was rolled back: the original came back from the journal"},
        {"Запись журнала %1 повреждена (строка %2) — не восстановлен",
            "The journal's record in %1 is damaged (line %2) — not restored"},
        {"Журнал %1 повреждён: строка %2", "The journal %1 is damaged: line %2"},
        {"Журнал %1 повреждён: записей нет, оригиналов %2",
            "The journal %1 is damaged: no records, %2 originals kept"},
        {"Папка %1 — не журнал замены: пропущена",
            "The folder %1 is not a run's journal: passed over"},
        {"Сохранённый оригинал %1 — не обычный файл: не восстановлен",
            "The kept original %1 is not a regular file — not restored"},
        {"Сохранённый оригинал %1 неполон (%2 байт из %3) — не восстановлен",
            "The kept original %1 is incomplete (%2 bytes of %3) — not restored"},
        {"Сохранённый оригинал %1 не совпадает с записью журнала — не восстановлен",
            "The kept original %1 does not match the journal's record — not restored"},
        {"Замена слишком увеличивает файл (новое содержимое больше %1 МиБ): файл оставлен как был",
            "The replacement makes the file too large (the new content is over %1 MiB): the file "
            "was left as it was"},
        {"Журнал отмены не записан (%1): эту отмену не отменить",
            "The undo's journal was not written (%1): this undo cannot be undone"},
        {"Новое содержимое не записано на диск: %1", "The new content was not written to disk: %1"},
        {"Файл в кодировке %1 (по метке BOM) не обрабатывается: файл оставлен как был",
            "A file in %1 (by its byte order mark) is not processed: the file was left as it was"},
        {"Кодировка %1, объявленная в файле, не поддерживается: файл оставлен как был",
            "The encoding %1 the file declares is not supported: the file was left as it was"},
        {"Кодировка %1 не поддерживается: файл оставлен как был",
            "The encoding %1 is not supported: the file was left as it was"},
    };
    // The few the engine words in English, as the system words its reasons.
    static const Words kEnglishWords[] = {
        {"Файл не принял новое содержимое", "The file could not take its new content"},
        {"Не обычный файл", "Not a regular file"},
        {"Файл слишком велик (больше 1 ГиБ)", "File too large (over 1 GiB)"},
        {"Не удалось сохранить атрибут %1: %2", "Cannot keep the attribute %1: %2"},
        {"Папку подменили во время замены", "The folder was replaced during the run"},
        {"Имя резервной копии %1 занято не файлом",
            "The backup name %1 is taken by something that is not a file"},
        {"Недостаточно памяти", "Not enough memory"},
        {"%1; всё новое содержимое — в %2", "%1; the whole new content is in %2"},
    };
    // A note of several remarks has them one after the other.
    const QStringList parts = message.split(QStringLiteral("; "));
    // Each part is free of the separator, so this branch is not entered again for it. A part that
    // no template fits is joined back unchanged, in its old place.
    if (parts.size() > 1) {
        QStringList translated;
        for (const QString &part : parts)
            translated << InLanguage(part, language);
        return translated.join(QStringLiteral("; "));
    }
    // The message when it is fromText with its placeholders filled, as toText with the same
    // fillings, each in language in turn.
    const auto translate = [&](const char *fromText, const char *toText) -> std::optional<QString> {
        // Each placeholder a group, the rest the words as they are.
        const QString from = QString::fromUtf8(fromText);
        // Built one character at a time, so that brackets, dots and dollar signs in the template
        // match as themselves and only the placeholders become groups.
        QString pattern;
        for (qsizetype at = 0; at < from.size(); ++at) {
            // One digit is read after the percent sign, so a template can use %1 to %9 and no
            // higher. A percent sign without a digit stays an ordinary character.
            if (from[at] == u'%' && at + 1 < from.size() && from[at + 1].isDigit()) {
                pattern += QStringLiteral("(.*?)");
                ++at;
            } else {
                pattern += QRegularExpression::escape(from.mid(at, 1));
            }
        }
        // The anchors make the template cover the whole message, and the option lets a filling
        // span line breaks. Lazy groups give the earliest split: "Cannot keep the attribute a: b:
        // c" captures "a" and "b: c".
        const QRegularExpressionMatch match = QRegularExpression(
            u'^' + pattern + u'$', QRegularExpression::DotMatchesEverythingOption)
                                                  .match(message);
        if (!match.hasMatch())
            return std::nullopt;
        QString to = QString::fromUtf8(toText);
        // A template without placeholders has a last index of 0, so its target is returned as it
        // stands. Otherwise each arg call fills the lowest marker left, which is why the groups
        // are taken in order.
        for (int group = 1; group <= match.lastCapturedIndex(); ++group)
            to = to.arg(InLanguage(match.captured(group), language));
        return to;
    };
    const bool english = language == Language::English;
    // Order matters where one template covers another: the entry for a search over its processor
    // time has to stand before the general "Регулярное выражение: %1", which would match that
    // message too and leave its reason in Russian.
    for (const Words &words : kWords) {
        // In Russian the message stays, but what fills it may be one of the English ones.
        if (const std::optional<QString> done
            = translate(words.russian, english ? words.english : words.russian))
            return *done;
    }
    // Here the English text is the one matched, and the Russian one serves only as a target.
    for (const Words &words : kEnglishWords) {
        if (const std::optional<QString> done
            = translate(words.english, english ? words.english : words.russian))
            return *done;
    }
    // Reached by numbers, names and the system's own reasons, but also by an engine message with
    // no entry above: a new or reworded one shows in its original language until the table has it.
    return message;
}

} // namespace verbmill
