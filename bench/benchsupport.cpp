/*
 * Makes test corpora with repeatable contents, runs the engine and hand-written floors over fresh
 * copies of them, and turns the times into medians and ratios. A corpus maker hands on relative
 * paths in a fixed order; the runs work through that order, and a digest of paths and contents
 * taken in the same order tells whether a contender produced the expected bytes. The durable
 * comparison repeats this cycle per round: copy, run against the clock, check digest and kept
 * originals, store the figures under a key of contender and worker count. The floors share one
 * routine whose threads draw file indices from an atomic counter and time their own phases, which
 * are added up once the threads are joined. Helpers start the bench again as a child process and
 * read its command line, which must happen first because it also creates the work folder.
 */
#include "benchsupport.h"

#include "filestep.h"
#include "runcontext.h"
#include "runseams.h"
#include "journal.h"
#include "pagelist.h"
#include "verbmill/run.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace verbmill::bench {

// Lays files of 10,240 bytes in sub-folders of 500, appends each path to entries and writes the
// whole of entries to listFile, including whatever the caller had in it before. A file or list
// that cannot be written ends the process, so no figure is taken on a partial corpus.
void MakeWindowCorpus(const QString &folder, int fileCount, const QByteArray &needle,
    std::vector<NativePath> &entries, const QString &listFile)
{
    // The fixed seed gives the same letters in every run, so the files do not differ from one run
    // to the next.
    std::mt19937 rng(7);
    // 79 characters and the line break make 80 bytes, and 128 such lines fill the 10 * 1024 bytes
    // reserved for a body.
    QByteArray line(79, 'x');
    line.append('\n');
    for (int i = 0; i < fileCount; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(folder).arg(i / 500);
        QDir().mkpath(sub);
        QByteArray body;
        body.reserve(10 * 1024);
        for (int lineIndex = 0; lineIndex < 128; ++lineIndex) {
            line[0] = static_cast<char>('a' + rng() % 26);
            body.append(line);
        }
        if (i % 3 == 0) {
            body.replace(400, needle.size(), needle);
            body.replace(8000, needle.size(), needle);
        }
        const QString path = QStringLiteral("%1/f%2.htm").arg(sub).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        entries.push_back(PathFromQString(path));
    }
    int error = 0;
    if (!WritePageList(PathFromQString(listFile), entries, &error)) {
        std::fprintf(stderr, "cannot write the list: errno %d\n", error);
        std::exit(1);
    }
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its values by copy because it sorts them. An even count gives the mean of the two middle
// values: 1, 2, 4, 9 gives 3. There must be at least one value.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Best(const std::vector<double> &values)
{
    // The smallest time is the best one. The result of min_element is dereferenced, so values must
    // not be empty.
    return *std::min_element(values.begin(), values.end());
}

// Divides round by round before taking the median, so a slow spell that hits both contenders in
// one round largely cancels out. With figures 10, 30 against 5, 10 the ratios are 2 and 3 and the
// result is 2.5, while the ratio of the medians would be 20 / 7.5 = 2.67. Both lists must be in
// round order; the surplus of a longer one is ignored.
double PairedRatio(const std::vector<double> &figure, const std::vector<double> &reference)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < figure.size() && i < reference.size(); ++i)
        ratios.push_back(figure[i] / reference[i]);
    return Median(ratios);
}

// Inside single quotes the shell takes everything literally except the single quote itself. Each
// one therefore closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the raw status of std::system, not the exit code: a command that exits with 1 gives 256
// on Linux. Callers should compare with 0 only.
int Shell(const std::string &command)
{
    const int rc = std::system(command.c_str());
    if (rc != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    return rc;
}

void FreshCopy(const fs::path &from, const fs::path &to)
{
    // The old copy has to go first: cp -a onto an existing folder would put the new copy inside
    // it. The sync after the copy writes the pages back now, so that this work does not fall into
    // the time of the contender that follows.
    fs::remove_all(to);
    Shell("cp -a " + Quoted(from) + " " + Quoted(to));
    ::sync();
}

// Builds line n from its number alone, so the same n gives the same text. The body is padded to 74
// characters and the closing tag makes 78, to which the line break adds one or two bytes. The
// needle occurs once when asked for and otherwise not at all, since neither the fixed text nor the
// filler contains it.
std::string Line(long n, bool withNeedle, const char *lineBreak)
{
    std::string line = "<p class=\"row" + std::to_string(n % 97) + "\">Line " + std::to_string(n)
        + (withNeedle ? " has a needle in it" : " of plain text, nothing here");
    const char *filler = " lorem ipsum dolor sit amet, consectetur adipiscing";
    // The current length picks the next filler character. The filler has 51 characters, so an
    // index below 50 stays inside it.
    while (line.size() < 74)
        line += filler[line.size() % 50];
    return line + "</p>" + lineBreak;
}

// Appends whole lines until targetBytes is reached, so the text may end up to a line beyond it;
// the 100 spare bytes in the reserve cover that. The number of lines made is handed back in lines,
// whatever it held before.
std::string LargeText(long targetBytes, int occurrences, long &lines)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(targetBytes) + 100);
    const long expectedLines = targetBytes / 80;
    lines = 0;
    while (static_cast<long>(text.size()) < targetBytes) {
        text += Line(
            lines, lines % (expectedLines / occurrences) == expectedLines / occurrences / 2);
        ++lines;
    }
    return text;
}

std::string Replaced(std::string text)
{
    const std::string search = "needle";
    const std::string replacement = "thread";
    // The search goes on behind the inserted text, so a replacement is not itself searched. This
    // is the plain reference result that the contenders' bytes are measured against.
    for (std::size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + replacement.size()))
        text.replace(at, search.size(), replacement);
    return text;
}

void WriteWhole(const fs::path &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Makes pages in folders of 1,000, every third one marked as holding the text, with 125 to 135
// lines. The callback supplies the contents and is called in index order, so it may carry a
// running line number from page to page. The paths returned are relative to root and in the same
// order, which a digest over them depends on.
std::vector<fs::path> WriteListCorpus(
    const fs::path &root, int fileCount, const std::function<std::string(const ListPage &)> &text)
{
    std::vector<fs::path> files;
    for (int i = 0; i < fileCount; ++i) {
        ListPage page;
        page.index = i;
        page.rel
            = fs::path("dir" + std::to_string(i / 1000)) / ("page" + std::to_string(i) + ".html");
        page.holds = i % 3 == 0;
        page.lineCount = 125 + i % 11;
        fs::create_directories(root / page.rel.parent_path());
        WriteWhole(root / page.rel, text(page));
        files.push_back(page.rel);
    }
    return files;
}

// Ends each path with a NUL byte, the form xargs -0 reads, so spaces or quotes in a name need no
// escaping.
void WriteList(const fs::path &list, const std::vector<fs::path> &files)
{
    std::ofstream out(list, std::ios::binary);
    for (const fs::path &rel : files)
        out << rel.string() << '\0';
}

std::string AsciiPage(const ListPage &page, long &n)
{
    std::string text;
    for (int l = 0; l < page.lineCount; ++l)
        text += Line(n++, page.holds && (l == 7 || l == 90));
    return text;
}

// FNV-1a with 64 bits: the byte is mixed in before the multiplication. The hash so far is passed
// in and the new one returned, so data hashed in pieces gives the same result as in one go, as
// long as the order is the same.
std::uint64_t Fnv(std::uint64_t hash, const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Carries the given hash on over the file's bytes, one megabyte at a time, and counts them in
// size. A file that cannot be opened gives 0, which DigestOf takes as failure.
std::uint64_t DigestOfFile(const fs::path &file, std::uint64_t hash, std::int64_t &size)
{
    size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> piece(std::size_t(1) << 20);
    ssize_t n = 0;
    while ((n = ::read(fd, piece.data(), piece.size())) > 0) {
        hash = Fnv(hash, piece.data(), static_cast<std::size_t>(n));
        size += n;
    }
    ::close(fd);
    return hash;
}

// Hashes each relative path and then that file's contents, so a missing, renamed or exchanged file
// changes the result as well as a wrong byte does. The files must come in the order used when the
// expected digest was built. One file that cannot be opened makes the whole digest 0.
std::uint64_t DigestOf(const fs::path &root, const std::vector<fs::path> &files)
{
    std::uint64_t h = kFnvStart;
    for (const fs::path &rel : files) {
        h = Fnv(h, rel.c_str(), rel.native().size());
        std::int64_t size = 0;
        h = DigestOfFile(root / rel, h, size);
        if (h == 0)
            return 0;
    }
    return h;
}

// Adds up the phases of several threads. The sums are thread time, so with more than one thread
// they can exceed the time on the clock.
NaivePhases &NaivePhases::operator+=(const NaivePhases &other)
{
    readMs += other.readMs;
    createMs += other.createMs;
    writeMs += other.writeMs;
    dataSyncMs += other.dataSyncMs;
    linkMs += other.linkMs;
    renameMs += other.renameMs;
    folderSyncMs += other.folderSyncMs;
    written += other.written;
    folders += other.folders;
    return *this;
}

namespace {

// Adds the time since mark to total and moves mark on: the phases of one file, back to back.
void Lap(Clock::time_point &mark, double &total)
{
    // One reading of the clock ends this phase and starts the next, so nothing between two laps is
    // lost or counted twice.
    const Clock::time_point now = Clock::now();
    total += std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
}

// What one thread keeps from file to file. The read buffer grows but does not shrink and the
// output string is reused, so most files need no new allocation; as no other thread touches it
// while the threads run, it needs no lock.
struct NaiveWorker {
    std::unique_ptr<char[]> bytes; // uninitialized, as a read buffer should be
    std::size_t capacity = 0;
    std::string out;
    std::vector<fs::path> folders; // written, each once in a row (a folder's files come together)
    NaivePhases phases;
};

// How a floor makes its new files durable.
enum class FloorStyle {
    // The styles differ in when the data reaches the disk relative to the rename, and so in what a
    // crash may leave under the original name. Only the first waits for the disk once per file.
    EachSynced, // fdatasync, then the rename; an fsync per folder at the end
    AtOnce, // writeback started, the rename at once; one syncfs at the end
    Batched, // writeback started; every batch's one syncfs before its renames
};

// The files of a batched floor waiting for their sync: temporary file, then the file it replaces.
struct FloorBatch {
    // Guards pending while the threads run. The sync and the renames of a full batch happen
    // outside it, so other threads can go on filling the next batch meanwhile.
    std::mutex mutex;
    std::vector<std::pair<fs::path, fs::path>> pending;
    std::size_t limit = 256; // the engine's batch, in files: 6,667 pages of 10 KB never reach 64 MB
    // Any descriptor on the file system will do for syncfs; FloorRun opens this one on the root
    // and closes it.
    int rootFd = -1;
};

// One syncfs for the batch, then its renames.
bool CommitFloorBatch(
    const std::vector<std::pair<fs::path, fs::path>> &items, int rootFd, NaivePhases &phases)
{
    Clock::time_point mark = Clock::now();
    // The sync comes before the renames so that a new file's data is on disk before it takes over
    // the original's name. It covers the whole file system, so files other threads are still
    // writing are flushed along with the batch. The renames themselves become durable with a later
    // sync.
    bool ok = ::syncfs(rootFd) == 0;
    Lap(mark, phases.folderSyncMs);
    // For the floors that use syncfs this field counts syncs, not folders.
    ++phases.folders;
    // The rename stands before ok in the condition, so one that fails does not keep the rest of
    // the batch from being renamed.
    for (const auto &[temp, file] : items)
        ok = ::rename(temp.c_str(), file.c_str()) == 0 && ok;
    Lap(mark, phases.renameMs);
    return ok;
}

// Rewrites one file the way style asks: read, search, build the new bytes, write them to a
// temporary file, start or await their sync, link the original if it is to be kept, rename. A file
// without the text returns true early and leaves nothing behind. In the batched style the rename
// is left to whichever thread completes the batch, so true may mean that the file was only handed
// over.
bool NaiveFile(const fs::path &file, const std::string &search, const std::string &replacement,
    const fs::path &kept, NaiveWorker &worker, const std::string &tempName, FloorStyle style,
    FloorBatch &batch)
{
    Clock::time_point mark = Clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (worker.capacity < size) {
        worker.bytes.reset(new char[size]);
        worker.capacity = size;
    }
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, hence the loop. From here on filled, not size,
    // says how much of the buffer is valid, as the file can turn out shorter than fstat said.
    while (filled < size) {
        const ssize_t n = ::read(fd, worker.bytes.get() + filled, size - filled);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const char *data = worker.bytes.get();
    const char *end = data + filled;
    const void *hit = memmem(data, filled, search.data(), search.size());
    if (!hit) {
        Lap(mark, worker.phases.readMs);
        return true;
    }
    std::string &out = worker.out;
    out.clear();
    out.reserve(filled + 64);
    const char *from = data;
    // Copies the stretch before each hit, then the replacement, and looks on behind the hit. The
    // search text must not be empty: memmem finds an empty one at once wherever it looks, and the
    // loop would not end.
    while (hit) {
        const char *at = static_cast<const char *>(hit);
        out.append(from, at);
        out += replacement;
        from = at + search.size();
        hit = memmem(from, static_cast<std::size_t>(end - from), search.data(), search.size());
    }
    out.append(from, end);
    Lap(mark, worker.phases.readMs);

    const fs::path folder = file.parent_path();
    const fs::path temp = folder / tempName;
    // The temporary file lies in the original's folder because rename works only within one file
    // system. O_EXCL makes an existing name an error instead of overwriting it, and mode 0600
    // keeps others out until the original's mode is set.
    const int tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Lap(mark, worker.phases.createMs);
    if (tfd < 0)
        return false;
    bool ok = ::write(tfd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // The owner is set before the mode because changing the owner can clear the set-user-ID and
    // set-group-ID bits. The mask 07777 keeps those, the sticky bit and the permissions, and drops
    // the file type.
    ok = ok && ::fchown(tfd, st.st_uid, st.st_gid) == 0 && ::fchmod(tfd, st.st_mode & 07777) == 0;
    Lap(mark, worker.phases.writeMs);
    // fdatasync waits until the data is on disk. sync_file_range with a length of 0 covers the
    // file to its end but only starts the writing and promises nothing; it gives the later syncfs
    // less to do.
    if (style == FloorStyle::EachSynced)
        ok = ok && ::fdatasync(tfd) == 0;
    else
        ok = ok && ::sync_file_range(tfd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
    Lap(mark, worker.phases.dataSyncMs);
    ok = ::close(tfd) == 0 && ok;
    Lap(mark, worker.phases.writeMs);
    // The hard link must be made before the rename, while file still names the original. It costs
    // no copying and keeps the old contents reachable once the name points to the new file, but
    // needs kept on the same file system and not yet in existence.
    if (ok && !kept.empty()) {
        ok = ::link(file.c_str(), kept.c_str()) == 0;
        Lap(mark, worker.phases.linkMs);
    }
    ++worker.phases.written;
    // The thread that adds the 256th file swaps the whole list out under the lock and commits it
    // after releasing it. The others find an empty list and carry on.
    if (style == FloorStyle::Batched) {
        std::vector<std::pair<fs::path, fs::path>> full;
        {
            const std::lock_guard<std::mutex> lock(batch.mutex);
            batch.pending.emplace_back(temp, file);
            if (batch.pending.size() >= batch.limit)
                full.swap(batch.pending);
        }
        double handed = 0; // the lock alone: no phase of its own
        Lap(mark, handed);
        return ok && (full.empty() || CommitFloorBatch(full, batch.rootFd, worker.phases));
    }
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    Lap(mark, worker.phases.renameMs);
    // Compares with the last folder only, which is enough to keep the list short. A folder may
    // still appear twice, or in the lists of several threads; FloorRun's set removes such repeats.
    if (worker.folders.empty() || worker.folders.back() != folder)
        worker.folders.push_back(folder);
    return ok;
}

// Runs work(t) for t in [0, threads): on the calling thread alone for one.
void OnThreads(int threads, const std::function<void(unsigned)> &work)
{
    if (threads <= 1) {
        work(0);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work, static_cast<unsigned>(t));
    // Once all threads are joined, the caller may read their figures and the pending batch without
    // a lock.
    for (std::thread &thread : pool)
        thread.join();
}

class InOrderObserver : public RunObserver {
public:
    std::size_t rows = 0;
    bool inOrder = true;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        // A row is in order when its index equals the number of rows seen before it: after index
        // 0, index 2 meets a count of 1 and fails. inOrder stays false from then on, and a failed
        // row clears it too.
        inOrder = inOrder && row.index == rows && !row.failed();
        ++rows;
    }
};

} // namespace

namespace {

// The one routine behind the floors: it rewrites the files on several threads in the given style,
// then does whatever sync that style leaves for the end. phases is overwritten with the sum over
// all threads, and one failed file makes the result false without stopping the others.
bool FloorRun(const fs::path &root, const std::vector<fs::path> &files, const std::string &search,
    const std::string &replacement, int threads, const fs::path &keep, FloorStyle style,
    NaivePhases &phases)
{
    // At least one worker must exist, as the closing sync books its time on workers[0].
    threads = std::max(1, threads);
    FloorBatch batch;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    batch.rootFd = rootFd;
    std::vector<NaiveWorker> workers(static_cast<std::size_t>(threads));
    std::atomic<std::size_t> next {0};
    std::atomic<bool> ok {true};
    std::error_code made;
    // The comma expression creates the folder and then judges by whether it is there, so one that
    // already exists is accepted.
    if (!keep.empty() && (fs::create_directories(keep, made), !fs::is_directory(keep)))
        return false;
    OnThreads(threads, [&](unsigned t) {
        NaiveWorker &worker = workers[t];
        unsigned long serial = 0;
        // Each increment hands an index to exactly one thread. A thread with slow files takes
        // fewer of them, instead of holding up a fixed share.
        for (std::size_t at = next++; at < files.size(); at = next++) {
            // Thread number and serial together keep the temporary names apart, even when two
            // threads work in the same folder.
            const std::string temp
                = ".naive-" + std::to_string(t) + "-" + std::to_string(serial++) + ".tmp";
            // The original is kept under its index in files, since pages of different folders may
            // share a name.
            const fs::path kept = keep.empty() ? fs::path() : keep / std::to_string(at);
            if (!NaiveFile(root / files[at], search, replacement, kept, worker, temp, style, batch))
                ok = false;
        }
    });
    if (style != FloorStyle::EachSynced) {
        // What is left of the last batch, then the sync that makes the renames durable.
        NaivePhases &last = workers[0].phases;
        // With 6,667 files to rewrite, 26 full batches take 6,656 and the last 11 are committed
        // here. Together with the sync below that makes 28 syncfs calls. For the style that
        // renames at once pending is empty and only the sync below runs.
        if (!batch.pending.empty() && !CommitFloorBatch(batch.pending, rootFd, last))
            ok = false;
        Clock::time_point mark = Clock::now();
        if (::syncfs(rootFd) != 0)
            ok = false;
        Lap(mark, last.folderSyncMs);
        ++last.folders;
        ::close(rootFd);
        phases = {};
        for (const NaiveWorker &worker : workers)
            phases += worker.phases;
        return ok;
    }
    ::close(rootFd);
    // Every rename is done before any folder is synced: one fsync per folder, as late as can be.
    std::set<fs::path> unique;
    // A folder whose files were spread over several threads is synced once.
    for (const NaiveWorker &worker : workers)
        unique.insert(worker.folders.begin(), worker.folders.end());
    // The links made in keep are new directory entries, and need an fsync of their own folder to
    // last.
    if (!keep.empty())
        unique.insert(keep);
    const std::vector<fs::path> folders(unique.begin(), unique.end());
    // The file counter is spent by now; it starts again from 0 as an index into folders.
    next = 0;
    OnThreads(threads, [&](unsigned t) {
        NaiveWorker &worker = workers[t];
        for (std::size_t at = next++; at < folders.size(); at = next++) {
            Clock::time_point mark = Clock::now();
            const int fd = ::open(folders[at].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A rename changes the folder, not the file, so it is the folder that has to be synced
            // to make it durable.
            if (fd < 0 || ::fsync(fd) != 0)
                ok = false;
            if (fd >= 0)
                ::close(fd);
            Lap(mark, worker.phases.folderSyncMs);
            ++worker.phases.folders;
        }
    });
    phases = {};
    for (const NaiveWorker &worker : workers)
        phases += worker.phases;
    return ok;
}

} // namespace

bool NaiveDurableFloor(const fs::path &root, const std::vector<fs::path> &files,
    const std::string &search, const std::string &replacement, int threads, const fs::path &keep,
    NaivePhases &phases)
{
    return FloorRun(
        root, files, search, replacement, threads, keep, FloorStyle::EachSynced, phases);
}

// The two designs of the engine without the engine around them: batched syncs before each group of
// renames, otherwise files are renamed at once and one sync follows at the end.
bool DesignFloor(const fs::path &root, const std::vector<fs::path> &files,
    const std::string &search, const std::string &replacement, int threads, const fs::path &keep,
    bool batched, NaivePhases &phases)
{
    return FloorRun(root, files, search, replacement, threads, keep,
        batched ? FloorStyle::Batched : FloorStyle::AtOnce, phases);
}

// Runs the engine itself with its journal under journalRoot; batchedCommit picks between the two
// ways of committing. The paths in files are relative to root.
bool JournaledRun(const fs::path &root, const std::vector<fs::path> &files,
    const std::string &search, const std::string &replacement, int workers,
    const fs::path &journalRoot, bool batchedCommit, StepTimes *times)
{
    ReplaceJob plan;
    plan.files.reserve(files.size());
    for (const fs::path &rel : files)
        plan.files.push_back(root / rel);
    plan.search = QString::fromStdString(search);
    plan.replacement = QString::fromStdString(replacement);
    plan.settings.workers = workers;
    plan.settings.journalRoot = journalRoot;
    StepSeams seams;
    seams.batchedCommit = batchedCommit;
    seams.times = times;
    InOrderObserver observer;
    const RunResult result = ExecuteRun(plan, observer, CancelFlag {}, seams);
    // Processing all files is not enough: the rows must also have come in plan order without a
    // failed one, and the run must not have been cancelled, refused or ended with a durability
    // error.
    return observer.inOrder && observer.rows == files.size()
        && result.counters.processed == static_cast<int>(files.size()) && !result.cancelled
        && !result.refused && result.failure.isEmpty() && result.durabilityError.isEmpty();
}

namespace {

// Today and Durable are the engine without and with the batched commit. Naive syncs each file and
// keeps no originals, NaiveKeeping links them as well; the last two are the floors of the engine's
// two designs and keep originals too.
enum class CommitKind { Today, Durable, Naive, NaiveKeeping, FloorAtOnce, FloorBatched };

struct CommitContender {
    CommitKind kind;
    int workers;
    std::string key() const
    {
        // The figures of all rounds are collected under this key: Durable with 8 workers is 1/8.
        // The number comes from the order of the enumerators.
        return std::to_string(static_cast<int>(kind)) + "/" + std::to_string(workers);
    }
};

// Takes the median of each field by itself, so the result can mix rounds and its parts need not
// add up to the total of any one round.
NaivePhases MedianPhases(const std::vector<NaivePhases> &rounds)
{
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const NaivePhases &phases : rounds)
            values.push_back(static_cast<double>(field(phases)));
        return values.empty() ? 0.0 : Median(values);
    };
    NaivePhases out;
    out.readMs = median([](const NaivePhases &p) { return p.readMs; });
    out.createMs = median([](const NaivePhases &p) { return p.createMs; });
    out.writeMs = median([](const NaivePhases &p) { return p.writeMs; });
    out.dataSyncMs = median([](const NaivePhases &p) { return p.dataSyncMs; });
    out.linkMs = median([](const NaivePhases &p) { return p.linkMs; });
    out.renameMs = median([](const NaivePhases &p) { return p.renameMs; });
    out.folderSyncMs = median([](const NaivePhases &p) { return p.folderSyncMs; });
    // The median of an even number of rounds can end in a half, which the cast drops: 28 and 29
    // give 28.
    out.written = static_cast<int>(median([](const NaivePhases &p) { return p.written; }));
    out.folders = static_cast<int>(median([](const NaivePhases &p) { return p.folders; }));
    return out;
}

// Entries in a folder, for the count of originals the naive floor kept.
std::size_t EntriesIn(const fs::path &folder)
{
    std::error_code error;
    std::size_t count = 0;
    // Works with error codes instead of exceptions: a folder that does not exist counts as 0
    // entries.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

} // namespace

// Measures each contender at every worker count, each on its own fresh copy, then prints the
// comparison. There must be at least one round, as the medians need a value. The result is false
// if any run failed, produced other bytes or did not keep all the originals it should have.
bool CompareDurableCommit(const fs::path &work, const CommitCorpus &corpus,
    const std::vector<int> &workerCounts, int rounds)
{
    const std::string search = "needle";
    const std::string replacement = "thread";
    const fs::path copy = work / "commit-copy";
    // Beside the copy, so on its file system: the journal links the originals, as a real run's
    // journal does on the site's file system.
    const fs::path journal = work / "commit-journal";
    const fs::path keep = work / "commit-kept";
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<NaivePhases>> phases;
    // The engine's phases (read, search, write, writeback, journal, sync, rename, the end's sync).
    std::map<std::string, std::vector<std::array<double, 8>>> engine;
    bool allRight = true;
    for (int round = 0; round < rounds; ++round) {
        // The worker counts swap places every round, old and new design every second round,
        // so that a drift of the machine falls on both alike.
        std::vector<CommitContender> order;
        // Four rounds go through all the combinations: the counts are reversed in rounds 1 and 3,
        // and the pairs are swapped in rounds 2 and 3.
        std::vector<int> counts = workerCounts;
        if (round % 2 == 1)
            std::reverse(counts.begin(), counts.end());
        for (const int workers : counts) {
            const bool todayFirst = (round / 2) % 2 == 0;
            order.push_back({todayFirst ? CommitKind::Today : CommitKind::Durable, workers});
            order.push_back({todayFirst ? CommitKind::Durable : CommitKind::Today, workers});
            order.push_back({todayFirst ? CommitKind::Naive : CommitKind::NaiveKeeping, workers});
            order.push_back({todayFirst ? CommitKind::NaiveKeeping : CommitKind::Naive, workers});
            order.push_back(
                {todayFirst ? CommitKind::FloorAtOnce : CommitKind::FloorBatched, workers});
            order.push_back(
                {todayFirst ? CommitKind::FloorBatched : CommitKind::FloorAtOnce, workers});
        }
        for (const CommitContender &contender : order) {
            // Both folders are emptied before each contender, so that what is counted in them
            // afterwards is its own work. Leftover links would also make the next floor fail,
            // since it uses the same index names.
            fs::remove_all(journal);
            fs::remove_all(keep);
            FreshCopy(corpus.root, copy);
            NaivePhases floorPhases;
            // The clock starts once the copy is made and written back.
            const auto start = Clock::now();
            bool ok = false;
            switch (contender.kind) {
            case CommitKind::Today:
            case CommitKind::Durable: {
                StepTimes stepTimes;
                ok = JournaledRun(copy, corpus.files, search, replacement, contender.workers,
                    journal, contender.kind == CommitKind::Durable, &stepTimes);
                const auto ms
                    = [](const std::atomic<std::int64_t> &ns) { return double(ns) / 1e6; };
                // The position in the array is all that tells these figures apart, so the order
                // here must match the one phasesOf prints. The engine counts in nanoseconds;
                // dividing by 1e6 gives milliseconds.
                engine[contender.key()].push_back({ms(stepTimes.readNs), ms(stepTimes.searchNs),
                    ms(stepTimes.writeNs), ms(stepTimes.writebackNs), ms(stepTimes.journalNs),
                    ms(stepTimes.commit.syncNs), ms(stepTimes.commit.renameNs),
                    ms(stepTimes.endSyncNs)});
                break;
            }
            case CommitKind::Naive:
                ok = NaiveDurableFloor(
                    copy, corpus.files, search, replacement, contender.workers, {}, floorPhases);
                break;
            case CommitKind::NaiveKeeping:
                ok = NaiveDurableFloor(
                    copy, corpus.files, search, replacement, contender.workers, keep, floorPhases);
                break;
            case CommitKind::FloorAtOnce:
            case CommitKind::FloorBatched:
                ok = DesignFloor(copy, corpus.files, search, replacement, contender.workers, keep,
                    contender.kind == CommitKind::FloorBatched, floorPhases);
                break;
            }
            // The time is taken before WaitForJournalSweep and before the checks, so neither
            // counts against the contender.
            const double ms = MsSince(start);
            WaitForJournalSweep();
            times[contender.key()].push_back(ms);
            phases[contender.key()].push_back(floorPhases);
            // The journal (or the floor's keep folder) must hold every original replaced.
            bool keptAll = true;
            // Only rewritten files leave an entry in the journal or a link in keep, so the number
            // must equal corpus.changing, not the number of files. Naive keeps nothing and is not
            // checked.
            if (contender.kind == CommitKind::Today || contender.kind == CommitKind::Durable) {
                JournalRun run;
                keptAll = LastJournal(journal, run, nullptr)
                    && static_cast<int>(run.entries.size()) == corpus.changing;
            } else if (contender.kind != CommitKind::Naive) {
                keptAll = static_cast<int>(EntriesIn(keep)) == corpus.changing;
            }
            // The corpus carries the digest of the correct result, so one comparison checks the
            // contents of every file.
            const bool same = DigestOf(copy, corpus.files) == corpus.expectedDigest;
            if (!ok || !same || !keptAll) {
                std::fprintf(stderr, "durable commit, %s: %s\n", contender.key().c_str(),
                    !ok         ? "failed"
                        : !same ? "wrong result"
                                : "originals not all kept");
                allRight = false;
            }
        }
    }
    fs::remove_all(copy);
    fs::remove_all(journal);
    fs::remove_all(keep);

    std::printf("   Durable commit: %zu files, %d rewritten; %d rounds, the order turning, each "
                "on a fresh copy written back first; median times, ratios as the median of "
                "each round's own (the ratio of the medians after it)\n",
        corpus.files.size(), corpus.changing, rounds);
    for (const int workers : workerCounts) {
        const auto key = [&](CommitKind kind) { return CommitContender {kind, workers}.key(); };
        const std::vector<double> &today = times[key(CommitKind::Today)];
        const std::vector<double> &durable = times[key(CommitKind::Durable)];
        const std::vector<double> &naive = times[key(CommitKind::Naive)];
        const std::vector<double> &naiveKeeping = times[key(CommitKind::NaiveKeeping)];
        const std::vector<double> &floorAtOnce = times[key(CommitKind::FloorAtOnce)];
        const std::vector<double> &floorBatched = times[key(CommitKind::FloorBatched)];
        const auto line = [&](const char *name, const std::vector<double> &t) {
            std::printf("     %-62s %8.1f ms  (best %.1f)\n", name, Median(t), Best(t));
        };
        // Prints the median of each round's ratio and, in brackets, the ratio of the two medians.
        // A wide gap between them hints at uneven rounds.
        const auto ratio = [&](const char *name, const std::vector<double> &a,
                               const std::vector<double> &b, const char *goal) {
            std::printf("     %-62s %8.2f    (%.2f)   %s\n", name, PairedRatio(a, b),
                Median(a) / Median(b), goal);
        };
        std::printf("   %d worker%s:\n", workers, workers == 1 ? "" : "s");
        line("today: journal, rename at once, one syncfs at the end", today);
        line("durable: journal, batched commit", durable);
        line("naive floor: fdatasync + rename each, fsync per folder at end", naive);
        line("naive floor keeping each original (a link, as the journal)", naiveKeeping);
        line("floor of today's design: keep, rename at once, syncfs at end", floorAtOnce);
        line("floor of the batched design: syncfs per 256 files, renames", floorBatched);
        ratio("durable / today", durable, today, "(goal <= 1.15)");
        ratio("durable / naive floor", durable, naive, "(goal <= 0.6)");
        ratio(
            "durable / naive floor keeping originals", durable, naiveKeeping, "(for information)");
        ratio("today / naive floor", today, naive, "(for information)");
        ratio("floor of the batched design / floor of today's", floorBatched, floorAtOnce,
            "(what the design itself costs)");
        const auto where = [&](const char *name, CommitKind kind) {
            // These are sums over all threads, not time on the clock, so they can add up to more
            // than the run took.
            const NaivePhases p = MedianPhases(phases[key(kind)]);
            std::printf("     %s, thread time over %d thread%s: read and new bytes %.0f ms, "
                        "temporary files made %.0f ms, written %.0f ms, %s %.0f ms (%d files), ",
                name, workers, workers == 1 ? "" : "s", p.readMs, p.createMs, p.writeMs,
                kind == CommitKind::Naive || kind == CommitKind::NaiveKeeping ? "fdatasync"
                                                                              : "sync_file_range",
                p.dataSyncMs, p.written);
            if (kind != CommitKind::Naive)
                std::printf("links %.0f ms, ", p.linkMs);
            std::printf("renames %.0f ms, %s %.0f ms (%d)\n", p.renameMs,
                kind == CommitKind::Naive || kind == CommitKind::NaiveKeeping ? "folder fsync"
                                                                              : "syncfs",
                p.folderSyncMs, p.folders);
        };
        const auto phasesOf = [&](const char *name, CommitKind kind) {
            const auto &rounds = engine[key(kind)];
            std::array<double, 8> m {};
            // Gathers one phase over all rounds and takes its median, so here too the phases
            // printed together may stem from different rounds.
            for (std::size_t f = 0; f < m.size(); ++f) {
                std::vector<double> values;
                for (const auto &round : rounds)
                    values.push_back(round[f]);
                m[f] = values.empty() ? 0.0 : Median(values);
            }
            std::printf("     %s, thread time over %d worker%s: read %.0f ms, search %.0f ms, "
                        "write %.0f ms, writeback %.0f ms, journal %.0f ms; in the batches sync "
                        "%.0f ms, rename %.0f ms; the end's sync %.0f ms\n",
                name, workers, workers == 1 ? "" : "s", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                m[7]);
        };
        phasesOf("today", CommitKind::Today);
        phasesOf("durable", CommitKind::Durable);
        where("naive floor", CommitKind::Naive);
        where("keeping originals", CommitKind::NaiveKeeping);
        where("today's design", CommitKind::FloorAtOnce);
        where("batched design", CommitKind::FloorBatched);
    }
    std::printf("   results identical to the expected bytes, rows in plan order, every "
                "original kept: %s\n",
        allRight ? "yes" : "NO");
    return allRight;
}

// On Linux ru_maxrss is in kilobytes. It is the highest value so far and does not fall when memory
// is freed, so the peak of one contender can only be told in a process of its own.
long PeakKb()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Starts this same program again with args, the first of which becomes its argv[0], and collects
// what it prints to standard output. The result is true only when the child ends by itself with
// status 0; one ended by a signal counts as failed.
bool RunSelf(const std::vector<std::string> &args, std::string &out)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return false;
    }
    // What this process has yet to print must not be printed by the child too.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process. The list has to end with a null pointer.
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only when execv fails. _exit leaves without running exit handlers or flushing
        // stdio buffers, which are copies of the parent's.
        std::perror("execv");
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    out.clear();
    char chunk[256];
    ssize_t n = 0;
    // Reads until the child has closed its end, which works only because the parent closed its own
    // writing end first. The wait comes after the reading: a child with more output than the pipe
    // holds would otherwise block for good.
    while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every bench has --dir, so it is entered here. The entry refers to this very object, and the
// methods that add options return a reference to it so that calls can be chained.
Options::Options(std::string usage)
    : m_usage(std::move(usage))
{
    m_options.push_back({"--dir", true, [this](const char *text) { m_base = text; }});
}

// Only a reference to value is stored and it is set later, in start, so the variable must live
// until then. It keeps the caller's default if the option is not given.
Options &Options::flag(const char *name, bool &value)
{
    m_options.push_back({name, false, [&value](const char *) { value = true; }});
    return *this;
}

// Text that is not a number reads as 0, and anything below least is raised to it: with a least of
// 1, both 0 and abc give 1.
Options &Options::number(const char *name, int &value, int least)
{
    m_options.push_back({name, true,
        [&value, least](const char *text) { value = std::max(least, std::atoi(text)); }});
    return *this;
}

Options &Options::text(const char *name, std::string &value)
{
    m_options.push_back({name, true, [&value](const char *given) { value = given; }});
    return *this;
}

// Reads the command line, then creates a new work folder under the base folder. Returns 0 to go
// on, 2 after printing the usage and 1 if the folder cannot be made; work is set only in the first
// case, and removing the folder is left to the caller.
int Options::start(int argc, char **argv, const std::string &prefix, fs::path &work)
{
    for (int i = 1; i < argc; ++i) {
        const auto known = std::find_if(m_options.begin(), m_options.end(),
            [&](const Option &option) { return option.name == argv[i]; });
        // Stops at an unknown option, and at one that needs a value but is the last argument.
        if (known == m_options.end() || (known->takesValue && i + 1 >= argc)) {
            std::fprintf(stderr, "usage: %s %s\n", argv[0], m_usage.c_str());
            return 2;
        }
        // The increment steps over the value, so that it is not taken for an option in the next
        // turn.
        known->take(known->takesValue ? argv[++i] : nullptr);
    }
    // mkdtemp writes the chosen letters over the six X, so pattern must be a writable string and
    // holds the real name afterwards.
    std::string pattern = (m_base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // Made absolute because some contenders run shell commands that change folder first; a
    // relative --dir would then lead elsewhere.
    work = fs::absolute(pattern);
    return 0;
}

// Asks rustc for its root folder and looks for the documentation below it. The path is empty when
// rustc prints nothing, as when it is not installed, or when share/doc is not a folder there.
fs::path ToolchainDocs()
{
    FILE *pipe = ::popen("rustc --print sysroot 2>/dev/null", "r");
    if (!pipe)
        return {};
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!read)
        return {};
    std::string root(line);
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r'))
        root.pop_back();
    const fs::path docs = fs::path(root) / "share" / "doc";
    std::error_code none;
    return fs::is_directory(docs, none) ? docs : fs::path();
}

// Makes exactly files pages in folders of uneven size, with up to 30 sections to a part. All sizes
// follow from counters, so the same arguments give the same tree.
void MakeDocShapedTree(const fs::path &root, int files, const std::string &needle)
{
    long n = 0;
    int made = 0;
    for (int a = 0; made < files; ++a) {
        for (int b = 0; b < 30 && made < files; ++b) {
            const fs::path folder
                = root / ("part" + std::to_string(a)) / ("sec" + std::to_string(b));
            fs::create_directories(folder);
            // Gives 1 to 36 pages: part 0 has 1 in section 0, 18 in section 1 and 35 in section 2.
            const int here = 1 + (a * 31 + b * 17) % 36;
            for (int f = 0; f < here && made < files; ++f, ++made) {
                // One page in 17 holds the needle, starting with pages 5, 22 and 39.
                const bool holds = made % 17 == 5;
                // Gives 12 to 511 lines without a visible pattern: page 0 has 12, page 1 has 431.
                const int lines = 12 + (made * 7919) % 500;
                std::string text;
                for (int l = 0; l < lines; ++l) {
                    std::string line = Line(n++, false);
                    // The first 10 characters of a line are the tag up to the opening quote of its
                    // class, so the needle lands at the start of the class value. It goes into the
                    // middle line only, once per holding page.
                    if (holds && l == lines / 2)
                        line.insert(10, needle);
                    text += line;
                }
                WriteWhole(folder / ("page" + std::to_string(f) + ".html"), text);
            }
        }
    }
}

} // namespace verbmill::bench
