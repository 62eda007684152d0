/*
 * Counts bytes from 0x80 up, 16 per step, in byte lanes that are emptied into a 64-bit total
 * before they can overflow.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>

#include "HighBytes.h"

namespace vellumo::highbytes {

std::uint64_t CountSse2(const unsigned char *p, const unsigned char *end) {
  std::uint64_t count = 0;
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    // Each lane counts up to 255 rounds before the lanes are summed.
    const std::ptrdiff_t rounds = std::min<std::ptrdiff_t>((end - p) / 16, 255);
    __m128i lanes = zero;
    // Bytes from 0x80 up are negative when signed; their compare gives -1, so subtracting adds
    // one.
    for (std::ptrdiff_t k = 0; k < rounds; ++k, p += 16)
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), zero));
    // Each half's sum is at most 8 * 255 = 2040, so its low 16 bits hold it.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
  return count + CountPortable(p, end);
}

}  // namespace vellumo::highbytes
