#pragma once

#include <cstddef>

namespace verbmill {

// Offset of the first occurrence of needle[0, needleSize) in haystack[0, haystackSize),
// or -1. An empty needle is found nowhere. Looks for the needle's rarest byte (by how common
// bytes are in pages and prose) with memchr, checking each place whole; where that byte proves
// common in the text, the C library's memmem takes the rest (glibc's two-way search).
std::ptrdiff_t FindBytes(
    const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize);

// Offset of the first CR or LF in text[0, size), or -1.
std::ptrdiff_t FindLineBreak(const char *text, std::size_t size);

} // namespace verbmill
