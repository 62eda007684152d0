#include "LineRules.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumo {

namespace {

struct TByteCounts {
  std::uint64_t Lf = 0, Cr = 0, Pairs = 0;
};

void CountScalar(const char *data, std::size_t begin, std::size_t size, TByteCounts &counts) {
  for (std::size_t i = begin; i < size; ++i) {
    if (data[i] == '\n') {
      ++counts.Lf;
    } else if (data[i] == '\r') {
      ++counts.Cr;
      if (i + 1 < size && data[i + 1] == '\n') ++counts.Pairs;
    }
  }
}

}  // namespace

const char *FindBreakByte(const char *begin, const char *end) {
  const char *p = begin;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p != end && !IsBreakByte(*p)) ++p;
  return p;
}

TBreakCount CountBreaks(const char *data, std::size_t size) {
  TByteCounts counts;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each compare gives -1 per matching byte, summed
  // per byte lane for up to 255 rounds, then added up by _mm_sad_epu8. A pair
  // is a CR in this block's lane k with an LF at the lane k of the block one
  // byte further on, so the last round must have one byte after it.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  auto total = [&](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  };
  while (i + 17 <= size) {
    __m128i lfLanes = zero, crLanes = zero, pairLanes = zero;
    for (int round = 0; round < 255 && i + 17 <= size; ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 1));
      const __m128i isCr = _mm_cmpeq_epi8(v, cr);
      lfLanes = _mm_sub_epi8(lfLanes, _mm_cmpeq_epi8(v, lf));
      crLanes = _mm_sub_epi8(crLanes, isCr);
      pairLanes = _mm_sub_epi8(pairLanes, _mm_and_si128(isCr, _mm_cmpeq_epi8(next, lf)));
    }
    counts.Lf += total(lfLanes);
    counts.Cr += total(crLanes);
    counts.Pairs += total(pairLanes);
  }
#endif
  CountScalar(data, i, size, counts);
  return {counts.Lf + counts.Cr - counts.Pairs, counts.Lf + counts.Cr};
}

std::size_t TCrLfWriter::Feed(std::string_view piece, char *out) {
  char *o = out;
  const char *p = piece.data();
  const char *const end = p + piece.size();
  if (p != end && m_afterCr) {
    if (*p == '\n') ++p;  // the LF of a pair whose CR went out as CR LF
    m_afterCr = false;
  }
  while (p != end) {
    // Copy the run up to the next break in one go.
    const char *run = p;
    p = FindBreakByte(p, end);
    std::memcpy(o, run, static_cast<std::size_t>(p - run));
    o += p - run;
    if (p == end) break;
    *o++ = '\r';
    *o++ = '\n';
    if (*p++ == '\r') {
      if (p == end) {
        m_afterCr = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::string ToCrLf(std::string_view text) {
  std::string out(TCrLfWriter::MaxOutput(text.size()), '\0');
  TCrLfWriter writer;
  out.resize(writer.Feed(text, out.data()));
  return out;
}

}  // namespace vellumo
