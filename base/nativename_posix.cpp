#include "nativename.h"

namespace verbmill {

// A POSIX path is the name's bytes, so the lossless byte conversion is the whole story.

QString PathToQString(const NativePath &path)
{
    return NameFromNative(path.native());
}

NativePath PathFromQString(const QString &path)
{
    return NativePath(NameToNative(path));
}

} // namespace verbmill
