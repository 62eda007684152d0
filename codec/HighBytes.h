// The number of bytes from 0x80 up in a range, the share the decoding rule
// weighs: one kernel for each instruction set, the one of the level in use
// (see SimdLevel.h). Inside the codec only.
#pragma once

#include <cstdint>

namespace vellumo::highbytes {

using TCount = std::uint64_t (*)(const unsigned char *p, const unsigned char *end);

std::uint64_t CountPortable(const unsigned char *p, const unsigned char *end);
#if defined(VELLUMO_X86_KERNELS)
std::uint64_t CountSse2(const unsigned char *p, const unsigned char *end);
std::uint64_t CountAvx2(const unsigned char *p, const unsigned char *end);
std::uint64_t CountAvx512(const unsigned char *p, const unsigned char *end);
#endif

// The kernel of the level in use.
TCount Active();

}  // namespace vellumo::highbytes
