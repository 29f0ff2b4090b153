/*
 * Builds replace jobs from the files a user chose, and reads kept journals back for an undo. The
 * selection, page list and tree builders fill the job first and pass it through MarkBackups last,
 * because its marks go by index in the final file list. Walks go through WalkedFiles::take
 * instead, which drops repeats and marks backups in one pass. What it has seen lives in the
 * object, so one WalkedFiles has to serve all the pieces of a run.
 */
#include "jobbuilder.h"

#include "problemtext.h"

#include "pagelist.h"
#include "templatestore.h"
#include "verbmill/backup.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace verbmill {

namespace {

// The job with its backups marked, whichever way its files were chosen, unless it takes them.
ReplaceJob MarkBackups(ReplaceJob job)
{
    // Marks that came in with the fields belong to another file list, so they go even when backups
    // are taken.
    job.backups.clear();
    if (job.takeBackups)
        return job;
    for (std::size_t at = 0; at < job.files.size(); ++at) {
        if (IsBackup(job.files[at])) {
            // Sized at the first backup found, so a job without backups keeps an empty vector.
            // Three files with a backup at 1 give false, true, false.
            job.backups.resize(job.files.size());
            job.backups[at] = true;
        }
    }
    return job;
}

} // namespace

ReplaceJob SelectionJob(ReplaceJob fields, const NativePath &folder, std::vector<NativePath> names)
{
    // Reads names, so it has to come before they are moved into the job.
    fields.files = FilesIn(folder, names);
    fields.names = std::move(names);
    fields.settings.source = PathToQString(folder);
    fields.settings.sourceIsList = false;
    return MarkBackups(std::move(fields));
}

ReplaceJob PageListJob(
    ReplaceJob fields, std::vector<NativePath> entries, const NativePath &listFile)
{
    fields.files = FilesOfList(entries);
    fields.names = std::move(entries);
    // An empty source is what sends RunSource to the folder the entries share.
    fields.settings.source = listFile.empty() ? QString() : PathToQString(listFile);
    fields.settings.sourceIsList = !listFile.empty();
    return MarkBackups(std::move(fields));
}

ReplaceJob TreeJob(ReplaceJob fields, const NativePath &folder, std::vector<NativePath> files)
{
    std::string prefix = folder.native();
    // The closing slash keeps a sibling from matching: below /srv/www, /srv/www/a/x.html becomes
    // a/x.html, while /srv/www2/x.html keeps its whole path.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    fields.names.clear();
    fields.names.reserve(files.size());
    for (const NativePath &file : files) {
        const std::string &path = file.native();
        fields.names.emplace_back(
            path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path);
    }
    // Moved only now, since the loop above reads the paths.
    fields.files = std::move(files);
    fields.settings.source = PathToQString(folder);
    fields.settings.sourceIsList = false;
    return MarkBackups(std::move(fields));
}

std::vector<FedFile> WalkedFiles::take(WalkFound &piece)
{
    std::vector<NativePath> &entries = piece.files;
    const std::vector<FolderIdentity> &folders = piece.folders;
    std::vector<NativePath> files = FilesOfList(entries);
    std::vector<FedFile> taken;
    taken.reserve(files.size());
    for (std::size_t at = 0; at < files.size(); ++at) {
        // A plain file's identity is what the walk listed: a file reached twice (two walks
        // over one folder, a folder reached through a link too, hard links) is taken once.
        const FolderIdentity walked = at < folders.size() ? folders[at] : FolderIdentity {};
        bool first = false;
        // Without an identity from the walk the file is asked for with stat, which follows links,
        // so a link and its target give one key.
        if (walked.set && walked.fileInode != 0) {
            first = m_seenFiles.insert({walked.device, walked.fileInode}).second;
        } else {
            struct stat file { };
            first = ::stat(files[at].c_str(), &file) == 0
                ? m_seenFiles.insert({file.st_dev, file.st_ino}).second
                : m_seenNames.insert(files[at].lexically_normal()).second;
        }
        if (!first)
            continue;
        // Asked before the path is moved out on the next step. The entry is moved too, so the
        // caller must not read piece.files afterwards.
        const bool backup = !m_takeBackups && IsBackup(files[at]);
        taken.push_back({std::move(files[at]), std::move(entries[at]), walked, backup});
    }
    return taken;
}

ReplaceJob WalkedJob(ReplaceJob fields, std::vector<WalkFound> walks)
{
    WalkedFiles walked(fields.takeBackups);
    fields.files.clear();
    fields.names.clear();
    fields.walkedFolders.clear();
    fields.backups.clear();
    for (WalkFound &walk : walks) {
        for (FedFile &file : walked.take(walk)) {
            fields.files.push_back(std::move(file.file));
            fields.names.push_back(std::move(file.name));
            fields.walkedFolders.push_back(file.walked);
            if (file.backup) {
                // Grows only as far as the latest backup: for a plain file, a backup and a plain
                // file it ends with two marks for three files.
                fields.backups.resize(fields.files.size());
                fields.backups.back() = true;
            }
        }
    }
    return fields;
}

std::size_t LeaveOutBackups(std::vector<NativePath> &files)
{
    const auto kept = std::remove_if(files.begin(), files.end(), IsBackup);
    // Counted before the erase, which invalidates both iterators.
    const auto left = static_cast<std::size_t>(files.end() - kept);
    files.erase(kept, files.end());
    return left;
}

bool PageListEntries(const QByteArray &text, bool nullSeparated, std::vector<NativePath> &entries)
{
    entries.clear();
    if (nullSeparated) {
        // Two NULs in a row or one at the end give empty pieces: a, NUL, NUL, b, NUL yields just a
        // and b.
        for (const QByteArray &entry : text.split('\0')) {
            if (!entry.isEmpty())
                entries.emplace_back(entry.toStdString());
        }
        return true;
    }
    if (text.contains('\0'))
        return false;
    entries = SplitPageList(text);
    return true;
}

std::optional<Template> FindTemplate(const TemplateStore &store, const QString &key)
{
    for (const QString &stored : store.searchTexts()) {
        // The first match in the store's order wins, and its replacement and options are looked up
        // by the stored spelling, not by key.
        if (stored.compare(key, Qt::CaseInsensitive) == 0)
            return Template {stored, store.replacementFor(stored), store.optionsFor(stored)};
    }
    return std::nullopt;
}

void TakeTemplate(ReplaceJob &job, const Template &chosen)
{
    job.search = chosen.search;
    job.replacement = chosen.replacement;
    job.options = chosen.options;
}

std::vector<JournalRun> UndoableRuns(
    const NativePath &journalRoot, QStringList *warnings, Language language)
{
    if (journalRoot.empty())
        return {};
    std::vector<FileProblem> passedOver;
    std::vector<JournalRun> runs = KeptRuns(journalRoot, warnings ? &passedOver : nullptr);
    // Without warnings KeptRuns got no list to fill, so this loop has no turn and the null pointer
    // is not followed.
    for (const FileProblem &problem : passedOver)
        *warnings << Describe(problem, language);
    return runs;
}

UndoJob UndoJobOf(JournalRun run, const RunSettings &settings)
{
    return UndoJob(std::make_shared<const JournalRun>(std::move(run)), settings.journalRoot,
        settings.journalsKept);
}

QString RunSource(const JournalRun &run, bool *isList)
{
    // Set before the early return, so the caller gets an answer on both paths; an empty source
    // counts as no list.
    if (isList)
        *isList = run.sourceIsList && !run.source.isEmpty();
    if (!run.source.isEmpty())
        return run.source;
    std::optional<NativePath> common;
    for (const JournalEntry &entry : run.entries) {
        const NativePath folder = entry.path.parent_path();
        if (!common) {
            common = folder;
            continue;
        }
        // The longest leading run of path elements the two share.
        NativePath shared;
        // Compared by whole elements, not characters: /srv/a1 and /srv/a2 share /srv, not /srv/a.
        // A run without entries leaves common unset and gives an empty string.
        for (auto a = common->begin(), b = folder.begin();
             a != common->end() && b != folder.end() && *a == *b; ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common ? PathToQString(*common) : QString();
}

} // namespace verbmill
