// The UTF-8 check's vector step, one kernel for each instruction set, and
// the one the process uses (see SimdLevel.h). Inside the codec only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumo::utf8check {

// Skips valid UTF-8 from p, a character boundary, as far as the kernel's
// vector step takes it: returns a character boundary b with [p, b) valid,
// where the first fault (with StopAtNul, a NUL counts as one), if any, lies
// no more than `stretch` bytes past b. May return p itself. Adds the
// multi-byte sequences in [p, b) to `multiByte` (only in the counting
// variants).
using TSkip = const unsigned char *(*)(const unsigned char *p, const unsigned char *end,
                                       std::uint64_t &multiByte);

struct TKernel {
  TSkip skip[2][2];  // [Count][StopAtNul]
  std::size_t stretch;
};

extern const TKernel kPortable;
#if defined(VELLUMO_X86_KERNELS)
extern const TKernel kSse2;
extern const TKernel kAvx2;
extern const TKernel kAvx512;
#endif

// The kernel of the level in use.
const TKernel &Active();

// The four variants of a kernel's step template.
#define VELLUMO_UTF8_SKIPS(STEP, STRETCH)                                   \
  {{{&STEP<false, false>, &STEP<false, true>}, {&STEP<true, false>, &STEP<true, true>}}, \
   (STRETCH)}

}  // namespace vellumo::utf8check
