#include "undosetting.h"

#include "inifile.h"

namespace verbmill {

namespace {

// More journals than this would keep a copy of the site many times over.
constexpr int kMostKept = 1000;

} // namespace

int KeptRunsSetting(const QString &iniFile, int fallback)
{
    bool number = false;
    const int kept
        = IniFile(iniFile).value(QStringLiteral("Undo"), QStringLiteral("Kept")).toInt(&number);
    return number && kept >= 1 && kept <= kMostKept ? kept : fallback;
}

} // namespace verbmill
