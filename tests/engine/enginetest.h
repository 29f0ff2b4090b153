#pragma once

#include "nativename.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the engine's suites share on top of the test support library, which links no engine.
namespace verbmill::testsupport {

// The paths of a plan, from the names a test made its files under.
inline std::vector<NativePath> Paths(const QStringList &names)
{
    std::vector<NativePath> out;
    for (const QString &name : names)
        out.push_back(PathFromQString(name));
    return out;
}

} // namespace verbmill::testsupport
