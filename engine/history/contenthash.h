#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace verbmill {

// SHA-256 of bytes given in parts, as QCryptographicHash makes it, through the processor's own
// instructions where it has them: a run that keeps a journal digests each original and each new
// content it writes, and the portable code took a quarter of such a run's processor time.
class Sha256 {
public:
    Sha256();
    void add(QByteArrayView bytes);
    // The 32 bytes of the digest; the object is spent.
    std::array<std::uint8_t, 32> finish();

    // Whether this processor takes the fast way (for the tests, which check both).
    static bool accelerated();
    // The portable way only, whatever the processor (for the tests).
    static void forcePortable(bool portable);

private:
    void blocks(const std::uint8_t *data, std::size_t count);

    std::uint32_t m_state[8];
    std::uint8_t m_pending[64];
    std::size_t m_pendingSize = 0;
    std::uint64_t m_length = 0;
};

} // namespace verbmill
