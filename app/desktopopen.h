#pragma once

#include "nativename.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace verbmill {

// The desktop's opening of a file or an address with its application for it, in one place, so
// that a test can stand in for the desktop (tests/support/urlrecorder.h) and see what the
// window does when nothing opens.
using DesktopOpener = std::function<bool(const QUrl &)>;
// Replaces the desktop's opening for the whole process; an empty opener gives it back.
void SetDesktopOpener(DesktopOpener opener);
// The launcher the desktop's opening runs: by default xdg-open from PATH, and only on a
// platform with a desktop (not offscreen). A test names a stand-in; empty gives the default.
void SetDesktopLauncher(const QString &program);
// False when nothing was opened: no launcher, or it could not start. Where the desktop's
// launcher (xdg-open) starts and then finds no application for it, nothingOpened runs later,
// on the calling thread.
bool OpenWithDesktop(const QUrl &url, std::function<void()> nothingOpened = {});
// A local file, its name's own bytes in the address, so that a name not in UTF-8 opens too.
bool OpenFileWithDesktop(const NativePath &file, std::function<void()> nothingOpened = {});

} // namespace verbmill
