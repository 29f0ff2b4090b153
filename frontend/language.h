#pragma once

#include <QByteArray>
#include <QString>

// The language of a front end's own messages.
namespace verbmill {

// The language of the program's own messages, the problems of files and runs among them
// (Describe in problemtext.h).
enum class Language { Russian, English };

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as for
// other programs; Russian when none is set or the one that decides starts with "ru".
Language LanguageOf(const QByteArray &lcAll, const QByteArray &lcMessages, const QByteArray &lang);
Language LanguageOfEnvironment();

// The message in the language asked for.
QString Say(Language language, const char *russian, const char *english);

} // namespace verbmill
