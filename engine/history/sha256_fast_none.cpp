// No processor's way on this architecture: the portable rounds of contenthash.cpp.

#include <cstddef>
#include <cstdint>

namespace verbmill {

bool FastSha256Available()
{
    return false;
}

void FastSha256Blocks(std::uint32_t *, const std::uint8_t *, std::size_t) { }

} // namespace verbmill
