#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Stands in for the desktop: while it lives, what the window opens (app/desktopopen.h) and
// QDesktopServices::openUrl hand addresses of its scheme to it instead of a browser.
namespace verbmill::testsupport {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QString &scheme);
    ~UrlRecorder() override;

    // Every address opened, in order.
    QList<QUrl> urls;
    // False: a desktop with no application for what it is asked to open; each address is
    // recorded and the window is told that nothing opened.
    bool opens = true;
    // When set, runs after each address is recorded with the number recorded so far, so a
    // test can act at that moment (in the middle of a run, say).
    std::function<void(int)> onOpen;

public slots:
    void openUrl(const QUrl &url);

private:
    QString m_scheme;
};

} // namespace verbmill::testsupport
