#include "linereplace.h"

namespace verbmill {

bool ReplaceInLine(QByteArray &line, QByteArrayView search, QByteArrayView replacement,
    LineHooks &hooks, int &count)
{
    if (search.isEmpty())
        return true;
    qsizetype hit = QByteArrayView(line).indexOf(search);
    if (hit < 0)
        return true; // the line is not touched at all, not even detached

    // The new line is built beside the old one, so a cancel can drop it and leave the line
    // as it was, and an inserted replacement is never searched again.
    QByteArray rewritten;
    rewritten.reserve(line.size());
    qsizetype copiedUpTo = 0;
    while (hit >= 0) {
        rewritten.append(QByteArrayView(line).sliced(copiedUpTo, hit - copiedUpTo));
        rewritten.append(replacement);
        copiedUpTo = hit + search.size();
        ++count;
        if (hooks.afterReplacement())
            return false;
        hit = QByteArrayView(line).indexOf(search, copiedUpTo);
    }
    rewritten.append(QByteArrayView(line).sliced(copiedUpTo));
    line = std::move(rewritten);
    return true;
}

} // namespace verbmill
