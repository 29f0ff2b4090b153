#include "filesearch.h"

#include "searchpattern.h"

namespace verbmill {

bool SearchInFile(const EncodedPair &texts, const QByteArray &encoding, ByteOrderMark mark,
    SearchCache *search, FileSearch &found, FileProblem *error)
{
    if (!search) {
        found.matcher = std::make_unique<LiteralMatcher>(
            texts.search, texts.replacementFits ? texts.replacement : texts.search);
        found.start = 0;
        return true;
    }
    const CompiledSearch *compiled = search->in(encoding, texts, error);
    if (!compiled)
        return false;
    found.matcher = compiled->matcher();
    // A UTF-8 byte order mark is no part of the text: ^ holds after it, and nothing is put
    // before it.
    found.start = mark == ByteOrderMark::Utf8 ? 3 : 0;
    return true;
}

} // namespace verbmill
