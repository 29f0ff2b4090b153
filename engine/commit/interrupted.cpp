#include "interrupted.h"

#include <QStringList>

namespace verbmill {

namespace {

QByteArray HashOf(const QByteArray &bytes)
{
    return ContentHash({QByteArrayView(bytes)});
}

// Where the whole copies of a rewrite's new content may stand: beside the file as the killed
// run reached it (its record's path) and beside the file as this run reaches it (another name
// of it, a hard link elsewhere).
struct CopyPlace {
    io::Folder folder;
    NativePath name;
};

// Each whole copy (the record's size and digest) beside the file whose writer has ended.
std::vector<CopyPlace> WholeCopies(
    const std::vector<CopyPlace> &places, const WrittenFile &written, QByteArray *first)
{
    std::vector<CopyPlace> whole;
    for (const CopyPlace &place : places) {
        for (const NativePath &name :
            io::CopiesLeftFor(place.folder, place.name, written.size, /*anyName=*/true)) {
            io::Target copy;
            copy.folder = place.folder;
            copy.name = name;
            io::Handle opened;
            QByteArray bytes;
            io::FileIdentity identity;
            if (!io::ReadRegularFile(copy, bytes, identity, opened, nullptr)
                || HashOf(bytes) != written.hash)
                continue;
            if (first && first->isNull())
                *first = std::move(bytes);
            whole.push_back(CopyPlace {place.folder, name});
        }
    }
    return whole;
}

void RemoveAll(const std::vector<CopyPlace> &copies)
{
    for (const CopyPlace &copy : copies)
        io::RemoveEntry(copy.folder, copy.name, nullptr);
}

// The file's bytes over its own inode, durable; identity is what it is then.
bool Overwrite(
    const io::Target &target, io::FileIdentity &identity, const QByteArray &bytes, QString &error)
{
    bool changed = false;
    bool touched = false;
    if (!io::OverwriteInPlace(target.folder, target.name, identity, {QByteArrayView(bytes)},
            changed, touched, &error)) {
        if (changed)
            error = QStringLiteral("Файл изменён другой программой");
        return false;
    }
    io::Handle opened;
    return io::OpenRegularFile(target, opened, identity, &error);
}

} // namespace

QString RolledForwardText()
{
    return QStringLiteral("Прерванная замена завершена: новое содержимое взято из полной копии");
}

QString RolledBackText()
{
    return QStringLiteral("Прерванная замена отменена: оригинал возвращён из журнала");
}

InterruptedRewrites::InterruptedRewrites(const std::vector<InterruptedRewrite> &found)
{
    for (const InterruptedRewrite &rewrite : found) {
        io::FileIdentity now;
        if (io::IdentifyPath(rewrite.entry.path, now) && now.inode == rewrite.entry.written.inode)
            m_byFile.emplace(FileKey {now.device, now.inode}, rewrite);
    }
}

bool InterruptedRewrites::empty() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_byFile.empty();
}

InterruptedRewrites::Outcome InterruptedRewrites::finish(
    const io::Target &target, const io::FileIdentity &opened, QString &note, QString &error)
{
    std::vector<InterruptedRewrite> rewrites;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto [from, to] = m_byFile.equal_range(FileKey {opened.device, opened.inode});
        for (auto at = from; at != to; ++at)
            rewrites.push_back(std::move(at->second));
        m_byFile.erase(from, to);
    }
    if (rewrites.empty())
        return Outcome::None;
    io::FileIdentity identity = opened;
    QStringList notes;
    for (const InterruptedRewrite &rewrite : rewrites) {
        const JournalEntry &entry = rewrite.entry;
        const WrittenFile &written = entry.written;
        io::Folder journal;
        io::Handle journalHandle;
        if (!io::OpenFolder(rewrite.journal, journal, journalHandle, &error))
            return Outcome::Failed;
        std::vector<CopyPlace> places {CopyPlace {target.folder, target.name}};
        io::Folder recordFolder;
        io::Handle recordFolderHandle;
        io::Target recorded;
        if (io::OpenFolder(entry.path.parent_path(), recordFolder, recordFolderHandle, nullptr)
            && io::ResolveEntry(recordFolder, entry.path.filename(), recorded, nullptr)
            && (recorded.folder.inode != target.folder.inode
                || recorded.folder.device != target.folder.device || recorded.name != target.name))
            places.push_back(CopyPlace {recorded.folder, recorded.name});
        const NativePath savedName = entry.saved.filename();
        if (io::ProbeEntry(journal, savedName, nullptr) == io::Presence::Missing) {
            // Killed after the record, before the original's copy: the file was never touched.
            RemoveAll(WholeCopies(places, written, nullptr));
            if (!MarkPutBack(rewrite.journal, {entry.id}, &error, /*durable=*/true))
                return Outcome::Failed;
            continue;
        }
        // Rolled forward when the new content is whole: in the file itself already (killed
        // between the rewrite's end and its record), or in a copy beside it.
        QByteArray bytes;
        io::FileIdentity read;
        io::Handle file;
        if (!io::ReadRegularFile(target, bytes, read, file, &error))
            return Outcome::Failed;
        const bool whole = identity.statSize == written.size && HashOf(bytes) == written.hash;
        bytes = QByteArray();
        file.reset();
        QByteArray copy;
        const std::vector<CopyPlace> copies = WholeCopies(places, written, whole ? nullptr : &copy);
        if (whole || !copies.empty()) {
            if (!whole && !Overwrite(target, identity, copy, error))
                return Outcome::Failed;
            copy = QByteArray();
            if (!MarkRewritten(rewrite.journal, entry.id, identity.modifyTimeNs, &error))
                return Outcome::Failed;
            RemoveAll(copies);
            notes << RolledForwardText();
            continue;
        }
        // Else back: the journal's original, whole and durable before the rewrite began.
        io::Target savedTarget;
        io::Handle savedOpened;
        QByteArray original;
        io::FileIdentity savedIdentity;
        if (!io::ResolveEntry(journal, savedName, savedTarget, &error)
            || !io::ReadRegularFile(savedTarget, original, savedIdentity, savedOpened, &error))
            return Outcome::Failed;
        // Only the original the record describes goes in; any other is told, never followed.
        if (!entry.originalHash.isEmpty()
            && (original.size() != entry.originalSize || HashOf(original) != entry.originalHash)) {
            error = QStringLiteral("Сохранённый оригинал %1 не совпадает с записью журнала — не "
                                   "восстановлен")
                        .arg(PathToQString(entry.saved));
            return Outcome::Failed;
        }
        if (!Overwrite(target, identity, original, error))
            return Outcome::Failed;
        io::SetTimes(target.folder, target.name, savedIdentity.accessTimeNs,
            savedIdentity.modifyTimeNs, nullptr);
        if (!MarkPutBack(rewrite.journal, {entry.id}, &error, /*durable=*/true))
            return Outcome::Failed;
        // The file holds the original now: its journal copy is no one's only one.
        io::RemoveEntry(journal, savedName, nullptr);
        notes << RolledBackText();
    }
    if (notes.isEmpty())
        return Outcome::None;
    notes.removeDuplicates();
    note = notes.join(QStringLiteral("; "));
    return Outcome::Finished;
}

} // namespace verbmill
