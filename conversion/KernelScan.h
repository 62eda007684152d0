// The kernels' scan for the next byte that is not plain. Part of the generic
// kernel code (KernelBody.h), compiled once for each instruction set: the
// file that includes it sets VELLUMO_KERNEL_LEVEL (0 plain C++, 1 SSE2, 2 AVX2,
// 3 AVX-512) and compiles with that level's flags.
#pragma once

#if !defined(VELLUMO_KERNEL_LEVEL)
#error "a kernel file sets VELLUMO_KERNEL_LEVEL before it includes the kernel code"
#endif

#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>

#if VELLUMO_KERNEL_LEVEL >= 1
#include <emmintrin.h>
#endif
#if VELLUMO_KERNEL_LEVEL >= 2
#include <immintrin.h>
#endif

#include "Kernel.h"
#include "Rules.h"

namespace vellumo::conversion {
namespace {

// The vector extensions a kernel's code may use, each including those
// before (a plain C++ kernel uses none, whatever this says).
constexpr int kSse2 = 0;
constexpr int kAvx2 = 1;
constexpr int kAvx512 = 2;
constexpr int kIsa = VELLUMO_KERNEL_LEVEL >= 3 ? kAvx512 : VELLUMO_KERNEL_LEVEL >= 2 ? kAvx2 : kSse2;

// Bit counts by the compiler's own builtins rather than <bit>, whose inline
// functions a kernel file must not share with the others.
inline int PopCount(std::uint64_t x) { return __builtin_popcountll(x); }
inline int CountrZero(std::uint64_t x) { return x == 0 ? 64 : __builtin_ctzll(x); }

// ---------------------------------------------------------------------------
// The scan for the next byte that is not plain.


#if VELLUMO_KERNEL_LEVEL >= 1
// A mask of the bytes of `v` that are not plain: one compare per scanned
// byte of the rules, unrolled at compile time.
// Without `Breaks`, CR and LF are left out.
template <class TSw, bool Breaks = true>
inline __m128i SpecialBytes(__m128i v) {
  return [&v]<size_t... K>(std::index_sequence<K...>) {
    __m128i hit = _mm_setzero_si128();
    ((hit = Breaks || TSw::kClass[TSw::kScan.bytes[K]] != kBreak
                ? _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(
                                                          TSw::kScan.bytes[K]))))
                : hit),
     ...);
    return hit;
  }(std::make_index_sequence<TSw::kScan.count>());
}

inline __m128i Load16(const unsigned char *at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// Bit k set where byte k of the 16 at `at` is not plain, and where it is a
// reference.
template <class TSw>
inline unsigned SpecialMask(const unsigned char *at) {
  return static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(at))));
}

template <class TSw>
inline unsigned ReferenceMask(const unsigned char *at) {
  const __m128i v = Load16(at);
  return [&v]<size_t... K>(std::index_sequence<K...>) {
    __m128i hit = _mm_setzero_si128();
    ((hit = TSw::kClass[TSw::kScan.bytes[K]] == kReference
                ? _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(
                                                          TSw::kScan.bytes[K]))))
                : hit),
     ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }(std::make_index_sequence<TSw::kScan.count>());
}
#endif

// Where a scan of text with line ends must stop, from the masks of one round:
// `others` the bytes that are not plain besides CR and LF, `cr` the CRs,
// `kept` the CRs of a CR LF not followed by a space, `lf` the LFs, `carry`
// the LF of a kept CR LF that ended the round before. A kept CR LF is
// written as it stands; any other CR or LF stops the scan.
inline std::uint64_t LineStops(std::uint64_t others, std::uint64_t cr, std::uint64_t kept,
                               std::uint64_t lf, std::uint64_t carry) {
  const std::uint64_t keptLf = (kept << 1) | carry;
  return others | (cr & ~kept) | (lf & ~keptLf);
}

// Index of the first byte at or after `i` that is not plain, or `end`.
template <class TSw>
inline size_t SkipPlain(const unsigned char *p, size_t i, size_t end) {
#if VELLUMO_KERNEL_LEVEL >= 1
  if constexpr (TSw::kClass['\r'] == kBreak) {
    // A CR LF that is not followed by a space is written as it stands, so
    // it need not stop the scan: most lines end so. Its LF is found from
    // its CR (one bit further, carried from block to block); a CR LF never
    // straddles the place where a scan starts, because the converter takes
    // both together. Two bytes are read past each block.
    unsigned carry = 0;
    while (end - i >= 32 + 2) {
      std::uint64_t bits[4];  // others, CR, CR LF kept, LF
      for (size_t half = 0; half < 2; ++half) {
        const unsigned char *at = p + i + 16 * half;
        const __m128i v = Load16(at);
        const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
        const __m128i kept = _mm_andnot_si128(
            _mm_cmpeq_epi8(Load16(at + 2), _mm_set1_epi8(' ')),
            _mm_and_si128(cr, _mm_cmpeq_epi8(Load16(at + 1), _mm_set1_epi8('\n'))));
        const unsigned shift = 16 * static_cast<unsigned>(half);
        const auto mask = [shift](__m128i m) {
          return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)))
                 << shift;
        };
        if (half == 0) bits[0] = bits[1] = bits[2] = bits[3] = 0;
        bits[0] |= mask(SpecialBytes<TSw, false>(v));
        bits[1] |= mask(cr);
        bits[2] |= mask(kept);
        bits[3] |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
      }
      const std::uint64_t stop = LineStops(bits[0], bits[1], bits[2], bits[3], carry);
      if ((stop & 0xFFFFFFFFu) != 0)
        return i + static_cast<size_t>(__builtin_ctzll(stop));
      carry = static_cast<unsigned>(bits[2] >> 31) & 1;
      i += 32;
    }
    // The LF of a kept CR LF at the edge of the last block.
    if (carry) ++i;
  } else {
    // Thirty-two bytes per round: most text is long runs of plain bytes.
    while (end - i >= 32) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i)))) |
          (static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i + 16))))
           << 16);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
      i += 32;
    }
    if (end - i >= 16) {
      if (const unsigned mask = static_cast<unsigned>(
              _mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i)))))
        return i + static_cast<size_t>(__builtin_ctz(mask));
      i += 16;
    }
  }
#else
  // Four bytes per round: fewer loop tests on long runs of ordinary text.
  while (end - i >= 4) {
    if (TSw::kClass[p[i]] != kPlain) return i;
    if (TSw::kClass[p[i + 1]] != kPlain) return i + 1;
    if (TSw::kClass[p[i + 2]] != kPlain) return i + 2;
    if (TSw::kClass[p[i + 3]] != kPlain) return i + 3;
    i += 4;
  }
#endif
  while (i < end && TSw::kClass[p[i]] == kPlain) ++i;
  return i;
}

#if VELLUMO_KERNEL_LEVEL >= 2
// The AVX2 scan: the same compares as SpecialBytes, on 32 bytes.
template <class TSw, bool Breaks, size_t... K>
inline __m256i SpecialBytes32(__m256i v, std::index_sequence<K...>) {
  __m256i hit = _mm256_setzero_si256();
  ((hit = Breaks || TSw::kClass[TSw::kScan.bytes[K]] != kBreak
              ? _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(
                                                              TSw::kScan.bytes[K]))))
              : hit),
   ...);
  return hit;
}

// From this many bytes to stop at, the AVX2 scan looks them up in tables
// rather than comparing with each.
constexpr size_t kLookUpFrom = 4;

inline __m256i Load32(const unsigned char *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

inline std::uint64_t Mask32(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// The bytes of `tables` among `v` by two table lookups (vpshufb), fewer
// steps than a compare for each of many bytes.
inline __m256i LookedUp32(__m256i v, const TNibbleTables &tables) {
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(tables.low)));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(tables.high)));
  // A byte from 0x80 takes zero from the first shuffle: no bit.
  const __m256i l = _mm256_shuffle_epi8(low, v);
  const __m256i h = _mm256_shuffle_epi8(
      high, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(15)));
  return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256()),
                          _mm256_set1_epi8(-1));
}

// SpecialBytes32 by lookup.
template <class TSw, bool Breaks>
inline __m256i LookedUpBytes32(__m256i v) {
  return LookedUp32(v, TSw::kNibbles[Breaks]);
}

template <class TSw, bool Breaks = true>
inline std::uint64_t SpecialMask32(const unsigned char *at) {
  if constexpr (TSw::kScan.count >= kLookUpFrom)
    return Mask32(LookedUpBytes32<TSw, Breaks>(Load32(at)));
  return Mask32(SpecialBytes32<TSw, Breaks>(Load32(at),
                                            std::make_index_sequence<TSw::kScan.count>()));
}

// SkipPlain, 64 bytes per round; the SSE2 scan takes the tail.
template <class TSw>
inline size_t SkipPlainAvx2(const unsigned char *p, size_t i, size_t end) {
  if constexpr (TSw::kClass['\r'] == kBreak) {
    // As in SkipPlain: kept CR LFs pass, two bytes are read past each round.
    std::uint64_t carry = 0;
    while (end - i >= 64 + 2) {
      std::uint64_t others = 0, cr = 0, kept = 0, lf = 0;
      for (unsigned half = 0; half < 2; ++half) {
        const unsigned char *at = p + i + 32 * half;
        const __m256i v = Load32(at);
        const __m256i crs = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
        const __m256i keptCrs = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(Load32(at + 2), _mm256_set1_epi8(' ')),
            _mm256_and_si256(crs, _mm256_cmpeq_epi8(Load32(at + 1), _mm256_set1_epi8('\n'))));
        const unsigned shift = 32 * half;
        others |= SpecialMask32<TSw, false>(at) << shift;
        cr |= Mask32(crs) << shift;
        kept |= Mask32(keptCrs) << shift;
        lf |= Mask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))) << shift;
      }
      const std::uint64_t stop = LineStops(others, cr, kept, lf, carry);
      if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
      carry = kept >> 63;
      i += 64;
    }
    // The LF of a kept CR LF at the edge of the last round.
    if (carry) ++i;
  } else {
    while (end - i >= 64) {
      const std::uint64_t mask = SpecialMask32<TSw>(p + i) | (SpecialMask32<TSw>(p + i + 32) << 32);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctzll(mask));
      i += 64;
    }
  }
  return SkipPlain<TSw>(p, i, end);
}
#endif

// The scan of the processor at hand: `Wide` with AVX2.
template <class TSw, bool Wide>
inline size_t SkipPlainOn(const unsigned char *p, size_t i, size_t end) {
  // In dense text the scan mostly starts on a byte that acts: no vector
  // round for that. (A CR LF that the vector scan would pass is then taken
  // as a line end: the same bytes.)
  if (i < end && TSw::kClass[p[i]] != kPlain) return i;
#if VELLUMO_KERNEL_LEVEL >= 2
  if constexpr (Wide) return SkipPlainAvx2<TSw>(p, i, end);
#endif
  return SkipPlain<TSw>(p, i, end);
}

}  // namespace
}  // namespace vellumo::conversion
