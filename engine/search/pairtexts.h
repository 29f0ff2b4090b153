#pragma once

#include "pairsearch.h"
#include "verbmill/encoding.h"
#include "verbmill/matcher.h"
#include "verbmill/pairs.h"
#include "verbmill/problem.h"

#include <QByteArray>
#include <QMutex>

#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace verbmill {

// A table's texts in one encoding of its files, and its search compiled there.
struct EncodedTable {
    QByteArray encoding; // canonical; UTF-8 also for files that needed no decision
    std::size_t pairs = 0; // the rows of the table
    SearchOptions options;
    std::vector<QByteArray> searches; // each pair's bytes there, in table order
    std::vector<QByteArray> replacements; // a replacement it cannot hold: its search's bytes
    std::vector<bool> searchable;
    std::vector<bool> replaceable;
    bool allReplaceable = true;
    // The first pair whose search the encoding cannot hold (nothing to find there), or -1.
    std::ptrdiff_t firstUnsearchable = -1;
    // Null, with error, when the search cannot be made there (memory, options).
    std::shared_ptr<const CompiledPairs> compiled;
    FileProblem error;
};

// A run's table in each encoding its files need, encoded and compiled once for all the run's
// workers; safe to use from several threads at once. A reference it gives stays valid as long
// as the object.
class PairTexts {
public:
    PairTexts(const std::vector<TextPair> &pairs, const SearchOptions &options);
    PairTexts(const PairTexts &) = delete;
    PairTexts &operator=(const PairTexts &) = delete;

    // Every text is portable ASCII: the same bytes in every usable encoding.
    bool ascii() const { return m_ascii; }
    const SearchOptions &options() const { return m_options; }
    // The table in encoding (canonical; empty for a file that needed no decision, which is
    // searched as UTF-8).
    const EncodedTable &in(const QByteArray &encoding);

private:
    const std::vector<TextPair> m_pairs; // shared with the job's strings, not copied
    const SearchOptions m_options;
    bool m_ascii = true;
    QMutex m_mutex;
    std::map<QByteArray, std::unique_ptr<EncodedTable>> m_byEncoding; // guarded by m_mutex
};

// The matchers of one thread, one for each table it has searched with: a matcher takes a new
// text when it searches from its start again, so a worker makes one per encoding, not per file.
class PairMatchers {
public:
    PairMatcher &of(const EncodedTable &table);

private:
    std::vector<std::pair<const EncodedTable *, std::unique_ptr<PairMatcher>>> m_made;
};

} // namespace verbmill
