/*
 * Catches opened URLs on two routes, the QDesktopServices handler and the program's own desktop
 * opener; both end in openUrl(), which records and then notifies.
 */
#include "urlrecorder.h"

#include "desktopopen.h"

#include <QDesktopServices>

namespace verbmill::testsupport {

UrlRecorder::UrlRecorder(const QString &scheme)
    : m_scheme(scheme)
{
    QDesktopServices::setUrlHandler(m_scheme, this, "openUrl");
    SetDesktopOpener([this](const QUrl &url) {
        if (url.scheme() != m_scheme)
            return QDesktopServices::openUrl(url);
        openUrl(url);
        return opens;
    });
}

UrlRecorder::~UrlRecorder()
{
    SetDesktopOpener({});
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void UrlRecorder::openUrl(const QUrl &url)
{
    // Recorded first, so onOpen gets 1 for the first address.
    urls.append(url);
    if (onOpen)
        onOpen(static_cast<int>(urls.size()));
}

} // namespace verbmill::testsupport
