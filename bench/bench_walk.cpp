// Times the page list walk against `find DIR -type f` over the same tree, warm cache.
//
//   bench_walk           100,000 files in 5,000 folders
//   bench_walk --quick   5,000 files in 250 folders
//
// Each side runs a few times after one untimed round; the best time of each counts. The
// command line's walk, with its rules (hidden names, version-control folders, the ignore
// rules of the Git working tree the tree is made into), is timed against the plain walk.

#include "walk.h"
#include "pagelist.h"

#include <git2.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
constexpr double Goal = 1.5;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool touch(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

// Top folders, each holding sub-folders, every folder holding the same number of files with
// a site's mix of extensions.
bool buildTree(const std::string &root, int files, int folders)
{
    static const char *const extensions[]
        = {".htm", ".html", ".css", ".js", ".php", ".txt", ".png"};
    const int topFolders = std::max(1, folders / 100);
    const int subFolders = folders / topFolders - 1;
    const int filesPerFolder = files / folders;
    int made = 0;
    const auto fill = [&](const std::string &folder) {
        for (int i = 0; i < filesPerFolder; ++i) {
            if (!touch(folder + "/page" + std::to_string(i) + extensions[i % 7]))
                return false;
            ++made;
        }
        return true;
    };
    for (int t = 0; t < topFolders; ++t) {
        const std::string top = root + "/section" + std::to_string(t);
        if (::mkdir(top.c_str(), 0755) != 0 || !fill(top))
            return false;
        for (int s = 0; s < subFolders; ++s) {
            const std::string sub = top + "/part" + std::to_string(s);
            if (::mkdir(sub.c_str(), 0755) != 0 || !fill(sub))
                return false;
        }
    }
    return made == files;
}

double timeFind(const std::string &root)
{
    const std::string command = "find '" + root + "' -type f > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return MillisecondsSince(start);
}

// The hooks the window gives: its mask and its event pump.
double timeWalk(const std::string &root, const QString &mask, int *count)
{
    verbmill::WalkHooks hooks;
    hooks.currentMask = [mask] { return mask; };
    hooks.letEventsThrough = [] { QCoreApplication::processEvents(); };
    hooks.stopRequested = [] { return false; };
    std::vector<verbmill::NativePath> pageList;
    const auto start = Clock::now();
    *count = verbmill::CollectFiles(root, hooks, pageList);
    return MillisecondsSince(start);
}

// The command line's walk of root: every file, the ignore rules on or off.
double timeCliWalk(const std::string &root, bool ignoreRules, int *count)
{
    verbmill::WalkChoice choice;
    choice.ignoreRules = ignoreRules;
    const std::vector<std::string> walked = verbmill::RealFolders({root});
    verbmill::WalkFound found;
    const auto start = Clock::now();
    verbmill::WalkFolder(root, choice, walked, {}, found);
    const double elapsed = MillisecondsSince(start);
    *count = static_cast<int>(found.files.size());
    return elapsed;
}

// The tree as a Git working tree whose .gitignore leaves out its images.
bool makeRepository(const std::string &root)
{
    git_libgit2_init();
    git_repository *repository = nullptr;
    if (git_repository_init(&repository, root.c_str(), 0) != 0)
        return false;
    git_repository_free(repository);
    std::FILE *ignore = std::fopen((root + "/.gitignore").c_str(), "w");
    if (!ignore)
        return false;
    std::fputs("*.png\n", ignore);
    return std::fclose(ignore) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int files = quick ? 5000 : 100000;
    const int folders = quick ? 250 : 5000;

    std::string pattern = (std::filesystem::temp_directory_path() / "bench_walk.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    std::printf("Tree: %d files in %d folders under %s\n", files, folders, root.c_str());
    const auto buildStart = Clock::now();
    if (!buildTree(root, files, folders)) {
        std::perror("building the tree");
        std::filesystem::remove_all(root);
        return 1;
    }
    std::printf("Built in %.0f ms\n", MillisecondsSince(buildStart));

    int count = 0;
    int htmCount = 0;
    // One untimed round of each fills the cache.
    timeFind(root);
    timeWalk(root, QStringLiteral("*.*"), &count);
    double bestFind = 1e300;
    double bestWalk = 1e300;
    double bestHtm = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        const double find = timeFind(root);
        if (find < 0) {
            std::fprintf(stderr, "find failed\n");
            std::filesystem::remove_all(root);
            return 1;
        }
        bestFind = std::min(bestFind, find);
        bestWalk = std::min(bestWalk, timeWalk(root, QStringLiteral("*.*"), &count));
        bestHtm = std::min(bestHtm, timeWalk(root, QStringLiteral("*.htm"), &htmCount));
    }
    // The command line's walk, with the Git rules and without, against the plain walk.
    if (!makeRepository(root)) {
        std::fprintf(stderr, "cannot make the tree a Git working tree\n");
        std::filesystem::remove_all(root);
        return 1;
    }
    int plainCount = 0;
    int cliCount = 0;
    int cliAllCount = 0;
    timeCliWalk(root, true, &cliCount);
    double bestCli = 1e300;
    double bestCliAll = 1e300;
    double bestPlain = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        bestPlain = std::min(bestPlain, timeWalk(root, QStringLiteral("*.*"), &plainCount));
        bestCli = std::min(bestCli, timeCliWalk(root, true, &cliCount));
        bestCliAll = std::min(bestCliAll, timeCliWalk(root, false, &cliAllCount));
    }
    std::filesystem::remove_all(root);

    const double ratio = bestWalk / bestFind;
    std::printf("find -type f:        %8.1f ms\n", bestFind);
    std::printf("CollectFiles \"*.*\":  %8.1f ms  (%d files)\n", bestWalk, count);
    std::printf("CollectFiles \"*.htm\":%8.1f ms  (%d files)\n", bestHtm, htmCount);
    std::printf("Ratio walk/find:     %8.2f x  (goal at most %.1f x: %s)\n", ratio, Goal,
        ratio <= Goal ? "met" : "NOT met");
    std::printf("The command line's walk, the tree a Git working tree (.gitignore: *.png):\n");
    std::printf("  CollectFiles \"*.*\":       %8.1f ms  (%d files, .git and .gitignore too)\n",
        bestPlain, plainCount);
    std::printf("  WalkFolder, --no-ignore:  %8.1f ms  (%d files)  %5.2f x\n", bestCliAll,
        cliAllCount, bestCliAll / bestPlain);
    std::printf("  WalkFolder, Git's rules:  %8.1f ms  (%d files)  %5.2f x\n", bestCli, cliCount,
        bestCli / bestPlain);
    // The images: the files of each folder whose number gives ".png".
    int images = 0;
    for (int i = 0; i < files / folders; ++i)
        images += i % 7 == 6 ? folders : 0;
    if (cliAllCount != files || cliCount != files - images) {
        std::fprintf(stderr, "the command line's walk took %d and %d files of %d\n", cliAllCount,
            cliCount, files);
        return 1;
    }
    if (count != files) {
        std::fprintf(stderr, "the walk collected %d files, the tree holds %d\n", count, files);
        return 1;
    }
    return 0;
}
