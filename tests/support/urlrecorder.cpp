/*
 * Registers itself as the handler of one URL scheme, records what arrives, and unregisters the
 * scheme when destroyed.
 */
#include "urlrecorder.h"

#include <QDesktopServices>

namespace verbmill::testsupport {

UrlRecorder::UrlRecorder(const QString &scheme)
    : m_scheme(scheme)
{
    // Qt looks the slot up by this name at run time, so renaming openUrl must change the string
    // too.
    QDesktopServices::setUrlHandler(m_scheme, this, "openUrl");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void UrlRecorder::openUrl(const QUrl &url)
{
    urls.append(url);
    if (onOpen)
        onOpen(static_cast<int>(urls.size()));
}

} // namespace verbmill::testsupport
