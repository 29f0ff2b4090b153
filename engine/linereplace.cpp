#include "linereplace.h"

#include "bytesearch.h"

namespace verbmill {

bool ReplaceInLine(QByteArray &line, QByteArrayView search, QByteArrayView replacement,
    LineHooks &hooks, int &count)
{
    const char *text = line.constData();
    const std::size_t size = static_cast<std::size_t>(line.size());
    const std::size_t patternSize = static_cast<std::size_t>(search.size());
    std::ptrdiff_t hit = FindBytes(text, size, search.data(), patternSize);
    if (hit < 0)
        return true; // the line is not touched at all, not even detached

    // The new line is built beside the old one, so a cancel can drop it and leave the line
    // as it was, and an inserted replacement is never searched again.
    QByteArray rewritten;
    rewritten.reserve(line.size());
    std::size_t copiedUpTo = 0;
    while (hit >= 0) {
        const std::size_t at = copiedUpTo + static_cast<std::size_t>(hit);
        rewritten.append(text + copiedUpTo, static_cast<qsizetype>(at - copiedUpTo));
        rewritten.append(replacement);
        copiedUpTo = at + patternSize;
        ++count;
        if (hooks.afterReplacement())
            return false;
        hit = FindBytes(text + copiedUpTo, size - copiedUpTo, search.data(), patternSize);
    }
    rewritten.append(text + copiedUpTo, static_cast<qsizetype>(size - copiedUpTo));
    line = std::move(rewritten);
    return true;
}

} // namespace verbmill
