#pragma once

#include "searchpattern.h"
#include "verbmill/matcher.h"
#include "verbmill/problem.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <memory>
#include <vector>

namespace verbmill {

// A matcher over a table of pairs: which pair the match find() last gave belongs to.
class PairMatcher : public Matcher {
public:
    virtual int pair() const = 0;
};

// A table's search compiled once for one encoding of its files, then shared read-only by
// every thread that works on such files; each matcher() holds its own state. The exact bytes
// within one line as the plain search takes them, or with ignoreCase and wholeWord by the
// encoding's letters; never a pattern. At each place the leftmost match of any pair wins, the
// longest among those there; the search goes on after the match.
class CompiledPairs {
public:
    CompiledPairs(const CompiledPairs &) = delete;
    CompiledPairs &operator=(const CompiledPairs &) = delete;
    ~CompiledPairs();

    // searches[i] and replacements[i] are pair i's bytes in the file's encoding: UTF-8 when
    // singleBytes is null, else the single-byte encoding whose characters it gives. A pair
    // whose searchable[i] is false (its search text the encoding cannot hold) matches
    // nowhere. Null, with *error, when the table cannot be made (memory).
    static std::shared_ptr<const CompiledPairs> Compile(const std::vector<QByteArray> &searches,
        const std::vector<QByteArray> &replacements, const std::vector<bool> &searchable,
        const SearchOptions &options, const SingleByteTable *singleBytes, FileProblem *error);

    std::unique_ptr<PairMatcher> matcher() const;
    // What the compiled table holds, in bytes.
    std::size_t memoryBytes() const;

    struct Data;

private:
    CompiledPairs();
    std::unique_ptr<Data> d;
};

} // namespace verbmill
