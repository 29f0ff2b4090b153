// Peak resident memory of the file step against the size of the file, on files it makes
// itself. Each case runs in a fresh process of its own, so that one case's peak cannot
// show in another's.
//
//   bench_memory [--large] [--ten-only] [--cli PATH] [--dir PATH]
//
// Every case is one file put through ExecuteRun on a one-file plan: the read, the rewrite,
// the atomic save and the durability pass. The child reports ru_maxrss (getrusage) before
// the read and after the run; the parent checks the rewritten file against the bytes it
// expects. Goal: peak <= 2 x the file + 64 MB. --large adds cases with a 1 GiB file, which
// needs that much free disk and about 3 GB of free memory.
//
// Then ten files of 50 MB, each one line with a hit every 100 bytes, through verbmill-cli
// --jobs 8 as a user starts it (its journal in the work folder), for two texts: one a little
// longer than the search, one that doubles it. The peak is the program's ru_maxrss (wait4);
// the floor, measured in the same run, is a process that reads one of the files into a buffer
// of its own. Goal: <= 328 MB, the budget of the files in flight (256 MB) and 72 MB. The program
// is the verbmill-cli beside this bench's build folder (../cli/verbmill-cli) unless --cli says.

#include "benchsupport.h"
#include "verbmill/run.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kSlack = 64 * kMiB;
// The parent streams the files it makes and checks through a buffer of this size, so that
// its own resident set, which a child inherits in its ru_maxrss, stays small.
constexpr std::size_t kBufferSize = 1 << 20;
constexpr int kFewHits = 8;
constexpr std::int64_t kLineLength = 80; // break included
const std::string kSearch = "needle";

struct Case {
    std::string name;
    std::int64_t size = 0;
    bool shortLines = false; // else the whole file is one line without a break
    std::int64_t hitEvery = 0; // bytes from one occurrence to the next; 0: kFewHits in all
    std::string replacement;
    // The step may refuse the file with a row (its rewrite would outgrow its bound), leaving
    // it as it was.
    bool refusable = false;
};

// What the parent expects of a case's file after the run.
struct Expected {
    int replacements = 0;
    std::int64_t size = 0;
    std::uint64_t digest = 0;
};

// Writes a case's file through a small buffer and hashes, beside it, the bytes the rewritten
// file must hold.
class CaseWriter {
public:
    CaseWriter(int fd, const std::string &replacement)
        : m_fd(fd)
        , m_replacement(replacement)
    {
        m_buffer.reserve(kBufferSize);
    }

    // Text without the search text or a break in it, varied so the search does real work.
    void filler(std::int64_t count)
    {
        static const std::string kFiller = "lorem ipsum dolor sit amet, consectetur adipiscing "
                                           "elit, sed do eiusmod tempor incididunt ut labore ";
        while (count > 0) {
            const std::size_t take = std::min<std::size_t>(
                static_cast<std::size_t>(count), kFiller.size() - m_fillerAt);
            both(kFiller.data() + m_fillerAt, take);
            m_fillerAt = (m_fillerAt + take) % kFiller.size();
            count -= static_cast<std::int64_t>(take);
        }
    }
    void hit()
    {
        original(kSearch.data(), kSearch.size());
        rewritten(m_replacement.data(), m_replacement.size());
        ++m_expected.replacements;
    }
    void lineBreak() { both("\n", 1); }
    std::int64_t written() const { return m_written; }
    Expected finish()
    {
        flush();
        return m_expected;
    }

private:
    void both(const char *data, std::size_t size)
    {
        original(data, size);
        rewritten(data, size);
    }
    void original(const char *data, std::size_t size)
    {
        m_buffer.append(data, size);
        m_written += static_cast<std::int64_t>(size);
        if (m_buffer.size() >= kBufferSize)
            flush();
    }
    void rewritten(const char *data, std::size_t size)
    {
        m_expected.digest = Fnv(m_expected.digest, data, size);
        m_expected.size += static_cast<std::int64_t>(size);
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
        m_buffer.clear();
    }

    int m_fd;
    std::string m_replacement;
    std::string m_buffer;
    std::size_t m_fillerAt = 0;
    std::int64_t m_written = 0;
    Expected m_expected {0, 0, kFnvStart};
};

Expected MakeFile(const fs::path &file, const Case &shape)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    CaseWriter writer(fd, shape.replacement);
    const auto patternSize = static_cast<std::int64_t>(kSearch.size());
    if (shape.shortLines) {
        const std::int64_t lines = shape.size / kLineLength;
        const std::int64_t hitLineEvery = shape.hitEvery ? 1 : lines / kFewHits;
        for (std::int64_t line = 0; line < lines; ++line) {
            if (line % hitLineEvery == hitLineEvery / 2) {
                writer.filler(30);
                writer.hit();
                writer.filler(kLineLength - 1 - 30 - patternSize);
            } else {
                writer.filler(kLineLength - 1);
            }
            writer.lineBreak();
        }
    } else {
        const std::int64_t period = shape.hitEvery ? shape.hitEvery : shape.size / kFewHits;
        for (std::int64_t at = 0; at + period <= shape.size; at += period) {
            writer.filler(period / 2);
            writer.hit();
            writer.filler(period - period / 2 - patternSize);
        }
    }
    writer.filler(shape.size - writer.written());
    const Expected expected = writer.finish();
    ::close(fd);
    return expected;
}

std::int64_t PeakRssBytes()
{
    return static_cast<std::int64_t>(PeakKb()) * 1024;
}

class RowObserver : public RunObserver {
public:
    ReportRow row;
    void fileFinished(const ReportRow &finished, const RunCounters &) override { row = finished; }
};

// The child's side: one file through the real run, then the two peaks on stdout.
int RunChild(const char *file, const char *search, const char *replacement)
{
    const std::int64_t baseline = PeakRssBytes();
    ReplaceJob plan;
    plan.files = {NativePath(file)};
    plan.search = QByteArray(search);
    plan.replacement = QByteArray(replacement);
    RowObserver observer;
    const CancelFlag neverCancelled;
    const auto start = Clock::now();
    const RunResult result = ExecuteRun(plan, observer, neverCancelled);
    const double ms = MsSince(start);
    const std::int64_t peak = PeakRssBytes();
    // A refusal of a rewrite that would outgrow its bound counts as -2 replacements.
    const bool refused
        = observer.row.failed() && observer.row.failure.startsWith(QStringLiteral("Замена слишком"));
    const bool ok
        = !result.cancelled && (refused || (!observer.row.failed() && observer.row.replacements));
    std::printf("%" PRId64 " %" PRId64 " %d %.1f\n", baseline, peak,
        refused ? -2 : ok ? *observer.row.replacements : -1, ms);
    if (!ok)
        std::fprintf(stderr, "child: %s\n", qPrintable(observer.row.failure));
    return ok ? 0 : 1;
}

struct ChildReport {
    std::int64_t baseline = 0;
    std::int64_t peak = 0;
    int replacements = -1;
    double ms = 0;
    bool ok = false;
};

// Runs the case in a fresh copy of this program, started anew with exec so that it shares
// nothing with the parent but the parent's small peak.
ChildReport RunInChild(const fs::path &file, const Case &shape)
{
    ChildReport report;
    std::string out;
    report.ok = RunSelf({"bench_memory", "--child", file.string(), kSearch, shape.replacement}, out)
        && std::sscanf(out.c_str(), "%" SCNd64 " %" SCNd64 " %d %lf", &report.baseline,
               &report.peak, &report.replacements, &report.ms)
            == 4;
    return report;
}

double Mb(std::int64_t bytes)
{
    return static_cast<double>(bytes) / kMiB;
}

bool RunCase(const fs::path &work, const Case &shape)
{
    const fs::path file = work / "case.txt";
    const Expected expected = MakeFile(file, shape);
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(file));
    std::int64_t sizeBefore = 0;
    const std::uint64_t digestBefore = shape.refusable ? DigestOfFile(file, kFnvStart, sizeBefore) : 0;
    const ChildReport report = RunInChild(file, shape);
    std::int64_t sizeAfter = 0;
    const std::uint64_t digestAfter = DigestOfFile(file, kFnvStart, sizeAfter);
    const bool refused = report.ok && report.replacements == -2;
    const bool right = report.ok
        && (refused ? shape.refusable && digestAfter == digestBefore && sizeAfter == sizeBefore
                    : report.replacements == expected.replacements
                    && digestAfter == expected.digest && sizeAfter == expected.size);
    fs::remove(file);

    const std::int64_t goal = 2 * size + kSlack;
    const std::int64_t bound = 3 * size + kSlack;
    std::printf("%s\n", shape.name.c_str());
    std::printf("   file %8.1f MB, %d replacements, run %.0f ms; before the read %.1f MB%s\n",
        Mb(size), expected.replacements, report.ms, Mb(report.baseline),
        refused ? "; refused with a row, left as it was" : "");
    std::printf("   peak %8.1f MB   ratio %.2f to the file   goal <= %.1f MB (2 x file + 64 MB): "
                "%s   bound <= %.1f MB (3 x file + 64 MB): %s   result %s\n",
        Mb(report.peak), static_cast<double>(report.peak) / static_cast<double>(size), Mb(goal),
        report.peak <= goal ? "met" : "NOT MET", Mb(bound),
        report.peak <= bound ? "met" : "NOT MET", right ? "right" : "WRONG");
    return right;
}

std::vector<Case> Cases(bool large)
{
    const std::int64_t size = 50 * kMiB;
    std::vector<Case> cases {
        {"one 50 MB line, 8 hits", size, false, 0, "thread"},
        {"one 50 MB line, a hit every 100 bytes", size, false, 100, "thread"},
        {"50 MB of 80-byte lines, 8 hits", size, true, 0, "thread"},
        {"50 MB of 80-byte lines, a hit on every line", size, true, kLineLength, "thread"},
        {"one 50 MB line, a hit every 100 bytes, 17 bytes for 6", size, false, 100,
            "needle+thread+pin"},
        {"one 50 MB line, a hit every 100 bytes, 3 bytes for 6", size, false, 100, "pin"},
        // Every 12 bytes 6 become 42: the new text is four times the file.
        {"one 50 MB line growing 4 x, 42 bytes for 6 every 12", size, false, 12,
            std::string(42, 'w'), true},
    };
    if (large) {
        // Exactly the largest file the step takes.
        const std::int64_t gib = 1024 * kMiB;
        cases.push_back({"one 1 GiB line, 8 hits", gib, false, 0, "thread"});
        cases.push_back({"one 1 GiB line, a hit every 100 bytes", gib, false, 100, "thread"});
        cases.push_back({"1 GiB of 80-byte lines, 8 hits", gib, true, 0, "thread"});
        cases.push_back(
            {"1 GiB of 80-byte lines, a hit on every line", gib, true, kLineLength, "thread"});
        // The new text is held whole until it is written: here it outgrows the file by more
        // than the 64 MB allowance, so this case shows where the goal ends.
        cases.push_back({"one 1 GiB line, a hit every 100 bytes, 17 bytes for 6", gib, false, 100,
            "needle+thread+pin"});
    }
    return cases;
}

// The ten-file case: what verbmill-cli does to ten files at once.
constexpr int kTenFiles = 10;
constexpr int kTenJobs = 8;
constexpr std::int64_t kTenGoal = 328 * kMiB;

// Starts program with args and waits for it: its own peak (wait4's ru_maxrss), -1 if it could
// not be started or did not exit with 0. Its output goes to out.
std::int64_t PeakOfProgram(const std::string &program, const std::vector<std::string> &args,
    const std::string &out, double &ms)
{
    std::vector<char *> argv {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fflush(stdout);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return -1;
    }
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    ms = MsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), status);
        return -1;
    }
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// The floor's child: one file read whole into a buffer, as the step reads it.
int ReadChild(const char *file)
{
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    std::string buffer(static_cast<std::size_t>(fs::file_size(file)), '\0');
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::printf("%zu %ld\n", done, PeakKb());
    return done == buffer.size() ? 0 : 1;
}

// The digest of a file once every a in it is bb, streamed as DigestOfFile does.
std::uint64_t DigestWithDoubledA(const fs::path &file, std::int64_t &size)
{
    std::uint64_t hash = kFnvStart;
    size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> in(kBufferSize);
    std::string outPiece;
    ssize_t n = 0;
    while ((n = ::read(fd, in.data(), in.size())) > 0) {
        outPiece.clear();
        for (ssize_t i = 0; i < n; ++i) {
            if (in[std::size_t(i)] == 'a')
                outPiece += "bb";
            else
                outPiece += in[std::size_t(i)];
        }
        hash = Fnv(hash, outPiece.data(), outPiece.size());
        size += static_cast<std::int64_t>(outPiece.size());
    }
    ::close(fd);
    return hash;
}

std::string CliBesideThisProgram()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string()
                 : (self.parent_path().parent_path() / "cli" / "verbmill-cli").string();
}

bool RunTenFiles(const fs::path &work, const std::string &cli)
{
    if (cli.empty() || ::access(cli.c_str(), X_OK) != 0) {
        std::printf(
            "ten files: no verbmill-cli at \"%s\" (build it, or give --cli PATH)\n", cli.c_str());
        return false;
    }
    const fs::path originals = work / "ten";
    fs::create_directories(originals);
    const Case shape {"", 50 * kMiB, false, 100, "needle-and-thread"};
    Expected needleExpected;
    for (int i = 0; i < kTenFiles; ++i)
        needleExpected = MakeFile(originals / ("f" + std::to_string(i) + ".txt"), shape);
    std::int64_t doubledSize = 0;
    const std::uint64_t doubledDigest = DigestWithDoubledA(originals / "f0.txt", doubledSize);
    std::int64_t aCount = doubledSize - 50 * kMiB;

    std::string out;
    std::int64_t floorPeak = 0;
    if (RunSelf({"bench_memory", "--read-child", (originals / "f0.txt").string()}, out)) {
        std::size_t read = 0;
        long kb = 0;
        if (std::sscanf(out.c_str(), "%zu %ld", &read, &kb) == 2)
            floorPeak = static_cast<std::int64_t>(kb) * 1024;
    }
    std::printf("ten files of 50 MB, one line each, a hit of \"needle\" every 100 bytes "
                "(%d of \"a\" in each), through %s --jobs %d\n",
        int(aCount), cli.c_str(), kTenJobs);
    std::printf(
        "   floor: a process that reads one file into a buffer   peak %8.1f MB\n", Mb(floorPeak));

    struct Text {
        const char *search;
        const char *replacement;
        std::uint64_t digest;
        std::int64_t size;
        int replacements;
    };
    const Text texts[] = {
        {"needle", "needle-and-thread", needleExpected.digest, needleExpected.size,
            needleExpected.replacements},
        {"a", "bb", doubledDigest, doubledSize, int(aCount)},
    };
    bool allRight = true;
    for (const Text &text : texts) {
        const fs::path site = work / "site";
        fs::remove_all(site);
        fs::remove_all(work / "state");
        FreshCopy(originals, site);
        ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
        double ms = 0;
        const std::int64_t peak = PeakOfProgram(cli,
            {"--jobs", std::to_string(kTenJobs), "--", text.search, text.replacement,
                site.string()},
            (work / "cli-out.txt").string(), ms);
        bool right = peak > 0;
        for (int i = 0; i < kTenFiles && right; ++i) {
            std::int64_t size = 0;
            right = DigestOfFile(site / ("f" + std::to_string(i) + ".txt"), kFnvStart, size)
                    == text.digest
                && size == text.size;
        }
        allRight = allRight && right;
        std::printf("   %-6s -> %-18s peak %8.1f MB   %.2f x the floor   goal <= %.0f MB: %s   "
                    "run %.0f ms   %d replacements a file, result %s\n",
            text.search, text.replacement, Mb(peak),
            floorPeak ? double(peak) / double(floorPeak) : 0.0, Mb(kTenGoal),
            peak > 0 && peak <= kTenGoal ? "met" : "NOT MET", ms, text.replacements,
            right ? "right" : "WRONG");
    }
    fs::remove_all(originals);

    // Every rewrite three times its file in all: those in flight outgrow the budget together.
    fs::create_directories(originals);
    const std::string as(kBufferSize, 'a');
    for (int i = 0; i < kTenFiles; ++i) {
        const fs::path file = originals / ("f" + std::to_string(i) + ".txt");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::int64_t done = 0; fd >= 0 && done < 50 * kMiB; done += kMiB) {
            if (::write(fd, as.data(), as.size()) != ssize_t(as.size()))
                break;
        }
        ::close(fd);
    }
    std::int64_t allSize = 0;
    const std::uint64_t allDigest = DigestWithDoubledA(originals / "f0.txt", allSize);
    const fs::path site = work / "site";
    fs::remove_all(site);
    fs::remove_all(work / "state");
    FreshCopy(originals, site);
    double ms = 0;
    const std::int64_t peak
        = PeakOfProgram(cli, {"--jobs", std::to_string(kTenJobs), "--", "a", "bb", site.string()},
            (work / "cli-out.txt").string(), ms);
    bool right = peak > 0;
    for (int i = 0; i < kTenFiles && right; ++i) {
        std::int64_t size = 0;
        right
            = DigestOfFile(site / ("f" + std::to_string(i) + ".txt"), kFnvStart, size) == allDigest
            && size == allSize;
    }
    allRight = allRight && right;
    std::printf("ten files of 50 MB of \"a\" alone, each rewrite twice its file\n");
    std::printf("   %-6s -> %-18s peak %8.1f MB   %.2f x the floor   goal <= %.0f MB: %s   "
                "run %.0f ms   %d replacements a file, result %s\n",
        "a", "bb", Mb(peak), floorPeak ? double(peak) / double(floorPeak) : 0.0, Mb(kTenGoal),
        peak > 0 && peak <= kTenGoal ? "met" : "NOT MET", ms, int(50 * kMiB),
        right ? "right" : "WRONG");
    fs::remove_all(site);
    fs::remove_all(work / "state");
    fs::remove_all(originals);
    return allRight;
}

// --diff through verbmill-cli: the diff of a file with a change on every line, the file's
// bytes and the diff held together.
bool RunDiff(const fs::path &work, const std::string &cli)
{
    if (cli.empty() || ::access(cli.c_str(), X_OK) != 0)
        return false;
    const fs::path file = work / "diff-case.txt";
    const Case shape {"", 50 * kMiB, true, kLineLength, "thread"};
    const Expected expected = MakeFile(file, shape);
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(file));
    fs::remove_all(work / "state");
    ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    double ms = 0;
    const fs::path diff = work / "diff-out.txt";
    const std::int64_t peak
        = PeakOfProgram(cli, {"--diff", "--", kSearch, "thread", file.string()}, diff.string(), ms);
    std::int64_t sizeAfter = 0;
    const bool right = peak > 0 && DigestOfFile(file, kFnvStart, sizeAfter) == expected.digest
        && sizeAfter == expected.size && fs::file_size(diff) > std::uintmax_t(2 * size);
    const std::int64_t bound = 3 * size + kSlack;
    std::printf("--diff of 50 MB of 80-byte lines, a hit on every line, through %s\n", cli.c_str());
    std::printf("   peak %8.1f MB   ratio %.2f to the file   bound <= %.1f MB (3 x file + 64 MB): "
                "%s   run %.0f ms   diff %.1f MB, result %s\n",
        Mb(peak), static_cast<double>(peak) / static_cast<double>(size), Mb(bound),
        peak > 0 && peak <= bound ? "met" : "NOT MET", ms, Mb(std::int64_t(fs::file_size(diff))),
        right ? "right" : "WRONG");
    fs::remove(file);
    fs::remove(diff);
    fs::remove_all(work / "state");
    return right;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0)
        return ReadChild(argv[2]);
    // --cli takes a path, which Options has no kind for: taken out before it parses the rest.
    std::string cli = CliBesideThisProgram();
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cli") == 0 && i + 1 < argc)
            cli = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    bool large = false;
    bool tenOnly = false;
    fs::path work;
    const int status = Options("[--large] [--ten-only] [--cli PATH] [--dir PATH]")
                           .flag("--large", large)
                           .flag("--ten-only", tenOnly)
                           .start(int(rest.size()), rest.data(), "verbmill-bench-memory", work);
    if (status != 0)
        return status;
    std::printf("Corpus in %s; each case in a fresh process, peak = its ru_maxrss\n", work.c_str());
    bool allRight = true;
    if (!tenOnly) {
        for (const Case &shape : Cases(large))
            allRight = RunCase(work, shape) && allRight;
    }
    if (!tenOnly)
        allRight = RunDiff(work, cli) && allRight;
    allRight = RunTenFiles(work, cli) && allRight;
    fs::remove_all(work);
    std::printf("every rewritten file right: %s\n", allRight ? "yes" : "NO");
    return allRight ? 0 : 1;
}
