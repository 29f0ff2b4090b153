#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace verbmill {

// A failure that an event handler does not handle itself; the guard shows its message.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The input/output error of a failed folder or file operation, worded as the run-time
// library words it: "File not found", "File access denied", "I/O error 5".
AppError IoError(int errnoValue);

// The text the error message box shows: the message, with a full stop added when its last
// character sorts after ".".
QString ErrorBoxText(const QString &message);

// The application title: the caption of message boxes. Kept here rather than as Qt's
// application display name, which Qt would append to the caption of every other window.
const QString &ApplicationTitle();
void SetApplicationTitle(const QString &title);

// Shows the error message box: caption the application title, error icon, one "OK".
void ShowErrorBox(QWidget *parent, const QString &message);

// Runs an event handler's body; any failure that leaves it is shown in the error message
// box and the program goes on. Qt never sees an exception leave a slot.
void Guarded(QWidget *parent, const std::function<void()> &body);

} // namespace verbmill
