#include "bytesearch.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace verbmill {

std::ptrdiff_t FindBytes(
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
