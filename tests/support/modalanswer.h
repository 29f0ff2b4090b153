#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QAction;
class QFileDialog;
class QWidget;

// Answering the window's modal dialogs, so that no test ever waits on a human.
namespace verbmill::testsupport {

// Answers the next modal dialog: as soon as one is active, answer(dialog) runs. Call it
// before the action that opens the dialog. The returned timer is gone once it has answered;
// a test that expects no dialog deletes it.
QPointer<QTimer> WhenModal(std::function<void(QWidget *)> answer);

// Picks entry of the next popup menu, as a user would with the keys. Call it before the action
// that opens the menu.
void WhenMenu(QAction *entry);

// Accepts a file dialog with the given path, as a user typing it would.
void AcceptFileDialog(QFileDialog *dialog, const QString &path);

} // namespace verbmill::testsupport
