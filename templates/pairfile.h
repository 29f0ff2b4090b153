#pragma once

#include "verbmill/pairs.h"
#include "verbmill/problem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// A table of replacements as a file: a line per pair, the search text and the replacement
// separated by a tab, with the TSV report's escapes (\t \n \r \\); or, for a file named
// .csv, RFC 4180 CSV with two fields per record. UTF-8 either way, with or without a byte
// order mark; blank lines are passed over.
namespace verbmill {

enum class PairFileForm { Tsv, Csv };

// The form a file's name asks for: Csv for a name ending in .csv (any case), else Tsv.
PairFileForm PairFileFormOf(const QString &fileName);

// The pairs of a table file's bytes, in file order, and with lines the file's line (1-based)
// each pair starts on, so that what is said of a row later (CheckPairs) can name the file's
// line. Lines are ended by LF or CR LF; a line that is empty or holds only spaces is passed
// over (a line with a tab is a pair: a tab alone is an empty search text). False, with *error
// naming the line, at the first line that is not a pair: no tab (or, in CSV, a record of
// another width than two fields), a NUL byte, invalid UTF-8, an unknown escape, a quote out of
// place, an empty search text, more than kMaxPairs rows.
bool ParsePairs(QByteArrayView bytes, PairFileForm form, std::vector<TextPair> &pairs,
    FileProblem *error, std::vector<std::int64_t> *lines = nullptr);

// The bytes of a table file that ParsePairs reads back as pairs.
QByteArray FormatPairs(const std::vector<TextPair> &pairs, PairFileForm form);

} // namespace verbmill
