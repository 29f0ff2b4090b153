/*
 * Turns failures thrown inside event handlers into a modal error box, so that a handler can simply
 * throw. The box takes its caption from one stored title, which the setter must fill beforehand
 * for a caption to appear.
 */
#include "guard.h"

#include "problemtext.h"

#include <QApplication>
#include <QMessageBox>

namespace verbmill {

AppError::AppError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

namespace {
QString &StoredTitle()
{
    // Made on first use, so no order of static initialisation matters.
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
    FileProblem problem = FileProblem::System(errnoValue);
    problem.kind = ProblemKind::FolderNotEntered;
    return AppError(Describe(problem, Language::Russian));
}

QString ErrorBoxText(const QString &message)
{
    // Compared by character code: a letter or digit gets the stop, while "!" and ")" sort before
    // "." and stay as they are.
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
    try {
        body();
    } catch (const AppError &e) {
        // Caught ahead of its base std::exception, so the QString is shown without a local 8-bit
        // conversion.
        ShowErrorBox(parent, e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown error"));
    }
}

} // namespace verbmill
