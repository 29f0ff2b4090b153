#pragma once

// What the benchmarks share: the clock and the figures made from rounds, the shell and fresh
// copies of a corpus, the pages the corpora are made of, digests, the peak resident memory and
// a fresh process of the bench itself, and the command line.

#include "nativename.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace verbmill {
struct StepTimes;
}

namespace verbmill::bench {

using Clock = std::chrono::steady_clock;

// The window benches' corpus: fileCount pages of 128 lines of 80 bytes, 500 to a folder, every
// third holding needle twice; their paths in entries and, one a line, in the page list
// listFile. Ends the bench when a file cannot be written.
void MakeWindowCorpus(const QString &folder, int fileCount, const QByteArray &needle,
    std::vector<NativePath> &entries, const QString &listFile);

double MsSince(Clock::time_point start);
double Median(std::vector<double> values);
double Best(const std::vector<double> &values);
// Each round's figure over the same round's reference, the median of those.
double PairedRatio(const std::vector<double> &figure, const std::vector<double> &reference);

// The text as one word for sh.
std::string Quoted(const std::string &text);
// Runs a command through sh; says so on stderr when it fails. Returns its status.
int Shell(const std::string &command);
// A fresh copy of the corpus at to, written back to disk, so that no contender pays for
// another's dirty pages.
void FreshCopy(const std::filesystem::path &from, const std::filesystem::path &to);

// One line of about 80 bytes, varied so that the search does real work, holding "needle"
// when asked.
std::string Line(long n, bool withNeedle, const char *lineBreak = "\n");
// The large file's text: lines of Line() up to targetBytes, occurrences of them holding
// "needle", spread evenly; lines gets their number.
std::string LargeText(long targetBytes, int occurrences, long &lines);
// The text with every "needle" made "thread", as each run the benches time does.
std::string Replaced(std::string text);
void WriteWhole(const std::filesystem::path &file, const std::string &text);

// One page of a list run's corpus: 1,000 in a folder, every third holding the search text
// on two of its 125-135 lines.
struct ListPage {
    int index = 0;
    std::filesystem::path rel;
    bool holds = false;
    int lineCount = 0;
};
// Writes fileCount pages under root, each with the bytes text gives it; returns their paths
// relative to root, in plan order.
std::vector<std::filesystem::path> WriteListCorpus(const std::filesystem::path &root, int fileCount,
    const std::function<std::string(const ListPage &)> &text);
// The list file that xargs hands to the tools: the paths NUL-separated.
void WriteList(const std::filesystem::path &list, const std::vector<std::filesystem::path> &files);
// A page's text made of Line()s, numbered on from n.
std::string AsciiPage(const ListPage &page, long &n);

constexpr std::uint64_t kFnvStart = 14695981039346656037ull;
std::uint64_t Fnv(std::uint64_t hash, const char *data, std::size_t size);
// The digest of one file read in pieces of 1 MB, so that the bench's own peak stays small
// (a child it starts inherits it); 0 if it cannot be read. size gets its length.
std::uint64_t DigestOfFile(
    const std::filesystem::path &file, std::uint64_t hash, std::int64_t &size);
// The digest of every file's name and bytes, in order.
std::uint64_t DigestOf(
    const std::filesystem::path &root, const std::vector<std::filesystem::path> &files);

// The durable commit: the engine's batched commit against the rename at once with one syncfs at
// the end, and the naive durable way done here, over a list corpus; each on a fresh copy.

// Where the naive durable rewrite spends its time: each phase's thread time, summed over the
// threads.
struct NaivePhases {
    double readMs = 0; // open, fstat, read, close, the search and the new bytes
    double createMs = 0; // the temporary file's open with O_CREAT | O_EXCL
    double writeMs = 0; // its write, owner and mode, close
    double dataSyncMs = 0; // fdatasync of each temporary file
    double linkMs = 0; // the original linked into the keep folder
    double renameMs = 0;
    double folderSyncMs = 0; // one fsync per folder written (and the keep folder), at the end
    int written = 0;
    int folders = 0;
    NaivePhases &operator+=(const NaivePhases &other);
};

// For every file of root holding search: the new bytes to a temporary file in its folder,
// fdatasync, rename over the file, one after the other with no batching; threads share the
// files. Then one fsync per folder written, shared by the threads too. With keep not empty,
// each original is hard-linked into keep (on the same file system) before its rename, as a
// journal keeps it, so the rename frees no inode. phases gets what each step took.
bool NaiveDurableFloor(const std::filesystem::path &root,
    const std::vector<std::filesystem::path> &files, const std::string &search,
    const std::string &replacement, int threads, const std::filesystem::path &keep,
    NaivePhases &phases);

// The two designs done here alone, with none of the engine's checks, records or rows: each new
// file to a named temporary file with its writeback started (sync_file_range), each original
// linked into keep (when not empty); then each temporary renamed at once and one syncfs at the
// end, or, batched, renamed only after one syncfs for every 256 files. In phases, dataSyncMs is
// the sync_file_range, folderSyncMs the syncfs calls and folders their number.
bool DesignFloor(const std::filesystem::path &root, const std::vector<std::filesystem::path> &files,
    const std::string &search, const std::string &replacement, int threads,
    const std::filesystem::path &keep, bool batched, NaivePhases &phases);

// A list run of ExecuteRun with a journal under journalRoot, batched commit or not; true when
// every row came in plan order without a failure and the run was made durable.
// times, when given, gets the engine's phases (StepSeams::times).
bool JournaledRun(const std::filesystem::path &root,
    const std::vector<std::filesystem::path> &files, const std::string &search,
    const std::string &replacement, int workers, const std::filesystem::path &journalRoot,
    bool batchedCommit, StepTimes *times = nullptr);

struct CommitCorpus {
    std::filesystem::path root;
    std::vector<std::filesystem::path> files; // relative to root, in plan order
    std::uint64_t expectedDigest = 0; // DigestOf once "needle" is "thread" everywhere
    int changing = 0; // files holding "needle"
};

// Today's run, the durable run and the naive floors, for each of workerCounts, in rounds whose
// order turns, each on a fresh synced copy under work, every result checked; prints the
// medians, the paired ratios and where the floor's time goes. False if a result was wrong.
bool CompareDurableCommit(const std::filesystem::path &work, const CommitCorpus &corpus,
    const std::vector<int> &workerCounts, int rounds);

// The real tree of the benches: the toolchain's documentation (`rustc --print sysroot`/share/doc,
// about 52,000 files), or an empty path without a toolchain.
std::filesystem::path ToolchainDocs();
// A tree of the documentation's shape under root: folders of 1-36 files, 3 levels deep, pages of
// 1-40 KB, one in seventeen holding needle.
void MakeDocShapedTree(const std::filesystem::path &root, int files, const std::string &needle);

// The peak resident set of this process so far, in kilobytes (ru_maxrss, as Linux gives it).
long PeakKb();
// Runs this program anew with args (args[0] its name), exec'd so that the child shares nothing
// with the parent but its small peak; out gets what it printed. True if it exited with 0.
bool RunSelf(const std::vector<std::string> &args, std::string &out);

// The command line: --dir PATH, where the work folder goes (the temp folder unless given), and
// the options a bench names, each with what it sets.
class Options {
public:
    // usage: every option, --dir among them, as the usage line shows them.
    explicit Options(std::string usage);
    // --dir's option keeps this object's address.
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    Options &flag(const char *name, bool &value);
    // The number given, raised to least if below.
    Options &number(const char *name, int &value, int least = INT_MIN);
    // The text given, as it is.
    Options &text(const char *name, std::string &value);
    // Parses the command line and makes a fresh work folder under --dir, absolute since runs
    // take absolute paths. 0 when the bench may go on; else its exit status: 2 after printing
    // the usage (an option it does not know, or one without its value), 1 when the folder
    // cannot be made.
    int start(int argc, char **argv, const std::string &prefix, std::filesystem::path &work);

private:
    struct Option {
        std::string name;
        bool takesValue = false;
        std::function<void(const char *)> take;
    };
    std::string m_usage;
    std::vector<Option> m_options;
    std::filesystem::path m_base = std::filesystem::temp_directory_path();
};

} // namespace verbmill::bench
