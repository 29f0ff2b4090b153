#include "appsetup.h"

#include "systemreason.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

// A static library's resources are registered by hand, outside any namespace.
static void InitAppResources()
{
    Q_INIT_RESOURCE(verbmill);
}

namespace verbmill {

QString QtRussianTranslationFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool PrepareApplication(QApplication &app)
{
    InitAppResources();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/verbmill-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    // Matches the desktop entry, so that a desktop shows the entry's icon and name for the
    // window.
    QGuiApplication::setDesktopFileName(QStringLiteral("verbmill"));
    SetRussianSystemReasons(true);
    // Qt's own formatting (dates, sizes, numbers in its widgets) speaks as its texts do.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    // Once per process: a second call finds its translator already installed.
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto *translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
            QStringLiteral("_"), QtRussianTranslationFolder())) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace verbmill
