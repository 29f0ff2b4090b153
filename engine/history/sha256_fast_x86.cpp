// SHA-256's rounds through the x86 SHA extensions (SHA-NI), as Intel describes them: two rounds
// per sha256rnds2, the message schedule by sha256msg1 and sha256msg2. Built with the target
// attribute only, so that the rest of the program runs on any x86-64; taken where CPUID says
// the processor has them.

#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace verbmill {

namespace {

alignas(16) constexpr std::uint32_t kRound[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5,
    0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
    0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
    0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

} // namespace

bool FastSha256Available()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

__attribute__((target("sha,sse4.1,ssse3"))) void FastSha256Blocks(
    std::uint32_t state[8], const std::uint8_t *data, std::size_t count)
{
    // Each 32-bit word of the message is big-endian.
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The rounds take the state as ABEF and CDGH.
    __m128i shuffled = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    shuffled = _mm_shuffle_epi32(shuffled, 0xB1); // CDAB
    cdgh = _mm_shuffle_epi32(cdgh, 0x1B); // EFGH
    __m128i abef = _mm_alignr_epi8(shuffled, cdgh, 8); // ABEF
    cdgh = _mm_blend_epi16(cdgh, shuffled, 0xF0); // CDGH

    for (; count > 0; --count, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
        for (int group = 0; group < 16; ++group) {
            __m128i &now = w[group % 4];
            if (group < 4)
                now = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * group)), order);
            __m128i message = _mm_add_epi32(
                now, _mm_load_si128(reinterpret_cast<const __m128i *>(kRound + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            if (group >= 3 && group <= 14) {
                // The words of the group after next but one: w[g+1] from w[g-3], w[g-2], w[g].
                __m128i &next = w[(group + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(now, w[(group + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, now);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            if (group >= 1 && group <= 12) {
                __m128i &before = w[(group + 3) % 4];
                before = _mm_sha256msg1_epu32(before, now);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    shuffled = _mm_shuffle_epi32(abef, 0x1B); // FEBA
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1); // DCHG
    abef = _mm_blend_epi16(shuffled, cdgh, 0xF0); // DCBA
    cdgh = _mm_alignr_epi8(cdgh, shuffled, 8); // ABEF -> HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), abef);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), cdgh);
}

} // namespace verbmill
