#pragma once

#include <QByteArray>
#include <QString>

// The language of a front end's own messages, and the engine's messages put into it.
namespace verbmill {

// The language of the program's own messages. The reasons the system and the engine give
// for a failed file are passed on as they come.
enum class Language { Russian, English };

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as for
// other programs; Russian when none is set or the one that decides starts with "ru".
Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang);
Language LanguageOfEnvironment();

// The message in the language asked for.
QString Say(Language language, const char *russian, const char *english);

// A message of the engine (a file's failure or note, a pattern's error), made in Russian (a
// few reasons in English, as the system words its own), in the language asked for: its parts
// the system or the regex library gave stay as they are.
QString InLanguage(const QString &message, Language language);

} // namespace verbmill
