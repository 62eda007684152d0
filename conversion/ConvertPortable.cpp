// The conversion in plain C++, for any processor: a byte at a time, four
// to a round in long runs of plain bytes.
// Compiled with the portable level's flags (see simd/CMakeLists.txt).
#define VELLUMO_KERNEL_LEVEL 0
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

const TKernel kPortableKernel = MakeKernel<TThisKernel>();

}  // namespace vellumo::conversion
