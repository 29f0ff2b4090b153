#include "desktopopen.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <iterator>
#include <utility>

namespace verbmill {

namespace {

DesktopOpener &Opener()
{
    static DesktopOpener opener;
    return opener;
}

QString &NamedLauncher()
{
    static QString launcher;
    return launcher;
}

QString DesktopLauncher()
{
    if (!NamedLauncher().isEmpty())
        return NamedLauncher();
    // A sandbox's portal, or a platform without a desktop (whose opening starts nothing): Qt's
    // own way.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")
        || !qEnvironmentVariableIsEmpty("FLATPAK_ID") || !qEnvironmentVariableIsEmpty("SNAP"))
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

// xdg-open's own codes for "no tool or application for it" and "the action failed".
constexpr int kNoApplicationCodes[] = {3, 4};

// What Qt does with the launcher, which reports only whether the launcher started: here its
// code is heard, as xdg-open answers one without an application at once. The process is left
// to itself when it outlives the window (a browser it started in the foreground).
bool Launch(const QString &launcher, const QUrl &url, std::function<void()> nothingOpened)
{
    auto *process = new QProcess;
    process->setProgram(launcher);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process,
        [process, nothingOpened](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit
                && std::find(std::begin(kNoApplicationCodes), std::end(kNoApplicationCodes), code)
                    != std::end(kNoApplicationCodes))
                nothingOpened();
            process->deleteLater();
        });
    process->start();
    if (process->waitForStarted())
        return true;
    delete process;
    return false;
}

} // namespace

void SetDesktopOpener(DesktopOpener opener)
{
    Opener() = std::move(opener);
}

void SetDesktopLauncher(const QString &program)
{
    NamedLauncher() = program;
}

bool OpenWithDesktop(const QUrl &url, std::function<void()> nothingOpened)
{
    if (const DesktopOpener &opener = Opener())
        return opener(url);
    // Without a launcher of its own to hear: Qt's way, which tells only what it could start.
    const QString launcher = DesktopLauncher();
    if (!nothingOpened || launcher.isEmpty())
        return QDesktopServices::openUrl(url);
    return Launch(launcher, url, std::move(nothingOpened));
}

bool OpenFileWithDesktop(const NativePath &file, std::function<void()> nothingOpened)
{
    const QByteArray bytes = QByteArray::fromStdString(file.native());
    return OpenWithDesktop(QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(bytes, "/")),
        std::move(nothingOpened));
}

} // namespace verbmill
