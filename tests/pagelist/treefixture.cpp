/*
 * Builds and reads small file trees through POSIX calls on raw byte paths, so that names need not
 * be valid text. The makers report failure by returning false, and RelativeNames turns collected
 * paths into text for comparison.
 */
#include "treefixture.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace treefixture {

std::string RootOf(const QTemporaryDir &dir)
{
    return QFile::encodeName(dir.path()).toStdString();
}

bool MakeDir(const std::string &path)
{
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool MakeFile(const std::string &path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written
        = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close() stands first so that the descriptor is closed even after a failed or short write.
    return ::close(fd) == 0 && written;
}

bool MakeLink(const std::string &target, const std::string &path)
{
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

std::optional<std::string> ReadBytes(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error; an error drops what was read
    // so far.
    if (got < 0)
        return std::nullopt;
    return out;
}

QStringList RelativeNames(const std::vector<verbmill::NativePath> &paths, const std::string &prefix)
{
    // With the slash, the prefix "/t/a" does not match "/t/ab/c".
    const std::string front = prefix + "/";
    QStringList names;
    for (const verbmill::NativePath &path : paths) {
        const std::string &bytes = path.native();
        if (bytes.compare(0, front.size(), front) == 0)
            names.append(verbmill::NameFromNative(std::string_view(bytes).substr(front.size())));
        else
            names.append(verbmill::NameFromNative(bytes));
    }
    return names;
}

} // namespace treefixture
