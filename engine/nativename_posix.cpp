#include "nativename.h"

namespace verbmill {

// A POSIX path is the name's bytes, so the lossless byte conversion is the whole story.

QString pathToQString(const NativePath &path)
{
    return nameFromNative(path.native());
}

NativePath pathFromQString(const QString &path)
{
    return NativePath(nameToNative(path));
}

} // namespace verbmill
