#include "formparts.h"
#include "problemtext.h"

#include "about.h"
#include "desktopopen.h"
#include "directorylistbox.h"
#include "filedialogs.h"
#include "guard.h"
#include "jobbuilder.h"
#include "statustexts.h"

#include <QAction>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLatin1Char>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPoint>
#include <QScopedValueRollback>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <utility>

using namespace verbmill;
using namespace verbmill::form;

// The window's own dialogs and questions: the list files', the about box, the undo's choice.

namespace {

// The list dialogs' filter "Text files(*.txt)|*.txt|All files (*.*)|*.*" in Qt's form. The
// patterns after the descriptions are hidden from the user; "*" stands for "*.*", which
// for Qt would only match names holding a dot.
const QStringList kListFileFilters
    = {QStringLiteral("Text files(*.txt) (*.txt)"), QStringLiteral("All files (*.*) (*)")};

} // namespace

QFileDialog *TForm2::listOpenDialog()
{
    if (!OpenDialog1) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setFileMode(QFileDialog::AnyFile);
        OpenDialog1->setNameFilters(kListFileFilters);
        OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
        OpenDialog1->setSizeGripEnabled(true);
        ShowFilesByName(OpenDialog1);
    }
    return OpenDialog1;
}

QFileDialog *TForm2::listSaveDialog()
{
    if (!SaveDialog1) {
        SaveDialog1 = new QFileDialog(this);
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setNameFilters(kListFileFilters);
        SaveDialog1->setDefaultSuffix(QStringLiteral("txt"));
        SaveDialog1->setOption(QFileDialog::HideNameFilterDetails);
        SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
        SaveDialog1->setSizeGripEnabled(true);
        ShowFilesByName(SaveDialog1);
    }
    return SaveDialog1;
}

int TForm2::execListDialog(QFileDialog *dialog, const QString &fileName)
{
    // In the folder the window shows, not the one the dialog was last left in.
    const QString shown = DirectoryListBox1->directory();
    if (!shown.isEmpty())
        dialog->setDirectory(shown);
    if (!fileName.isEmpty())
        dialog->selectFile(fileName);
    const int answer = dialog->exec();
    // The name field's completion list is a window of its own, which closing the dialog
    // leaves open over the main window.
    for (QCompleter *completer : dialog->findChildren<QCompleter *>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    return answer;
}

bool TForm2::askToStopRun()
{
    const QScopedValueRollback<bool> asking(m_askingToClose, true);
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
        QStringLiteral("Идёт замена. Прервать и закрыть?"), QMessageBox::Yes | QMessageBox::No,
        this);
    box.setObjectName(QStringLiteral("CloseQuestion"));
    box.setDefaultButton(QMessageBox::No);
    // Closed by the end of the run it asks about (unlockWindowAfterRun): the close goes on.
    m_closeQuestion = &box;
    return box.exec() == QMessageBox::Yes;
}

void TForm2::showAbout()
{
    const QString separator = QStringLiteral("\n\r");
    const QStringList pieces = {
        QStringLiteral("-------------------  ") + windowTitle()
            + QStringLiteral("  -------------------"),
        QStringLiteral("Программа для автоматической замены текста"),
        QStringLiteral("в файлах."),
        QString(14, QLatin1Char(' ')) + about::MakerLine,
        QString(66, QLatin1Char('-')),
        QStringLiteral("Вопросы, пожелания и замечания по работе"),
        QStringLiteral("программы присылайте на адрес:"),
        QStringLiteral(" "),
        QStringLiteral("E-mail: ") + about::ContactAddress,
        QStringLiteral("Web-Site: ") + about::WebAddress,
    };
    QMessageBox box(
        QMessageBox::NoIcon, ApplicationTitle(), pieces.join(separator), QMessageBox::Ok, this);
    box.exec();
    OpenWithDesktop(QUrl(about::WebAddress));
}

void TForm2::showInformation(const QString &text)
{
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, this);
    box.exec();
}

namespace {

QString RunTime(const JournalRun &run)
{
    return run.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// How many average characters of a run's folder or list a menu entry and the question show;
// a longer one loses its middle, where a site's paths differ least.
constexpr int kSourceMenuChars = 40;
constexpr int kSourceQuestionChars = 50;

QString ShortSource(const JournalRun &run, const QFontMetrics &metrics, int chars)
{
    return metrics.elidedText(RunSource(run), Qt::ElideMiddle, metrics.averageCharWidth() * chars);
}

// What is damaged in the run's journal, each naming its file; the first few.
QStringList DamageLines(const JournalRun &run)
{
    constexpr int kShown = 5;
    QStringList lines;
    if (!run.damage.isEmpty())
        lines << Describe(run.damage, kLanguage);
    for (const JournalEntry &entry : run.entries) {
        if (!entry.damage.isEmpty())
            lines << Describe(entry.damage, kLanguage);
    }
    if (lines.size() > kShown) {
        const qsizetype more = lines.size() - kShown;
        lines = lines.mid(0, kShown) << QStringLiteral("и ещё %1").arg(more);
    }
    return lines;
}

} // namespace

std::optional<JournalRun> TForm2::chooseUndoRun()
{
    QStringList skipped;
    std::vector<JournalRun> runs = UndoableRuns(m_journalRoot, &skipped);
    if (runs.empty()) {
        // Their records hold nothing left to put back, which the button's cheap look
        // cannot tell.
        Button7->setEnabled(false);
        return std::nullopt;
    }
    // Folders passed over are told in the menu, even beside one run.
    if (runs.size() == 1 && skipped.isEmpty())
        return std::move(runs.front());
    // Several kept runs: the user picks one, the newest first and highlighted.
    QMenu menu(Button7);
    menu.setObjectName(QStringLiteral("UndoRunMenu"));
    // Two runs of the same texts differ by where they went; the whole path is in the tip.
    menu.setToolTipsVisible(true);
    const QFontMetrics metrics(menu.font());
    for (std::size_t at = 0; at < runs.size(); ++at) {
        const JournalRun &run = runs[at];
        QString label = QStringLiteral("%1 — %2, файлов: %3")
                            .arg(RunTime(run), RunTextsLabel(run, kLanguage),
                                QString::number(run.entries.size()));
        if (run.undo)
            label += QStringLiteral(" (отмена)");
        if (!run.unfinishedUndo.empty())
            label += QStringLiteral(" (отмена не завершена)");
        if (run.damaged())
            label += QStringLiteral(" (журнал повреждён: %1)").arg(PathToQString(run.folder));
        if (const QString source = ShortSource(run, metrics, kSourceMenuChars); !source.isEmpty())
            label += QStringLiteral(" — ") + source;
        QAction *entry = menu.addAction(label);
        entry->setData(qulonglong(at));
        entry->setToolTip(RunSource(run));
    }
    for (const QString &warning : skipped)
        menu.addAction(warning)->setEnabled(false);
    menu.setActiveAction(menu.actions().constFirst());
    const QAction *picked = menu.exec(Button7->mapToGlobal(QPoint(0, Button7->height())));
    if (!picked || m_closing || m_running)
        return std::nullopt;
    return std::move(runs[std::size_t(picked->data().toULongLong())]);
}

bool TForm2::confirmUndo(const JournalRun &run)
{
    // Caption and text name the run chosen, which need not be the last one.
    const QString question = run.undo ? QStringLiteral("Вернуть замену, отменённую %1?")
        : !run.unfinishedUndo.empty() ? QStringLiteral("Завершить отмену замены от %1?")
                                      : QStringLiteral("Отменить замену от %1?");
    const QString caption = run.undo ? QStringLiteral("Возврат замены, отменённой %1")
                                     : QStringLiteral("Отмена замены от %1");
    QString text = question.arg(RunTime(run)) + QStringLiteral("\n");
    bool fromList = false;
    if (const QString source = RunSource(run, &fromList); !source.isEmpty()) {
        text += (fromList ? QStringLiteral("\nСписок: %1") : QStringLiteral("\nПапка: %1"))
                    .arg(ShortSource(run, fontMetrics(), kSourceQuestionChars));
    }
    // A table's run is named by its pairs: its first pair alone would say it replaced one text.
    if (run.pairCount > 1)
        text += QStringLiteral("\nФайлов: %1\nЗамены по таблице: %2")
                    .arg(QString::number(run.entries.size()), RunTextsLabel(run, kLanguage));
    else
        text += QStringLiteral("\nФайлов: %1\nЧто заменить: %2\nНа что заменить: %3")
                    .arg(run.entries.size())
                    .arg(run.search, run.replacement);
    // Damage is told before the undo, which leaves what it names as it is.
    if (run.damaged())
        text += QStringLiteral(
                    "\n\nЖурнал повреждён, по этим записям ничего не восстанавливается:\n")
            + DamageLines(run).join(u'\n');
    QMessageBox box(QMessageBox::Question, caption.arg(RunTime(run)), text,
        QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("UndoConfirmation"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes && !m_closing && !m_running;
}

bool TForm2::askToDeleteTemplate(const QString &key)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
        QStringLiteral("Удалить шаблон «%1»?").arg(key), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DeleteTemplateQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString TForm2::askPageListName()
{
    const QString defaultName = QStringLiteral("page_list");
    QDialog box(this);
    box.setObjectName(QStringLiteral("InputBox"));
    box.setWindowTitle(kPageListCaption);
    // Wide enough for its caption beside the title bar's buttons, in the title bar's face,
    // which is often bolder and larger than the window's.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    if (titleFont.pixelSize() > 0)
        titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.2));
    else
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    const int titleButtons = 4 * style()->pixelMetric(QStyle::PM_TitleBarHeight);
    box.setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(kPageListCaption) + titleButtons);
    auto *layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QStringLiteral("Введите имя файла:"), &box));
    auto *edit = new QLineEdit(defaultName, &box);
    edit->setMaxLength(255);
    edit->selectAll();
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    return box.exec() == QDialog::Accepted ? edit->text() : defaultName;
}
