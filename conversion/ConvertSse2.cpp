// The conversion for every x86-64 processor: the scan sixteen bytes to a
// vector, the block writer for ordinary text.
// Compiled with the sse2 level's flags (see simd/CMakeLists.txt).
#define VELLUMO_KERNEL_LEVEL 1
#include "KernelBody.h"

namespace vellumo::conversion {
namespace {

struct TThisKernel {
  // Kept out of line: inlined into its caller, the loop's indices went to
  // the stack.
  template <bool Quotes, bool Mail, bool Link, bool HardSpace>
  [[gnu::noinline]] static TStep Convert(const unsigned char *p, size_t end, bool last,
                                        TLineState line, char *out) {
    return ConvertBody<Quotes, Mail, Link, HardSpace, kSse2>(p, end, last, line, out);
  }
};

}  // namespace

const TKernel kSse2Kernel = MakeKernel<TThisKernel>();

}  // namespace vellumo::conversion
