#pragma once

#include <QByteArray>
#include <QString>

// The language of a front end's own messages.
namespace verbmill {

// The language of the program's own messages, the problems of files and runs among them
// (Describe in problemtext.h).
enum class Language { Russian, English };

// As gettext chooses a program's messages: the locale is the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty; with none, the C locale, whose messages are English. Unless
// that locale is C (or POSIX), LANGUAGE, a list such as "ru:en", goes first: its first entry
// of a language there are messages in (Russian or English) decides. Otherwise Russian when the
// locale starts with "ru". The window does not ask: it is in Russian in every locale.
Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang,
    const QByteArray &languageList = {});
Language LanguageOfEnvironment();

// The message in the language asked for.
QString Say(Language language, const char *russian, const char *english);

} // namespace verbmill
