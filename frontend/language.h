#pragma once

#include <QByteArray>
#include <QString>

// The language of a front end's own messages, and the engine's messages put into it.
namespace verbmill {

// The language of the program's own messages. The reasons the system and the engine give
// for a failed file are passed on as they come.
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

// A message of the engine (a file's failure or note, a pattern's error), made in Russian (a
// few reasons in English, as the system words its own), in the language asked for: its parts
// the system or the regex library gave stay as they are.
QString InLanguage(const QString &message, Language language);

} // namespace verbmill
