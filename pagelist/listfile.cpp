#include "pagelist.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace verbmill {

namespace {

// Splits page list text into entries as it arrives, so a list is read in pieces of any size.
class EntrySplitter {
public:
    explicit EntrySplitter(std::vector<NativePath> &entries)
        : m_entries(entries)
    {
    }

    // Takes the next piece of text; false once a NUL byte has ended the text.
    bool feed(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\0')
                return false;
            if (c == '\n') {
                // The LF of a CR LF pair: the CR has ended the entry already.
                if (!m_afterCr)
                    endEntry();
                m_afterCr = false;
            } else if (c == '\r') {
                endEntry();
                m_afterCr = true;
            } else {
                m_current.push_back(c);
                m_afterCr = false;
            }
        }
        return true;
    }

    // Text after the last break is an entry too; a final break leaves nothing behind.
    void finish()
    {
        if (!m_current.empty())
            endEntry();
    }

private:
    void endEntry()
    {
        m_entries.emplace_back(std::move(m_current));
        m_current.clear();
    }

    std::vector<NativePath> &m_entries;
    std::string m_current;
    bool m_afterCr = false;
};

} // namespace

bool ReadPageList(const NativePath &file, std::vector<NativePath> &entries, int *error)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    std::vector<NativePath> read;
    int failure = 0;
    try {
        EntrySplitter splitter(read);
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                break;
            }
            if (got == 0 || !splitter.feed(buffer, static_cast<size_t>(got)))
                break;
        }
        splitter.finish();
    } catch (const std::bad_alloc &) {
        failure = ENOMEM;
    }
    ::close(fd);
    if (failure != 0) {
        if (error)
            *error = failure;
        return false;
    }
    entries = std::move(read);
    return true;
}

namespace {

// The entries of text, which holds no NUL, as EntrySplitter splits it: each break ends one,
// what follows the last break is one.
void SplitEntries(const char *at, const char *end, std::vector<NativePath> &entries)
{
    while (at < end) {
        const char *split = at;
        while (split < end && *split != '\n' && *split != '\r')
            ++split;
        entries.emplace_back(std::string(at, split));
        if (split == end)
            break;
        // CR LF is one break.
        at = split + (*split == '\r' && split + 1 < end && split[1] == '\n' ? 2 : 1);
    }
}

} // namespace

std::vector<NativePath> SplitPageList(QByteArrayView text)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (const void *nul = std::memchr(begin, '\0', size_t(text.size())))
        end = static_cast<const char *>(nul);
    std::vector<NativePath> entries;
    // A long list goes in pieces side by side, each ending after an LF (a CR LF stays whole):
    // each entry's path is taken apart into parts, each a block of its own, on fresh pages, which
    // made most of the wait before a list of fifty thousand files began.
    constexpr std::ptrdiff_t kPerThread = 256 * 1024;
    const std::size_t threads = std::min<std::size_t>(
        {std::size_t((end - begin) / kPerThread), std::max(1u, std::thread::hardware_concurrency()), 8});
    if (threads < 2) {
        SplitEntries(begin, end, entries);
        return entries;
    }
    std::vector<const char *> starts {begin};
    const std::ptrdiff_t step = (end - begin) / std::ptrdiff_t(threads);
    for (std::size_t piece = 1; piece < threads; ++piece) {
        const char *from = std::max(starts.back(), begin + std::ptrdiff_t(piece) * step);
        const void *lf = std::memchr(from, '\n', size_t(end - from));
        if (!lf)
            break;
        starts.push_back(static_cast<const char *>(lf) + 1);
    }
    starts.push_back(end);
    std::vector<std::vector<NativePath>> pieces(starts.size() - 1);
    std::vector<std::thread> others;
    std::exception_ptr failed;
    std::mutex failedLock;
    const auto split = [&](std::size_t piece) {
        try {
            SplitEntries(starts[piece], starts[piece + 1], pieces[piece]);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failedLock);
            failed = std::current_exception();
        }
    };
    for (std::size_t piece = 1; piece < pieces.size(); ++piece) {
        try {
            others.emplace_back(split, piece);
        } catch (const std::system_error &) {
            split(piece); // no thread to be had: split here
        }
    }
    split(0);
    for (std::thread &thread : others)
        thread.join();
    if (failed)
        std::rethrow_exception(failed);
    std::size_t total = 0;
    for (const std::vector<NativePath> &piece : pieces)
        total += piece.size();
    entries.reserve(total);
    for (std::vector<NativePath> &piece : pieces)
        std::move(piece.begin(), piece.end(), std::back_inserter(entries));
    return entries;
}

bool WritePageList(const NativePath &file, const std::vector<NativePath> &entries, int *error)
{
    const auto fail = [error](int reason) {
        if (error)
            *error = reason != 0 ? reason : EIO;
        return false;
    };

    // QSaveFile takes the name as text; a name whose bytes would not survive that trip would
    // be written under another name, so it is refused instead.
    const QString name = QFile::decodeName(QByteArray::fromStdString(file.native()));
    if (name.isEmpty())
        return fail(ENOENT);
    if (QFile::encodeName(name).toStdString() != file.native())
        return fail(EILSEQ);

    // A break or NUL inside an entry would read back as other entries than were written.
    for (const NativePath &entry : entries) {
        if (entry.native().find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(EINVAL);
    }

    std::string text;
    try {
        size_t size = 0;
        for (const NativePath &entry : entries)
            size += entry.native().size() + 2;
        text.reserve(size);
        for (const NativePath &entry : entries) {
            text += entry.native();
            text += "\r\n";
        }
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }

    QSaveFile saveFile(name);
    // Unbuffered, and written until all is taken: through the buffer a short write can go
    // unreported and a cut-off list be committed; here the write that fails says why.
    if (!saveFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(errno);
    const char *data = text.data();
    qint64 left = static_cast<qint64>(text.size());
    while (left > 0) {
        const qint64 written = saveFile.write(data, left);
        if (written <= 0) {
            const int reason = errno;
            saveFile.cancelWriting();
            return fail(reason);
        }
        data += written;
        left -= written;
    }
    if (!saveFile.commit())
        return fail(errno);
    return true;
}

} // namespace verbmill
