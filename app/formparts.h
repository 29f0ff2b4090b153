#pragma once

#include "strchang.h"

// The components' types, which every part of the window works with.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

class QAbstractFileIconProvider;

// What the window's own files (strchang.cpp and the form*.cpp it is split into) share.
namespace verbmill::form {

// The window speaks Russian whatever the locale.
inline constexpr Language kLanguage = Language::Russian;
// A fixed single frame on the window the layout was drawn for; the real frame is not
// known before the window manager has shown the window.
inline constexpr int kAssumedFrameWidth = 3;
inline const QString kPageListCaption = QStringLiteral("Сохранение списка страниц");

// Labels size themselves to their text, as the old window's did; a right-aligned one keeps
// its right edge and grows to the left.
inline void FitLabel(QLabel *label)
{
    const int width = label->sizeHint().width();
    if (label->alignment() & Qt::AlignRight)
        label->setGeometry(
            label->geometry().right() + 1 - width, label->y(), width, label->height());
    else
        label->resize(width, label->height());
}

inline void SetLabelText(QLabel *label, const QString &text)
{
    label->setText(text);
    FitLabel(label);
}

} // namespace verbmill::form

// A handler that lets events through or shows a dialog holds the window open: a close
// that arrives meanwhile is carried out once the handler has returned, so nothing uses the
// page list or the template store after they are released.
class TForm2::BusyScope {
public:
    explicit BusyScope(TForm2 &form)
        : m_form(form)
    {
        ++m_form.m_busy;
    }
    ~BusyScope()
    {
        if (--m_form.m_busy == 0 && m_form.m_closing)
            QTimer::singleShot(0, &m_form, &QWidget::close);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TForm2 &m_form;
};
