// The conversion's kernel for the level in use.
#include "Kernel.h"
#include "SimdLevel.h"

namespace vellumo::conversion {

const TKernel &ActiveKernel() {
#if defined(VELLUMO_X86_KERNELS)
  switch (simd::Active()) {
    case simd::TLevel::Portable: return kPortableKernel;
    case simd::TLevel::Sse2: return kSse2Kernel;
    case simd::TLevel::Avx2: return kAvx2Kernel;
    case simd::TLevel::Avx512: return kAvx512Kernel;
  }
#endif
  return kPortableKernel;
}

}  // namespace vellumo::conversion
