#include "bytesearch.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace verbmill {

namespace {

// How common each byte is in the texts a run goes through (pages, scripts, styles, prose):
// the bytes of kCommon from the most common on, then upper-case letters and digits, then the
// rest. Only the order counts.
struct ByteRanks {
    unsigned char rank[256] = {};
    ByteRanks()
    {
        static const char kCommon[] = " etaoinsrhl\nd\"c<>/=upm.-f:gwy,b;_v#k()'{}\t\r&";
        for (int b = 0; b < 256; ++b)
            rank[b] = (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ? 100 : 0;
        const std::size_t common = sizeof kCommon - 1;
        for (std::size_t at = 0; at < common; ++at)
            rank[static_cast<unsigned char>(kCommon[at])] = static_cast<unsigned char>(255 - at);
    }
};

// The search by the needle's rarest byte: memchr (vectorised) finds the places it could
// start, each checked whole. Where that byte turns out common in this text, the rest goes to
// the general search.
std::ptrdiff_t FindByRareByte(const char *haystack, std::size_t haystackSize, const char *needle,
    std::size_t needleSize, std::ptrdiff_t (*general)(const char *, std::size_t, const char *,
                                 std::size_t))
{
    static const ByteRanks ranks;
    std::size_t rare = 0;
    for (std::size_t at = 1; at < needleSize; ++at) {
        if (ranks.rank[static_cast<unsigned char>(needle[at])]
            < ranks.rank[static_cast<unsigned char>(needle[rare])])
            rare = at;
    }
    const char byte = needle[rare];
    const char *const last = haystack + (haystackSize - needleSize); // the last possible start
    const char *from = haystack + rare;
    std::size_t misses = 0;
    while (from <= last + rare) {
        const auto *found
            = static_cast<const char *>(std::memchr(from, byte, std::size_t(last + rare - from) + 1));
        if (!found)
            return -1;
        const char *start = found - rare;
        if (std::memcmp(start, needle, needleSize) == 0)
            return start - haystack;
        // A false start every 64 bytes or so: the byte is common here.
        if (++misses > 8 && std::size_t(found - haystack) < misses * 64) {
            const std::ptrdiff_t rest = general(start + 1, std::size_t(last - start) + needleSize - 1,
                needle, needleSize);
            return rest < 0 ? -1 : (start + 1 - haystack) + rest;
        }
        from = found + 1;
    }
    return -1;
}

std::ptrdiff_t GeneralSearch(
    const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize)
{
    if (needleSize == 0 || needleSize > haystackSize)
        return -1;
#if defined(__GLIBC__)
    const void *hit = memmem(haystack, haystackSize, needle, needleSize);
    return hit ? static_cast<const char *>(hit) - haystack : -1;
#else
    const std::string_view hay(haystack, haystackSize);
    const std::size_t at = hay.find(std::string_view(needle, needleSize));
    return at == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(at);
#endif
}

} // namespace

std::ptrdiff_t FindBytes(
    const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize)
{
    if (needleSize == 0 || needleSize > haystackSize)
        return -1;
    return FindByRareByte(haystack, haystackSize, needle, needleSize, GeneralSearch);
}

std::ptrdiff_t FindLineBreak(const char *text, std::size_t size)
{
    // Two memchr passes beat a byte loop by far. They go window by window, so that a text
    // with only CR breaks does not send the LF pass to its very end at every call.
    constexpr std::size_t kWindow = 4096;
    for (std::size_t at = 0; at < size; at += kWindow) {
        const char *window = text + at;
        const std::size_t n = std::min(kWindow, size - at);
        const void *lf = std::memchr(window, '\n', n);
        const std::size_t limit
            = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - window) : n;
        const void *cr = std::memchr(window, '\r', limit);
        if (cr)
            return static_cast<std::ptrdiff_t>(at) + (static_cast<const char *>(cr) - window);
        if (lf)
            return static_cast<std::ptrdiff_t>(at + limit);
    }
    return -1;
}

} // namespace verbmill
