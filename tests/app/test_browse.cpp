/*
 * Exercises the drive, folder, filter and file lists against real directory trees made in
 * temporary folders. A choice passes from the drive selector to the folder list and on to the file
 * list, while the filter selector hands its mask straight to the file list; the tests join the
 * widgets with setDirList and setFileList and then read back texts, folders and signals. The
 * widgets share the process's current directory, which the file list moves to its own folder, so
 * init() and cleanup() save and restore it around each test. A failure is expected as a thrown
 * AppError when the program makes the call, and as a message box when the user's input causes it;
 * either way the old folder and rows must stay.
 */
#include "directorylistbox.h"
#include "drivecombobox.h"
#include "filelistbox.h"
#include "filtercombobox.h"
#include "guard.h"
#include "nativename.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>

using namespace verbmill;

namespace {

// Descriptions and masks alternate between the bars, giving nine entries with indexes 0 to 8. The
// tests count on that order: index 0 is *.htm, 7 is *.txt and 8, the last, is *.*.
const QString kFilter = QStringLiteral(
    "Web pages (*.htm)|*.htm|Web pages (*.html)|*.html|PHP (*.php)|*.php|Perl (*.pl)|*.pl|"
    "CSS (*.css)|*.css|JavaScript (*.js)|*.js|XML (*.xml)|*.xml|Text (*.txt)|*.txt|"
    "All files (*.*)|*.*");

// Takes the path as native bytes and uses POSIX calls, so a name that is not valid UTF-8 can be
// created too. A failed check returns from this helper only: the test is marked as failed, but its
// next line still runs.
void WriteFile(const std::string &path, const std::string &content = {})
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.c_str());
    QCOMPARE(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
}

// Entries under root: "name" is a file, "name/" a folder, "name@target" a link to target,
// "name|" a named pipe.
void MakeEntries(const QString &root, const QStringList &entries)
{
    // Link targets are not joined to this base; they go into the link as written and so count from
    // the folder that holds the link.
    const std::string base = NameToNative(root) + '/';
    for (const QString &entry : entries) {
        // The endings are tested before the "@", so an entry that ends in a slash is a folder
        // whatever else its name holds. chopped(1) drops the marker from the name.
        if (entry.endsWith(u'/')) {
            QVERIFY(::mkdir((base + NameToNative(entry.chopped(1))).c_str(), 0755) == 0);
        } else if (entry.endsWith(u'|')) {
            // A pipe has a name like a file but is not a regular file, which is what the listing
            // has to notice.
            QVERIFY(::mkfifo((base + NameToNative(entry.chopped(1))).c_str(), 0644) == 0);
        } else if (const qsizetype at = entry.indexOf(u'@'); at >= 0) {
            const std::string target = NameToNative(entry.mid(at + 1));
            // symlink() does not look at the target, so a link to a missing name can be made, as
            // the dangling rows need.
            QVERIFY(::symlink(target.c_str(), (base + NameToNative(entry.left(at))).c_str()) == 0);
        } else {
            WriteFile(base + NameToNative(entry));
        }
    }
}

// Gives the new folder's path, or an empty text when mkdir fails, which includes a folder that is
// already there. The parent must exist. QVERIFY is not used because it leaves with a plain return,
// which a function with a result does not allow.
QString MakeFolder(const QString &parent, const QString &name)
{
    const QString path = parent + u'/' + name;
    if (::mkdir(NameToNative(path).c_str(), 0755) != 0)
        return {};
    return path;
}

// The error_code form reports a failure through ec instead of throwing. A path that is already
// gone counts as removed.
void RemoveTree(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove_all(PathFromQString(path), ec);
    QVERIFY(!ec);
}

// Native bytes, so that folders with undecodable names compare exactly; empty when getcwd fails.
// getcwd gives the path with symbolic links resolved, so comparing it with a temporary folder's
// path needs that path to be free of links.
std::string CurrentNative()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Keeps the rows in display order, so one comparison checks the contents and the sorting together.
QStringList Texts(const QListWidget &list)
{
    QStringList out;
    for (int row = 0; row < list.count(); ++row)
        out.append(list.item(row)->text());
    return out;
}

QStringList Texts(const QComboBox &combo)
{
    QStringList out;
    for (int i = 0; i < combo.count(); ++i)
        out.append(combo.itemText(i));
    return out;
}

// Removes a tree at scope end by its native bytes; QTemporaryDir cannot remove names that
// are not valid UTF-8.
struct NativeTreeRemover {
    QString path;
    ~NativeTreeRemover()
    {
        // A destructor must not throw, so the error is taken into ec and dropped.
        std::error_code ec;
        std::filesystem::remove_all(PathFromQString(path), ec);
    }
};

// The message of the AppError that body throws; empty when it throws none.
QString FailureOf(const std::function<void()> &body)
{
    // Only AppError is turned into a text; another exception passes on to the caller. The message
    // has no full stop, while the error box shows the same words with one: "File not found"
    // against "File not found."
    try {
        body();
    } catch (const AppError &e) {
        return e.message();
    }
    return {};
}

// Null when the text is missing and also when it occurs more than once. A folder list shows the
// path's levels and the sub-folders together, so one name may stand in two rows, and picking
// either would make a test ambiguous.
QListWidgetItem *ItemWithText(const QListWidget &list, const QString &text)
{
    const QList<QListWidgetItem *> found = list.findItems(text, Qt::MatchExactly);
    return found.size() == 1 ? found.front() : nullptr;
}

// Answers the message boxes that come up while it lives: notes each box's text and closes
// it, so a modal box never blocks a test.
class BoxAnswerer : public QObject {
public:
    // Must be created before the input that raises the box: that input returns only once the box
    // is closed, and by then it is too late to start answering.
    BoxAnswerer() { schedule(); }
    QStringList texts;

private:
    void schedule()
    {
        // The timer fires inside the box's own event loop, which is how the box gets answered
        // while the test is still waiting in its key click. With this as the context, a pending
        // call is dropped when the answerer is destroyed.
        QTimer::singleShot(0, this, [this] {
            // Other modal widgets are left alone, as the cast gives null for them and for no
            // widget at all.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->accept();
            }
            // Looks again after 5 ms whether or not a box was found, so a second box is answered
            // and noted as well.
            QTimer::singleShot(5, this, [this] { schedule(); });
        });
    }
};

// The events of a file list in the order they come.
void WatchEvents(FileListBox &list, QStringList &log)
{
    // The log is held by reference and must be there whenever the list signals. Tests call this
    // after the first fill, so that the "change" of setDirectory does not land in the log.
    QObject::connect(&list, &FileListBox::fileClicked, &list, [&log] { log.append("click"); });
    QObject::connect(&list, &FileListBox::fileChanged, &list, [&log] { log.append("change"); });
}

} // namespace

// Qt Test runs the private slots as tests. A slot named with the ending _data supplies the rows
// for the slot of the same name, which then runs once per row.
class TestBrowse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileListListsMatchingNames_data();
    void fileListListsMatchingNames();
    void maskChangeRefillsWithoutSelection();
    void selectAllRaisesNoEvent();
    void userSelectionRaisesClickThenChange();
    void failedFolderKeepsOldState_data();
    void failedFolderKeepsOldState();
    void updateOfVanishedFolderFails();
    void fileListKeepsCurrentDirectory();
    void oddNamesRoundTrip_data();
    void oddNamesRoundTrip();
    void tenThousandFilesAllListed();

    void folderListShowsLevelsThenSubFolders();
    void singleClickMovesHighlightOnly();
    void doubleClickOrEnterOpens_data();
    void doubleClickOrEnterOpens();
    void openingVanishedFolderShowsErrorBox();
    void chainStartsAtWorkingDirectory();

    void filterMask_data();
    void filterMask();
    void choosingFilterRereadsFileList();

    void driveListStartsWithRoot();
    void driveRemembersLastFolder();
    void driveWithVanishedFolderShowsErrorBox();

private:
    // The current directory before the test, in native bytes for chdir().
    std::string m_startDir;
};

void TestBrowse::init()
{
    // Runs before each data row as well as before each plain test, so the directory is saved
    // afresh each time.
    m_startDir = CurrentNative();
}

void TestBrowse::cleanup()
{
    // The widgets move the process's current directory; give the next test the old one.
    QVERIFY(::chdir(m_startDir.c_str()) == 0);
}

void TestBrowse::fileListListsMatchingNames_data()
{
    // The entries use the notation of MakeEntries; expected is in display order, so a row fails on
    // wrong sorting as well as on a wrong choice of names.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("sorted without regard to case") << QStringList {"b.htm", "C.htm", "a.htm", "B2.htm"} << "*.htm" << QStringList {"a.htm", "b.htm", "B2.htm", "C.htm"};
    // The two names are equal once case is ignored, so the exact codes decide: "A" (65) comes
    // before "a" (97). The row needs a file system that tells the two names apart.
    QTest::newRow("equal folds in exact order") << QStringList {"a.htm", "A.htm"} << "*.htm" << QStringList {"A.htm", "a.htm"};
    // By plain character codes the capitals Б and Я would both come before the small а, giving
    // Банан, Яблоко, арбуз. Only folding the case of Cyrillic letters too puts арбуз first.
    QTest::newRow("Cyrillic without regard to case") << QStringList {"Яблоко.htm", "арбуз.htm", "Банан.htm"} << "*.htm" << QStringList {"арбуз.htm", "Банан.htm", "Яблоко.htm"};
    // folder.htm matches the mask, so it is its being a folder that keeps it out, not its name.
    QTest::newRow("hidden files and folders left out") << QStringList {".hidden.htm", "folder.htm/", ".cache/", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    // Read as an ordinary wildcard, "*.*" would demand a dot and lose README; here it stands for
    // every name.
    QTest::newRow("star dot star lists names without a dot") << QStringList { "README", "a.txt", "b.htm"} << "*.*" << QStringList {"a.txt", "b.htm", "README"};
    QTest::newRow("mask without regard to case") << QStringList {"a.htm", "b.HTM", "c.html"} << "*.HTM" << QStringList {"a.htm", "b.HTM"};
    // a22.htm has one character too many and a.htm one too few, so the mark stands for exactly
    // one.
    QTest::newRow("question mark is one character") << QStringList {"a1.htm", "a22.htm", "a.htm"} << "a?.htm" << QStringList {"a1.htm"};
    // What a link leads to decides: real.htm is a file, missing.htm does not exist and sub is a
    // folder, so only the first of the three links is listed.
    QTest::newRow("links to files listed, other links not") << QStringList {"real.htm", "sub/", "link.htm@real.htm", "dangling.htm@missing.htm", "folderlink.htm@sub"} << "*.htm" << QStringList {"link.htm", "real.htm"};
    QTest::newRow("named pipe not listed") << QStringList {"pipe.htm|", "page.htm"} << "*.htm" << QStringList {"page.htm"};
    QTest::newRow("masks joined by semicolons") << QStringList {"a.htm", "b.txt", "c.css"} << "*.htm;*.txt" << QStringList {"a.htm", "b.txt"};
    // An empty folder is no failure: the list is empty, and the test below still expects its one
    // change signal.
    QTest::newRow("empty folder") << QStringList {} << "*.*" << QStringList {};
    // clang-format on
}

void TestBrowse::fileListListsMatchingNames()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    MakeEntries(tmp.path(), entries);

    FileListBox list;
    QCOMPARE(list.selectionMode(), QAbstractItemView::ExtendedSelection);
    list.setMask(mask);
    // The spy starts after setMask(), so the count below belongs to setDirectory() alone.
    QSignalSpy changed(&list, &FileListBox::fileChanged);
    list.setDirectory(tmp.path());

    QCOMPARE(Texts(list), expected);
    QCOMPARE(list.selectedCount(), 0);
    // One fill gives one signal, however many names were added.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(list.directory(), tmp.path());
    QCOMPARE(list.mask(), mask);
}

void TestBrowse::maskChangeRefillsWithoutSelection()
{
    QTemporaryDir tmp;
    MakeEntries(tmp.path(), {"a.htm", "b.htm", "c.txt", "d"});
    FileListBox list;
    // A new list starts with this mask, which several tests rely on by not setting one.
    QCOMPARE(list.mask(), QStringLiteral("*.htm"));
    list.setDirectory(tmp.path());
    // Selects the two *.htm rows, so that the refill below has a selection to lose.
    list.selectAll();
    QCOMPARE(list.selectedCount(), 2);

    QStringList log;
    WatchEvents(list, log);
    list.setMask("*.*");
    QCOMPARE(Texts(list), (QStringList {"a.htm", "b.htm", "c.txt", "d"}));
    QCOMPARE(list.selectedCount(), 0);
    // The current row is cleared along with the selection; a row number kept from the old mask
    // could point at a different file.
    QCOMPARE(list.currentRow(), -1);
    // A refill reports "change" once and no "click", although it drops the selection.
    QCOMPARE(log, QStringList {"change"});
}

void TestBrowse::selectAllRaisesNoEvent()
{
    QTemporaryDir tmp;
    MakeEntries(tmp.path(), {"a.htm", "b.htm", "c.htm"});
    FileListBox list;
    list.setDirectory(tmp.path());
    QStringList log;
    WatchEvents(list, log);

    // A selection made by the program is silent, so code that calls selectAll() has to refresh
    // whatever depends on the count itself.
    list.selectAll();
    QCOMPARE(list.selectedCount(), 3);
    QCOMPARE(log, QStringList {});
}

void TestBrowse::userSelectionRaisesClickThenChange()
{
    QTemporaryDir tmp;
    MakeEntries(tmp.path(), {"a.htm", "b.htm", "c.htm", "d.htm", "e.htm"});
    FileListBox list;
    // The clicks below aim at the rectangles of rows up to the fourth, so the view must be tall
    // enough to show them, and it must be on screen before those positions can be relied on.
    list.resize(200, 300);
    list.setDirectory(tmp.path());
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QStringList log;
    WatchEvents(list, log);
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers,
            list.visualItemRect(list.item(row)).center());
    };
    // Empties the log before the action and returns a copy, so each comparison sees the events of
    // that one action.
    const auto step = [&](const std::function<void()> &action) {
        log.clear();
        action();
        return log;
    };
    // The steps below show the rule: "click" tells that the user changed the selection, "change"
    // that the current row moved. When both happen, "click" comes first.
    const QStringList clickThenChange {"click", "change"};

    QCOMPARE(step([&] { click(1); }), clickThenChange);
    QCOMPARE(list.selectedCount(), 1);
    QCOMPARE(list.currentRow(), 1);

    QCOMPARE(step([&] { click(1); }), QStringList {}); // nothing changed

    // Ctrl adds row 3 to row 1 and makes it current, hence both events and a count of 2.
    QCOMPARE(step([&] { click(3, Qt::ControlModifier); }), clickThenChange);
    QCOMPARE(list.selectedCount(), 2);

    // Down without a modifier moves from row 3 to row 4 and leaves only that row selected.
    QCOMPARE(step([&] { QTest::keyClick(&list, Qt::Key_Down); }), clickThenChange);
    QCOMPARE(list.currentRow(), 4);
    QCOMPARE(list.selectedCount(), 1);

    // Shift extends the selection from row 4 up to row 3, so both are selected and row 3 is
    // current.
    QCOMPARE(step([&] { QTest::keyClick(&list, Qt::Key_Up, Qt::ShiftModifier); }), clickThenChange);
    QCOMPARE(list.selectedCount(), 2);

    // Ctrl+click on the current entry takes it out of the selection without moving.
    QCOMPARE(step([&] { click(3, Qt::ControlModifier); }), QStringList {"click"});
    // Row 3 has left the selection and row 4 remains.
    QCOMPARE(list.selectedCount(), 1);

    // Ctrl+A typed in the list is the user's selection.
    QCOMPARE(step([&] { QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier); }),
        QStringList {"click"});
    QCOMPARE(list.selectedCount(), 5);

    // A change made by program raises nothing, then or at the user's next input.
    QCOMPARE(step([&] { list.setCurrentRow(2); }), QStringList {});
    // setCurrentRow() replaced the five selected rows by row 2 alone. The click on row 2 that
    // follows changes nothing, so it must not report the program's change late.
    QCOMPARE(list.selectedCount(), 1);
    QCOMPARE(step([&] { click(2); }), QStringList {});
}

void TestBrowse::failedFolderKeepsOldState_data()
{
    // The kind names the way the bad path is made in the test; the message tells the causes apart.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("vanished folder") << "vanished" << "File not found";
    // The path runs through a.htm, which is a file and cannot have a folder below it; this has a
    // message of its own, unlike a name that is merely missing.
    QTest::newRow("parent is a regular file") << "under a file" << "Invalid filename";
    QTest::newRow("empty path") << "empty" << "File not found";
    QTest::newRow("unreadable folder") << "unreadable" << "File access denied";
    // clang-format on
}

void TestBrowse::failedFolderKeepsOldState()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // Permission bits do not stop root from reading a folder, so the failure this row expects
    // would not happen.
    if (kind == "unreadable" && ::geteuid() == 0)
        QSKIP("root reads every folder");
    QTemporaryDir tmp;
    const QString good = MakeFolder(tmp.path(), "good");
    MakeEntries(good, {"a.htm", "b.htm"});
    // Stays empty for the "empty" row, which matches none of the branches below.
    QString bad;
    if (kind == "vanished") {
        bad = MakeFolder(tmp.path(), "gone");
        RemoveTree(bad);
    } else if (kind == "under a file") {
        bad = good + "/a.htm/sub";
    } else if (kind == "unreadable") {
        bad = MakeFolder(tmp.path(), "locked");
        QVERIFY(::chmod(NameToNative(bad).c_str(), 0) == 0);
    }

    FileListBox list;
    list.setDirectory(good);
    // One selected row serves as a marker: a refill, even with the same two names, would clear it.
    list.item(0)->setSelected(true);
    QStringList log;
    WatchEvents(list, log);

    QCOMPARE(FailureOf([&] { list.setDirectory(bad); }), message);
    QCOMPARE(list.directory(), good);
    QCOMPARE(Texts(list), (QStringList {"a.htm", "b.htm"}));
    QCOMPARE(list.selectedCount(), 1);
    // The current directory must not move either, or the bare names still shown would open files
    // in another folder.
    QCOMPARE(CurrentNative(), NameToNative(good));
    QCOMPARE(log, QStringList {});

    // The folder list fails the same way and keeps its folder and the file list's.
    DirectoryListBox dirs;
    // Attached before setDirectory(), so the good folder reaches the file list as well.
    dirs.setFileList(&list);
    dirs.setDirectory(good);
    QSignalSpy dirChanged(&dirs, &DirectoryListBox::directoryChanged);
    // The row count shows whether the failed call had already begun to rebuild the list.
    const int shown = dirs.count();
    QCOMPARE(FailureOf([&] { dirs.setDirectory(bad); }), message);
    QCOMPARE(dirs.directory(), good);
    QCOMPARE(dirs.count(), shown);
    QCOMPARE(list.directory(), good);
    QCOMPARE(dirChanged.count(), 0);
    // Gives the rights back so that the temporary folder's removal can read this folder again.
    if (kind == "unreadable")
        ::chmod(NameToNative(bad).c_str(), 0755);
}

void TestBrowse::updateOfVanishedFolderFails()
{
    QTemporaryDir tmp;
    const QString sub = MakeFolder(tmp.path(), "sub");
    MakeEntries(sub, {"a.htm", "b.htm"});
    FileListBox list;
    list.setDirectory(sub);
    QStringList log;
    WatchEvents(list, log);
    // The folder goes while its two names are still shown, so the next re-read is the first to
    // notice.
    RemoveTree(sub);

    QCOMPARE(FailureOf([&] { list.reload(); }), QStringLiteral("File not found"));
    QCOMPARE(list.directory(), sub);
    // The old rows stay although their files are gone: a failed re-read must not empty the list.
    QCOMPARE(list.count(), 2);
    QCOMPARE(log, QStringList {});
    QCOMPARE(FailureOf([&] { list.setMask("*.*"); }), QStringLiteral("File not found"));
    // The new mask is not kept when the re-read fails, so mask() still describes the rows on show.
    QCOMPARE(list.mask(), QStringLiteral("*.htm"));
}

void TestBrowse::fileListKeepsCurrentDirectory()
{
    QTemporaryDir tmp;
    const QString folder = MakeFolder(tmp.path(), "pages");
    WriteFile(NameToNative(folder) + "/index.htm", "hello");
    FileListBox list;
    list.setDirectory(folder);
    QCOMPARE(CurrentNative(), NameToNative(folder));

    // Somebody else moves the current directory; a re-read moves it back, refills the list
    // without selection and reports the change.
    QVERIFY(::chdir(NameToNative(tmp.path()).c_str()) == 0);
    // Gives the re-read a selection to clear; the file added next proves that the folder is really
    // read again.
    list.selectAll();
    WriteFile(NameToNative(folder) + "/new.htm");
    QStringList log;
    WatchEvents(list, log);
    list.reload();
    QCOMPARE(CurrentNative(), NameToNative(folder));
    QCOMPARE(Texts(list), (QStringList {"index.htm", "new.htm"}));
    QCOMPARE(list.selectedCount(), 0);
    QCOMPARE(log, QStringList {"change"});

    // A bare name from the list opens the file in the list's folder.
    QFile file(list.item(0)->text());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hello"));

    // A relative folder counts from the current one.
    const QString inner = MakeFolder(folder, "inner");
    // Resolved against the current directory, which the list has just set to folder; directory()
    // then gives the full path, not "inner".
    list.setDirectory("inner");
    QCOMPARE(list.directory(), inner);
    list.setDirectory("..");
    // ".." is worked out as well: the result is the parent's own path, without "inner/.." at its
    // end.
    QCOMPARE(list.directory(), folder);
}

void TestBrowse::oddNamesRoundTrip_data()
{
    // Bytes rather than QString, because two of the rows hold names that are not valid UTF-8.
    QTest::addColumn<QByteArray>("name");
    // clang-format off
    QTest::newRow("blanks") << QByteArray("with  blanks .htm");
    QTest::newRow("Cyrillic") << QByteArray("Привет мир.htm");
    QTest::newRow("quotes") << QByteArray("it's \"quoted\".htm");
    QTest::newRow("leading dash") << QByteArray("-rf.htm");
    QTest::newRow("backslash") << QByteArray("back\\slash.htm");
    // The byte e9 would open a three-byte sequence but a blank follows, and ff and fe never occur
    // in UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9 \xff\xfe.htm");
    // d0 9f is a whole letter; the second d0 lacks the byte that must follow it. The good letter
    // and the stray byte both have to survive the conversion.
    QTest::newRow("broken UTF-8 sequence") << QByteArray("\xd0\x9f\xd0.htm");
    // clang-format on
}

void TestBrowse::oddNamesRoundTrip()
{
    QFETCH(QByteArray, name);
    const std::string bytes = name.toStdString();
    QTemporaryDir tmp;
    // Declared after tmp and therefore destroyed before it, so the tree is already gone when tmp
    // cleans up.
    const NativeTreeRemover remover {tmp.path()};
    // The file holds its own name, so the length expected from the read below is the name's
    // length.
    WriteFile(NameToNative(tmp.path()) + '/' + bytes, bytes);
    FileListBox list;
    list.setDirectory(tmp.path());
    QCOMPARE(list.count(), 1);
    // Turning the shown text back must give the very same bytes, or the file could not be opened
    // by its row.
    QCOMPARE(NameToNative(list.item(0)->text()), bytes);
    list.item(0)->setSelected(true);
    QCOMPARE(list.selectedCount(), 1);

    // The bare name opens the file: the list's folder is the current directory.
    const int fd = ::open(NameToNative(list.item(0)->text()).c_str(), O_RDONLY);
    QVERIFY(fd >= 0);
    // One byte more than expected, so that a longer file would show up as a larger count instead
    // of being cut to fit.
    std::string content(bytes.size() + 1, '\0');
    const ssize_t got = ::read(fd, content.data(), content.size());
    ::close(fd);
    QCOMPARE(got, ssize_t(bytes.size()));

    // The same name as a folder is listed and opens.
    const std::string folderBytes = NameToNative(tmp.path()) + "/dir " + bytes;
    QVERIFY(::mkdir(folderBytes.c_str(), 0755) == 0);
    WriteFile(folderBytes + "/inner.htm");
    DirectoryListBox dirs;
    dirs.setFileList(&list);
    dirs.setDirectory(tmp.path());
    // The row is looked up by the decoded name, the form in which the list shows it.
    QListWidgetItem *entry = ItemWithText(dirs, NameFromNative("dir " + bytes));
    QVERIFY(entry);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));
    QTest::mouseDClick(dirs.viewport(), Qt::LeftButton, {}, dirs.visualItemRect(entry).center());
    QCOMPARE(CurrentNative(), folderBytes);
    QCOMPARE(NameToNative(dirs.directory()), folderBytes);
    QCOMPARE(Texts(list), QStringList {"inner.htm"});
}

void TestBrowse::tenThousandFilesAllListed()
{
    QTemporaryDir tmp;
    const std::string base = NameToNative(tmp.path()) + '/';
    const int total = 10000;
    // Five digits with leading zeros make the order of the texts the order of the numbers: i = 0
    // gives file00000.htm and i = 1 gives FILE00001.htm. In an exact order the capital names would
    // fill the first half of the list.
    for (int i = 0; i < total; ++i) {
        // Mixed case, so only a case-blind order puts them by number.
        const QString name = QStringLiteral("%1%2.htm")
                                 .arg(i % 2 ? QStringLiteral("FILE") : QStringLiteral("file"))
                                 .arg(i, 5, 10, QLatin1Char('0'));
        WriteFile(base + name.toStdString());
    }
    FileListBox list;
    list.setDirectory(tmp.path());
    QCOMPARE(list.count(), total);
    for (int i = 0; i < total; ++i) {
        const QString expected = QStringLiteral("file%1.htm").arg(i, 5, 10, QLatin1Char('0'));
        // Row i must hold number i, which checks the order and that no name is missing or doubled.
        QCOMPARE(list.item(i)->text().toLower(), expected);
    }
    list.selectAll();
    QCOMPARE(list.selectedCount(), total);
}

void TestBrowse::folderListShowsLevelsThenSubFolders()
{
    QTemporaryDir tmp;
    const QString top = MakeFolder(tmp.path(), "top");
    MakeEntries(top,
        {"b/", "A/", ".hidden/", "c d/", "яма/", "Ель/", "page.htm", "ln@b", "dangling@nowhere"});
    FileListBox files;
    DirectoryListBox dirs;
    dirs.setFileList(&files);
    dirs.setDirectory(top);

    // For a top of "/tmp/x/top" the parts are tmp, x and top. With the root in front that makes 4
    // levels in rows 0 to 3, and the sub-folders start at row 4.
    const QStringList parts = top.split(u'/', Qt::SkipEmptyParts);
    QStringList expected {"/"};
    expected += parts;
    const int levels = static_cast<int>(expected.size());
    // The link to folder b counts as a folder, while the hidden folder, the page and the dangling
    // link are left out. The order ignores case, for Cyrillic too.
    expected += QStringList {"A", "b", "c d", "ln", "Ель", "яма"};
    QCOMPARE(Texts(dirs), expected);
    QCOMPARE(dirs.directory(), top);
    QCOMPARE(files.directory(), top);

    // Each level opens its own path and sits one step deeper than the one above.
    QString path;
    // Rebuilds the path row by row: "/", then "/tmp", then "/tmp/x". Row 1 starts from an empty
    // text because adding to "/" would give "//tmp".
    for (int row = 0; row < levels; ++row) {
        if (row == 0)
            path = QStringLiteral("/");
        else
            path = (row == 1 ? QString() : path) + "/" + parts[row - 1];
        QCOMPARE(dirs.item(row)->data(DirectoryListBox::PathRole).toString(), path);
        QCOMPARE(dirs.item(row)->data(DirectoryListBox::DepthRole).toInt(), row);
    }
    QCOMPARE(dirs.item(levels)->data(DirectoryListBox::PathRole).toString(), top + "/A");
    // Sub-folders sit one step below the current folder, whose depth is levels - 1.
    QCOMPARE(dirs.item(levels)->data(DirectoryListBox::DepthRole).toInt(), levels);

    // The current folder is highlighted.
    QCOMPARE(dirs.currentRow(), levels - 1);
    QVERIFY(dirs.item(levels - 1)->isSelected());
    QCOMPARE(dirs.selectedItems().size(), 1);
}

void TestBrowse::singleClickMovesHighlightOnly()
{
    QTemporaryDir tmp;
    MakeEntries(tmp.path(), {"A/", "B/"});
    FileListBox files;
    DirectoryListBox dirs;
    dirs.setFileList(&files);
    dirs.setDirectory(tmp.path());
    dirs.resize(300, 600);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));
    QSignalSpy changed(&dirs, &DirectoryListBox::directoryChanged);

    QListWidgetItem *entry = ItemWithText(dirs, "B");
    QVERIFY(entry);
    QTest::mouseClick(dirs.viewport(), Qt::LeftButton, {}, dirs.visualItemRect(entry).center());
    QCOMPARE(dirs.currentItem(), entry);
    QVERIFY(entry->isSelected());
    // A and B are neighbours in the sorted list, so one step up from B reaches A. Moving by key is
    // as harmless as a click: neither the folder nor the file list follows.
    QTest::keyClick(&dirs, Qt::Key_Up);
    QCOMPARE(dirs.currentItem()->text(), QStringLiteral("A"));
    QCOMPARE(dirs.directory(), tmp.path());
    QCOMPARE(files.directory(), tmp.path());
    QCOMPARE(changed.count(), 0);
}

void TestBrowse::doubleClickOrEnterOpens_data()
{
    // True opens a level above the current folder, false a folder inside it. The four rows cover
    // both directions with both kinds of input.
    QTest::addColumn<bool>("level");
    QTest::addColumn<bool>("byKey");
    // clang-format off
    QTest::newRow("double click on a sub-folder") << false << false;
    QTest::newRow("Enter on a sub-folder") << false << true;
    QTest::newRow("double click on a level") << true << false;
    QTest::newRow("Enter on a level") << true << true;
    // clang-format on
}

void TestBrowse::doubleClickOrEnterOpens()
{
    QFETCH(bool, level);
    QFETCH(bool, byKey);
    QTemporaryDir tmp;
    const QString top = MakeFolder(tmp.path(), "top");
    const QString sub = MakeFolder(top, "Sub folder");
    MakeEntries(sub, {"in-sub.htm"});
    MakeEntries(tmp.path(), {"in-tmp.htm"});
    FileListBox files;
    DirectoryListBox dirs;
    dirs.setFileList(&files);
    dirs.setDirectory(top);
    dirs.resize(300, 600);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));

    const QString target = level ? tmp.path() : sub;
    // The current row is the last level, top itself, so the row before it is its parent, the
    // temporary folder.
    QListWidgetItem *entry
        = level ? dirs.item(dirs.currentRow() - 1) : ItemWithText(dirs, "Sub folder");
    QVERIFY(entry);
    QCOMPARE(entry->data(DirectoryListBox::PathRole).toString(), target);
    // Filled while the signal is being sent, so it shows whether the file list was moved before or
    // after directoryChanged.
    QString filesAtChange;
    connect(&dirs, &DirectoryListBox::directoryChanged, &dirs,
        [&] { filesAtChange = files.directory(); });
    QSignalSpy changed(&dirs, &DirectoryListBox::directoryChanged);

    if (byKey) {
        // Only moves the highlight; the single signal counted below has to come from the key.
        dirs.setCurrentItem(entry);
        QTest::keyClick(&dirs, Qt::Key_Return);
    } else {
        QTest::mouseDClick(
            dirs.viewport(), Qt::LeftButton, {}, dirs.visualItemRect(entry).center());
    }
    QCOMPARE(changed.count(), 1);
    QCOMPARE(dirs.directory(), target);
    QCOMPARE(filesAtChange, target); // the file list already showed it
    QCOMPARE(CurrentNative(), NameToNative(target));
    QCOMPARE(Texts(files), QStringList {level ? "in-tmp.htm" : "in-sub.htm"});
    QCOMPARE(dirs.currentItem()->text(), target.section(u'/', -1));
}

void TestBrowse::openingVanishedFolderShowsErrorBox()
{
    QTemporaryDir tmp;
    const QString gone = MakeFolder(tmp.path(), "gone");
    MakeEntries(tmp.path(), {"page.htm"});
    FileListBox files;
    DirectoryListBox dirs;
    dirs.setFileList(&files);
    dirs.setDirectory(tmp.path());
    dirs.resize(300, 600);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));
    QListWidgetItem *entry = ItemWithText(dirs, "gone");
    QVERIFY(entry);
    // Removed after the list was filled, so the row still points at a folder that no longer
    // exists.
    RemoveTree(gone);
    QSignalSpy changed(&dirs, &DirectoryListBox::directoryChanged);

    BoxAnswerer answerer;
    dirs.setCurrentItem(entry);
    // The Enter key of the number pad; the test of a successful opening uses Return, so both are
    // covered.
    QTest::keyClick(&dirs, Qt::Key_Enter);
    QCOMPARE(answerer.texts, QStringList {"File not found."});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(dirs.directory(), tmp.path());
    QCOMPARE(files.directory(), tmp.path());
    QCOMPARE(Texts(files), QStringList {"page.htm"});
}

void TestBrowse::chainStartsAtWorkingDirectory()
{
    QTemporaryDir tmp;
    MakeEntries(tmp.path(), {"a.htm", "b.txt", "sub/"});
    // Must come before the widgets are made. No folder is set in this test, so what they show has
    // to come from the current directory.
    QVERIFY(::chdir(NameToNative(tmp.path()).c_str()) == 0);

    DriveComboBox drives;
    DirectoryListBox dirs;
    FilterComboBox filter;
    FileListBox files;
    // The file list starts from the first entry, *.htm, which is why b.txt is missing below.
    filter.setFilter(kFilter);
    filter.setFileList(&files);
    dirs.setFileList(&files);
    drives.setDirList(&dirs);

    QCOMPARE(dirs.directory(), tmp.path());
    QCOMPARE(files.directory(), tmp.path());
    QCOMPARE(Texts(files), QStringList {"a.htm"});
    QCOMPARE(dirs.currentItem()->text(), tmp.path().section(u'/', -1));
    // Sub-folders follow the levels, and sub is the only one, so it is the last row.
    QCOMPARE(dirs.item(dirs.count() - 1)->text(), QStringLiteral("sub"));
    QVERIFY(!drives.drive().isEmpty());
    QCOMPARE(drives.drive(), dirs.drive());
    // Checks only that the drive is a leading part of the path, as the mount points differ from
    // machine to machine.
    QVERIFY(tmp.path().startsWith(drives.drive()));
    QCOMPARE(filter.currentText(), QStringLiteral("Web pages (*.htm)"));
}

void TestBrowse::filterMask_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("select"); // -1: no entry selected; -2: as setFilter left it
    QTest::addColumn<QString>("mask");
    // The index after mask() has been read; it differs from select where the selector chooses an
    // entry itself.
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<int>("entries");

    // clang-format off
    QTest::newRow("first entry selected at start") << kFilter << -2 << "*.htm" << 0 << 9;
    QTest::newRow("chosen entry") << kFilter << 7 << "*.txt" << 7 << 9;
    // With nothing selected the last entry is taken and also becomes the selected one: index 8 of
    // nine.
    QTest::newRow("none selected takes the last") << kFilter << -1 << "*.*" << 8 << 9;
    QTest::newRow("none selected of two") << "A|*.a|B|*.b" << -1 << "*.b" << 1 << 2;
    // Without entries there is nothing to select, so the index stays -1, but the mask is still
    // usable and matches every name.
    QTest::newRow("no entries") << "" << -2 << "*.*" << -1 << 0;
    // "B" has no mask after it and is dropped, leaving one entry.
    QTest::newRow("description without mask is no entry") << "A|*.a|B" << -2 << "*.a" << 0 << 1;
    // clang-format on
}

void TestBrowse::filterMask()
{
    QFETCH(QString, filter);
    QFETCH(int, select);
    QFETCH(QString, mask);
    QFETCH(int, selectedAfter);
    QFETCH(int, entries);
    FilterComboBox combo;
    QVERIFY(!combo.isEditable());
    combo.setFilter(filter);
    QCOMPARE(combo.count(), entries);
    // Skipped for -2, so that those rows see the selection setFilter() made.
    if (select != -2)
        combo.setCurrentIndex(select);
    QCOMPARE(combo.mask(), mask);
    QCOMPARE(combo.currentIndex(), selectedAfter);
    if (filter == kFilter) {
        QCOMPARE(Texts(combo),
            (QStringList {"Web pages (*.htm)", "Web pages (*.html)", "PHP (*.php)", "Perl (*.pl)",
                "CSS (*.css)", "JavaScript (*.js)", "XML (*.xml)", "Text (*.txt)",
                "All files (*.*)"}));
    }
}

void TestBrowse::choosingFilterRereadsFileList()
{
    QTemporaryDir tmp;
    const QString folder = MakeFolder(tmp.path(), "site");
    MakeEntries(folder, {"a.htm", "b.txt", "c", "d.html"});
    FileListBox files;
    FilterComboBox filter;
    // The files are listed with *.htm at first, so selectAll() below selects one row for the
    // refill to clear.
    filter.setFilter(kFilter);
    filter.setFileList(&files);
    files.setDirectory(folder);
    files.selectAll();
    QStringList log;
    WatchEvents(files, log);

    // The user picks "All files (*.*)" with the keyboard.
    QTest::keyClick(&filter, Qt::Key_End);
    QCOMPARE(filter.currentText(), QStringLiteral("All files (*.*)"));
    QCOMPARE(files.mask(), QStringLiteral("*.*"));
    QCOMPARE(Texts(files), (QStringList {"a.htm", "b.txt", "c", "d.html"}));
    QCOMPARE(files.selectedCount(), 0);
    QCOMPARE(log, QStringList {"change"});

    QTest::keyClick(&filter, Qt::Key_Home);
    QCOMPARE(files.mask(), QStringLiteral("*.htm"));
    QCOMPARE(Texts(files), QStringList {"a.htm"});

    // The folder vanished: the error box, and the selector shows the mask still in use.
    RemoveTree(folder);
    log.clear();
    BoxAnswerer answerer;
    // Down would go from index 0 to 1, *.html. The re-read fails, so the selector has to step back
    // to 0, or it would name a mask the file list does not use.
    QTest::keyClick(&filter, Qt::Key_Down);
    QCOMPARE(answerer.texts, QStringList {"File not found."});
    QCOMPARE(filter.currentIndex(), 0);
    QCOMPARE(files.mask(), QStringLiteral("*.htm"));
    QCOMPARE(Texts(files), QStringList {"a.htm"});
    // The failed choice is silent: nothing was refilled, so there is no change to report.
    QCOMPARE(log, QStringList {});
}

void TestBrowse::driveListStartsWithRoot()
{
    const QStringList roots = DriveComboBox::availableDrives();
    QVERIFY(!roots.isEmpty());
    QCOMPARE(roots.front(), QStringLiteral("/"));
    QCOMPARE(roots.count(QStringLiteral("/")), 1);
    // A set drops duplicates, so equal sizes mean that each root is listed once.
    QCOMPARE(QSet<QString>(roots.begin(), roots.end()).size(), roots.size());
    for (const QString &root : roots) {
        QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
        // System trees are no places to browse. The slash added to the prefix keeps a folder such
        // as "/development" from being taken for something under "/dev".
        for (const char *system : {"/proc", "/sys", "/dev"}) {
            const QString prefix = QString::fromLatin1(system);
            QVERIFY2(root != prefix && !root.startsWith(prefix + "/"), qPrintable(root));
        }
    }

    DriveComboBox combo;
    QVERIFY(!combo.isEditable());
    QCOMPARE(combo.count(), roots.size());
    // The path is kept as the entry's data, and the tests find drives by it through findData()
    // rather than by the shown text.
    QCOMPARE(combo.itemData(0).toString(), QStringLiteral("/"));
    QCOMPARE(combo.itemText(0), QStringLiteral("/"));
}

void TestBrowse::driveRemembersLastFolder()
{
    QTemporaryDir tmp;
    const QString first = MakeFolder(tmp.path(), "first");
    const QString second = MakeFolder(tmp.path(), "second");
    // Set before the widgets exist, as the drive selector takes its first remembered folder from
    // it.
    QVERIFY(::chdir(NameToNative(first).c_str()) == 0);

    FileListBox files;
    DirectoryListBox dirs;
    DriveComboBox drives;
    dirs.setFileList(&files);
    drives.setDirList(&dirs);
    const QString drive = dirs.drive();
    QCOMPARE(drives.drive(), drive);
    QVERIFY(drives.findData(drive) >= 0);

    // The working directory's drive starts remembered as that directory, not its root.
    drives.setDrive(drive);
    QCOMPARE(dirs.directory(), first);

    // Choosing the drive returns to the folder last shown on it.
    dirs.setDirectory(second);
    QCOMPARE(drives.drive(), drive);
    QSignalSpy changed(&dirs, &DirectoryListBox::directoryChanged);
    emit drives.activated(drives.findData(drive)); // as the user picks it
    // Choosing the drive opens its folder again and reports it, even though that folder was
    // already on show.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(dirs.directory(), second);
    QCOMPARE(files.directory(), second);
    QCOMPARE(drives.drive(), drive);
}

void TestBrowse::driveWithVanishedFolderShowsErrorBox()
{
    QTemporaryDir tmp;
    const QString kept = MakeFolder(tmp.path(), "kept");
    const QString doomed = MakeFolder(tmp.path(), "doomed");
    FileListBox files;
    DirectoryListBox dirs;
    DriveComboBox drives;
    dirs.setFileList(&files);
    drives.setDirList(&dirs);
    dirs.setDirectory(doomed);
    const QString drive = dirs.drive();
    const int driveIndex = drives.findData(drive);
    // Goes away and back, so that doomed is the last folder shown on the drive and so the one the
    // drive remembers.
    dirs.setDirectory(kept);
    dirs.setDirectory(doomed);
    RemoveTree(doomed);
    QSignalSpy changed(&dirs, &DirectoryListBox::directoryChanged);

    {
        // The user picks the drive whose last folder is gone.
        BoxAnswerer answerer;
        emit drives.activated(driveIndex);
        QCOMPARE(answerer.texts, QStringList {"File not found."});
    }
    QCOMPARE(changed.count(), 0);
    // The folder list still names the gone folder: a failed choice does not fall back to the root
    // by itself.
    QCOMPARE(dirs.directory(), doomed);
    QCOMPARE(drives.currentIndex(), driveIndex);

    // The gone folder is forgotten: the next choice reaches the drive's root.
    {
        BoxAnswerer answerer;
        emit drives.activated(driveIndex);
        QCOMPARE(answerer.texts, QStringList {});
    }
    // The spy was not reset, so this one signal is from the second choice and the failed first one
    // sent none.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(dirs.directory(), drive);
    QCOMPARE(files.directory(), drive);
    QCOMPARE(drives.drive(), drive);

    // Called directly, the failure is thrown to the caller.
    dirs.setDirectory(kept);
    // Showing kept made it the remembered folder again, so its removal sets up the same failure
    // for the direct call.
    RemoveTree(kept);
    QCOMPARE(FailureOf([&] { drives.setDrive(drive); }), QStringLiteral("File not found"));
    // As with the box, the failed call leaves the folder and the drive as they were.
    QCOMPARE(dirs.directory(), kept);
    QCOMPARE(drives.drive(), drive);
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated code for TestBrowse, necessary because a class with Q_OBJECT is defined in this
// source file.
QTEST_MAIN(TestBrowse)
#include "test_browse.moc"
