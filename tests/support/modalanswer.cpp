/*
 * Polls every 5 ms until a modal dialog or popup menu is up, then answers it from within the event
 * loop it runs, while the test's own code is held up.
 */
#include "modalanswer.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <utility>

namespace verbmill::testsupport {

QPointer<QTimer> WhenModal(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before answering: an answer that spins the event loop would otherwise let
            // this timer fire again and answer twice.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
    return timer;
}

void WhenMenu(QAction *entry)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, entry] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            timer->stop();
            timer->deleteLater();
            menu->setActiveAction(entry);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    timer->start();
}

void AcceptFileDialog(QFileDialog *dialog, const QString &path)
{
    // selectFile() leaves the name field alone while the field has the focus.
    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    else
        dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog, and the virtual call still
    // reaches the file dialog's own version.
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace verbmill::testsupport
