#pragma once

#include "verbmill/problem.h"

#include <QByteArrayView>
#include <QString>

namespace verbmill {

// How the search text is taken. With every option off a run searches as it always has: the
// exact bytes, within one line.
struct SearchOptions {
    bool ignoreCase = false;
    bool wholeWord = false; // no letter, digit or underscore of the file's encoding on either side
    bool regex = false; // a PCRE2 pattern, the replacement with $1...$9, ${name} and $$

    bool any() const { return ignoreCase || wholeWord || regex; }
    bool operator==(const SearchOptions &) const = default;
    // Each option on that is on in either: an option given on the command line is on also
    // for a template stored without it.
    SearchOptions operator|(const SearchOptions &other) const
    {
        return {ignoreCase || other.ignoreCase, wholeWord || other.wholeWord,
            regex || other.regex};
    }
};

// Each option with the word the settings and the templates store it under, in their order.
struct SearchOptionName {
    bool SearchOptions::*flag;
    const char *word;
};
inline constexpr SearchOptionName kSearchOptionNames[] = {
    {&SearchOptions::ignoreCase, "IgnoreCase"},
    {&SearchOptions::wholeWord, "WholeWord"},
    {&SearchOptions::regex, "Regex"},
};

struct MatchSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
};

enum class FindOutcome {
    Found,
    None,
    Failed, // the matcher gave up on this text (a pattern past its match limit); error says why
};

// One search over a file's bytes: where the next match is, and what goes in its place. A
// matcher belongs to one thread at a time; it may keep what it needs about its last match.
class Matcher {
public:
    virtual ~Matcher() = default;
    // The first match in text that starts at from or after, and at lastStart at the latest;
    // it may end beyond lastStart, and the search sees the whole text on both sides (for
    // lookbehinds and anchors). afterEmpty says the previous match was empty and ended at
    // from: a match is then not empty at from, or starts one character further on.
    virtual FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart,
        bool afterEmpty, MatchSpan &match, FileProblem *error)
        = 0;
    // What replaces the match find() last gave; valid until the next call.
    virtual QByteArrayView replacement(QByteArrayView text) = 0;
};

// The exact bytes, as the plain run searches them: within one line, never empty.
class LiteralMatcher final : public Matcher {
public:
    LiteralMatcher(QByteArrayView search, QByteArrayView replacement)
        : m_search(search)
        , m_replacement(replacement)
    {
    }
    FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart, bool afterEmpty,
        MatchSpan &match, FileProblem *error) override;
    QByteArrayView replacement(QByteArrayView text) override;

private:
    QByteArrayView m_search;
    QByteArrayView m_replacement;
};

} // namespace verbmill
