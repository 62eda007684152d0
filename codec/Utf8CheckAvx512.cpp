// The UTF-8 check for processors with AVX-512: the AVX2 kernel's table
// method on one 64-byte vector per round. Compiled with the AVX-512 level's
// flags.
#include <immintrin.h>

#include "Utf8Check.h"
#include "Utf8CheckShared.h"

namespace vellumo::utf8check {
namespace {

// The table method, one 64-byte vector per round, and no shortcut for a round of
// ASCII: in text where rounds of ASCII and of other letters alternate, such
// a branch goes the wrong way so often that checking every round costs less
// (mixed Russian and English text checks in half the time, ASCII alone in
// about one and a half times).
struct TUtf8Tables512 {
  __m512i byte1High, byte1Low, byte2High;
};

inline __m512i Broadcast512(const TTable &table) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i *>(table)));
}

inline TUtf8Tables512 MakeTables512() {
  return {Broadcast512(kByte1High), Broadcast512(kByte1Low), Broadcast512(kByte2High)};
}

inline __m512i HighHalf512(__m512i v) {
  return _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F));
}

// The 64 bytes that end N bytes before the end of `input`, `before` being
// the 64 bytes in front of it: each 16-byte lane joined with the one before.
template <int N>
inline __m512i Earlier512(__m512i input, __m512i before) {
  return _mm512_alignr_epi8(input, _mm512_maskz_alignr_epi64(0xFF, input, before, 6), 16 - N);
}

inline __m512i Utf8Faults512(const TUtf8Tables512 &t, __m512i input,
                                                     __m512i before) {
  const __m512i prev1 = Earlier512<1>(input, before);
  const __m512i special = _mm512_and_si512(
      _mm512_and_si512(_mm512_shuffle_epi8(t.byte1High, HighHalf512(prev1)),
                       _mm512_shuffle_epi8(t.byte1Low, _mm512_and_si512(prev1, _mm512_set1_epi8(0x0F)))),
      _mm512_shuffle_epi8(t.byte2High, HighHalf512(input)));
  const __m512i third = _mm512_subs_epu8(Earlier512<2>(input, before), _mm512_set1_epi8(0xE0 - 0x80));
  const __m512i fourth = _mm512_subs_epu8(Earlier512<3>(input, before), _mm512_set1_epi8(0xF0 - 0x80));
  const __m512i wanted =
      _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
  return _mm512_xor_si512(wanted, special);
}

template <bool Count, bool StopAtNul>
const unsigned char *SkipValidAvx512(const unsigned char *p,
                                                             const unsigned char *end,
                                                             std::uint64_t &multiByte) {
  const TUtf8Tables512 tables = MakeTables512();
  __m512i before = _mm512_setzero_si512();
  const unsigned char *q = p;
  std::uint64_t leads = 0;
  while (end - q >= 64) {
    const __m512i v = _mm512_loadu_si512(q);
    if constexpr (StopAtNul) {
      if (_mm512_testn_epi8_mask(v, v) != 0) break;
    }
    const __m512i faults = Utf8Faults512(tables, v, before);
    if (_mm512_test_epi8_mask(faults, faults) != 0) break;
    if constexpr (Count) {
      const __mmask64 leadLanes = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
      leads += static_cast<std::uint64_t>(__builtin_popcountll(leadLanes));
    }
    before = v;
    q += 64;
  }
  const unsigned char *boundary = BackToBoundary<Count>(p, q, leads);
  if constexpr (Count) multiByte += leads;
  return boundary;
}

}  // namespace

const TKernel kAvx512 = VELLUMO_UTF8_SKIPS(SkipValidAvx512, 64 + 4);

}  // namespace vellumo::utf8check
