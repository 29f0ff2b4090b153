#pragma once

#include "verbmill/matcher.h"
#include "verbmill/search.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <array>
#include <map>
#include <memory>

namespace verbmill {

// The character of each byte of a single-byte encoding; U+FFFD where a byte stands for none.
using SingleByteTable = std::array<char16_t, 256>;

// A run's search with options, compiled once for one encoding of its files and then shared
// by every thread that works on such files: the compiled pattern is only read while matching,
// and each matcher() holds its own match data.
//
// The search runs on the file's bytes as PCRE2 sees them: for UTF-8 in UTF mode with invalid
// sequences allowed (they match nothing) and Unicode properties for \w, \d, \b and case; for
// a single-byte encoding in byte mode, with character tables made from that encoding, so that
// case and word characters are those of its letters. ^ and $ hold at every line (CR LF, CR
// or LF), and . matches no break: a pattern spans lines only where it names a break (\n,
// \R, \s, a class that holds one) or says (?s).
// A search that is not a pattern (ignore case or whole words alone) is its exact text,
// searched within one line like the plain one: a text holding a break matches nowhere.
class CompiledSearch {
public:
    CompiledSearch(const CompiledSearch &) = delete;
    CompiledSearch &operator=(const CompiledSearch &) = delete;
    ~CompiledSearch();

    // search and replacement are bytes in the file's encoding: UTF-8 when singleBytes is
    // null, else the single-byte encoding whose characters it gives. A pattern or a
    // replacement that cannot be used gives null and, in *error, the reason with the offset
    // (in characters) where it was found.
    static std::shared_ptr<const CompiledSearch> Compile(QByteArrayView search,
        QByteArrayView replacement, const SearchOptions &options,
        const SingleByteTable *singleBytes, FileProblem *error);

    // A matcher for one thread's use.
    std::unique_ptr<Matcher> matcher() const;

    struct Data;

private:
    CompiledSearch();
    std::unique_ptr<Data> d;
};

struct EncodedPair;

// A run's search with options in each encoding its files need, each compiled once; safe to
// use from several threads at once. A pointer it gives stays valid as long as the object.
class SearchCache {
public:
    explicit SearchCache(const SearchOptions &options)
        : m_options(options)
    {
    }
    SearchCache(const SearchCache &) = delete;
    SearchCache &operator=(const SearchCache &) = delete;

    // The search for files in encoding (canonical; empty for a file of ASCII alone, searched
    // as UTF-8), from the run's texts in it; null, and *error, when it cannot be made there.
    const CompiledSearch *in(
        const QByteArray &encoding, const EncodedPair &texts, FileProblem *error);

private:
    struct Entry {
        std::shared_ptr<const CompiledSearch> search;
        FileProblem error;
    };
    SearchOptions m_options;
    QMutex m_mutex;
    std::map<QByteArray, Entry> m_byEncoding; // guarded by m_mutex
};

} // namespace verbmill
