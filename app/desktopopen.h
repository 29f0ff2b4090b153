#pragma once

#include "nativename.h"

#include <QUrl>

#include <functional>

namespace verbmill {

// The desktop's opening of a file or an address with its application for it, in one place, so
// that a test can stand in for the desktop (tests/support/urlrecorder.h) and see what the
// window does when nothing opens.
using DesktopOpener = std::function<bool(const QUrl &)>;
// Replaces the desktop's opening for the whole process; an empty opener gives it back.
void SetDesktopOpener(DesktopOpener opener);
// False when nothing was opened: the desktop has no application for it, or none can start.
bool OpenWithDesktop(const QUrl &url);
// A local file, its name's own bytes in the address, so that a name not in UTF-8 opens too.
bool OpenFileWithDesktop(const NativePath &file);

} // namespace verbmill
