#include "journal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <atomic>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

namespace verbmill {

namespace {

const char *const kHeaderName = "run";
const char *const kRecordsName = "records";
const char *const kUndoneName = "undone";
const char *const kEndedName = "ended";
// A run's folder: its start in UTC to the millisecond, then the process's own count of runs,
// then the process, so two programs starting in the same millisecond do not meet. The runs'
// order is the sequence in the header, which no clock moves.
const char *const kFolderTimeFormat = "yyyyMMdd-HHmmss-zzz";
std::atomic<unsigned> g_journalCount {0};

NativePath SavedName(std::size_t id)
{
    std::string name(1, 'f');
    name += std::to_string(id);
    return NativePath(std::move(name));
}

QByteArray HeaderText(const QDateTime &started, std::uint64_t sequence, const QString &search,
    const QString &replacement, bool undo, const QString &source, bool sourceIsList,
    const NativePath &undoes, std::size_t pairCount, const std::vector<TextPair> &pairs)
{
    QByteArray text;
    text += "started=" + started.toString(Qt::ISODateWithMs).toLatin1() + '\n';
    text += "sequence=" + QByteArray::number(quint64(sequence)) + '\n';
    text += "search=" + search.toUtf8().toBase64() + '\n';
    text += "replacement=" + replacement.toUtf8().toBase64() + '\n';
    text += QByteArray("undo=") + (undo ? "1" : "0") + '\n';
    // A key an older reader passes over.
    if (!source.isEmpty())
        text += (sourceIsList ? "list=" : "folder=") + source.toUtf8().toBase64() + '\n';
    // By its folder's name: the journals stand side by side under one root.
    if (!undoes.empty())
        text += "undoes=" + QByteArray::fromStdString(undoes.filename().native()) + '\n';
    // Keys an older reader passes over, showing the first pair's texts above.
    if (pairCount != 0) {
        text += "pairs=" + QByteArray::number(quint64(pairCount)) + '\n';
        for (std::size_t at = 0; at < pairs.size() && at < kJournalPairs; ++at)
            text += "pair=" + pairs[at].search.toUtf8().toBase64() + ','
                + pairs[at].replacement.toUtf8().toBase64() + '\n';
    }
    return text;
}

bool ReadHeader(const NativePath &folder, JournalRun &run, FileProblem *error)
{
    QFile file(PathToQString(folder / kHeaderName));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = FileProblem::System(errno);
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "started")
            run.started = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODateWithMs);
        else if (key == "search")
            run.search = QString::fromUtf8(QByteArray::fromBase64(value));
        else if (key == "replacement")
            run.replacement = QString::fromUtf8(QByteArray::fromBase64(value));
        else if (key == "undo")
            run.undo = value == "1";
        else if (key == "folder" || key == "list") {
            run.source = QString::fromUtf8(QByteArray::fromBase64(value));
            run.sourceIsList = key == "list";
        } else if (key == "undoes" && !value.isEmpty() && !value.contains('/') && value != ".."
            && value != ".")
            run.undoes = folder.parent_path() / NativePath(value.toStdString());
        else if (key == "pairs")
            run.pairCount = value.toULongLong();
        else if (key == "pair" && run.pairs.size() < kJournalPairs) {
            const qsizetype comma = value.indexOf(',');
            if (comma >= 0)
                run.pairs.push_back({QString::fromUtf8(QByteArray::fromBase64(value.left(comma))),
                    QString::fromUtf8(QByteArray::fromBase64(value.mid(comma + 1)))});
        }
    }
    return true;
}

bool ParseNumber(const QByteArray &text, std::int64_t &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

bool ParseUnsigned(const QByteArray &text, std::uint64_t &value)
{
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

// The new journal's folder, its header's and records' names and its own name in root made
// durable once, at its first use: a record synced later (before an in-place rewrite) is of
// no use in a folder a crash can lose.
bool SyncFolderAndRoot(const io::Folder &folder, const NativePath &root, FileProblem *error)
{
    io::Folder rootFolder;
    io::Handle rootHandle;
    return io::SyncFolder(folder, error) && io::OpenFolder(root, rootFolder, rootHandle, error)
        && io::SyncFolder(rootFolder, error);
}

} // namespace

NativePath DefaultJournalRoot()
{
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // A relative value is ignored, as the XDG base directory rules say.
    if (!state.isEmpty() && state.startsWith('/'))
        return NativePath(state.toStdString()) / "verbmill" / "journal";
    return PathFromQString(QDir::homePath()) / ".local" / "state" / "verbmill" / "journal";
}

QByteArray ContentHash(const std::vector<QByteArrayView> &parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArrayView part : parts)
        hash.addData(part);
    return hash.result().toHex();
}

bool JournalRun::damaged() const
{
    return !damage.isEmpty()
        || std::any_of(entries.begin(), entries.end(),
            [](const JournalEntry &entry) { return !entry.damage.isEmpty(); });
}

namespace {

bool IsDigest(const QByteArray &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

FileProblem DamagedRecord(const NativePath &records, int line)
{
    FileProblem problem = FileProblem::WithPath(ProblemKind::JournalRecordDamaged, records);
    problem.number = line;
    return problem;
}

FileProblem DamagedJournal(const NativePath &records, int line)
{
    FileProblem problem = FileProblem::WithPath(ProblemKind::JournalDamaged, records);
    problem.number = line;
    return problem;
}

// The originals kept in the journal's folder that no live page shares (a renamed page's old
// inode, a copy): each had a record written before it.
int OwnOriginals(const NativePath &folder)
{
    int count = 0;
    const QDir dir(PathToQString(folder));
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        bool numbered = false;
        name.mid(1).toULongLong(&numbered);
        if (!name.startsWith(u'f') || !numbered)
            continue;
        // A second name of a live page is an original a cut run linked but never replaced.
        io::FileIdentity identity;
        if (QFileInfo(dir.filePath(name)).isSymLink()
            || !io::IdentifyPath(folder / PathFromQString(name), identity) || identity.links == 1)
            ++count;
    }
    return count;
}

// What the records say of the entry of a record line: its fields past the id.
bool ReadEntryLine(const QByteArray &kind, const QList<QByteArray> &fields, JournalEntry &entry)
{
    std::int64_t number = 0;
    if (kind == "T" && fields.size() == 3 && ParseNumber(fields[2], number)) {
        entry.written.modifyTimeNs = number;
    } else if (kind == "C" && fields.size() == 3 && ParseNumber(fields[2], number) && number > 0
        && number <= std::numeric_limits<int>::max()) {
        entry.written.replacements = int(number);
    } else if (kind == "O" && fields.size() == 4 && ParseNumber(fields[2], number) && number >= 0
        && IsDigest(fields[3])) {
        entry.originalSize = number;
        entry.originalHash = fields[3];
    } else if (kind == "U" && fields.size() == 3) {
        std::uint64_t undid = 0;
        if (!ParseUnsigned(fields[2], undid))
            return false;
        entry.written.undid = std::size_t(undid);
    } else if (kind == "B" && fields.size() == 6) {
        MadeBackup backup;
        if (!ParseUnsigned(fields[2], backup.device) || !ParseUnsigned(fields[3], backup.inode)
            || !ParseNumber(fields[4], backup.size) || !ParseNumber(fields[5], backup.modifyTimeNs))
            return false;
        entry.backup = backup;
    } else {
        return false;
    }
    return true;
}

// A file's record: F, its id, what the run wrote (size, time or "-", device, inode, digest),
// its path. False when any field is not what Journal::keep writes.
bool ReadFileLine(const QList<QByteArray> &fields, JournalEntry &entry)
{
    if (fields.size() != 8 || !ParseNumber(fields[2], entry.written.size) || entry.written.size < 0
        || !ParseUnsigned(fields[4], entry.written.device)
        || !ParseUnsigned(fields[5], entry.written.inode) || !IsDigest(fields[6]))
        return false;
    if (fields[3] != "-") {
        std::int64_t time = 0;
        if (!ParseNumber(fields[3], time))
            return false;
        entry.written.modifyTimeNs = time;
    }
    entry.written.hash = fields[6];
    return true;
}

} // namespace

bool ReadJournal(const NativePath &folder, JournalRun &run, FileProblem *error)
{
    run = JournalRun {};
    run.folder = folder;
    if (!ReadHeader(folder, run, error))
        return false;
    const NativePath recordsPath = folder / kRecordsName;
    QFile file(PathToQString(recordsPath));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray text = opened ? file.readAll() : QByteArray();
    if (text.isEmpty()) {
        // No record yet (a run killed before its first), unless originals are kept: each had
        // its record first, so the records were lost.
        if (const int kept = OwnOriginals(folder); kept > 0) {
            run.damage = FileProblem::WithPath(ProblemKind::JournalRecordsLost, recordsPath);
            run.damage.number = kept;
        }
        return true;
    }
    std::map<std::size_t, std::size_t> byId; // record id -> index in entries
    std::vector<bool> droppedAt;
    qsizetype at = 0;
    int lineNumber = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            break; // a last line without its break was cut short by a kill
        ++lineNumber;
        const QList<QByteArray> fields = text.sliced(at, end - at).split('\t');
        at = end + 1;
        // A line Journal never writes is damage: told, and the file it names left alone.
        const auto damagedJournal = [&] {
            if (run.damage.isEmpty())
                run.damage = DamagedJournal(recordsPath, lineNumber);
        };
        std::uint64_t id = 0;
        if (fields.size() < 2 || !ParseUnsigned(fields[1], id)) {
            damagedJournal();
            continue;
        }
        const QByteArray &kind = fields[0];
        const auto found = byId.find(id);
        if (kind == "F") {
            JournalEntry entry;
            entry.path = NativePath(QByteArray::fromPercentEncoding(fields.last()).toStdString());
            if (found != byId.end() || !entry.path.is_absolute()) {
                damagedJournal();
                continue;
            }
            if (!ReadFileLine(fields, entry))
                entry.damage = DamagedRecord(recordsPath, lineNumber);
            entry.saved = folder / SavedName(id);
            entry.id = id;
            byId[id] = run.entries.size();
            run.entries.push_back(std::move(entry));
            droppedAt.push_back(false);
        } else if (found == byId.end()) {
            damagedJournal();
        } else if (kind == "D" && fields.size() == 2) {
            droppedAt[found->second] = true;
        } else if (JournalEntry &entry = run.entries[found->second];
                   !ReadEntryLine(kind, fields, entry) && entry.damage.isEmpty()) {
            entry.damage = DamagedRecord(recordsPath, lineNumber);
        }
    }
    std::vector<JournalEntry> kept;
    kept.reserve(run.entries.size());
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
        if (!droppedAt[i])
            kept.push_back(std::move(run.entries[i]));
    }
    run.entries = std::move(kept);
    return true;
}

namespace {

// Reads the journals an undo may take back under root, newest first, each handed to take
// until it returns false: those holding a replaced file and not undone. A folder that cannot
// be read (being made, or broken) is passed over, not fatal.
void ReadOfferedJournals(const NativePath &root, const std::function<bool(JournalRun &&)> &take,
    QStringList *notWhole = nullptr)
{
    const QStringList names = JournalFolders(root, notWhole);
    std::set<NativePath> finishing; // runs offered already, for the undo of theirs that did not end
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const NativePath folder = root / PathFromQString(*name);
        if (finishing.count(folder) != 0 || QFileInfo::exists(PathToQString(folder / kUndoneName)))
            continue;
        JournalRun found;
        if (!ReadJournal(folder, found, nullptr))
            continue;
        // An undo that neither ended (its run is not marked undone) nor goes on (nobody holds
        // its journal) was cut short: the next undo finishes it, undoing its run's rest.
        JournalRun undone;
        io::Handle hold;
        if (found.undo && !found.undoes.empty()
            && !QFileInfo::exists(PathToQString(found.undoes / kUndoneName))
            && ReadJournal(found.undoes, undone, nullptr)
            && (!undone.entries.empty() || undone.damaged()) && !io::FolderInUse(folder, hold)) {
            hold.reset();
            undone.unfinishedUndo = folder;
            for (const JournalEntry &entry : found.entries) {
                if (entry.written.undid && entry.damage.isEmpty())
                    undone.putBack[*entry.written.undid] = entry.written;
            }
            finishing.insert(found.undoes);
            if (!take(std::move(undone)))
                return;
            continue;
        }
        if ((!found.entries.empty() || found.damaged()) && !take(std::move(found)))
            return;
    }
}

} // namespace

bool LastJournal(const NativePath &root, JournalRun &run, FileProblem *error)
{
    static_cast<void>(error);
    bool found = false;
    ReadOfferedJournals(root, [&](JournalRun &&newest) {
        run = std::move(newest);
        found = true;
        return false;
    });
    return found;
}

std::vector<JournalRun> KeptRuns(const NativePath &root, std::vector<FileProblem> *warnings)
{
    std::vector<JournalRun> runs;
    QStringList notWhole;
    ReadOfferedJournals(
        root,
        [&runs](JournalRun &&run) {
            runs.push_back(std::move(run));
            return true;
        },
        warnings ? &notWhole : nullptr);
    for (const QString &name : notWhole)
        warnings->push_back(
            FileProblem::WithPath(ProblemKind::NotAJournal, root / PathFromQString(name)));
    return runs;
}

bool JournalToUndo(const NativePath &root)
{
    const QStringList names = JournalFolders(root);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const NativePath folder = root / PathFromQString(*name);
        if (QFileInfo::exists(PathToQString(folder / kUndoneName)))
            continue;
        const QFileInfo records(PathToQString(folder / kRecordsName));
        if (records.isFile() && records.size() > 0)
            return true;
        // Without records, a journal with originals is damaged, which the undo tells.
        JournalRun run;
        if (ReadJournal(folder, run, nullptr) && run.damaged())
            return true;
    }
    return false;
}

bool MarkUndone(const NativePath &folder, FileProblem *error)
{
    QFile mark(PathToQString(folder / kUndoneName));
    if (!mark.open(QIODevice::WriteOnly)) {
        if (error)
            *error = FileProblem::System(errno);
        return false;
    }
    return true;
}

void MarkEnded(const NativePath &folder)
{
    QFile mark(PathToQString(folder / kEndedName));
    mark.open(QIODevice::WriteOnly); // without it, the next run only looks at the journal again
}

std::vector<InterruptedRewrite> RepairKilledJournals(
    const NativePath &root, const std::function<void(const JournalEntry &)> &neverReplaced)
{
    std::vector<InterruptedRewrite> interrupted;
    for (const QString &name : JournalFolders(root)) {
        const NativePath folder = root / PathFromQString(name);
        if (QFileInfo::exists(PathToQString(folder / kEndedName))
            || QFileInfo::exists(PathToQString(folder / kUndoneName)))
            continue;
        io::Handle hold; // nobody starts to hold it (a run, an undo) while it is repaired
        if (io::FolderInUse(folder, hold))
            continue; // a run still writes it, or an undo reads it
        JournalRun run;
        io::Folder journal;
        io::Handle journalHandle;
        if (!ReadJournal(folder, run, nullptr)
            || !io::OpenFolder(folder, journal, journalHandle, nullptr))
            continue;
        std::vector<std::size_t> dropped;
        bool unfinished = false;
        for (const JournalEntry &entry : run.entries) {
            if (!entry.damage.isEmpty())
                continue; // told by the undo, never followed
            // An in-place rewrite without its end: finished by the run that touches the file.
            if (!entry.written.modifyTimeNs) {
                interrupted.push_back(InterruptedRewrite {folder, entry});
                unfinished = true;
                continue;
            }
            // A renamed file's old inode has the journal's name alone; an in-place rewrite's
            // original is a copy of its own.
            const NativePath savedName = entry.saved.filename();
            io::Target saved;
            io::Handle opened;
            io::FileIdentity identity;
            if (io::ProbeEntry(journal, savedName, nullptr) == io::Presence::RegularFile
                && io::ResolveEntry(journal, savedName, saved, nullptr)
                && io::OpenRegularFile(saved, opened, identity, nullptr) && identity.links > 1
                && io::RemoveEntry(journal, savedName, nullptr)) {
                if (neverReplaced)
                    neverReplaced(entry);
                dropped.push_back(entry.id);
            }
        }
        if ((dropped.empty() || MarkPutBack(folder, dropped, nullptr)) && !unfinished)
            MarkEnded(folder);
    }
    return interrupted;
}

bool MarkRewritten(
    const NativePath &folder, std::size_t id, std::int64_t modifyTimeNs, FileProblem *error)
{
    const QByteArray line = "T\t" + QByteArray::number(quint64(id)) + '\t'
        + QByteArray::number(qint64(modifyTimeNs)) + '\n';
    QFile records(PathToQString(folder / kRecordsName));
    if (!records.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || records.write(line) != line.size() || ::fdatasync(records.handle()) != 0) {
        if (error)
            *error = FileProblem::System(errno);
        return false;
    }
    return true;
}

bool MarkPutBack(
    const NativePath &folder, const std::vector<std::size_t> &ids, FileProblem *error, bool durable)
{
    QByteArray lines;
    for (const std::size_t id : ids)
        lines += "D\t" + QByteArray::number(quint64(id)) + '\n';
    // One write, so that the run's own records, were it still going, do not interleave.
    QFile records(PathToQString(folder / kRecordsName));
    if (!records.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || records.write(lines) != lines.size()
        || (durable && ::fdatasync(records.handle()) != 0)) {
        if (error)
            *error = FileProblem::System(errno);
        return false;
    }
    return true;
}

Journal::Journal(NativePath root, JournalLimits limits, QString search, QString replacement,
    bool undo, QString source, bool sourceIsList, NativePath undoes, NativePath continued,
    std::size_t pairCount, std::vector<TextPair> pairs)
    : m_root(std::move(root))
    , m_limits(std::move(limits))
    , m_search(std::move(search))
    , m_replacement(std::move(replacement))
    , m_undo(undo)
    , m_source(std::move(source))
    , m_sourceIsList(sourceIsList)
    , m_undoes(std::move(undoes))
    , m_continued(std::move(continued))
    , m_pairCount(pairCount)
    , m_pairs(std::move(pairs))
{
}

Journal::~Journal() = default;

bool Journal::open(FileProblem *error)
{
    if (m_tried) {
        if (!m_records.valid() && error)
            *error = m_openError;
        return m_records.valid();
    }
    m_tried = true;
    if (!m_continued.empty())
        return openContinued(error);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QString rootText = PathToQString(m_root);
    if (!QDir().mkpath(rootText)) {
        m_openError = FileProblem::Because(ProblemKind::FolderNotMade, FileProblem::System(errno));
        m_openError.paths.push_back(m_root);
        if (error)
            *error = m_openError;
        return false;
    }
    const QString name = started.toString(QLatin1String(kFolderTimeFormat)) + u'-'
        + QString::number(g_journalCount.fetch_add(1) % 1000000).rightJustified(6, u'0') + u'-'
        + QString::number(QCoreApplication::applicationPid());
    const NativePath folder = m_root / PathFromQString(name);
    FileProblem reason;
    io::NewFile header;
    bool alreadyThere = false;
    // The runs' order is the sequence, not the name's time, which a clock set wrong decides.
    // Two runs that start together may take the same one: their names decide between them.
    const std::uint64_t sequence = NextJournalSequence(m_root);
    // Only the user may read what the pages held.
    if (!QDir().mkdir(PathToQString(folder))
        || !QFile::setPermissions(PathToQString(folder),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        reason = FileProblem::Because(ProblemKind::FolderNotMade, FileProblem::System(errno));
        reason.paths.push_back(folder);
    } else if (!io::OpenFolder(folder, m_folderInfo, m_folderHandle, &reason)) {
        m_records.reset();
    } else if (io::HoldFolder(m_folderHandle); !header.create(m_folderInfo, true, &reason)
               || !header.write({HeaderText(started, sequence, m_search, m_replacement, m_undo,
                                    m_source, m_sourceIsList, m_undoes, m_pairCount, m_pairs)},
                   &reason)
               || !header.sync(&reason)
               || !header.publishNoReplace(kHeaderName, alreadyThere, &reason)
               || !io::OpenAppend(m_folderInfo, kRecordsName, m_records, &reason)
               || !SyncFolderAndRoot(m_folderInfo, m_root, &reason)) {
        if (alreadyThere)
            reason = FileProblem::WithPath(ProblemKind::Exists, folder / kHeaderName);
        m_records.reset();
    }
    if (!m_records.valid()) {
        m_openError = reason;
        if (error)
            *error = reason;
        return false;
    }
    m_folder = folder;
    // The new folder counts among those kept. Only renames here: the sizes are measured, and
    // the pruned files removed, by the sweep after the run.
    PruneJournalsByCount(m_root, m_limits);
    return true;
}

bool Journal::openContinued(FileProblem *error)
{
    FileProblem reason;
    io::Handle records;
    if (!io::OpenFolder(m_continued, m_folderInfo, m_folderHandle, &reason)
        || (io::HoldFolder(m_folderHandle),
            !io::OpenAppend(m_folderInfo, kRecordsName, records, &reason))) {
        m_openError = reason;
        if (error)
            *error = reason;
        return false;
    }
    // The records go on after the last id the cut undo gave, and so do its originals' names.
    QFile written(PathToQString(m_continued / kRecordsName));
    if (written.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : written.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            std::uint64_t id = 0;
            if (fields.size() >= 2 && ParseUnsigned(fields[1], id))
                m_next = std::max<std::size_t>(m_next, std::size_t(id) + 1);
        }
    }
    for (const QString &saved : QDir(PathToQString(m_continued)).entryList(QDir::Files)) {
        bool number = false;
        const qulonglong id = saved.startsWith(u'f') ? saved.mid(1).toULongLong(&number) : 0;
        if (number)
            m_next = std::max<std::size_t>(m_next, std::size_t(id) + 1);
    }
    // Written again: killed from here on, it is left for RepairKilledJournals.
    QFile::remove(PathToQString(m_continued / kEndedName));
    m_records = std::move(records);
    m_folder = m_continued;
    return true;
}

bool Journal::append(const QByteArray &line, FileProblem *error)
{
    return io::WriteAppended(m_records, line, error);
}

bool Journal::keep(const NativePath &path, int source, bool linkAllowed, const QByteArray &original,
    const io::FileIdentity &identity, const WrittenFile &written, std::size_t &id,
    FileProblem *error)
{
    io::Folder folder;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!open(error))
            return false;
        id = m_next++;
        folder = m_folderInfo;
    }
    const NativePath saved = SavedName(id);
    const QByteArray dropLine = "D\t" + QByteArray::number(quint64(id)) + '\n';
    // The record before the original's second name: killed in between, the journal names a
    // copy that is not there, which undo passes over as a file never replaced; the other way
    // round, the page would keep a second name no record accounts for, and the next run would
    // rewrite it in place.
    const QByteArray line = "F\t" + QByteArray::number(quint64(id)) + '\t'
        + QByteArray::number(qint64(written.size)) + '\t'
        + (written.modifyTimeNs ? QByteArray::number(qint64(*written.modifyTimeNs))
                                : QByteArray("-"))
        + '\t' + QByteArray::number(quint64(written.device)) + '\t'
        + QByteArray::number(quint64(written.inode)) + '\t' + written.hash + '\t'
        + QByteArray::fromStdString(path.native()).toPercentEncoding("/")
        + '\n'
        // A line of its own, which a reader that knows no counts passes over.
        + (written.replacements > 0 ? "C\t" + QByteArray::number(quint64(id)) + '\t'
                    + QByteArray::number(written.replacements) + '\n'
                                    : QByteArray())
        // What the kept original must still be when an undo puts it back; a line of its own too.
        + "O\t" + QByteArray::number(quint64(id)) + '\t' + QByteArray::number(original.size())
        + '\t' + ContentHash({QByteArrayView(original)})
        + '\n'
        // In the same write: a file an undo put back is always known as the undone record's.
        + (written.undid ? "U\t" + QByteArray::number(quint64(id)) + '\t'
                    + QByteArray::number(quint64(*written.undid)) + '\n'
                         : QByteArray());
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!append(line, error))
            return false;
        if (!linkAllowed)
            m_inPlace.insert(id);
    }
    // Without a new inode for the new content (an in-place rewrite), the copy and its record
    // are the only original left once the rewrite starts: they reach the disk first. Where the
    // new content goes to a new inode by a rename, the batch the new file waits in makes the
    // records and the originals' names durable with it before the rename, one sync for many
    // files.
    const bool durableNow = !linkAllowed;
    // The old inode itself where that is possible: no bytes copied, and its owner, mode,
    // times and attributes are kept by being the same file. Across file systems, or where
    // the system refuses the link, the bytes already in memory are written instead.
    bool linked = false;
    if (linkAllowed && identity.device == folder.device)
        linked = io::LinkOpenFile(source, folder, saved, nullptr);
    // The linked original may hold another program's bytes not yet on disk, which no sync of
    // the batch covers: written here (nothing to do for a clean file), before its rename.
    bool ok = linked && io::WaitWritten(source, error);
    if (!linked) {
        io::NewFile copy;
        bool alreadyThere = false;
        ok = copy.create(folder, true, error) && copy.write({QByteArrayView(original)}, error)
            && copy.finish(identity, source, /*keepTimes=*/true, error)
            // Synced here also for a rename: the batch makes the new content durable by
            // itself, not the other files of the journal's file system.
            && copy.sync(error) && copy.publishNoReplace(saved, alreadyThere, error);
        if (!ok && alreadyThere && error)
            *error = FileProblem::WithPath(ProblemKind::Exists, m_folder / saved);
    }
    if (ok && durableNow) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ok = io::SyncFolder(folder, error) && io::SyncData(m_records, error);
    }
    if (ok)
        return true;
    // The file is left as it is: undo must leave it too. Without its record the copy serves
    // nothing, and a second link would make the next run rewrite the file in place.
    io::RemoveEntry(folder, saved, nullptr);
    const std::lock_guard<std::mutex> lock(m_mutex);
    append(dropLine, nullptr);
    m_inPlace.erase(id);
    return false;
}

bool Journal::openFolder(io::Folder &folder) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    folder = m_folderInfo;
    return m_records.valid();
}

bool Journal::syncRecords(FileProblem *error)
{
    io::Folder folder;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_records.valid())
            return true;
        folder = m_folderInfo;
    }
    // The originals' names first, then the records that name them.
    if (!io::SyncFolder(folder, error))
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return io::SyncData(m_records, error);
}

bool Journal::waitRecordsWritten(FileProblem *error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_records.valid() || io::WaitWritten(m_records, error);
}

void Journal::dropped(std::size_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A second link to a file that stays would make the next run rewrite it in place, and
    // with it the journal's copy.
    io::RemoveEntry(m_folderInfo, SavedName(id), nullptr);
    // Unwritten, the record stands; undo then finds the file as it was and leaves it.
    append("D\t" + QByteArray::number(quint64(id)) + '\n', nullptr);
    m_inPlace.erase(id);
}

void Journal::rewritten(std::size_t id, std::int64_t modifyTimeNs)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    append("T\t" + QByteArray::number(quint64(id)) + '\t' + QByteArray::number(qint64(modifyTimeNs))
            + '\n',
        nullptr);
    m_inPlace.erase(id);
}

bool Journal::leftUnfinished() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_inPlace.empty();
}

void Journal::backedUp(std::size_t id, const io::FileIdentity &backup)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Not made durable: lost, the undo leaves a backup behind, which is what it did before.
    append("B\t" + QByteArray::number(quint64(id)) + '\t' + QByteArray::number(backup.device) + '\t'
            + QByteArray::number(backup.inode) + '\t' + QByteArray::number(qint64(backup.statSize))
            + '\t' + QByteArray::number(qint64(backup.modifyTimeNs)) + '\n',
        nullptr);
}

NativePath Journal::folder() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_folder;
}

void Journal::noteIn(io::DurabilityLog &written) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_records.valid())
        written.noteWritten(m_folderInfo);
}

} // namespace verbmill
