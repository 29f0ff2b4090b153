#pragma once

#include <QString>

namespace verbmill {

// How many runs' journals are kept, as the user may set it in the template file:
// [Undo] Kept=N. fallback when the key is missing or not a whole number from 1 to 1000.
int KeptRunsSetting(const QString &iniFile, int fallback);

} // namespace verbmill
