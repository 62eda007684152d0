// The UTF-8 check in plain C++, for any processor: ASCII eight bytes at a
// time; everything else goes to the exact check one character at a time.
#include <cstring>

#include "Utf8Check.h"

namespace vellumo::utf8check {
namespace {

template <bool Count, bool StopAtNul>
const unsigned char *SkipAsciiWords(const unsigned char *p, const unsigned char *end,
                                    std::uint64_t &) {
  // The caller checks byte by byte for the NUL.
  if constexpr (StopAtNul) return p;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) break;
    p += 8;
  }
  return p;
}

}  // namespace

const TKernel kPortable = VELLUMO_UTF8_SKIPS(SkipAsciiWords, 16);

}  // namespace vellumo::utf8check
