// The UTF-8 check for every x86-64 processor: sixteen bytes at a time with
// SSE2, for the forms that need no range check of their second byte.
#include <emmintrin.h>

#include <array>
#include <bit>

#include "Utf8Check.h"

namespace vellumo::utf8check {
namespace {

// Bits set in a byte, without a library call where the processor's own
// instruction is not assumed.
constexpr std::array<std::uint8_t, 256> MakeBitsSet() {
  std::array<std::uint8_t, 256> bits{};
  for (int b = 0; b < 256; ++b) bits[b] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return bits;
}
constexpr std::array<std::uint8_t, 256> kBitsSet = MakeBitsSet();

// Lanes of v with low <= byte <= high (unsigned), as a movemask bit set.
unsigned InRange(__m128i v, unsigned char low, unsigned char high) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(high - low));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(shifted, limit), shifted)));
}

// Skips sixteen bytes at a time while they hold only ASCII and the two- and
// three-byte forms whose second byte needs no range check (C2..DF, E1..EC,
// EE..EF: Cyrillic, most punctuation and symbols), each complete. Every lane
// is classed at once; the continuation bytes must be exactly those the leads
// call for. A sequence cut by the sixteen-byte edge is left for the next
// step, so the pointer stays on a character boundary. Stops at anything else
// (a stray byte, a four-byte form, E0 or ED; with StopAtNul, a NUL) for the
// caller's exact check.
template <bool Count, bool StopAtNul>
const unsigned char *SkipCommon(const unsigned char *p, const unsigned char *end,
                                std::uint64_t &multiByte) {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (StopAtNul) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0) break;
    }
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high == 0) {
      p += 16;
      continue;
    }
    const unsigned continuation = InRange(v, 0x80, 0xBF);
    const unsigned lead2 = InRange(v, 0xC2, 0xDF);
    const unsigned lead3 = InRange(v, 0xE1, 0xEC) | InRange(v, 0xEE, 0xEF);
    if ((continuation | lead2 | lead3) != high) break;
    const unsigned wanted = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
    if (continuation != (wanted & 0xFFFF)) break;
    unsigned step = 16;
    if (wanted >> 16) {
      // Exactly one lead runs past the edge (two would contradict the
      // check above): a three-byte one at 14, or any at 15.
      step = (lead3 & 0x4000) ? 14 : 15;
    }
    if constexpr (Count) {
      const unsigned leads = (lead2 | lead3) & ((1u << step) - 1);
      multiByte += kBitsSet[leads & 0xFF] + kBitsSet[leads >> 8];
    }
    p += step;
  }
  return p;
}

}  // namespace

const TKernel kSse2 = VELLUMO_UTF8_SKIPS(SkipCommon, 16);

}  // namespace vellumo::utf8check
