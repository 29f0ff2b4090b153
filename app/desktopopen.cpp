#include "desktopopen.h"

#include <QByteArray>
#include <QDesktopServices>

#include <utility>

namespace verbmill {

namespace {

DesktopOpener &Opener()
{
    static DesktopOpener opener;
    return opener;
}

} // namespace

void SetDesktopOpener(DesktopOpener opener)
{
    Opener() = std::move(opener);
}

bool OpenWithDesktop(const QUrl &url)
{
    const DesktopOpener &opener = Opener();
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

bool OpenFileWithDesktop(const NativePath &file)
{
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    return OpenWithDesktop(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(bytes, "/")));
}

} // namespace verbmill
