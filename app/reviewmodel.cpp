#include "reviewmodel.h"

#include "verbmill/encoding.h"
#include "nativename.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPoint>

#include <algorithm>

namespace verbmill {

namespace {

// Files made into rows at a time, as the view scrolls towards the end of those it has.
constexpr int kFileBatch = 200;
// The largest file whose lines around the changes are read again when it is opened: the read
// is on the window's thread, which must answer at once.
constexpr std::int64_t kMostReadAgain = 4 * 1024 * 1024;
// A file row's internal id; a line row's is its file's row + 1.
constexpr quintptr kFileId = 0;

QString KindSign(ShownLine::Kind kind)
{
    switch (kind) {
    case ShownLine::Kind::Old:
        return QStringLiteral("− ");
    case ShownLine::Kind::New:
        return QStringLiteral("+ ");
    case ShownLine::Kind::Context:
        break;
    }
    return QStringLiteral("  ");
}

QString Decoded(QByteArrayView bytes, const std::array<char16_t, 256> *singleBytes)
{
    if (!singleBytes)
        return QString::fromUtf8(bytes);
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar((*singleBytes)[static_cast<unsigned char>(bytes[i])]);
    return text;
}

QString Visible(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QChar(char16_t(0x2400 + c.unicode())); // ␀ ␉ ␊ ␍ ...
        else if (c.unicode() == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

} // namespace

QString ShownText(QByteArrayView bytes, const std::vector<ShownSpan> &marks,
    const std::array<char16_t, 256> *singleBytes, QList<QPoint> *shownMarks)
{
    // Piece by piece, so that each mark's place is known in characters.
    QString out;
    qsizetype at = 0;
    for (const ShownSpan &mark : marks) {
        out += Visible(Decoded(bytes.sliced(at, mark.begin - at), singleBytes));
        const QString marked = Visible(Decoded(bytes.sliced(mark.begin, mark.length), singleBytes));
        if (shownMarks)
            shownMarks->append(QPoint(int(out.size()), int(marked.size())));
        out += marked;
        at = mark.begin + mark.length;
    }
    out += Visible(Decoded(bytes.sliced(at), singleBytes));
    return out;
}

struct ReviewModel::Row {
    int kind = -1; // ShownLine::Kind, or -1 for the note that not every line is shown
    std::int64_t number = 0;
    QString text;
    QList<QPoint> marks;
};

struct ReviewModel::FileRows {
    std::vector<Row> rows;
};

ReviewModel::ReviewModel(std::shared_ptr<const std::vector<FileChanges>> changes,
    std::shared_ptr<const ReplaceJob> plan, QObject *parent)
    : QAbstractItemModel(parent)
    , m_changes(std::move(changes))
    , m_plan(std::move(plan))
    , m_lines(m_changes->size())
    , m_chosen(m_changes->size(), true)
    , m_chosenCount(int(m_changes->size()))
    , m_fixedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
}

ReviewModel::~ReviewModel() = default;

int ReviewModel::fileCount() const
{
    return int(m_changes->size());
}

int ReviewModel::filesWithLoadedLines() const
{
    return int(std::count_if(
        m_lines.begin(), m_lines.end(), [](const auto &rows) { return rows != nullptr; }));
}

bool ReviewModel::isFile(const QModelIndex &index) const
{
    return index.isValid() && index.internalId() == kFileId;
}

bool ReviewModel::showsChange(int file) const
{
    if (file < 0 || file >= fileCount())
        return false;
    // The changed lines are kept whether or not the lines around them can be read again.
    const std::vector<ShownLine> &lines = (*m_changes)[std::size_t(file)].lines;
    return std::any_of(lines.begin(), lines.end(),
        [](const ShownLine &line) { return line.kind == ShownLine::Kind::Old; });
}

QModelIndex ReviewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < m_loadedFiles ? createIndex(row, column, kFileId) : QModelIndex();
    if (!isFile(parent))
        return {};
    const FileRows *rows = rowsOf(parent.row());
    if (!rows || row >= int(rows->rows.size()))
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex ReviewModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kFileId)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kFileId);
}

int ReviewModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_loadedFiles;
    if (!isFile(parent) || parent.column() != 0)
        return 0;
    const FileRows *rows = rowsOf(parent.row());
    return rows ? int(rows->rows.size()) : 0;
}

int ReviewModel::columnCount(const QModelIndex &parent) const
{
    static_cast<void>(parent);
    return ColumnCount;
}

bool ReviewModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return fileCount() > 0;
    return isFile(parent) && parent.column() == 0;
}

bool ReviewModel::canFetchMore(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_loadedFiles < fileCount();
    return isFile(parent) && parent.column() == 0 && !rowsOf(parent.row());
}

void ReviewModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid()) {
        const int more = std::min(kFileBatch, fileCount() - m_loadedFiles);
        if (more <= 0)
            return;
        beginInsertRows({}, m_loadedFiles, m_loadedFiles + more - 1);
        m_loadedFiles += more;
        endInsertRows();
        return;
    }
    if (!canFetchMore(parent))
        return;
    // The lines around the changes come from the file itself, as long as it still holds
    // the bytes they were found in; the changed lines are shown either way.
    // A huge file is not read again on the window's thread just for them.
    FileChanges changes = (*m_changes)[std::size_t(parent.row())];
    QString noContext;
    if (changes.digest.size > kMostReadAgain)
        noContext = QStringLiteral("файл больше %1 МБ").arg(kMostReadAgain / (1024 * 1024));
    else if (WithContext(m_plan->files.at(changes.index), changes, &noContext))
        noContext.clear(); // changes left as kept when the file is not as it was
    std::array<char16_t, 256> table {};
    const bool singleBytes
        = !changes.encoding.isEmpty() && DecodeSingleBytes(changes.encoding, table);
    auto rows = std::make_unique<FileRows>();
    rows->rows.reserve(changes.lines.size() + 1);
    for (const ShownLine &line : changes.lines) {
        Row row;
        row.kind = int(line.kind);
        row.number = line.number;
        const QString sign = KindSign(line.kind);
        const QString ellipsis = QStringLiteral("…");
        QList<QPoint> marks;
        QString text = ShownText(
            changes.textOf(line), changes.marksOf(line), singleBytes ? &table : nullptr, &marks);
        const int shift = int(sign.size()) + (line.clippedStart ? int(ellipsis.size()) : 0);
        for (QPoint &mark : marks)
            mark.setX(mark.x() + shift);
        row.text = sign + (line.clippedStart ? ellipsis : QString()) + text
            + (line.clippedEnd ? ellipsis : QString());
        row.marks = std::move(marks);
        rows->rows.push_back(std::move(row));
    }
    if (!noContext.isEmpty()) {
        Row note;
        note.text = QStringLiteral("  (строки вокруг изменений не показаны: %1)").arg(noContext);
        rows->rows.insert(rows->rows.begin(), std::move(note));
    }
    if (changes.incomplete) {
        Row note;
        note.text = QStringLiteral("  … остальные изменения в этом файле не показаны");
        rows->rows.push_back(std::move(note));
    }
    const int count = int(rows->rows.size());
    if (count == 0) {
        // Nothing to show is no range of rows to announce; the file is opened all the same.
        m_lines[std::size_t(parent.row())] = std::move(rows);
        return;
    }
    beginInsertRows(parent, 0, count - 1);
    m_lines[std::size_t(parent.row())] = std::move(rows);
    endInsertRows();
}

const ReviewModel::FileRows *ReviewModel::rowsOf(int file) const
{
    return file >= 0 && file < fileCount() ? m_lines[std::size_t(file)].get() : nullptr;
}

QString ReviewModel::fileText(int file) const
{
    const FileChanges &changes = (*m_changes)[std::size_t(file)];
    const std::size_t index = changes.index;
    const bool named = index < m_plan->names.size() && !m_plan->names[index].empty();
    const QString name = PathToQString(named ? m_plan->names[index] : m_plan->files.at(index));
    QString text = QStringLiteral("%1 — замен: %2").arg(name).arg(changes.replacements);
    if (!changes.encoding.isEmpty() && changes.encoding != kUtf8)
        text += QStringLiteral(" (%1)").arg(EncodingLabel(changes.encoding));
    return text;
}

QVariant ReviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (isFile(index)) {
        if (index.row() >= m_loadedFiles)
            return {};
        switch (role) {
        // The check box where the line numbers stand; the name and count where the text
        // does. (A row spanning both columns would make the view lay out every row.)
        case Qt::DisplayRole:
            return index.column() == TextColumn ? fileText(index.row()) : QVariant();
        case Qt::CheckStateRole:
            if (index.column() != LineColumn)
                return {};
            return m_chosen[std::size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
        case KindRole:
            return -1;
        default:
            return {};
        }
    }
    const FileRows *rows = rowsOf(int(index.internalId() - 1));
    if (!rows || index.row() >= int(rows->rows.size()))
        return {};
    const Row &row = rows->rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == TextColumn)
            return row.text;
        // The new form of a line stands right under its old one, which carries the number.
        return row.kind < 0 || row.kind == int(ShownLine::Kind::New) ? QString()
                                                                     : QString::number(row.number);
    case Qt::TextAlignmentRole:
        return index.column() == LineColumn ? int(Qt::AlignRight | Qt::AlignVCenter)
                                            : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        return m_fixedFont;
    case Qt::BackgroundRole:
        if (row.kind == int(ShownLine::Kind::Old))
            return QBrush(QColor(255, 235, 235));
        if (row.kind == int(ShownLine::Kind::New))
            return QBrush(QColor(232, 255, 232));
        return {};
    case Qt::ForegroundRole:
        return row.kind < 0 || row.kind == int(ShownLine::Kind::Context)
            ? QBrush(QColor(90, 90, 90))
            : QVariant();
    case MarksRole: {
        if (index.column() != TextColumn)
            return {};
        QVariantList marks;
        for (const QPoint &mark : row.marks)
            marks.append(mark);
        return marks;
    }
    case KindRole:
        return row.kind;
    default:
        return {};
    }
}

bool ReviewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !isFile(index) || index.column() != LineColumn)
        return false;
    const bool chosen = value.toInt() == Qt::Checked;
    if (m_chosen[std::size_t(index.row())] == chosen)
        return true;
    m_chosen[std::size_t(index.row())] = chosen;
    m_chosenCount += chosen ? 1 : -1;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit chosenCountChanged(m_chosenCount);
    return true;
}

void ReviewModel::chooseAll(bool chosen)
{
    std::fill(m_chosen.begin(), m_chosen.end(), chosen);
    m_chosenCount = chosen ? fileCount() : 0;
    if (m_loadedFiles > 0)
        emit dataChanged(index(0, 0), index(m_loadedFiles - 1, 0), {Qt::CheckStateRole});
    emit chosenCountChanged(m_chosenCount);
}

Qt::ItemFlags ReviewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isFile(index) && index.column() == LineColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ReviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == LineColumn ? QStringLiteral("Строка") : QStringLiteral("Текст");
}

} // namespace verbmill
