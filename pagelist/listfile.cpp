#include "pagelist.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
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

std::vector<NativePath> SplitPageList(QByteArrayView text)
{
    std::vector<NativePath> entries;
    EntrySplitter splitter(entries);
    splitter.feed(text.data(), static_cast<size_t>(text.size()));
    splitter.finish();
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
