// The UTF-8 check's kernel for the level in use.
#include "SimdLevel.h"
#include "Utf8Check.h"

namespace vellumo::utf8check {

const TKernel &Active() {
#if defined(VELLUMO_X86_KERNELS)
  switch (simd::Active()) {
    case simd::TLevel::Portable: return kPortable;
    case simd::TLevel::Sse2: return kSse2;
    case simd::TLevel::Avx2: return kAvx2;
    case simd::TLevel::Avx512: return kAvx512;
  }
#endif
  return kPortable;
}

}  // namespace vellumo::utf8check
