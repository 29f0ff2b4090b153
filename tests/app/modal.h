#pragma once

// The modal answering lives in the test support library (modalanswer.h); these names stay
// for the suites and the benchmark that still use them.
#include "modalanswer.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

inline QPointer<QTimer> whenModal(std::function<void(QWidget *)> answer)
{
    return verbmill::testsupport::WhenModal(std::move(answer));
}

inline void acceptFileDialog(QFileDialog *dialog, const QString &path)
{
    verbmill::testsupport::AcceptFileDialog(dialog, path);
}
