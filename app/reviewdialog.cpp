#include "reviewdialog.h"

#include "reviewmodel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QtMath>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace verbmill {

namespace {

// The most rows of one insertion measured for the text column's width: the model's batches
// of files and a file's lines; the rows End makes at once are measured as they are shown.
constexpr int kMeasuredRows = 1000;
// Where a marked line's text starts within its cell's text room.
constexpr int kTextIndent = 2;

// Paints a line's text with its replaced (old) or inserted (new) parts marked by a
// stronger background and bold face. Every row is as high as a line with marks needs (the
// view takes the first row's height for all, and the first is a file's), so that nothing
// above the capitals, the dots of Ё among them, is cut off.
class MarkDelegate : public QStyledItemDelegate {
public:
    MarkDelegate(const QFont &lineFont, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_markedFont(lineFont)
    {
        m_markedFont.setBold(true);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override
    {
        const QVariantList marks = index.data(ReviewModel::MarksRole).toList();
        if (marks.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        QTextLayout layout(text, opt.font);
        const QTextLine line = layOut(layout, index, marks);
        const QRect room
            = opt.widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        painter->save();
        painter->setClipRect(room);
        painter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const qreal top = room.top() + (room.height() - line.height()) / 2;
        layout.draw(painter, QPointF(room.left() + kTextIndent, top));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QWidget *widget = option.widget;
        // A pixel above and below, as the view's own rows have.
        size.setHeight(qMax(size.height(), QFontMetrics(m_markedFont).height() + 2));
        if (!index.data(ReviewModel::MarksRole).toList().isEmpty()) {
            // The marked parts are bold, so wider than the plain text the base measures: the
            // whole in bold is as wide at least, and costs no layout.
            const QVariant lineFont = index.data(Qt::FontRole);
            QFont bold = lineFont.isValid() ? lineFont.value<QFont>() : option.font;
            bold.setBold(true);
            const QStyle *style = widget ? widget->style() : QApplication::style();
            const int horizontal
                = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
            size.setWidth(qMax(size.width(),
                QFontMetrics(bold).horizontalAdvance(index.data().toString()) + kTextIndent
                    + 2 * horizontal + 1));
        }
        return size;
    }

private:
    static QTextLine layOut(
        QTextLayout &layout, const QModelIndex &index, const QVariantList &marks)
    {
        const bool old = index.data(ReviewModel::KindRole).toInt() == int(ShownLine::Kind::Old);
        QTextCharFormat marked;
        marked.setBackground(old ? QColor(255, 170, 170) : QColor(150, 235, 150));
        marked.setFontWeight(QFont::Bold);
        QList<QTextLayout::FormatRange> ranges;
        for (const QVariant &mark : marks) {
            const QPoint span = mark.toPoint();
            ranges.append({span.x(), span.y(), marked});
        }
        layout.setFormats(ranges);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        return line;
    }

    QFont m_markedFont;
};

// The tree of the review. Moving to a row never scrolls it sideways: the rows are wider than
// the view, and the check boxes and line numbers at the left must stay in sight. End and
// Ctrl+End go to the last file of the whole review, not of the files made into rows so far.
class ReviewView : public QTreeView {
public:
    explicit ReviewView(ReviewModel *model, QWidget *parent)
        : QTreeView(parent)
        , m_model(model)
    {
    }

    // The width the text cell of index needs, its marked parts bold (the whole in bold is as
    // wide at least): measured without the style's layout, since thousands of rows may come.
    int textWidth(const QModelIndex &index) const
    {
        const QVariant lineFont = index.data(Qt::FontRole);
        QFont shown = lineFont.isValid() ? lineFont.value<QFont>() : font();
        if (!index.data(ReviewModel::MarksRole).toList().isEmpty())
            shown.setBold(true);
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        return QFontMetrics(shown).horizontalAdvance(index.data().toString()) + 2 * margin
            + kTextIndent + 1;
    }

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override
    {
        const int sideways = horizontalScrollBar()->value();
        QTreeView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(sideways);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_End
            && (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == 0)
            m_model->fetchAllFiles();
        QTreeView::keyPressEvent(event);
    }

private:
    ReviewModel *m_model;
};

} // namespace

ReviewDialog::ReviewDialog(std::shared_ptr<const std::vector<FileChanges>> changes,
    std::shared_ptr<const ReplaceJob> plan, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ReviewDialog"));
    setWindowTitle(QStringLiteral("Просмотр замен"));
    setSizeGripEnabled(true);
    m_model = new ReviewModel(std::move(changes), std::move(plan), this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("ReviewSummary"));
    m_summary->setWordWrap(true);

    auto *view = new ReviewView(m_model, this);
    m_view = view;
    m_view->setObjectName(QStringLiteral("ReviewView"));
    m_view->setUniformRowHeights(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The current row is framed whole, not the empty cell beside a file's box.
    m_view->setAllColumnsShowFocus(true);
    m_view->setItemDelegateForColumn(ReviewModel::TextColumn,
        new MarkDelegate(QFontDatabase::systemFont(QFontDatabase::FixedFont), m_view));
    m_view->setModel(m_model);
    m_view->header()->setStretchLastSection(false);
    m_view->setColumnWidth(
        ReviewModel::LineColumn, fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 40);
    if (m_model->showsPairs()) {
        // The pair that made a change beside its line number, ahead of the text, which is
        // wider than the view; narrow, so that a file's name stays near its box.
        m_view->header()->moveSection(ReviewModel::PairColumn, ReviewModel::TextColumn);
        m_view->setColumnWidth(ReviewModel::PairColumn,
            fontMetrics().horizontalAdvance(QStringLiteral("Пара 000000")));
    }
    // The text column as wide as the widest row measured so far, and at least the view: the
    // view scrolls sideways only to show a long line, never into blank space. Rows are
    // measured as they come a batch at a time, and those shown; not the thousands End makes at
    // once.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
        [this, view](const QModelIndex &parent, int first, int last) {
            if (last - first >= kMeasuredRows)
                return;
            for (int row = first; row <= last; ++row)
                m_textWidth = qMax(m_textWidth,
                    view->textWidth(m_model->index(row, ReviewModel::TextColumn, parent)));
            fitTextColumn();
        });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, view] {
        const int bottom = m_view->viewport()->height();
        for (QModelIndex row = m_view->indexAt(QPoint(0, 0));
             row.isValid() && m_view->visualRect(row).top() < bottom; row = m_view->indexBelow(row))
            m_textWidth = qMax(m_textWidth, view->textWidth(row.siblingAtColumn(ReviewModel::TextColumn)));
        fitTextColumn();
    });
    m_view->viewport()->installEventFilter(this);

    auto *checkAll = new QPushButton(QStringLiteral("Отметить все"), this);
    checkAll->setObjectName(QStringLiteral("CheckAllButton"));
    auto *uncheckAll = new QPushButton(QStringLiteral("Снять отметки"), this);
    uncheckAll->setObjectName(QStringLiteral("UncheckAllButton"));
    auto *previous = new QPushButton(QStringLiteral("Предыдущая замена"), this);
    previous->setObjectName(QStringLiteral("PreviousChangeButton"));
    auto *next = new QPushButton(QStringLiteral("Следующая замена"), this);
    next->setObjectName(QStringLiteral("NextChangeButton"));
    m_apply = new QPushButton(QStringLiteral("Заменить"), this);
    m_apply->setObjectName(QStringLiteral("ApplyButton"));
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    // Enter opens a file in the tree; it must never write by surprise.
    for (QPushButton *b : {checkAll, uncheckAll, previous, next, m_apply, cancel})
        b->setAutoDefault(false);

    connect(checkAll, &QPushButton::clicked, this, [this] { m_model->chooseAll(true); });
    connect(uncheckAll, &QPushButton::clicked, this, [this] { m_model->chooseAll(false); });
    connect(previous, &QPushButton::clicked, this, [this] { goToChange(false); });
    connect(next, &QPushButton::clicked, this, [this] { goToChange(true); });
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_model, &ReviewModel::chosenCountChanged, this, &ReviewDialog::updateApply);
    // F3 and Shift+F3 in the list, where the keys go while one reads it.
    m_view->installEventFilter(this);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {checkAll, uncheckAll, previous, next})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    // As large as it was drawn where the screen has the room, else what the screen's area
    // leaves (a frame and a title bar kept free); it grows with its frame either way.
    QSize size(900, 560);
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QSize room = screen->availableGeometry().size() - QSize(8, titleBar + 8);
        // A screen too narrow for the row of six buttons gets "Заменить" and "Отмена" on a
        // row of their own, at the right.
        if (layout->minimumSize().width() > room.width()) {
            buttons->removeWidget(m_apply);
            buttons->removeWidget(cancel);
            auto *answers = new QHBoxLayout;
            answers->addStretch();
            answers->addWidget(m_apply);
            answers->addWidget(cancel);
            layout->addLayout(answers);
        }
        size = size.boundedTo(room).expandedTo(minimumSizeHint());
    }
    resize(size);
    setSizeGripEnabled(true);

    updateApply(m_model->chosenCount());
    m_view->setFocus();
    // The first file is the current row from the start, selected as a row, once the view has
    // made its first rows (selected earlier, it would make a second batch at once).
    QTimer::singleShot(0, this, [this] {
        const QModelIndex first = m_model->index(0, 0);
        if (first.isValid() && !m_view->selectionModel()->hasSelection()
            && (!m_view->currentIndex().isValid() || m_view->currentIndex() == first))
            m_view->setCurrentIndex(first);
    });
}

bool ReviewDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        fitTextColumn();
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F3) {
            goToChange(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // Space checks or unchecks the change (or the file) the cursor is on.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            m_model->toggle(m_view->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::vector<bool> ReviewDialog::chosen() const
{
    return m_model->chosen();
}

std::vector<std::vector<bool>> ReviewDialog::chosenReplacements() const
{
    return m_model->chosenReplacements();
}

void ReviewDialog::fitTextColumn()
{
    const int pairWidth = m_model->showsPairs() ? m_view->columnWidth(ReviewModel::PairColumn) : 0;
    m_view->setColumnWidth(ReviewModel::TextColumn,
        qMax(m_textWidth,
            m_view->viewport()->width() - m_view->columnWidth(ReviewModel::LineColumn)
                - pairWidth));
}

void ReviewDialog::updateApply(int chosen)
{
    m_apply->setEnabled(chosen > 0);
    updateSummary();
}

void ReviewDialog::updateSummary()
{
    m_summary->setText(
        QStringLiteral("Отмечено файлов: %1 из %2, замен: %3 из %4. Будут записаны отмеченные "
                       "замены, как показано; пробел ставит или снимает отметку, F3 и Shift+F3 — "
                       "к следующей и предыдущей замене.")
            .arg(m_model->chosenCount())
            .arg(m_model->fileCount())
            .arg(m_model->chosenReplacementCount())
            .arg(m_model->replacementCount()));
}

void ReviewDialog::goToChange(bool forward)
{
    const QModelIndex current = m_view->currentIndex();
    int file = 0;
    int line = forward ? -1 : 0; // the line to start after (or before)
    if (current.isValid()) {
        const bool onFile = m_model->isFile(current);
        file = onFile ? current.row() : current.parent().row();
        line = onFile ? (forward ? -1 : 0) : current.row();
    } else if (!forward) {
        return;
    }
    const auto isOld = [this](const QModelIndex &fileIndex, int row) {
        return m_model->index(row, 0, fileIndex).data(ReviewModel::KindRole).toInt()
            == int(ShownLine::Kind::Old);
    };
    while (file >= 0 && file < m_model->fileCount()) {
        while (file >= m_model->rowCount() && m_model->canFetchMore({}))
            m_model->fetchMore({});
        const QModelIndex fileIndex = m_model->index(file, 0);
        // Only the file the move lands in is opened (and read again): one without a changed
        // line is passed as it is.
        if (!m_model->showsChange(file)) {
            file += forward ? 1 : -1;
            line = -1;
            continue;
        }
        if (m_model->canFetchMore(fileIndex))
            m_model->fetchMore(fileIndex);
        const int rows = m_model->rowCount(fileIndex);
        if (!forward && line < 0)
            line = rows;
        for (int row = forward ? line + 1 : line - 1; row >= 0 && row < rows;
             row += forward ? 1 : -1) {
            if (isOld(fileIndex, row)) {
                m_view->expand(fileIndex);
                const QModelIndex target = m_model->index(row, 0, fileIndex);
                m_view->setCurrentIndex(target);
                m_view->scrollTo(target);
                return;
            }
        }
        file += forward ? 1 : -1;
        line = -1; // the next file from its first line, the previous one from its last
    }
}

} // namespace verbmill
