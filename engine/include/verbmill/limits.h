#pragma once

#include <cstdint>

namespace verbmill {

// The largest file a run takes: the step holds a file and its rewrite in memory.
constexpr std::int64_t kMaxFileSize = std::int64_t(1) << 30;

} // namespace verbmill
