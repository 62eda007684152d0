/*
 * Counts bytes from 0x80 up, 64 per step, through a 64-bit mask of top bits; CountPortable adds
 * the rest.
 */
#include <immintrin.h>

#include "HighBytes.h"

namespace vellumo::highbytes {

std::uint64_t CountAvx512(const unsigned char *p, const unsigned char *end) {
  std::uint64_t count = 0;
  for (; end - p >= 64; p += 64)
    count += static_cast<std::uint64_t>(_mm_popcnt_u64(_mm512_movepi8_mask(_mm512_loadu_si512(p))));
  return count + CountPortable(p, end);
}

}  // namespace vellumo::highbytes
