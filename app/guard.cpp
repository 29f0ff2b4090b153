/*
 * Turns failures inside event handlers into message boxes. Guarded runs a handler's body and
 * passes whatever it throws to ShowErrorBox, which takes its caption from the stored title and its
 * wording through ErrorBoxText.
 */
#include "guard.h"

#include <QApplication>
#include <QMessageBox>

#include <cerrno>

namespace verbmill {

// The second initializer reads m_message, not the parameter, which has already been moved from;
// this relies on m_message being declared before m_what.
AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

namespace {
QString &StoredTitle()
{
    static QString title;
    return title;
}
} // namespace

const QString &ApplicationTitle()
{
    return StoredTitle();
}

void SetApplicationTitle(const QString &title)
{
    StoredTitle() = title;
}

AppError IoError(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return AppError(QStringLiteral("File not found"));
    case ENOTDIR:
    case ENAMETOOLONG:
        return AppError(QStringLiteral("Invalid filename"));
    case EMFILE:
    case ENFILE:
        return AppError(QStringLiteral("Too many open files"));
    case EACCES:
    case EPERM:
        return AppError(QStringLiteral("File access denied"));
    default:
        return AppError(QStringLiteral("I/O error %1").arg(errnoValue));
    }
}

QString ErrorBoxText(const QString &message)
{
    // "I/O error 5" gains a full stop, since "5" sorts after "."; text ending in "!" or ")" stays
    // as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(QWidget *parent, const QString &message)
{
    QMessageBox box(
        QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message), QMessageBox::Ok, parent);
    box.exec();
}

void Guarded(QWidget *parent, const std::function<void()> &body)
{
    // AppError must be caught before its base class, so that its QString is shown directly.
    try {
        body();
    } catch (const AppError &e) {
        ShowErrorBox(parent, e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown error"));
    }
}

} // namespace verbmill
