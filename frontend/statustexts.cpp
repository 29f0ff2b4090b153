#include "statustexts.h"

#include "pagelist.h"
#include "problemtext.h"

#include <algorithm>

namespace verbmill {

QString RunStatusText(const RunCounters &counters, bool preview, Language language)
{
    const QString text = preview
        ? Say(language, "Просмотр: обработано %1 файлов из %2",
            "Preview: %1 files processed of %2")
        : Say(language, "Статус замены: обработано %1 файлов из %2",
            "Replacement status: %1 files processed of %2");
    // Each arg call replaces the lowest-numbered marker left, so the order of the calls matters:
    // processed goes to %1, then runTotal to %2.
    return text.arg(counters.processed).arg(counters.runTotal);
}

QString CancelledStatusText(const RunCounters &counters, bool preview, Language language)
{
    const QString text = preview
        ? Say(language, "Просмотр прерван: обработано %1 файлов из %2",
            "Preview cancelled: %1 files processed of %2")
        : Say(language, "Замена прервана: обработано %1 файлов из %2",
            "Replacement cancelled: %1 files processed of %2");
    return text.arg(counters.processed).arg(counters.runTotal);
}

QString NoReplacementText(int files, Language language)
{
    return Say(language, "Не произведено замен: %1", "Files without a replacement: %1").arg(files);
}

QString ListNotOpenedText(const QString &file, const FileProblem &reason, Language language)
{
    // The same words in every language, as the run-time library words them.
    return QStringLiteral("Cannot open file \"%1\". %2").arg(file, Describe(reason, language));
}

QString ListNotCreatedText(const QString &file, const FileProblem &reason, Language language)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(file, Describe(reason, language));
}

QString AddedFilesText(int files, Language language)
{
    return Say(language, "Добавлено файлов: %1", "Files added: %1").arg(files);
}

QString NoFilesText(Language language)
{
    return Say(language, "Файлы для обработки не выбраны!", "No files to process.");
}

QString NoFilesFoundText(Language language)
{
    return Say(language, "Файлы для обработки не найдены!", "No files to process were found.");
}

QString TotalFilesText(int files, Language language)
{
    return Say(language, "Всего файлов: %1", "Files: %1").arg(files);
}

QString SelectedFilesText(int files, Language language)
{
    return Say(language, "Выделенных файлов: %1", "Selected files: %1").arg(files);
}

QString TreeFilesText(int count, Language language)
{
    QString text = Say(language, "Файлов во вложенных папках:", "Files in the folder tree:");
    // Zero is a finished count and is shown; only a negative one leaves the label without a
    // number.
    if (count >= 0)
        text += QStringLiteral(" %1").arg(count);
    return text;
}

QStringList WalkSkipTexts(const WalkSkips &skips, Language language)
{
    QStringList texts;
    // A kind with nothing skipped adds no line, so the list stays empty when both counts are zero.
    if (skips.pathTooLong > 0) {
        texts << Say(language, "Пропущено файлов: %1 (слишком длинный путь)",
            "Files left out: %1 (path too long)")
                     .arg(skips.pathTooLong);
    }
    if (skips.unopenedFolders > 0) {
        texts << Say(language, "Пропущено папок: %1 (не удалось открыть)",
            "Folders left out: %1 (could not be opened)")
                     .arg(skips.unopenedFolders);
    }
    return texts;
}

QString PairCountText(std::size_t pairs, Language language)
{
    if (language == Language::English)
        return QStringLiteral("%1 %2").arg(pairs).arg(pairs == 1 ? "pair" : "pairs");
    // Russian takes the noun's form from the number's last digits.
    const std::size_t lastTwo = pairs % 100;
    const std::size_t last = pairs % 10;
    const char16_t *word = lastTwo >= 11 && lastTwo <= 14 ? u"пар"
        : last == 1                                       ? u"пара"
        : last >= 2 && last <= 4                          ? u"пары"
                                                          : u"пар";
    return QStringLiteral("%1 %2").arg(pairs).arg(QString::fromUtf16(word));
}

QString RunTextsLabel(const JournalRun &run, Language language, QStringView arrow)
{
    const auto texts = [&](const QString &search, const QString &replacement) {
        return Say(language, "«%1» %2 «%3»", "\"%1\" %2 \"%3\"")
            .arg(search, arrow.toString(), replacement);
    };
    if (run.pairCount <= 1 || run.pairs.empty())
        return texts(run.search, run.replacement);
    QStringList shown;
    for (const TextPair &pair : run.pairs)
        shown << texts(pair.search, pair.replacement);
    if (run.pairCount > run.pairs.size())
        shown << QStringLiteral("…");
    return PairCountText(run.pairCount, language) + QStringLiteral(": ")
        + shown.join(QStringLiteral(", "));
}

QString NotDurableMessage(
    const QString &reason, const std::vector<NativePath> &files, Language language)
{
    // With no paths to list, the reason follows the statement directly on one line.
    if (files.empty()) {
        return Say(language, "Изменённые файлы могли не дойти до диска: %1",
            "The rewritten files may not have reached the disk: %1")
            .arg(reason);
    }
    QString text = Say(language, "Изменённые файлы могли не дойти до диска:\n",
        "The rewritten files may not have reached the disk:\n");
    // With 12 files, shown is 10 and the line after the list reports 2 more; with 10 or fewer,
    // that line is left out.
    const std::size_t shown = std::min(files.size(), kNotDurableShown);
    // Paths are appended, not passed through arg, and later arg calls work on strings of their
    // own, so a file name containing "%1" comes out unchanged.
    for (std::size_t at = 0; at < shown; ++at)
        text += PathToQString(files[at]) + u'\n';
    if (files.size() > shown)
        text += Say(language, "и ещё %1\n", "and %1 more\n").arg(files.size() - shown);
    // The reason last: the window's box ends its text with a full stop, which a path must not
    // get.
    return text + Say(language, "Причина: %1", "Reason: %1").arg(reason);
}

} // namespace verbmill
