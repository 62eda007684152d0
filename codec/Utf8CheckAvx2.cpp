// The UTF-8 check for processors with AVX2: 64 bytes per round by table
// lookups, in two 32-byte halves. Compiled with the AVX2 level's flags.
#include <immintrin.h>

#include "Utf8Check.h"
#include "Utf8CheckShared.h"

namespace vellumo::utf8check {
namespace {

inline __m256i HighHalf(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The 32 bytes that end N bytes before the end of `input`, `before` being
// the 32 bytes in front of it.
template <int N>
inline __m256i Earlier(__m256i input, __m256i before) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - N);
}

struct TUtf8Tables {
  __m256i byte1High, byte1Low, byte2High;
};

inline __m256i Broadcast(const TTable &table) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table)));
}

inline TUtf8Tables MakeTables() {
  return {Broadcast(kByte1High), Broadcast(kByte1Low), Broadcast(kByte2High)};
}

// The faults among the 32 bytes of `input`, given the 32 before it.
inline __m256i Utf8Faults(const TUtf8Tables &t, __m256i input,
                                                __m256i before) {
  const __m256i prev1 = Earlier<1>(input, before);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.byte1High, HighHalf(prev1)),
                       _mm256_shuffle_epi8(t.byte1Low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(t.byte2High, HighHalf(input)));
  // A continuation after a continuation is right exactly where a three- or
  // four-byte lead two or three bytes back asks for it.
  const __m256i third = _mm256_subs_epu8(Earlier<2>(input, before), _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(Earlier<3>(input, before), _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i wanted = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(wanted, special);
}

// Lanes whose sequence the 32 bytes end before finishing: a lead among the
// last three bytes that needs more bytes than follow it.
inline __m256i Unfinished(__m256i input) {
  const __m256i limits = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
      static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limits);
}

inline unsigned LeadCount(__m256i v) {
  // Leads are 11xxxxxx: the top bit, and the top bit once shifted by one.
  const auto top = static_cast<unsigned>(_mm256_movemask_epi8(v));
  const auto next = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_add_epi8(v, v)));
  return static_cast<unsigned>(__builtin_popcount(top & next));
}

// Valid UTF-8 from p (a character boundary), 64 bytes per round while whole
// rounds fit before `end`. Returns a character boundary b with [p, b) valid;
// the first fault, if any, is no more than 64 bytes past b, plus the rest of
// the character at b; with StopAtNul a NUL counts as a fault. Counts the
// multi-byte sequences in [p, b) (when Count).
template <bool Count, bool StopAtNul>
const unsigned char *SkipValidAvx2(const unsigned char *p,
                                                         const unsigned char *end,
                                                         std::uint64_t &multiByte) {
  const TUtf8Tables tables = MakeTables();
  __m256i before = _mm256_setzero_si256();
  __m256i unfinished = _mm256_setzero_si256();
  const unsigned char *q = p;
  std::uint64_t leads = 0;
  while (end - q >= 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32));
    if constexpr (StopAtNul) {
      const __m256i nul = _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), _mm256_setzero_si256());
      if (!_mm256_testz_si256(nul, nul)) break;
    }
    const __m256i both = _mm256_or_si256(a, b);
    if (_mm256_movemask_epi8(both) == 0) {
      // ASCII throughout: right unless a sequence before it was left open.
      if (!_mm256_testz_si256(unfinished, unfinished)) break;
      before = b;
      q += 64;
      continue;
    }
    const __m256i faults = _mm256_or_si256(Utf8Faults(tables, a, before), Utf8Faults(tables, b, a));
    if (!_mm256_testz_si256(faults, faults)) break;
    if constexpr (Count) leads += LeadCount(a) + LeadCount(b);
    unfinished = Unfinished(b);
    before = b;
    q += 64;
  }
  const unsigned char *boundary = BackToBoundary<Count>(p, q, leads);
  if constexpr (Count) multiByte += leads;
  return boundary;
}

}  // namespace

const TKernel kAvx2 = VELLUMO_UTF8_SKIPS(SkipValidAvx2, 64 + 4);

}  // namespace vellumo::utf8check
