#pragma once

#include "verbmill/encoding.h"
#include "verbmill/matcher.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace verbmill {

class SearchCache;

// The search of one file: the plain search's exact bytes or the compiled search with options,
// behind one matcher, and where in the file it starts.
struct FileSearch {
    std::unique_ptr<Matcher> matcher;
    qsizetype start = 0;
};

// The search for a file taken in encoding (texts being the run's texts there) whose content
// starts with mark: with options when search is given, else the exact bytes. A replacement the
// encoding cannot hold is searched for its places alone (its file is refused where one would
// go in). False, with *error, when the search with options cannot be made in that encoding.
bool SearchInFile(const EncodedPair &texts, const QByteArray &encoding, ByteOrderMark mark,
    SearchCache *search, FileSearch &found, FileProblem *error);

} // namespace verbmill
