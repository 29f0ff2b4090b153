#pragma once

#include "verbmill/matcher.h"
#include "verbmill/problem.h"

#include <QString>

#include <cstddef>
#include <vector>

// A table of replacements made in one pass: at each place of a file the leftmost match of
// any pair wins, the longest search text among those matching there; replaced text is not
// searched again, so that a -> b with b -> a swaps them.
namespace verbmill {

struct TextPair {
    QString search; // as typed; each file gets it in its own encoding
    QString replacement;
    friend bool operator==(const TextPair &, const TextPair &) = default;
};

// The most rows a table takes.
inline constexpr std::size_t kMaxPairs = 1'000'000;

// Why a table cannot be run with these options, or empty when it can: too many rows, a row
// with an empty search text, two rows that search for the same text under the options
// (ignoring case: the same text in any case), or regular expressions asked for.
FileProblem CheckPairs(const std::vector<TextPair> &pairs, const SearchOptions &options);

} // namespace verbmill
