#include "journal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <functional>
#include <limits>
#include <atomic>
#include <map>
#include <string>

namespace verbmill {

namespace {

const char *const kHeaderName = "run";
const char *const kRecordsName = "records";
const char *const kUndoneName = "undone";
const char *const kEndedName = "ended";
// A run's folder: its start in UTC to the millisecond, then the process's own count of runs,
// so names sort by age, then the process, so two programs starting in the same millisecond
// do not meet.
const char *const kFolderTimeFormat = "yyyyMMdd-HHmmss-zzz";
std::atomic<unsigned> g_journalCount {0};

NativePath SavedName(std::size_t id)
{
    std::string name(1, 'f');
    name += std::to_string(id);
    return NativePath(std::move(name));
}

QByteArray HeaderText(
    const QDateTime &started, const QString &search, const QString &replacement, bool undo)
{
    QByteArray text;
    text += "started=" + started.toString(Qt::ISODateWithMs).toLatin1() + '\n';
    text += "search=" + search.toUtf8().toBase64() + '\n';
    text += "replacement=" + replacement.toUtf8().toBase64() + '\n';
    text += QByteArray("undo=") + (undo ? "1" : "0") + '\n';
    return text;
}

bool ReadHeader(const NativePath &folder, JournalRun &run, QString *error)
{
    QFile file(PathToQString(folder / kHeaderName));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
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
bool SyncFolderAndRoot(const io::Folder &folder, const NativePath &root, QString *error)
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

bool ReadJournal(const NativePath &folder, JournalRun &run, QString *error)
{
    run = JournalRun {};
    run.folder = folder;
    if (!ReadHeader(folder, run, error))
        return false;
    QFile file(PathToQString(folder / kRecordsName));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    std::map<std::size_t, std::size_t> byId; // record id -> index in entries
    std::vector<bool> droppedAt;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            break; // a last line without its break was cut short by a kill
        const QList<QByteArray> fields = text.sliced(at, end - at).split('\t');
        at = end + 1;
        if (fields.isEmpty())
            continue;
        std::uint64_t id = 0;
        if (fields.size() < 2 || !ParseUnsigned(fields[1], id))
            continue;
        if (fields[0] == "F" && fields.size() == 8) {
            JournalEntry entry;
            std::int64_t time = 0;
            if (!ParseNumber(fields[2], entry.written.size)
                || !ParseUnsigned(fields[4], entry.written.device)
                || !ParseUnsigned(fields[5], entry.written.inode))
                continue;
            if (fields[3] != "-") {
                if (!ParseNumber(fields[3], time))
                    continue;
                entry.written.modifyTimeNs = time;
            }
            entry.written.hash = fields[6];
            entry.path = NativePath(QByteArray::fromPercentEncoding(fields[7]).toStdString());
            entry.saved = folder / SavedName(id);
            entry.id = id;
            byId[id] = run.entries.size();
            run.entries.push_back(std::move(entry));
            droppedAt.push_back(false);
        } else if (fields[0] == "D") {
            if (const auto found = byId.find(id); found != byId.end())
                droppedAt[found->second] = true;
        } else if (fields[0] == "B" && fields.size() == 6) {
            MadeBackup backup;
            const auto found = byId.find(id);
            if (found != byId.end() && ParseUnsigned(fields[2], backup.device)
                && ParseUnsigned(fields[3], backup.inode) && ParseNumber(fields[4], backup.size)
                && ParseNumber(fields[5], backup.modifyTimeNs))
                run.entries[found->second].backup = backup;
        } else if (fields[0] == "C" && fields.size() == 3) {
            std::int64_t count = 0;
            const auto found = byId.find(id);
            if (found != byId.end() && ParseNumber(fields[2], count) && count > 0
                && count <= std::numeric_limits<int>::max())
                run.entries[found->second].written.replacements = int(count);
        } else if (fields[0] == "T" && fields.size() == 3) {
            std::int64_t time = 0;
            const auto found = byId.find(id);
            if (found != byId.end() && ParseNumber(fields[2], time))
                run.entries[found->second].written.modifyTimeNs = time;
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
void ReadOfferedJournals(const NativePath &root, const std::function<bool(JournalRun &&)> &take)
{
    const QStringList names = JournalFolders(root);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const NativePath folder = root / PathFromQString(*name);
        if (QFileInfo::exists(PathToQString(folder / kUndoneName)))
            continue;
        JournalRun found;
        if (ReadJournal(folder, found, nullptr) && !found.entries.empty()
            && !take(std::move(found)))
            return;
    }
}

} // namespace

bool LastJournal(const NativePath &root, JournalRun &run, QString *error)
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

std::vector<JournalRun> KeptRuns(const NativePath &root)
{
    std::vector<JournalRun> runs;
    ReadOfferedJournals(root, [&runs](JournalRun &&run) {
        runs.push_back(std::move(run));
        return true;
    });
    return runs;
}

bool JournalToUndo(const NativePath &root)
{
    const QStringList names = JournalFolders(root);
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        const NativePath folder = root / PathFromQString(*name);
        if (QFileInfo::exists(PathToQString(folder / kUndoneName)))
            continue;
        const QFileInfo header(PathToQString(folder / kHeaderName));
        const QFileInfo records(PathToQString(folder / kRecordsName));
        if (header.isFile() && records.isFile() && records.size() > 0)
            return true;
    }
    return false;
}

bool MarkUndone(const NativePath &folder, QString *error)
{
    QFile mark(PathToQString(folder / kUndoneName));
    if (!mark.open(QIODevice::WriteOnly)) {
        if (error)
            *error = mark.errorString();
        return false;
    }
    return true;
}

void MarkEnded(const NativePath &folder)
{
    QFile mark(PathToQString(folder / kEndedName));
    mark.open(QIODevice::WriteOnly); // without it, the next run only looks at the journal again
}

void RepairKilledJournals(const NativePath &root)
{
    for (const QString &name : JournalFolders(root)) {
        const NativePath folder = root / PathFromQString(name);
        if (QFileInfo::exists(PathToQString(folder / kEndedName)))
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
        std::vector<std::size_t> neverReplaced;
        for (const JournalEntry &entry : run.entries) {
            // A renamed file's old inode has the journal's name alone; an in-place rewrite's
            // original is a copy of its own.
            const NativePath savedName = entry.saved.filename();
            io::Target saved;
            io::Handle opened;
            io::FileIdentity identity;
            if (io::ProbeEntry(journal, savedName, nullptr) == io::Presence::RegularFile
                && io::ResolveEntry(journal, savedName, saved, nullptr)
                && io::OpenRegularFile(saved, opened, identity, nullptr) && identity.links > 1
                && io::RemoveEntry(journal, savedName, nullptr))
                neverReplaced.push_back(entry.id);
        }
        if (neverReplaced.empty() || MarkPutBack(folder, neverReplaced, nullptr))
            MarkEnded(folder);
    }
}

bool MarkPutBack(const NativePath &folder, const std::vector<std::size_t> &ids, QString *error)
{
    QByteArray lines;
    for (const std::size_t id : ids)
        lines += "D\t" + QByteArray::number(quint64(id)) + '\n';
    // One write, so that the run's own records, were it still going, do not interleave.
    QFile records(PathToQString(folder / kRecordsName));
    if (!records.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || records.write(lines) != lines.size()) {
        if (error)
            *error = records.errorString();
        return false;
    }
    return true;
}

Journal::Journal(
    NativePath root, JournalLimits limits, QString search, QString replacement, bool undo)
    : m_root(std::move(root))
    , m_limits(std::move(limits))
    , m_search(std::move(search))
    , m_replacement(std::move(replacement))
    , m_undo(undo)
{
}

Journal::~Journal() = default;

bool Journal::open(QString *error)
{
    if (m_tried) {
        if (!m_records.valid() && error)
            *error = m_openError;
        return m_records.valid();
    }
    m_tried = true;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QString rootText = PathToQString(m_root);
    if (!QDir().mkpath(rootText)) {
        m_openError = QStringLiteral("Не удалось создать папку %1").arg(rootText);
        if (error)
            *error = m_openError;
        return false;
    }
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(started.toString(QLatin1String(kFolderTimeFormat)))
                             .arg(g_journalCount.fetch_add(1) % 1000000, 6, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid());
    const NativePath folder = m_root / PathFromQString(name);
    QString reason;
    io::NewFile header;
    bool alreadyThere = false;
    // Only the user may read what the pages held.
    if (!QDir().mkdir(PathToQString(folder))
        || !QFile::setPermissions(PathToQString(folder),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        reason = QStringLiteral("Не удалось создать папку %1").arg(PathToQString(folder));
    } else if (!io::OpenFolder(folder, m_folderInfo, m_folderHandle, &reason)) {
        m_records.reset();
    } else if (io::HoldFolder(m_folderHandle); !header.create(m_folderInfo, true, &reason)
               || !header.write({HeaderText(started, m_search, m_replacement, m_undo)}, &reason)
               || !header.sync(&reason)
               || !header.publishNoReplace(kHeaderName, alreadyThere, &reason)
               || !io::OpenAppend(m_folderInfo, kRecordsName, m_records, &reason)
               || !SyncFolderAndRoot(m_folderInfo, m_root, &reason)) {
        if (alreadyThere)
            reason = QStringLiteral("%1 exists").arg(PathToQString(folder / kHeaderName));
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

bool Journal::append(const QByteArray &line, QString *error)
{
    return io::WriteAppended(m_records, line, error);
}

bool Journal::keep(const NativePath &path, int source, bool linkAllowed, const QByteArray &original,
    const io::FileIdentity &identity, const WrittenFile &written, std::size_t &id, QString *error)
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
                                    : QByteArray());
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!append(line, error))
            return false;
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
    bool ok = linked;
    if (!linked) {
        io::NewFile copy;
        bool alreadyThere = false;
        ok = copy.create(folder, true, error) && copy.write({QByteArrayView(original)}, error)
            && copy.finish(identity, source, /*keepTimes=*/true, error)
            // Synced here also for a rename: the batch makes the new content durable by
            // itself, not the other files of the journal's file system.
            && copy.sync(error) && copy.publishNoReplace(saved, alreadyThere, error);
        if (!ok && alreadyThere && error)
            *error = QStringLiteral("%1 exists").arg(PathToQString(m_folder / saved));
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
    return false;
}

bool Journal::openFolder(io::Folder &folder) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    folder = m_folderInfo;
    return m_records.valid();
}

bool Journal::syncRecords(QString *error)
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

bool Journal::waitRecordsWritten(QString *error)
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
}

void Journal::rewritten(std::size_t id, std::int64_t modifyTimeNs)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    append("T\t" + QByteArray::number(quint64(id)) + '\t' + QByteArray::number(qint64(modifyTimeNs))
            + '\n',
        nullptr);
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
