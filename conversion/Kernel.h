// What the streaming converter and the kernels share: the state of the line
// between pieces, what converting one piece gives, and the table of
// converters each kernel fills, one for each set of switches. One kernel for
// each instruction set (Convert*.cpp, from the same generic code in
// Kernel*.h), and KernelDispatch.cpp picks the one for the level in use.
#pragma once

#include <cstddef>

namespace vellumo::conversion {

using std::size_t;

struct TLineState {
  bool inLeading;  // the next byte starts a line or follows only spaces
  bool lineOpen;   // the current line has bytes
};

struct TStep {
  size_t taken;    // input bytes converted; the rest is held back
  size_t written;  // output bytes
  bool ended;      // a NUL was found at index `taken`
  TLineState line;
};

// Converts p[0, end) into `out`, which has OutputBound(end) bytes of room.
// Unless `last`, bytes whose meaning depends on what follows are left
// untaken at the end.
using TConvertPiece = TStep (*)(const unsigned char *p, size_t end, bool last, TLineState line,
                                char *out);

// The index of a set of switches in a kernel's table.
constexpr unsigned SwitchIndex(bool quotes, bool mail, bool link, bool hardSpace) {
  return (quotes ? 8u : 0u) | (mail ? 4u : 0u) | (link ? 2u : 0u) | (hardSpace ? 1u : 0u);
}

struct TKernel {
  TConvertPiece convert[16];  // by SwitchIndex
};

extern const TKernel kPortableKernel;
#if defined(VELLUMO_X86_KERNELS)
extern const TKernel kSse2Kernel;
extern const TKernel kAvx2Kernel;
extern const TKernel kAvx512Kernel;
#endif

// The kernel of the level in use.
const TKernel &ActiveKernel();

// The length of the longest tail of p[0, end) that a link may continue: a
// proper prefix of a scheme and "://", in any case. At most kMaxHeld.
size_t LinkPrefixAtEnd(const unsigned char *p, size_t end);

}  // namespace vellumo::conversion
