/*
 * Exercises CollectFiles against real folder trees built in temporary directories, comparing the
 * collected paths, the returned count and the skip counters with expected values. A test lays out
 * files, folders and links, runs the walk with hooks that supply the mask or a stop request, and
 * then turns the results into names relative to the root. Where the listing order depends on the
 * file system, both sides are sorted, or the expectation comes from a second listing of the same
 * tree. Trees deeper than a path can reach are built and emptied through folder descriptors by the
 * local helpers. Two tests also pass the result through WritePageList and ReadPageList to check
 * that the list survives the trip.
 */
#include "pagelist.h"
#include "treefixture.h"
#include "writefailure.h"

#include <QDirIterator>
#include <cstring>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <dirent.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace treefixture;
using verbmill::CollectFiles;
using verbmill::NativePath;
using verbmill::WalkHooks;
using verbmill::WalkSkips;

using verbmill::testsupport::NobodyFsUid;

namespace {

// Sets the mask hook alone and leaves the stop hook as WalkHooks creates it. The lambda holds its
// own copy of the mask, so the hooks may outlive the argument.
WalkHooks WithMask(const QString &mask)
{
    WalkHooks hooks;
    hooks.currentMask = [mask] { return mask; };
    return hooks;
}

// Plain QString order goes by code unit, so capitals come before small letters: "README" sorts
// ahead of "a.htm". Expected lists written by hand must follow that order.
QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// The order a plain directory listing gives, depth first, as an independent check of the walk.
void ListInOrder(const QString &folder, const QString &relative, QStringList &out)
{
    // Without the Subdirectories flag the iterator covers one folder only; the recursion below
    // goes down at the point where a folder turns up, which gives the depth-first order. Nothing
    // is sorted.
    QDirIterator it(
        folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = relative.isEmpty() ? it.fileName() : relative + "/" + it.fileName();
        // isDir() follows links, so a link that leads back up would recurse without end. Use this
        // helper only on trees without such links.
        if (it.fileInfo().isDir())
            ListInOrder(it.filePath(), name, out);
        else
            out.append(name);
    }
}

// The longest path the system opens (PATH_MAX counts the terminating NUL).
constexpr size_t kLongestPath = PATH_MAX - 1;

// Builds a chain of folders below root, each named name, one level per call of step, made
// with the *at calls so that no full path is ever used: the deep end is beyond the limit.
// step(fd, level) may add files to the folder at that level; false ends the build.
template<typename Step>
bool MakeChain(const std::string &root, int levels, const std::string &name, Step step)
{
    // The build holds one folder descriptor between steps. With levels = 2 the calls are step 0,
    // make folder, step 1, make folder, step 2, so step runs levels + 1 times.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        if (!step(fd, level) || ::mkdirat(fd, name.c_str(), 0755) != 0) {
            ::close(fd);
            return false;
        }
        // The child has to be opened while its parent's descriptor is still valid, so the parent
        // is closed only afterwards. If the open fails, fd turns negative, the loop ends and the
        // check after it returns false.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    // The deepest folder gets its step here, with level equal to levels; no further folder is made
    // below it.
    const bool last = step(fd, levels);
    ::close(fd);
    return last;
}

// Creates an empty file. O_EXCL makes an existing name a failure, so a test cannot mistake a
// leftover for its own file. A negative descriptor gives false, which lets a caller pass on the
// result of openat unchecked.
bool MakeFileAt(int folderFd, const std::string &name)
{
    if (folderFd < 0)
        return false;
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

// The descriptor that reads /proc/self/fd is in the listing too, so the number is one higher than
// what the caller holds. It is there on each call, so two results can be compared with each other.
size_t OpenDescriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
        std::filesystem::directory_iterator());
}

// The names in the folder, "." and ".." left out.
std::vector<std::string> NamesIn(int folderFd)
{
    std::vector<std::string> names;
    // A descriptor of its own: one shared with folderFd would share its read position too.
    DIR *dir = ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fdopendir fails on the -1 of a failed openat, so a folder that cannot be opened gives the
    // same empty result as an empty one. On success dir owns the descriptor and closedir releases
    // both.
    if (!dir)
        return names;
    // The names are copied out in full before returning, so callers can rename and remove entries
    // while looping over them without disturbing a running listing.
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Empties root however deep its tree is: each folder's entries move up into root under fresh
// names before the folder is removed, so no path used is longer than root plus two names.
bool EmptyTree(const std::string &root)
{
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    long fresh = 0;
    // Entries moved up during a pass are seen in the next one, because the names were read when
    // the pass began. A single chain of folders loses about one level per pass. A pass that
    // changes nothing ends the loop, so an entry that cannot be removed does not make it run
    // forever.
    for (bool progress = true; progress;) {
        progress = false;
        for (const std::string &name : NamesIn(rootFd)) {
            // With flags 0 this removes files and links but fails on a folder, which is how the
            // two cases are told apart.
            if (::unlinkat(rootFd, name.c_str(), 0) == 0) {
                progress = true;
                continue;
            }
            // O_NOFOLLOW keeps the emptying inside root: a link that could not be unlinked is not
            // entered, so its target's entries are not moved.
            const int fd
                = ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            for (const std::string &inner : NamesIn(fd)) {
                const std::string moved = "moved" + std::to_string(fresh++);
                // The rename stands left of || so that it runs even when progress is already true.
                // Swapping the operands would skip the remaining moves after the first success.
                progress = ::renameat(fd, inner.c_str(), rootFd, moved.c_str()) == 0 || progress;
            }
            ::close(fd);
            // Succeeds only once the folder is empty, so a failed move above leaves it for a later
            // pass.
            progress = ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) == 0 || progress;
        }
    }
    const bool empty = NamesIn(rootFd).empty();
    ::close(rootFd);
    return empty;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The tests share no members; each builds
// its own temporary tree.
class TestWalk : public QObject {
    Q_OBJECT

private slots:
    void maskOnNestedFolders_data();
    void maskOnNestedFolders();
    void appendsAndCounts();
    void depthFirstInListingOrder();
    void hiddenFilesAndFolders();
    void separatorAddedEvenAfterOne();
    void linksFollowedOnceAndLoopsEnd();
    void otherEntriesLeftOut();
    void unreadableFolderSkipped();
    void startFolderMissingOrNotAFolder_data();
    void startFolderMissingOrNotAFolder();
    void maskReadAfreshPerFolder();
    void stopRequestedStopsAtOnce_data();
    void stopRequestedStopsAtOnce();
    void nullHooksTolerated();
    void oddNamesCollectedAndReopenable();
    void namesWithLineBreaksLeftOut();
    void emptyResultGivesEmptyListFile();
    void deepTreeCountsWhatIsTooLong();
    void pathLimitBoundary_data();
    void pathLimitBoundary();
};

void TestWalk::maskOnNestedFolders_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("htm enters every folder") << "*.htm" << QStringList {"a.htm", "pages.htm/e.htm", "sub/c.htm", "sub/deeper/f.htm"};
    // Gives the same list as the row above, so the case of the mask must not matter.
    QTest::newRow("htm upper-case mask") << "*.HTM" << QStringList {"a.htm", "pages.htm/e.htm", "sub/c.htm", "sub/deeper/f.htm"};
    QTest::newRow("txt") << "*.txt" << QStringList {"b.txt", "pages.htm/d.txt"};
    // "*.*" has to match README as well, though that name has no dot.
    QTest::newRow("all files") << "*.*" << QStringList {"README", "a.htm", "b.txt", "pages.htm/d.txt", "pages.htm/e.htm", "sub/c.htm", "sub/deeper/f.htm"};
    QTest::newRow("no match") << "*.css" << QStringList {};
    // clang-format on
}

void TestWalk::maskOnNestedFolders()
{
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/a.htm"));
    QVERIFY(MakeFile(root + "/b.txt"));
    QVERIFY(MakeFile(root + "/README"));
    QVERIFY(MakeDir(root + "/sub"));
    QVERIFY(MakeFile(root + "/sub/c.htm"));
    QVERIFY(MakeDir(root + "/sub/deeper"));
    QVERIFY(MakeFile(root + "/sub/deeper/f.htm"));
    // A folder whose own name matches a mask is walked like any other and never listed itself.
    QVERIFY(MakeDir(root + "/pages.htm"));
    QVERIFY(MakeFile(root + "/pages.htm/d.txt"));
    QVERIFY(MakeFile(root + "/pages.htm/e.htm"));

    std::vector<NativePath> list;
    const int added = CollectFiles(root, WithMask(mask), list);
    QCOMPARE(Sorted(RelativeNames(list, root)), expected);
    // The list starts empty here, so the returned count must equal its size.
    QCOMPARE(added, int(list.size()));
}

void TestWalk::appendsAndCounts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/a.htm"));
    QVERIFY(MakeFile(root + "/b.htm"));

    // The list already holds one entry. The walk must return 2, the number it added, not the new
    // size of 3, and must leave the old entry at the front.
    std::vector<NativePath> list {NativePath("/kept/before.htm")};
    QCOMPARE(CollectFiles(root, WithMask("*.htm"), list), 2);
    QCOMPARE(list.size(), size_t(3));
    QCOMPARE(QString::fromStdString(list.front().native()), QString("/kept/before.htm"));
}

void TestWalk::depthFirstInListingOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // Enough names that a hash-ordered listing differs from any sorted order.
    for (int i = 0; i < 12; ++i) {
        QVERIFY(MakeFile(root + "/file" + std::to_string(i) + ".htm"));
        // Folders are made at i = 0, 4 and 8, between the files. Each holds five files and a
        // nested folder with one more, so the tree has 12 + 3 * 6 = 30 files.
        if (i % 4 == 0) {
            const std::string folder = root + "/folder" + std::to_string(i);
            QVERIFY(MakeDir(folder));
            for (int k = 0; k < 5; ++k)
                QVERIFY(MakeFile(folder + "/inner" + std::to_string(k) + ".htm"));
            QVERIFY(MakeDir(folder + "/nested"));
            QVERIFY(MakeFile(folder + "/nested/last.htm"));
        }
    }
    QStringList expected;
    ListInOrder(dir.path(), QString(), expected);

    std::vector<NativePath> list;
    CollectFiles(root, WithMask("*.*"), list);
    // Left unsorted on purpose: the order itself is under test. The tree must not change between
    // the two listings, as they are expected to return entries in the same order.
    QCOMPARE(RelativeNames(list, root), expected);
}

void TestWalk::hiddenFilesAndFolders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/.hidden.htm"));
    QVERIFY(MakeDir(root + "/.private"));
    QVERIFY(MakeFile(root + "/.private/page.htm"));
    QVERIFY(MakeDir(root + "/.private/.deeper"));
    QVERIFY(MakeFile(root + "/.private/.deeper/.also.htm"));
    // Shows that the mask applies inside hidden folders too.
    QVERIFY(MakeFile(root + "/.private/.deeper/skip.txt"));

    std::vector<NativePath> list;
    CollectFiles(root, WithMask("*.htm"), list);
    QCOMPARE(Sorted(RelativeNames(list, root)),
        (QStringList {".hidden.htm", ".private/.deeper/.also.htm", ".private/page.htm"}));
}

void TestWalk::separatorAddedEvenAfterOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/a.htm", "top"));
    QVERIFY(MakeDir(root + "/sub"));
    QVERIFY(MakeFile(root + "/sub/c.htm", "inner"));

    std::vector<NativePath> list;
    CollectFiles(root + "/", WithMask("*.htm"), list);
    QStringList paths;
    for (const NativePath &path : list)
        paths.append(QString::fromStdString(path.native()));
    // The start folder already ends in a separator and the walk adds another, so a start of
    // "/tmp/x/" gives "/tmp/x//a.htm". Below that, single separators follow.
    const QString start = dir.path() + "//";
    QCOMPARE(Sorted(paths), (QStringList {start + "a.htm", start + "sub/c.htm"}));
    // The doubled separator still names the file.
    for (const NativePath &path : list)
        QVERIFY(ReadBytes(path.native()).has_value());
}

void TestWalk::linksFollowedOnceAndLoopsEnd()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(dir.isValid() && outside.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeDir(root + "/a"));
    QVERIFY(MakeFile(root + "/a/x.htm"));
    // Two more ways into folder a: it is walked through one of them only.
    QVERIFY(MakeDir(root + "/b"));
    // A relative target is resolved from the folder holding the link, so "../a" inside b means
    // root/a. The link in c reaches the same folder by an absolute path.
    QVERIFY(MakeLink("../a", root + "/b/to_a"));
    QVERIFY(MakeDir(root + "/c"));
    QVERIFY(MakeLink(root + "/a", root + "/c/to_a"));
    // Links back up the tree and to the folder itself.
    QVERIFY(MakeDir(root + "/loop"));
    QVERIFY(MakeLink("..", root + "/loop/up"));
    QVERIFY(MakeLink(".", root + "/loop/self"));
    QVERIFY(MakeLink(root, root + "/loop/top"));
    // A link to a folder outside the tree is followed, and its files carry the link's path.
    QVERIFY(MakeFile(RootOf(outside) + "/y.htm"));
    QVERIFY(MakeLink(RootOf(outside), root + "/ext"));
    // A link to a file is a file; a link to nothing is nothing.
    QVERIFY(MakeLink("a/x.htm", root + "/file_link.htm"));
    QVERIFY(MakeLink("missing.htm", root + "/dangling.htm"));

    std::vector<NativePath> list;
    const int added = CollectFiles(root, WithMask("*.htm"), list);
    const QStringList names = RelativeNames(list, root);
    // The three are x.htm once, ext/y.htm and file_link.htm. The dangling link adds nothing,
    // although its name matches the mask.
    QCOMPARE(added, 3);
    // Which of the ways into folder a is taken depends on the listing order, so only the file name
    // is checked, not the path in front of it.
    QCOMPARE(names.filter(QRegularExpression("(^|/)x\\.htm$")).size(), 1);
    QVERIFY2(names.contains("ext/y.htm"), qPrintable(names.join(", ")));
    QVERIFY2(names.contains("file_link.htm"), qPrintable(names.join(", ")));
    for (const NativePath &path : list)
        QVERIFY(ReadBytes(path.native()).has_value());
}

void TestWalk::otherEntriesLeftOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/a.htm"));
    // The pipe, the link to it and the socket carry names that match, so if they are left out it
    // is because of their type and not the mask.
    QCOMPARE(::mkfifo((root + "/pipe.htm").c_str(), 0644), 0);
    QVERIFY(MakeLink("pipe.htm", root + "/pipe_link.htm"));

    const std::string socketPath = root + "/socket.htm";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating NUL,
    // which the zero-initialised address already supplies.
    QVERIFY(socketPath.size() < sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    // bind creates the entry in the folder, and it stays after the descriptor is closed. The
    // result is checked only after the close, because a failing QVERIFY returns at once and would
    // leave the socket open.
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(sock);
    QVERIFY(bound);

    std::vector<NativePath> list;
    CollectFiles(root, WithMask("*.*"), list);
    QCOMPARE(RelativeNames(list, root), QStringList {"a.htm"});
}

void TestWalk::unreadableFolderSkipped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // QTemporaryDir gives access to its owner alone. Without this a walk under another identity
    // could not even enter root.
    QCOMPARE(::chmod(root.c_str(), 0755), 0);
    QVERIFY(MakeFile(root + "/a.htm"));
    QVERIFY(MakeDir(root + "/locked"));
    QVERIFY(MakeFile(root + "/locked/secret.htm"));
    QVERIFY(MakeDir(root + "/open"));
    QVERIFY(MakeFile(root + "/open/ok.htm"));
    QVERIFY(MakeDir(root + "/open/locked_too"));
    QVERIFY(MakeFile(root + "/open/locked_too/hidden_away.htm"));
    QVERIFY(MakeFile(root + "/z.htm"));
    // The modes are cleared last, since the files inside could not be made afterwards without root
    // rights.
    QCOMPARE(::chmod((root + "/locked").c_str(), 0), 0);
    QCOMPARE(::chmod((root + "/open/locked_too").c_str(), 0), 0);
    // Opened again however the test ends, so the temporary tree can be removed.
    const auto unlock = qScopeGuard([&] {
        ::chmod((root + "/locked").c_str(), 0755);
        ::chmod((root + "/open/locked_too").c_str(), 0755);
    });

    std::vector<NativePath> list;
    int added = 0;
    WalkSkips skipped;
    {
        // Lives only for this block, so the comparisons below and the unlock guard run after it is
        // destroyed, also when QSKIP returns early.
        std::optional<NobodyFsUid> asUser;
        if (::geteuid() == 0) {
            asUser.emplace();
            if (!asUser->active())
                QSKIP("running as root and the file-system identity cannot be dropped");
        }
        // A trial read: if a file below a mode 0 folder can still be read, the test would prove
        // nothing.
        if (ReadBytes(root + "/locked/secret.htm").has_value())
            QSKIP("permissions are not enforced here");
        added = CollectFiles(root, WithMask("*.htm"), list, &skipped);
    }
    QCOMPARE(Sorted(RelativeNames(list, root)), (QStringList {"a.htm", "open/ok.htm", "z.htm"}));
    QCOMPARE(added, 3);
    // Counted as left out; what they hold is not known.
    QCOMPARE(skipped.unopenedFolders, 2);
    QCOMPARE(skipped.pathTooLong, 0);
}

void TestWalk::startFolderMissingOrNotAFolder_data()
{
    QTest::addColumn<QString>("start");
    // clang-format off
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file.htm";
    QTest::newRow("empty path") << "";
    // clang-format on
}

void TestWalk::startFolderMissingOrNotAFolder()
{
    QFETCH(QString, start);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(MakeFile(RootOf(dir) + "/file.htm"));
    // The empty row must stay empty. Joined to root it would become "root/", a valid folder in
    // which file.htm would be found.
    const std::string path
        = start.isEmpty() ? std::string() : RootOf(dir) + "/" + start.toStdString();
    std::vector<NativePath> list;
    QCOMPARE(CollectFiles(path, WithMask("*.*"), list), 0);
    QVERIFY(list.empty());
}

void TestWalk::maskReadAfreshPerFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // The empty string stands for root itself, which already exists. There is one sub-folder per
    // level, so the folders can only be entered in the order root, sub, deep.
    for (const std::string folder : {"", "/sub", "/sub/deep"}) {
        if (!folder.empty())
            QVERIFY(MakeDir(root + folder));
        QVERIFY(MakeFile(root + folder + "/page.htm"));
        QVERIFY(MakeFile(root + folder + "/note.txt"));
    }

    // The filter changes each time a folder is entered: htm, then txt, then htm again.
    const QStringList masks {"*.htm", "*.txt", "*.htm"};
    int calls = 0;
    WalkHooks hooks;
    // A fourth call would get "*.css" rather than read past the list, and the check of calls would
    // then report it.
    hooks.currentMask = [&] { return masks.value(calls++, "*.css"); };
    std::vector<NativePath> list;
    CollectFiles(root, hooks, list);
    QCOMPARE(calls, 3);
    QCOMPARE(
        RelativeNames(list, root), (QStringList {"page.htm", "sub/note.txt", "sub/deep/page.htm"}));
}

void TestWalk::stopRequestedStopsAtOnce_data()
{
    QTest::addColumn<int>("stopAfter");
    // clang-format off
    QTest::newRow("first file") << 1;
    // Root holds only three files, so a fourth must come from a sub-folder whatever the listing
    // order.
    QTest::newRow("inside a sub-folder") << 4;
    // Nine files need at least six from sub-folders of three each, so the walk has entered at
    // least two of them.
    QTest::newRow("deeper") << 9;
    // clang-format on
}

void TestWalk::stopRequestedStopsAtOnce()
{
    QFETCH(int, stopAfter);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    for (int i = 0; i < 3; ++i) {
        const std::string folder = root + "/f" + std::to_string(i);
        QVERIFY(MakeFile(root + "/top" + std::to_string(i) + ".htm"));
        QVERIFY(MakeDir(folder));
        for (int k = 0; k < 3; ++k)
            QVERIFY(MakeFile(folder + "/p" + std::to_string(k) + ".htm"));
    }
    // A full walk of 3 + 3 * 3 = 12 files serves as the reference for the order.
    std::vector<NativePath> whole;
    CollectFiles(root, WithMask("*.*"), whole);
    QCOMPARE(whole.size(), size_t(12));

    std::vector<NativePath> list;
    WalkHooks hooks = WithMask("*.*");
    bool maskReadAfterStop = false;
    // Captures list by reference and so sees it grow during the walk. Since the mask is read when
    // a folder is entered, a read after the limit is reached means that another folder was entered
    // after the stop.
    hooks.currentMask = [&] {
        maskReadAfterStop = maskReadAfterStop || int(list.size()) >= stopAfter;
        return QString("*.*");
    };
    hooks.stopRequested = [&] { return int(list.size()) >= stopAfter; };
    const int added = CollectFiles(root, hooks, list);
    QCOMPARE(added, stopAfter);
    QCOMPARE(int(list.size()), stopAfter);
    QVERIFY(!maskReadAfterStop);
    // What was collected is exactly the start of a full walk.
    QCOMPARE(RelativeNames(list, root), RelativeNames(whole, root).mid(0, stopAfter));
}

void TestWalk::nullHooksTolerated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/a.htm"));
    QVERIFY(MakeFile(root + "/README"));
    QVERIFY(MakeDir(root + "/sub"));
    QVERIFY(MakeFile(root + "/sub/b.txt"));
    std::vector<NativePath> list;
    // With no hooks set there is no filter and no stop, so README is collected along with the
    // rest.
    QCOMPARE(CollectFiles(root, WalkHooks {}, list), 3);
    QCOMPARE(Sorted(RelativeNames(list, root)), (QStringList {"README", "a.htm", "sub/b.txt"}));
}

void TestWalk::oddNamesCollectedAndReopenable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // QTemporaryDir removes by text names and cannot remove names that are not valid UTF-8.
    const auto removeTree = qScopeGuard([&] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    // The escapes \xff, \xfe, \xe9 and \xd0 form byte sequences that are not valid UTF-8, in file
    // names and in one folder name. They must pass through the walk as bytes.
    const std::vector<std::string> names {
        "with blank.htm",
        " leading blank.htm",
        "Страница.htm",
        "quote\"d.htm",
        "apos'trophe.htm",
        "\xff\xfe bytes.htm",
        "caf\xe9.htm",
        "\xd0.htm",
        "Папка \xff/inner.htm",
        "two  blanks/ trailing dot..htm",
    };
    QVERIFY(MakeDir(root + "/Папка \xff"));
    QVERIFY(MakeDir(root + "/two  blanks"));
    QStringList expected;
    for (const std::string &name : names) {
        // Each file contains its own relative name, so reading it back shows which file a path
        // really opened.
        QVERIFY(MakeFile(root + "/" + name, name));
        expected.append(verbmill::NameFromNative(name));
    }

    std::vector<NativePath> list;
    CollectFiles(root, WithMask("*.htm"), list);
    QCOMPARE(Sorted(RelativeNames(list, root)), Sorted(expected));
    for (const NativePath &path : list) {
        const auto content = ReadBytes(path.native());
        QVERIFY2(content.has_value(), path.c_str());
        // Ties the path to the content: a path that opened some other file of the set would fail
        // here.
        QCOMPARE(verbmill::NameFromNative(root + "/" + *content),
            verbmill::NameFromNative(path.native()));
    }

    // Through a list file and back, the paths still open the same files.
    const std::string listFile = root + "/list.txt";
    int error = 0;
    QVERIFY2(verbmill::WritePageList(listFile, list, &error), std::strerror(error));
    std::vector<NativePath> readBack;
    QVERIFY2(verbmill::ReadPageList(listFile, readBack, &error), std::strerror(error));
    QCOMPARE(RelativeNames(readBack, root), RelativeNames(list, root));
    for (const NativePath &path : readBack)
        QVERIFY2(ReadBytes(path.native()).has_value(), path.c_str());
}

void TestWalk::namesWithLineBreaksLeftOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/fine.htm"));
    QVERIFY(MakeFile(root + "/broken\nname.htm"));
    QVERIFY(MakeFile(root + "/broken\rname.htm"));
    // The name inside is harmless, but its full path contains the folder's line break, so the file
    // has to be left out as well.
    QVERIFY(MakeDir(root + "/folder\nwith break"));
    QVERIFY(MakeFile(root + "/folder\nwith break/inner.htm"));
    std::vector<NativePath> list;
    QCOMPARE(CollectFiles(root, WithMask("*.htm"), list), 1);
    QCOMPARE(RelativeNames(list, root), QStringList {"fine.htm"});
}

void TestWalk::emptyResultGivesEmptyListFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    QVERIFY(MakeFile(root + "/b.txt"));
    QVERIFY(MakeDir(root + "/sub"));
    QVERIFY(MakeFile(root + "/sub/c.txt"));
    // A list of that name from before is replaced by the empty one.
    QVERIFY(MakeFile(root + "/page_list.txt", "old entry\r\n"));

    std::vector<NativePath> list;
    QCOMPARE(CollectFiles(root, WithMask("*.htm"), list), 0);
    QVERIFY(list.empty());
    int error = 0;
    QVERIFY2(verbmill::WritePageList(root + "/page_list.txt", list, &error), std::strerror(error));
    QCOMPARE(QFileInfo(dir.filePath("page_list.txt")).size(), qint64(0));
    // Reading must replace what the vector held, unlike CollectFiles, which appends.
    std::vector<NativePath> readBack {NativePath("stale")};
    QVERIFY(verbmill::ReadPageList(root + "/page_list.txt", readBack, &error));
    QVERIFY(readBack.empty());
}

void TestWalk::deepTreeCountsWhatIsTooLong()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    // Declared after dir, so it runs first and leaves the temporary directory an empty folder to
    // remove.
    const auto removeTree = qScopeGuard([&] { QVERIFY(EmptyTree(root)); });
    // 10,000 levels of "d", a page every 1,000 levels and a text file beside it.
    constexpr int kLevels = 10000;
    // On levels that are not a multiple of 1,000 the first condition is true and no file is made.
    // The files land on levels 0, 1000 and so on to 10000, which makes 11 pages.
    QVERIFY(MakeChain(root, kLevels, "d", [](int fd, int level) {
        return level % 1000 != 0 || (MakeFileAt(fd, "page.htm") && MakeFileAt(fd, "note.txt"));
    }));
    QStringList expected;
    int tooLong = 0;
    // Works out from lengths alone which pages fit: root, two bytes per level and nine for
    // "/page.htm". With a limit of 4095 and a root of 16 bytes, level 2000 needs 4025 and fits,
    // while level 3000 needs 6025 and does not. That gives 3 expected and 8 too long.
    for (int level = 0; level <= kLevels; level += 1000) {
        std::string path = root;
        for (int i = 0; i < level; ++i)
            path += "/d";
        path += "/page.htm";
        if (path.size() <= kLongestPath)
            expected.append(QString::fromStdString(path));
        else
            ++tooLong;
    }
    QVERIFY(!expected.isEmpty() && tooLong > 0);

    WalkSkips skipped;
    std::vector<NativePath> list;
    const int added = CollectFiles(root, WithMask("*.htm"), list, &skipped);
    QStringList paths;
    for (const NativePath &path : list)
        paths.append(QString::fromStdString(path.native()));
    QCOMPARE(paths, expected);
    QCOMPARE(added, int(expected.size()));
    // The text files at the same depths are not counted: only files that match the mask count as
    // too long.
    QCOMPARE(skipped.pathTooLong, tooLong);
    // Folders whose own path is beyond the limit must still be entered, not reported as unopened.
    QCOMPARE(skipped.unopenedFolders, 0);
    for (const NativePath &path : list)
        QVERIFY2(ReadBytes(path.native()).has_value(), path.c_str());

    // Without the count asked for the walk collects the same.
    std::vector<NativePath> plain;
    QCOMPARE(CollectFiles(root, WithMask("*.htm"), plain), added);

    // The folders kept open on the way down are closed, also by a walk stopped deep inside.
    const size_t openBefore = OpenDescriptors();
    WalkHooks stopDeep = WithMask("*.htm");
    WalkSkips counted;
    int seen = 0;
    // Counts how often the walk asks and says stop from call 7,001 on. The check of seen below
    // makes sure the walk got that far and did not end early.
    stopDeep.stopRequested = [&] { return ++seen > 7000; };
    std::vector<NativePath> stopped;
    CollectFiles(root, stopDeep, stopped, &counted);
    QVERIFY(seen > 7000);
    QCOMPARE(OpenDescriptors(), openBefore);
}

void TestWalk::pathLimitBoundary_data()
{
    QTest::addColumn<int>("overLimit");
    // clang-format off
    QTest::newRow("one byte within the limit") << -1;
    QTest::newRow("exactly the limit") << 0;
    QTest::newRow("one byte over the limit") << 1;
    // clang-format on
}

// A file of a path of kLongestPath + overLimit bytes, in a folder the walk can open.
void TestWalk::pathLimitBoundary()
{
    QFETCH(int, overLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = RootOf(dir);
    const auto removeTree = qScopeGuard([&] { QVERIFY(EmptyTree(root)); });
    // Folders of 200-byte names up to within 260 bytes of the limit, then one name (shorter
    // than a name may be) that brings the file's path to the length asked for.
    const std::string longName(200, 'n');
    std::string folder = root;
    int levels = 0;
    // Stops once folder is 3834 to 4034 bytes long, taking the limit as 4095. The last folder name
    // then comes to between 50 and 252 bytes over the three rows, always a legal length.
    while (folder.size() + 1 + longName.size() + 60 < kLongestPath) {
        folder += "/" + longName;
        ++levels;
    }
    const std::string pageName = "page.htm";
    // The 2 stands for the separators before the folder name and before the page name. With a root
    // of 16 bytes, 19 levels make 3835 bytes, and at overLimit 0 the name gets 4095 - 3835 - 2 - 8
    // = 250. An overLimit of -1 wraps when converted to size_t, but the sum still comes out one
    // lower.
    const size_t lastFolderName = kLongestPath + overLimit - folder.size() - 2 - pageName.size();
    const std::string lastFolder(lastFolderName, 'l');
    QVERIFY(lastFolder.size() < NAME_MAX);
    folder += "/" + lastFolder;
    const std::string page = folder + "/" + pageName;
    QCOMPARE(int(page.size()) - int(kLongestPath), overLimit);
    QVERIFY(MakeChain(root, levels, longName, [&](int fd, int level) {
        // Levels 0 to levels - 1 get one file each, and these all fit. The deepest folder gets the
        // last folder with the page instead.
        if (level < levels)
            return MakeFileAt(fd, "upper.htm");
        if (::mkdirat(fd, lastFolder.c_str(), 0755) != 0)
            return false;
        const int lastFd = ::openat(fd, lastFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool made = MakeFileAt(lastFd, pageName);
        ::close(lastFd);
        return made;
    }));

    WalkSkips skipped;
    std::vector<NativePath> list;
    CollectFiles(root, WithMask("*.htm"), list, &skipped);
    const bool fits = overLimit <= 0;
    // The upper files number exactly levels, so the page at the boundary decides between levels
    // and levels + 1.
    QCOMPARE(int(list.size()), levels + (fits ? 1 : 0));
    QCOMPARE(skipped.pathTooLong, fits ? 0 : 1);
    const bool listed = std::any_of(
        list.cbegin(), list.cend(), [&](const NativePath &path) { return path.native() == page; });
    QCOMPARE(listed, fits);
    for (const NativePath &path : list)
        QVERIFY2(ReadBytes(path.native()).has_value(), path.c_str());
}

// Supplies main without needing a display. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWalk)
#include "tst_walk.moc"
