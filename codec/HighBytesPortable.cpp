/*
 * Counts bytes from 0x80 up without vector instructions, also for the tails the wider kernels
 * leave, and picks the kernel for the SIMD level.
 */
#include "HighBytes.h"

#include "SimdLevel.h"

#include <cstring>

namespace vellumo::highbytes {

std::uint64_t CountPortable(const unsigned char *p, const unsigned char *end) {
  std::uint64_t count = 0;
  // Eight bytes at a time: their top bits gathered and added up.
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word = (word >> 7) & 0x0101010101010101u;
    // The product's top byte sums all eight bytes, at most 8, so no carry disturbs it.
    count += (word * 0x0101010101010101u) >> 56;
  }
  for (; p < end; ++p) count += *p >> 7;
  return count;
}

TCount Active() {
#if defined(VELLUMO_X86_KERNELS)
  switch (simd::Active()) {
    case simd::TLevel::Portable: return &CountPortable;
    case simd::TLevel::Sse2: return &CountSse2;
    case simd::TLevel::Avx2: return &CountAvx2;
    case simd::TLevel::Avx512: return &CountAvx512;
  }
#endif
  return &CountPortable;
}

}  // namespace vellumo::highbytes
