/*
 * Counts bytes from 0x80 up, 32 per step, as set bits in a mask of their top bits; CountPortable
 * adds the last 0 to 31.
 */
#include <immintrin.h>

#include "HighBytes.h"

namespace vellumo::highbytes {

std::uint64_t CountAvx2(const unsigned char *p, const unsigned char *end) {
  std::uint64_t count = 0;
  for (; end - p >= 32; p += 32) {
    const auto top = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
    count += static_cast<std::uint64_t>(_mm_popcnt_u32(top));
  }
  return count + CountPortable(p, end);
}

}  // namespace vellumo::highbytes
