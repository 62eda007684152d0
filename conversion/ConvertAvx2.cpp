// The conversion for processors with AVX2: the scan and the block writer
// 32 bytes to a vector, the scan by table lookups where many bytes act.
// Compiled with the avx2 level's flags (see simd/CMakeLists.txt).
#define VELLUMO_KERNEL_LEVEL 2
#include "KernelBody.h"

namespace vellumo::conversion {
namespace {

struct TThisKernel {
  // Out of line, with every function of the kernel put inline.
  template <bool Quotes, bool Mail, bool Link, bool HardSpace>
  [[gnu::noinline, gnu::flatten]] static TStep Convert(const unsigned char *p, size_t end, bool last,
                                        TLineState line, char *out) {
    return ConvertBody<Quotes, Mail, Link, HardSpace, kAvx2>(p, end, last, line, out);
  }
};

}  // namespace

const TKernel kAvx2Kernel = MakeKernel<TThisKernel>();

}  // namespace vellumo::conversion
