#pragma once

class QApplication;
class QString;

namespace verbmill {

// What the program sets up before its window is made: Qt's own texts (file dialogs, message
// box buttons) in Russian, whatever the system's locale, since the window is Russian in
// every locale; the system's reasons in report rows likewise; the window icon and the desktop
// file name. False when Qt's Russian translation was not found (the window still starts,
// with those texts in English).
bool PrepareApplication(QApplication &app);

// Where Qt's Russian translation is looked for: Qt's translations folder.
QString QtRussianTranslationFolder();

} // namespace verbmill
