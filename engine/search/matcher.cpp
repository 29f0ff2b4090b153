/*
 * Searches a bounded window of the text for fixed bytes and gives the same replacement for every
 * match.
 */
#include "verbmill/matcher.h"

#include "bytesearch.h"

#include <algorithm>

namespace verbmill {

FindOutcome LiteralMatcher::find(QByteArrayView text, qsizetype from, qsizetype lastStart,
    bool afterEmpty, MatchSpan &match, FileProblem *error)
{
    static_cast<void>(afterEmpty); // a literal match is never empty
    static_cast<void>(error);
    if (m_search.isEmpty() || m_search.contains('\r') || m_search.contains('\n'))
        return FindOutcome::None;
    // The window lets a match start at lastStart but no later: lastStart 4 with 3 search bytes
    // ends it at 7.
    const qsizetype end = std::min(text.size(), lastStart + m_search.size());
    // Keeps end - from positive before its unsigned cast.
    if (from >= end)
        return FindOutcome::None;
    const std::ptrdiff_t hit = FindBytes(
        text.data() + from, std::size_t(end - from), m_search.data(), std::size_t(m_search.size()));
    if (hit < 0)
        return FindOutcome::None;
    // The hit counts from the window's start, not the text's.
    match.begin = from + hit;
    match.end = match.begin + m_search.size();
    return FindOutcome::Found;
}

QByteArrayView LiteralMatcher::replacement(QByteArrayView text)
{
    static_cast<void>(text);
    return m_replacement;
}

} // namespace verbmill
