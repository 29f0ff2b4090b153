/*
 * Lets the user edit search and replacement pairs, check the ones to use, and answer with OK,
 * cancel or a separate "not used" result. The rows live in the model; buttons and keys change them
 * there, and the label under the table follows through the model's signal. Commands that add,
 * remove, load, save or accept rows first commit an open cell editor, so they work on what the
 * user sees. The file and template commands run under Guarded: they throw, the message is shown,
 * and the dialog stays open.
 */
#include "pairtableform.h"

#include "filedialogs.h"
#include "guard.h"
#include "jobbuilder.h"
#include "nativename.h"
#include "problemtext.h"
#include "pairfile.h"
#include "templatestore.h"
#include "verbmill/search.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

using namespace verbmill;

namespace {

// TSV unless the name ends in .csv, as the command line reads them.
const QStringList kTableFileFilters = {QStringLiteral("Таблицы замен (*.tsv *.txt *.csv)"),
    QStringLiteral("Таблицы CSV (*.csv)"), QStringLiteral("Все файлы (*)")};
// How many search texts a question or a message names before "и ещё N".
constexpr int kNamedTexts = 5;

// Seven texts give the first five in quotation marks and then a count of 2 for the rest; exactly
// five give no count, and an empty list gives an empty string.
QString NamedTexts(const QStringList &texts)
{
    QStringList shown;
    for (const QString &text : texts.mid(0, kNamedTexts))
        shown << QStringLiteral("«%1»").arg(text);
    QString out = shown.join(QStringLiteral(", "));
    if (texts.size() > kNamedTexts)
        out += QStringLiteral(" и ещё %1").arg(texts.size() - kNamedTexts);
    return out;
}

// The rows' view, which tells whether a cell is being edited.
class PairGrid : public QTableView {
public:
    using QTableView::QTableView;
    // The view's state() is protected in Qt, so only a subclass can report it.
    bool editing() const { return state() == EditingState; }
};

// The cast is unchecked: the grid passed in must be a PairGrid, as the one the constructor makes
// is.
bool Editing(const QTableView *grid)
{
    return static_cast<const PairGrid *>(grid)->editing();
}

// The file dialogs are kept between uses, so a folder that is given is set again each time; with
// an empty one the dialog stays in the directory it had.
int ExecFileDialog(QFileDialog *dialog, const QString &folder)
{
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    const int answer = dialog->exec();
    // The name field's completion list is a window of its own, left open by the close.
    for (QCompleter *completer : dialog->findChildren<QCompleter *>()) {
        if (completer->popup())
            completer->popup()->hide();
    }
    return answer;
}

} // namespace

// The store may be null, and saving as templates then does nothing. The options serve twice: OK
// checks the rows against them, and each template is saved with them.
TForm3::TForm3(std::vector<PairRow> rows, const SearchOptions &options, TemplateStore *store,
    const QString &folder, QWidget *parent)
    : QDialog(parent)
    , m_options(options)
    , m_store(store)
    , m_folder(folder)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Таблица замен"));
    setSizeGripEnabled(true);

    Model = new PairTableModel(std::move(rows), this);
    StringGrid1 = new PairGrid(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setModel(Model);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // One line per cell suits the fixed row height set below; a text too long for its cell loses
    // its middle and keeps both ends in view.
    StringGrid1->setWordWrap(false);
    StringGrid1->setTextElideMode(Qt::ElideMiddle);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    // Space checks the row under the cursor, F2 or a typed key edits its cell, Delete removes
    // the selected rows.
    StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked
        | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The filter gets a key before the grid does. The any-key trigger above would otherwise let
    // the grid take Space as the start of an edit.
    StringGrid1->installEventFilter(this);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);

    const auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // Enter ends an edit in the table; it must not accept the dialog by surprise.
        b->setAutoDefault(false);
        return b;
    };
    Button1 = button("Button1", QStringLiteral("Добавить"));
    Button2 = button("Button2", QStringLiteral("Удалить"));
    Button3 = button("Button3", QStringLiteral("Загрузить из файла…"));
    Button4 = button("Button4", QStringLiteral("Сохранить в файл…"));
    Button5 = button("Button5", QStringLiteral("Сохранить как шаблоны"));
    Button6 = button("Button6", QStringLiteral("Отметить все"));
    Button7 = button("Button7", QStringLiteral("Снять отметки"));
    Button8 = button("Button8", QStringLiteral("Не использовать таблицу"));
    Button9 = button("Button9", QStringLiteral("ОК"));
    Button10 = button("Button10", QStringLiteral("Отмена"));

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm3::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm3::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm3::Button5Click);
    connect(Button6, &QPushButton::clicked, this, [this] { Model->checkAll(true); });
    connect(Button7, &QPushButton::clicked, this, [this] { Model->checkAll(false); });
    // Leaves with a result code of its own and without the checks OK makes, so blank or invalid
    // rows do not hold the dialog open and stay in the model.
    connect(Button8, &QPushButton::clicked, this, [this] {
        commitEdit();
        done(NotUsed);
    });
    connect(Button9, &QPushButton::clicked, this, &TForm3::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &QDialog::reject);
    // Label1 also carries the messages of the file and template commands; the next signal puts the
    // count back in their place.
    connect(Model, &PairTableModel::checkedCountChanged, this, &TForm3::showCheckedCount);

    // The commands on the rows beside the table, the answers under it.
    auto *commands = new QVBoxLayout;
    for (QPushButton *b : {Button1, Button2})
        commands->addWidget(b);
    commands->addSpacing(fontMetrics().height());
    for (QPushButton *b : {Button3, Button4, Button5})
        commands->addWidget(b);
    commands->addSpacing(fontMetrics().height());
    for (QPushButton *b : {Button6, Button7})
        commands->addWidget(b);
    commands->addStretch();
    auto *rowsAndCommands = new QHBoxLayout;
    rowsAndCommands->addWidget(StringGrid1, 1);
    rowsAndCommands->addLayout(commands);
    auto *answers = new QHBoxLayout;
    answers->addWidget(Button8);
    answers->addStretch();
    answers->addWidget(Button9);
    answers->addWidget(Button10);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(rowsAndCommands, 1);
    layout->addWidget(Label1);
    layout->addLayout(answers);

    // With an average character 7 pixels wide and a font height of 16 this asks for 630 by 416;
    // either side grows if the layout's minimum is larger.
    resize(QSize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 26)
               .expandedTo(minimumSizeHint()));
    // Called by hand, since the model got its rows before its signal was connected.
    showCheckedCount();
    StringGrid1->setFocus();
    if (Model->rowCount() > 0)
        StringGrid1->setCurrentIndex(Model->index(0, PairTableModel::SearchColumn));
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    // A key that reaches the grid while a cell is being edited is left to the usual handling, so
    // Delete meant for the text does not remove rows.
    if (watched == StringGrid1 && event->type() == QEvent::KeyPress && !Editing(StringGrid1)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            Button2Click();
            return true;
        }
        // Space checks the row wherever the cursor is in it, not only on the box's cell.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            const QModelIndex current = StringGrid1->currentIndex();
            if (current.isValid()) {
                const QModelIndex box = current.siblingAtColumn(PairTableModel::SearchColumn);
                Model->setData(box,
                    box.data(Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked
                                                                        : Qt::Checked,
                    Qt::CheckStateRole);
            }
            // Swallowed even when no cell is current, so a plain Space never goes on to the grid's
            // own handling outside an edit.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm3::showCheckedCount()
{
    Label1->setText(QStringLiteral("Отмечено строк: %1 из %2. Отмеченные пары заменяются за "
                                   "один проход, вместо полей «Что заменить» и «На что заменить».")
                        .arg(CheckedCount(Model->rows()))
                        .arg(Model->rowCount()));
}

// A position the model has no index for changes nothing. Button2Click relies on this: it passes -1
// once the table is empty.
void TForm3::goToRow(int row)
{
    const QModelIndex at = Model->index(row, PairTableModel::SearchColumn);
    if (!at.isValid())
        return;
    StringGrid1->setCurrentIndex(at);
    StringGrid1->scrollTo(at);
}

void TForm3::commitEdit()
{
    // The focus taken from an open editor commits what it holds, as leaving the cell would
    // (a command reached by a shortcut takes no focus of its own).
    QWidget *editor = focusWidget();
    // An editor is a child of the grid's viewport. If the focus is elsewhere, leaving the editor
    // has already committed its text and nothing is left to do.
    if (Editing(StringGrid1) && editor && StringGrid1->viewport()->isAncestorOf(editor)) {
        editor->clearFocus();
        // Without this no widget of the dialog would hold the focus, and the next key would miss
        // the table.
        StringGrid1->setFocus();
    }
}

// Adds a row and opens its search cell for typing. The position comes from addRow, so nothing here
// depends on where the model puts a new row.
void TForm3::Button1Click()
{
    commitEdit();
    const int row = Model->addRow();
    goToRow(row);
    StringGrid1->setFocus();
    StringGrid1->edit(Model->index(row, PairTableModel::SearchColumn));
}

void TForm3::Button2Click()
{
    commitEdit();
    QList<int> rows;
    for (const QModelIndex &index : StringGrid1->selectionModel()->selectedRows())
        rows << index.row();
    // With no row selected, the row under the cursor is removed instead.
    if (rows.isEmpty() && StringGrid1->currentIndex().isValid())
        rows << StringGrid1->currentIndex().row();
    if (rows.isEmpty())
        return;
    // Taken before the removal, while the positions still hold. The cursor then lands on the row
    // that moved up into the gap, or on the last one: removing rows 4 and 5 of six, counted from
    // 0, leaves four, so min(4, 3) makes row 3 current.
    const int first = *std::min_element(rows.cbegin(), rows.cend());
    Model->removeRowsAt(rows);
    goToRow(qMin(first, Model->rowCount() - 1));
}

// Made on first use and kept with this dialog as its parent, so it is set up once and destroyed
// with the dialog.
QFileDialog *TForm3::openDialog()
{
    if (!OpenDialog1) {
        OpenDialog1 = new QFileDialog(this, QStringLiteral("Загрузка таблицы замен"));
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setNameFilters(kTableFileFilters);
        OpenDialog1->setSizeGripEnabled(true);
        ShowFilesByName(OpenDialog1);
    }
    return OpenDialog1;
}

QFileDialog *TForm3::saveDialog()
{
    if (!SaveDialog1) {
        SaveDialog1 = new QFileDialog(this, QStringLiteral("Сохранение таблицы замен"));
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setNameFilters(kTableFileFilters);
        // A name typed without an extension gets this one: "pairs" is saved as "pairs.tsv". The
        // suffix matters beyond looks, as Button4Click picks the file's form from the name.
        SaveDialog1->setDefaultSuffix(QStringLiteral("tsv"));
        SaveDialog1->setSizeGripEnabled(true);
        ShowFilesByName(SaveDialog1);
    }
    return SaveDialog1;
}

// Reads and parses into locals and touches the model only at the end, so a cancel, an unreadable
// file or a bad table leaves the rows alone.
void TForm3::Button3Click()
{
    commitEdit();
    Guarded(this, [this] {
        QFileDialog *dialog = openDialog();
        if (ExecFileDialog(dialog, m_folder) != QDialog::Accepted
            || dialog->selectedFiles().isEmpty())
            return;
        const QString file = dialog->selectedFiles().constFirst();
        QByteArray bytes;
        FileProblem problem;
        if (!ReadFileBytes(PathFromQString(file), bytes, &problem)) {
            // The reading problem becomes the cause inside a problem about the pair file, and the
            // path is added so that the message can name the file.
            FileProblem unreadable
                = FileProblem::Because(ProblemKind::PairFileUnreadable, std::move(problem));
            unreadable.paths = {PathFromQString(file)};
            throw AppError(Describe(unreadable, Language::Russian));
        }
        std::vector<TextPair> pairs;
        // A file that is not a table changes nothing: the rows stay as they were.
        if (!ParsePairs(bytes, PairFileFormOf(file), pairs, &problem))
            throw AppError(
                QStringLiteral("%1\n%2").arg(file, Describe(problem, Language::Russian)));
        // A well-formed file with no pairs is no error: the label says so, and the present rows
        // are not replaced by an empty table.
        if (pairs.empty()) {
            Label1->setText(QStringLiteral("В файле %1 нет ни одной пары.").arg(file));
            return;
        }
        // The file's pairs in place of the rows, all checked: a file is made for the job at
        // hand, where the templates gather pairs of many.
        std::vector<PairRow> rows;
        // The pairs are moved out one by one, so the vector must not be read after this loop.
        rows.reserve(pairs.size());
        for (TextPair &pair : pairs)
            rows.push_back({std::move(pair), true});
        Model->setRows(std::move(rows));
        goToRow(0);
    });
}

void TForm3::Button4Click()
{
    commitEdit();
    Guarded(this, [this] {
        // Every row goes to the file, checked or not. The check marks are not written, so a table
        // loaded back comes up with all its rows checked.
        std::vector<TextPair> pairs;
        for (const PairRow &row : Model->rows())
            pairs.push_back(row.pair);
        // A file is read back by the same rules, whatever options a run then takes.
        if (const FileProblem refused = CheckPairs(pairs, SearchOptions {}); !refused.isEmpty()) {
            // The problem counts pairs from 1 and the model counts rows from 0: pair 3 is row 2.
            // This holds because the pairs were copied from all the rows in order, with none left
            // out. The check comes before the dialog, so nobody picks a name for a table that is
            // then refused.
            goToRow(int(refused.number) - 1);
            throw AppError(Describe(refused, Language::Russian));
        }
        QFileDialog *dialog = saveDialog();
        if (ExecFileDialog(dialog, m_folder) != QDialog::Accepted
            || dialog->selectedFiles().isEmpty())
            return;
        const QString file = dialog->selectedFiles().constFirst();
        // QSaveFile writes to a temporary file and puts it in place at commit(). If opening,
        // writing or committing fails, an existing table of that name keeps its contents.
        QSaveFile out(file);
        const QByteArray bytes = FormatPairs(pairs, PairFileFormOf(file));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw AppError(
                QStringLiteral("Не удалось сохранить таблицу %1: %2").arg(file, out.errorString()));
        Label1->setText(
            QStringLiteral("Таблица сохранена: %1 (строк: %2)").arg(file).arg(pairs.size()));
    });
}

// Sorts the checked pairs into new ones and ones stored with another replacement, asks about the
// latter, then saves. Nothing is written before the answer, so Cancel leaves the store as it was.
void TForm3::Button5Click()
{
    commitEdit();
    Guarded(this, [this] {
        if (!m_store)
            return;
        // The checked rows, as the search field's save takes a pair: neither text blank.
        std::vector<TextPair> fresh;
        // Pairs whose search text is stored with a different replacement wait here for the answer.
        // A pair stored with the same replacement goes into neither list and is not counted as
        // saved.
        std::vector<TextPair> changed;
        QStringList changedTexts;
        int skipped = 0;
        for (const TextPair &pair : CheckedPairs(Model->rows())) {
            if (TemplateStore::isBlank(pair.search) || TemplateStore::isBlank(pair.replacement)) {
                ++skipped;
                continue;
            }
            const std::optional<Template> stored = FindTemplate(*m_store, pair.search);
            if (!stored) {
                fresh.push_back(pair);
            } else if (stored->replacement != pair.replacement) {
                changed.push_back(pair);
                changedTexts << stored->search;
            }
        }
        if (!changed.empty()) {
            QMessageBox box(QMessageBox::Question, windowTitle(),
                QStringLiteral("Шаблоны %1 уже сохранены с другой заменой. Заменить её?")
                    .arg(NamedTexts(changedTexts)),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            box.setObjectName(QStringLiteral("ReplaceTemplatesQuestion"));
            // Enter keeps the stored replacements. No still saves the new pairs; only Cancel,
            // which Escape also gives, ends the command.
            box.setDefaultButton(QMessageBox::No);
            const int answer = box.exec();
            if (answer == QMessageBox::Cancel)
                return;
            if (answer == QMessageBox::Yes)
                fresh.insert(fresh.end(), changed.begin(), changed.end());
        }
        int saved = 0;
        // Pairs are saved one at a time and the first failure stops the loop; nothing saved before
        // it is rolled back.
        for (const TextPair &pair : fresh) {
            QString error;
            // Saved as the save button beside the fields saves one, with the options the
            // table is run with.
            if (!m_store->save(pair.search, pair.replacement, &error)
                || !m_store->saveOptions(pair.search, m_options, &error)) {
                // Noted before the throw, as the store has already changed: if the third of five
                // pairs fails, saved is 2 and the flag is set although the user sees an error.
                m_templatesSaved = m_templatesSaved || saved > 0;
                throw AppError(error);
            }
            ++saved;
        }
        // Once set the flag stays set, so a later click that saves nothing does not hide an
        // earlier one that did.
        m_templatesSaved = m_templatesSaved || saved > 0;
        QString said = QStringLiteral("Сохранено шаблонов: %1").arg(saved);
        if (skipped > 0)
            said += QStringLiteral("; не сохранено строк с пустым текстом: %1").arg(skipped);
        Label1->setText(said + QLatin1Char('.'));
    });
}

void TForm3::Button9Click()
{
    commitEdit();
    // Dropped before the check, so that the row number in a refusal matches the table on screen.
    // The empty rows stay gone even if the answer is then refused.
    Model->dropEmptyRows();
    // Refused before it closes, with the row named and made current.
    const FileProblem refused = CheckRows(Model->rows(), m_options);
    if (!refused.isEmpty()) {
        // Row numbers start at 1, so 1 leads to row 0. A number of 0 points at no row, and for a
        // table that is too large the number is not taken as a row; the cursor then stays where it
        // is.
        if (refused.number > 0 && refused.kind != ProblemKind::PairTableTooLarge)
            goToRow(int(refused.number) - 1);
        ShowErrorBox(this, Describe(refused, Language::Russian));
        return;
    }
    accept();
}
