#pragma once

#include "language.h"
#include "verbmill/history.h"
#include "walk.h"
#include "verbmill/jobfeed.h"
#include "verbmill/jobs.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace verbmill {

class TemplateStore;

// The jobs a front end builds from what the user chose. Each takes a replace job holding the
// texts, options, encoding, backup and settings (what every front end reads from its own
// fields) and gives it its files and the names its report shows, with the backups among them
// marked to be left (ReplaceJob::backups) unless the fields take them (takeBackups).

// The named files of one folder, as a file list shows them: the report names them so.
ReplaceJob SelectionJob(ReplaceJob fields, const NativePath &folder, std::vector<NativePath> names);
// A page list's entries: a relative one names a file of the current folder; the report names
// each as written, and a blank one is skipped without a row. The list's file, when given, is
// what the run's journal names it by.
ReplaceJob PageListJob(
    ReplaceJob fields, std::vector<NativePath> entries, const NativePath &listFile = {});
// The files of a folder's tree, as a walk found them: the report names each by its path below
// the folder.
ReplaceJob TreeJob(ReplaceJob fields, const NativePath &folder, std::vector<NativePath> files);
// The files that several walks and names gave (WalkPaths), each with the folder a walk met it
// in: a file reached twice (overlapping folders, a file also named on
// its own, a link or a hard link to a file taken already) is taken once, at its first place,
// or a replacement holding its search text would grow at each pass. The file itself (device,
// inode) tells; a name that leads to no file yet is told by its path.
ReplaceJob WalkedJob(ReplaceJob fields, std::vector<WalkFound> walks);

// WalkedJob's rule a piece at a time, for a run that takes up files while the walks go on
// (JobFeed): each file at its first place, the backups marked unless takeBackups.
class WalkedFiles {
public:
    explicit WalkedFiles(bool takeBackups)
        : m_takeBackups(takeBackups)
    {
        // A large tree's worth, so that the set is not rehashed again and again as it grows.
        m_seenFiles.reserve(1 << 16);
    }
    // The files of piece not taken before, in its order.
    std::vector<FedFile> take(WalkFound &piece);

private:
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t> &key) const
        {
            return std::hash<std::uint64_t>()(key.second * 0x9E3779B97F4A7C15ull ^ key.first);
        }
    };
    bool m_takeBackups;
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> m_seenFiles;
    std::set<NativePath> m_seenNames;
};

// Leaves the backups (IsBackup) out of files, the others in their order; how many it left.
// For a page list saved to be run over later.
std::size_t LeaveOutBackups(std::vector<NativePath> &files);

// A page list's text as entries: a line each, or with nullSeparated an entry between NUL
// bytes (blank ones dropped). False when a list of lines holds a NUL byte: it is of another
// kind, and cut there it would lose every entry after it.
bool PageListEntries(const QByteArray &text, bool nullSeparated, std::vector<NativePath> &entries);

// A stored template: the search text as stored, its replacement and its own options.
struct Template {
    QString search;
    QString replacement;
    SearchOptions options;
};
// The template whose search text is key, in any case (the window's list shows it as stored);
// none when the store has no such key.
std::optional<Template> FindTemplate(const TemplateStore &store, const QString &key);
// The job takes the template's texts and options, as picking it in the window sets them.
void TakeTemplate(ReplaceJob &job, const Template &chosen);

// The runs an undo may take back, the newest first; none without a journal root. A damaged
// journal is among them (JournalRun::damaged); warnings gets the folders passed over.
std::vector<JournalRun> UndoableRuns(const NativePath &journalRoot, QStringList *warnings = nullptr,
    Language language = Language::Russian);
// The undo of one of them, keeping a journal of its own under the settings' root.
UndoJob UndoJobOf(JournalRun run, const RunSettings &settings);
// What a kept run was made over, to name it by: the folder or the page list its journal names
// (*isList tells which), or for a journal kept before that was noted, the deepest folder that
// holds every file it replaced.
QString RunSource(const JournalRun &run, bool *isList = nullptr);

} // namespace verbmill
