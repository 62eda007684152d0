// The conversion for processors with AVX-512 (VBMI2): as with AVX2, and
// dense text written by byte permutes and compression, a block at a time.
// Compiled with the avx512 level's flags (see simd/CMakeLists.txt).
#define VELLUMO_KERNEL_LEVEL 3
#include "KernelBody.h"

namespace vellumo::conversion {
namespace {

struct TThisKernel {
  // Out of line, with every function of the kernel put inline.
  template <bool Quotes, bool Mail, bool Link, bool HardSpace>
  [[gnu::noinline, gnu::flatten]] static TStep Convert(const unsigned char *p, size_t end, bool last,
                                        TLineState line, char *out) {
    return ConvertBody<Quotes, Mail, Link, HardSpace, kAvx512>(p, end, last, line, out);
  }
};

}  // namespace

const TKernel kAvx512Kernel = MakeKernel<TThisKernel>();

}  // namespace vellumo::conversion
