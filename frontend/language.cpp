#include "language.h"

namespace verbmill {

Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang)
{
    for (const QByteArray &value : {lcAll, lcMessages, lang}) {
        if (!value.isEmpty())
            return value.startsWith("ru") ? Language::Russian : Language::English;
    }
    return Language::Russian;
}

Language LanguageOfEnvironment()
{
    return LanguageOf(qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG"));
}

QString Say(Language language, const char *russian, const char *english)
{
    return QString::fromUtf8(language == Language::Russian ? russian : english);
}

} // namespace verbmill
