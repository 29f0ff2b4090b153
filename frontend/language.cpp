#include "language.h"

#include <QList>

namespace verbmill {

Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang,
    const QByteArray &languageList)
{
    QByteArray locale = "C";
    for (const QByteArray &value : {lcAll, lcMessages, lang}) {
        if (!value.isEmpty()) {
            locale = value;
            break;
        }
    }
    // The C locale means the program's own texts: LANGUAGE does not count there.
    const bool cLocale
        = locale == "C" || locale == "POSIX" || locale.startsWith("C.") || locale.startsWith("C@");
    if (cLocale)
        return Language::English;
    for (const QByteArray &entry : languageList.split(':')) {
        if (entry.startsWith("ru"))
            return Language::Russian;
        if (entry.startsWith("en") || entry == "C")
            return Language::English;
    }
    return locale.startsWith("ru") ? Language::Russian : Language::English;
}

Language LanguageOfEnvironment()
{
    return LanguageOf(
        qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG"), qgetenv("LANGUAGE"));
}

QString Say(Language language, const char *russian, const char *english)
{
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

} // namespace verbmill
