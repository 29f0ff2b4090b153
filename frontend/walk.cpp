#include "walk.h"

#include "listing.h"
#include "mask.h"

#include <QFile>
#include <QTemporaryDir>

#include <git2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include <fnmatch.h>

namespace verbmill {

namespace {

constexpr std::array<std::string_view, 6> kVersionControl {
    ".git", ".hg", ".svn", "CVS", "_darcs", ".bzr"};

// An .ignore file larger than this is no list of patterns: it is not read.
constexpr qint64 kLongestIgnoreFile = 1 << 20;

bool IsVersionControl(std::string_view name)
{
    for (const std::string_view folder : kVersionControl) {
        if (name == folder)
            return true;
    }
    return false;
}

std::string RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool Within(const std::string &path, const std::vector<std::string> &folders)
{
    for (const std::string &folder : folders) {
        if (path == folder
            || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
                && (folder.back() == '/' || path[folder.size()] == '/')))
            return true;
    }
    return false;
}

struct RepositoryFree {
    void operator()(git_repository *repository) const { git_repository_free(repository); }
};
using Repository = std::unique_ptr<git_repository, RepositoryFree>;

// libgit2 once per process; its state lives as long as the program.
void StartLibgit2()
{
    static const int started = git_libgit2_init();
    static_cast<void>(started);
}

// A line of an .ignore file in folder (relative to the walked folder, empty for itself) as a
// rule for the whole walk: .gitignore's grammar, where a pattern with a slash before its end
// is relative to its file's folder and one without matches at any depth below it.
std::string RuleOfLine(std::string line, const std::string &folder)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty() || line.front() == '#')
        return {};
    if (folder.empty())
        return line + '\n';
    std::string negation;
    if (line.front() == '!') {
        negation = "!";
        line.erase(0, 1);
    }
    std::string core = line;
    while (!core.empty() && core.back() == '/')
        core.pop_back();
    if (core.empty())
        return {};
    if (core.find('/') != std::string::npos) {
        if (line.front() == '/')
            line.erase(0, 1);
        return negation + '/' + folder + '/' + line + '\n';
    }
    return negation + '/' + folder + "/**/" + line + '\n';
}

// The ignore rules of one walk: the Git working tree's own (its .gitignore files,
// .git/info/exclude and the user's global excludes file, as Git reads them, through
// libgit2), and the .ignore files the walk meets, held as the rules of a repository of
// the walk's own that has no working tree and nothing else.
class IgnoreRules {
public:
    explicit IgnoreRules(const std::string &folderReal)
    {
        StartLibgit2();
        git_repository *found = nullptr;
        if (!folderReal.empty()
            && git_repository_open_ext(&found, folderReal.c_str(), 0, nullptr) == 0)
            m_git.reset(found);
        const char *workdir = m_git ? git_repository_workdir(m_git.get()) : nullptr;
        std::string tree = workdir ? std::string(workdir) : std::string();
        if (!tree.empty() && tree.back() != '/')
            tree += '/';
        const std::string here = folderReal + '/';
        // A folder of the repository itself (.git) named on the command line is walked as
        // any other: Git's rules say nothing of it.
        if (tree.empty() || here.compare(0, tree.size(), tree) != 0
            || here.compare(tree.size(), 5, ".git/") == 0) {
            m_git.reset();
        } else {
            m_prefix = here.substr(tree.size());
        }
        // A folder Git ignores, named on the command line, is walked all the same: Git's
        // rules would leave out all it holds, as they leave out what is below an ignored
        // folder.
        int ignored = 0;
        if (m_git && !m_prefix.empty()
            && git_ignore_path_is_ignored(&ignored, m_git.get(), m_prefix.c_str()) == 0 && ignored)
            m_git.reset();
    }

    // Whether any rule is known yet (a Git working tree's, or an .ignore file met).
    bool any() const { return m_git || m_own; }

    // path relative to the walked folder.
    bool ignored(const std::string &path, bool folder)
    {
        const std::string asked = folder ? path + '/' : path;
        int ignored = 0;
        if (m_git
            && git_ignore_path_is_ignored(&ignored, m_git.get(), (m_prefix + asked).c_str()) == 0
            && ignored)
            return true;
        return m_own && git_ignore_path_is_ignored(&ignored, m_own.get(), asked.c_str()) == 0
            && ignored;
    }

    // Takes the .ignore file of a folder the walk enters (path as the walk reached it,
    // relative its place in the walked folder).
    void folderEntered(const std::string &path, const std::string &relative)
    {
        QFile file(QString::fromStdString(path + "/.ignore"));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kLongestIgnoreFile)
            return;
        std::string rules;
        for (const QByteArray &line : file.readAll().split('\n'))
            rules += RuleOfLine(line.toStdString(), relative);
        if (rules.empty() || !ownRepository())
            return;
        git_ignore_add_rule(m_own.get(), rules.c_str());
    }

private:
    bool ownRepository()
    {
        if (m_own)
            return true;
        m_ownFolder = std::make_unique<QTemporaryDir>();
        git_repository *made = nullptr;
        if (!m_ownFolder->isValid()
            || git_repository_init(&made, m_ownFolder->path().toLocal8Bit().constData(), 1) != 0)
            return false;
        m_own.reset(made);
        // The user's global excludes belong to Git working trees, not to .ignore files.
        git_config *config = nullptr;
        if (git_repository_config(&config, m_own.get()) == 0) {
            git_config_set_string(config, "core.excludesfile", "/dev/null");
            git_config_free(config);
        }
        return true;
    }

    Repository m_git;
    std::string m_prefix; // the walked folder's path in the working tree, with a final "/"
    std::unique_ptr<QTemporaryDir> m_ownFolder;
    Repository m_own;
};

} // namespace

std::vector<std::string> RealFolders(const std::vector<NativePath> &folders)
{
    std::vector<std::string> real;
    for (const NativePath &folder : folders) {
        const std::string resolved = RealPath(folder.native());
        if (!resolved.empty())
            real.push_back(resolved);
    }
    return real;
}

void WalkFolder(const NativePath &folder, const WalkChoice &choice,
    const std::vector<std::string> &walkedFolders, const WalkHooks &hooks, WalkFound &found,
    const WalkPieces &pieces)
{
    const std::string root = folder.native();
    std::unique_ptr<IgnoreRules> rules;
    if (choice.ignoreRules)
        rules = std::make_unique<IgnoreRules>(RealPath(root));
    const auto relativeOf = [&root](const std::string &path) {
        std::string relative = path.substr(std::min(root.size(), path.size()));
        const std::size_t start = relative.find_first_not_of('/');
        return start == std::string::npos ? std::string() : relative.substr(start);
    };
    std::vector<std::string> excludes;
    for (const QString &glob : choice.excludes)
        excludes.push_back(PathFromQString(glob).native());

    std::map<std::string, FolderIdentity> entered;
    WalkHooks walk = hooks;
    walk.folderEntered = [&](const std::string &path, std::uint64_t device, std::uint64_t inode) {
        entered[path] = FolderIdentity {device, inode, true};
        if (rules)
            rules->folderEntered(path, relativeOf(path));
    };
    walk.leaveOut = [&](const std::string &path, std::string_view name, bool isFolder, bool link) {
        if (IsVersionControl(name))
            return true;
        if (isFolder && !choice.recurse)
            return true;
        if (!choice.hidden && name.front() == '.')
            return true;
        // The entry's path and name as strings only for what asks for them: most walks have
        // no excludes, no rules and no link at most entries.
        const bool ruled = rules && rules->any();
        if (excludes.empty() && !ruled && !link)
            return !isFolder && !choice.masks.isEmpty()
                && !MatchesAnyMask(NameFromNative(name), choice.masks);
        const std::string relative = relativeOf(path + '/' + std::string(name));
        const std::string bare(name);
        for (const std::string &glob : excludes) {
            const bool onName = glob.find('/') == std::string::npos;
            // Without regard to case, as the mask matches names.
            if (::fnmatch(glob.c_str(), onName ? bare.c_str() : relative.c_str(), FNM_CASEFOLD)
                == 0)
                return true;
        }
        if (!isFolder && !choice.masks.isEmpty()
            && !MatchesAnyMask(NameFromNative(name), choice.masks))
            return true;
        if (link) {
            if (isFolder && !choice.follow)
                return true;
            if (!Within(RealPath(path + '/' + bare), walkedFolders)) {
                ++found.linksOutside;
                return true;
            }
        }
        return ruled && rules->ignored(relative, isFolder);
    };
    walk.currentMask = [] { return QStringLiteral("*.*"); };
    // Each file's inode as listed, for a plain file: the plan tells files apart by it, and the
    // run opens such a file without asking first what it is.
    std::vector<std::uint64_t> inodes;
    std::vector<NativePath> files;
    // Files of one folder come one after the other: its identity is looked up once for them.
    std::string lastFolder;
    FolderIdentity lastIdentity;
    bool looked = false;
    const auto identityOf = [&](const std::string &path, std::uint64_t inode) {
        const std::size_t slash = path.rfind('/');
        const std::string_view folderPath(path.data(), slash == std::string::npos ? 0 : slash);
        if (!looked || folderPath != lastFolder) {
            lastFolder.assign(folderPath);
            const auto in = entered.find(lastFolder);
            lastIdentity = in == entered.end() ? FolderIdentity {} : in->second;
            looked = true;
        }
        FolderIdentity identity = lastIdentity;
        identity.fileInode = identity.set ? inode : 0;
        return identity;
    };
    // With pieces (and recurse: one folder alone is sorted first), each file goes into the
    // piece at hand as it is found; the pieces grow from a few files, so that the first come
    // at once, to a thousand, so that a large tree goes in few.
    const bool streamed = pieces && choice.recurse;
    WalkFound piece;
    std::size_t pieceSize = 16;
    const auto handOn = [&] {
        if (piece.files.empty())
            return;
        pieces(piece);
        piece.files.clear();
        piece.folders.clear();
        pieceSize = std::min<std::size_t>(pieceSize * 2, 1024);
    };
    walk.fileAdded = [&](std::uint64_t inode, bool link) {
        if (!streamed) {
            inodes.push_back(link ? 0 : inode);
            return;
        }
        piece.folders.push_back(identityOf(files.back().native(), link ? 0 : inode));
        piece.files.push_back(std::move(files.back()));
        files.pop_back();
        if (piece.files.size() >= pieceSize)
            handOn();
    };
    WalkSkips skips;
    CollectFiles(folder, walk, files, &skips);
    found.skips.pathTooLong += skips.pathTooLong;
    found.skips.unopenedFolders += skips.unopenedFolders;
    if (streamed) {
        handOn();
        return;
    }
    inodes.resize(files.size());

    std::vector<std::size_t> order(files.size());
    for (std::size_t at = 0; at < order.size(); ++at)
        order[at] = at;
    if (!choice.recurse) {
        // One folder is listed as the window lists it: by name, without regard to case.
        QStringList names;
        std::map<QString, std::size_t> byName;
        for (std::size_t at = 0; at < files.size(); ++at) {
            const QString name = PathToQString(files[at].filename());
            names << name;
            byName.emplace(name, at);
        }
        SortWithoutCase(names);
        order.clear();
        for (const QString &name : names)
            order.push_back(byName[name]);
    }
    WalkFound &into = pieces ? piece : found;
    for (const std::size_t at : order) {
        into.folders.push_back(identityOf(files[at].native(), inodes[at]));
        into.files.push_back(std::move(files[at]));
    }
    if (pieces && !piece.files.empty())
        pieces(piece);
}

std::vector<WalkFound> WalkPaths(const std::vector<NativePath> &paths, const WalkChoice &choice,
    const WalkHooks &hooks, const WalkPieces &pieces)
{
    // Each path is looked at once: the walks and the folders they stay within agree.
    std::vector<bool> isFolder(paths.size());
    std::vector<NativePath> folders;
    for (std::size_t at = 0; at < paths.size(); ++at) {
        std::error_code notThere;
        isFolder[at] = std::filesystem::is_directory(paths[at], notThere);
        if (isFolder[at])
            folders.push_back(paths[at]);
    }
    const std::vector<std::string> walked = RealFolders(folders);
    std::vector<WalkFound> found(paths.size());
    for (std::size_t at = 0; at < paths.size(); ++at) {
        if (isFolder[at]) {
            WalkFolder(paths[at], choice, walked, hooks, found[at], pieces);
        } else if (pieces) {
            WalkFound named;
            named.files.push_back(paths[at]);
            named.folders.emplace_back();
            pieces(named);
        } else {
            found[at].files.push_back(paths[at]);
            found[at].folders.emplace_back();
        }
    }
    return found;
}

} // namespace verbmill
