#include "Decoding.h"

#include "HighBytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The vector step of the UTF-8 check, one kernel for each instruction set.
#include "Utf8Check.h"

namespace vellumo {
namespace {

// Windows-1251, bytes 0x80..0xBF; 0xC0..0xFF are А..я, U+0410..U+044F.
// 0x98 is unassigned; it maps to the C1 control U+0098 so that every byte
// still comes through.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr char16_t kReplacement = 0xFFFD;

// Each byte's UTF-8, looked up rather than encoded per byte; four bytes are
// copied whatever the length, which the output's slack allows.
struct TUtf8Char {
  char bytes[4];
  std::uint8_t length;
};

constexpr std::array<TUtf8Char, 256> MakeCp1251Utf8() {
  std::array<TUtf8Char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = b < 0x80 ? char32_t(b) : b >= 0xC0 ? char32_t(0x0410 + (b - 0xC0)) : kCp1251High[b - 0x80];
    TUtf8Char &c = table[b];
    if (cp < 0x80) {
      c = {{static_cast<char>(cp), 0, 0, 0}, 1};
    } else if (cp < 0x800) {
      c = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0, 0}, 2};
    } else {
      c = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F)), 0},
           3};
    }
  }
  return table;
}
constexpr std::array<TUtf8Char, 256> kCp1251Utf8 = MakeCp1251Utf8();

char *PutUtf8(char32_t cp, char *out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// What a byte starts in UTF-8: its sequence length (1 for ASCII, 0 for a byte
// that starts no sequence) and the range allowed for the second byte, which
// rules out overlong forms, surrogates and code points past U+10FFFF.
struct TLead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::array<TLead, 256> MakeLeads() {
  std::array<TLead, 256> leads{};
  for (int b = 0; b < 0x80; ++b) leads[b] = {1, 0, 0};
  for (int b = 0xC2; b <= 0xDF; ++b) leads[b] = {2, 0x80, 0xBF};
  for (int b = 0xE0; b <= 0xEF; ++b) leads[b] = {3, 0x80, 0xBF};
  leads[0xE0].low = 0xA0;
  leads[0xED].high = 0x9F;
  for (int b = 0xF0; b <= 0xF4; ++b) leads[b] = {4, 0x80, 0xBF};
  leads[0xF0].low = 0x90;
  leads[0xF4].high = 0x8F;
  return leads;
}
constexpr std::array<TLead, 256> kLeads = MakeLeads();

constexpr int kCut = -1;

// The length of the valid UTF-8 sequence at p; 0 when the byte at p is stray
// (it starts no valid sequence); kCut when the bytes up to `end` are a valid
// beginning that `end` cuts short.
int SequenceLength(const unsigned char *p, const unsigned char *end) {
  const TLead lead = kLeads[*p];
  if (lead.length <= 1) return lead.length;
  const std::ptrdiff_t available = end - p;
  if (available < 2) return kCut;
  if (p[1] < lead.low || p[1] > lead.high) return 0;
  for (int k = 2; k < lead.length; ++k) {
    if (available <= k) return kCut;
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return lead.length;
}

// Skips bytes below 0x80, sixteen (or eight) at a time.
const unsigned char *SkipAscii(const unsigned char *p, const unsigned char *end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}



// Skips valid UTF-8 from p: returns the first byte that starts no complete
// valid sequence before `end` (a stray byte or a cut sequence; with
// StopAtNul, also a NUL), or `end`. Counts the multi-byte sequences passed
// (when Count). What the vector step does not take is checked one character
// at a time, over a stretch as long as one step, before the step is tried
// again.
template <bool Count, bool StopAtNul = false>
const unsigned char *SkipValid(const unsigned char *p, const unsigned char *end,
                               std::uint64_t &multiByte) {
  const utf8check::TKernel &kernel = utf8check::Active();
  const utf8check::TSkip step = kernel.skip[Count][StopAtNul];
  for (;;) {
    p = step(p, end, multiByte);
    const std::size_t stretch = kernel.stretch;
    const unsigned char *stop = static_cast<std::size_t>(end - p) > stretch ? p + stretch : end;
    while (p < stop) {
      if (*p < 0x80) {
        if (StopAtNul && *p == 0) return p;
        ++p;
        continue;
      }
      const int length = SequenceLength(p, end);
      if (length <= 0) return p;
      p += length;
      ++multiByte;
    }
    if (p >= end) return end;
  }
}

// A sequence cut by the end of one block, completed with the first bytes of
// the next: `carry` holds its start (1 to 3 bytes). Returns the sequence's
// length (kCut: still cut, the whole block was taken into the carry; 0: the
// carried bytes are stray) and how many bytes of the block it took.
struct TJoined {
  int length;
  std::size_t taken;
  unsigned char bytes[4];
};

TJoined JoinCarry(unsigned char *carry, std::size_t &carrySize, const unsigned char *p,
                  const unsigned char *end) {
  TJoined joined{};
  std::memcpy(joined.bytes, carry, carrySize);
  std::size_t have = carrySize;
  while (have < 4 && p < end) joined.bytes[have++] = *p++;
  joined.length = SequenceLength(joined.bytes, joined.bytes + have);
  if (joined.length == kCut) {
    // Fewer than four bytes in all, so the block was shorter than the rest of
    // the sequence: keep everything for the next block.
    joined.taken = have - carrySize;
    std::memcpy(carry, joined.bytes, have);
    carrySize = have;
  } else {
    joined.taken = joined.length > 0 ? static_cast<std::size_t>(joined.length) - carrySize : 0;
  }
  return joined;
}

bool IsUtf8Bom(const unsigned char *p) { return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF; }

}  // namespace

char *PutWindows1251(unsigned char byte, char *out) {
  if (byte < 0x80) {
    *out++ = static_cast<char>(byte);
    return out;
  }
  if (byte >= 0xC0) return PutUtf8(0x0410 + (byte - 0xC0), out);
  return PutUtf8(kCp1251High[byte - 0x80], out);
}

// ---------------------------------------------------------------------------

namespace {

// Bytes from 0x80 up in [p, end), by the kernel of the level in use.
std::uint64_t CountHighBytes(const unsigned char *p, const unsigned char *end) {
  return highbytes::Active()(p, end);
}

}  // namespace

bool ReadsAsUtf8(std::uint64_t multiByteBytes, std::uint64_t strayBytes) {
  // Three quarters of the non-ASCII bytes: three valid bytes for each stray
  // one (see Decoding.h and bench/decoding_rule.cpp for why).
  return multiByteBytes >= 3 * strayBytes;
}

void TEncodingDetector::Feed(std::string_view block) {
  const auto *begin = reinterpret_cast<const unsigned char *>(block.data());
  const auto *end = begin + block.size();
  const std::uint64_t offset = m_fed;
  m_fed += block.size();
  if (m_nul) return;
  for (const auto *q = begin; m_headSize < 2 && q < end; ++q) m_head[m_headSize++] = *q;
  const unsigned char *p = begin;
  // Where the looking stopped: the end of the block, or its NUL.
  const unsigned char *stop = end;
  if (m_carrySize > 0 && p < end) {
    const std::size_t carried = m_carrySize;
    const TJoined joined = JoinCarry(m_carry, m_carrySize, p, end);
    if (joined.length == kCut) {
      // Every byte of the block went into the carry.
      m_nonAscii += CountHighBytes(begin, end);
      return;
    }
    if (joined.length == 0) {
      m_stray += carried;
    } else {
      ++m_multiByte;
    }
    m_carrySize = 0;
    p += joined.taken;
  }
  while (p < end) {
    // Valid sequences, up to a stray byte or the first NUL.
    p = SkipValid<true, true>(p, end, m_multiByte);
    if (p == end) break;
    if (*p == 0) {
      m_nul = true;
      m_nulOffset = offset + static_cast<std::uint64_t>(p - begin);
      stop = p;
      break;
    }
    const int length = SequenceLength(p, end);
    if (length == 0) {
      ++m_stray;
      ++p;
    } else {
      m_carrySize = static_cast<std::size_t>(end - p);
      std::memcpy(m_carry, p, m_carrySize);
      break;
    }
  }
  m_nonAscii += CountHighBytes(begin, stop);
}

bool TEncodingDetector::IsUtf16Head() const {
  return m_headSize == 2 && ((m_head[0] == 0xFF && m_head[1] == 0xFE) || (m_head[0] == 0xFE && m_head[1] == 0xFF));
}

TEncoding TEncodingDetector::Result() const {
  if (IsUtf16Head()) return m_head[0] == 0xFF ? TEncoding::Utf16Le : TEncoding::Utf16Be;
  const std::uint64_t stray = StrayBytes();
  if (stray == 0 || ReadsAsUtf8(MultiByteBytes(), stray)) return TEncoding::Utf8;
  return TEncoding::Windows1251;
}

void TEncodingDetector::Append(const TEncodingDetector &next) {
  for (std::size_t k = 0; m_headSize < 2 && k < next.m_headSize; ++k) m_head[m_headSize++] = next.m_head[k];
  const std::uint64_t offset = m_fed;
  m_fed += next.m_fed;
  // The text ended in this part: the next one is past its end.
  if (m_nul) return;
  // A sequence cut by the end of this part is cut by a byte that cannot
  // continue it: its bytes are stray.
  m_stray += m_carrySize + next.m_stray;
  m_multiByte += next.m_multiByte;
  m_nonAscii += next.m_nonAscii;
  if (next.m_nul) {
    m_nul = true;
    m_nulOffset = offset + next.m_nulOffset;
  }
  std::memcpy(m_carry, next.m_carry, next.m_carrySize);
  m_carrySize = next.m_carrySize;
}

TEncoding DetectEncoding(std::string_view bytes) {
  TEncodingDetector detector;
  detector.Feed(bytes);
  return detector.Result();
}

bool IsValidUtf8(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = p + text.size();
  std::uint64_t unused = 0;
  return SkipValid<false>(p, end, unused) == end;
}

// ---------------------------------------------------------------------------

TDecoder::TDecoder(TEncoding encoding, bool stopAtNul)
    : m_encoding(encoding), m_stopAtNul(stopAtNul) {}

TDecoder TDecoder::Within(TEncoding encoding, bool stopAtNul, std::uint64_t offset) {
  TDecoder decoder(encoding, stopAtNul);
  decoder.m_offset = offset;
  decoder.m_atStart = false;
  return decoder;
}

std::uint64_t TDecoder::TextEnd() const {
  const bool wide = m_encoding == TEncoding::Utf16Le || m_encoding == TEncoding::Utf16Be;
  return m_nulOffset + (wide ? 2 : 1);
}

std::size_t TDecoder::Feed(std::string_view block, char *out) {
  if (m_ended) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(block.data());
  const auto *end = p + block.size();
  const std::uint64_t offset = m_offset;
  m_offset += block.size();
  if (m_encoding == TEncoding::Utf16Le || m_encoding == TEncoding::Utf16Be)
    return FeedUtf16(p, end, out);

  // In UTF-8 and Windows-1251 a NUL is a 0 byte, which is never part of a
  // longer sequence.
  bool nul = false;
  if (m_stopAtNul) {
    if (const void *found = std::memchr(p, 0, block.size())) {
      end = static_cast<const unsigned char *>(found);
      m_nulOffset = offset + static_cast<std::uint64_t>(end - p);
      nul = true;
    }
  }
  std::size_t written;
  if (m_encoding == TEncoding::Utf8) {
    written = FeedUtf8(p, end, out);
  } else {
    char *o = out;
    while (p < end) {
      const unsigned char *ascii = SkipAscii(p, end);
      std::memcpy(o, p, static_cast<std::size_t>(ascii - p));
      o += ascii - p;
      p = ascii;
      // A run of letters: no test for ASCII per byte, a table lookup each.
      for (; p < end && *p >= 0x80; ++p) {
        const TUtf8Char &c = kCp1251Utf8[*p];
        std::memcpy(o, c.bytes, 4);
        o += c.length;
      }
    }
    written = static_cast<std::size_t>(o - out);
  }
  if (nul) {
    written += Finish(out + written);
    m_ended = true;
  }
  return written;
}

std::string_view TDecoder::Decode(std::string_view block, char *out) {
  if (m_encoding != TEncoding::Utf8 || m_ended || m_carrySize > 0 || m_atStart)
    return {out, Feed(block, out)};
  if (m_trusted) {
    const std::uint64_t offset = m_offset;
    m_offset += block.size();
    if (!m_stopAtNul || m_noNul) return block;
    const void *nul = std::memchr(block.data(), 0, block.size());
    if (nul == nullptr) return block;
    const auto text = static_cast<std::size_t>(static_cast<const char *>(nul) - block.data());
    m_nulOffset = offset + text;
    m_ended = true;
    return block.substr(0, text);
  }
  // One pass finds the first byte that is not valid UTF-8 or (stopping at a
  // NUL) is a NUL.
  const auto *p = reinterpret_cast<const unsigned char *>(block.data());
  const auto *end = p + block.size();
  std::uint64_t unused = 0;
  const unsigned char *valid =
      m_stopAtNul ? SkipValid<false, true>(p, end, unused) : SkipValid<false>(p, end, unused);
  const auto head = static_cast<std::size_t>(valid - p);
  m_offset += head;
  if (valid == end) return block;
  // The valid head copied, the rest decoded by Feed.
  std::memcpy(out, p, head);
  return {out, head + Feed(block.substr(head), out + head)};
}

std::size_t TDecoder::FeedUtf8(const unsigned char *p, const unsigned char *end, char *out) {
  char *o = out;
  if (m_carrySize > 0 && p < end) {
    const std::size_t carried = m_carrySize;
    const TJoined joined = JoinCarry(m_carry, m_carrySize, p, end);
    if (joined.length == kCut) return 0;
    if (joined.length == 0) {
      for (std::size_t k = 0; k < carried; ++k) o = PutWindows1251(joined.bytes[k], o);
    } else if (!(m_atStart && joined.length == 3 && IsUtf8Bom(joined.bytes))) {
      std::memcpy(o, joined.bytes, static_cast<std::size_t>(joined.length));
      o += joined.length;
    }
    m_atStart = false;
    m_carrySize = 0;
    p += joined.taken;
  }
  if (m_atStart && p < end) {
    const int first = SequenceLength(p, end);
    if (first == kCut) {
      m_carrySize = static_cast<std::size_t>(end - p);
      std::memcpy(m_carry, p, m_carrySize);
      return 0;
    }
    if (first == 3 && IsUtf8Bom(p)) p += 3;
    m_atStart = false;
  }
  // Runs of valid UTF-8 are copied as they are; each stray byte is written as
  // its Windows-1251 character.
  const unsigned char *run = p;
  std::uint64_t unused = 0;
  while (p < end) {
    p = SkipValid<false>(p, end, unused);
    if (p == end) break;
    const int length = SequenceLength(p, end);
    std::memcpy(o, run, static_cast<std::size_t>(p - run));
    o += p - run;
    if (length == 0) {
      o = PutWindows1251(*p++, o);
      run = p;
    } else {
      m_carrySize = static_cast<std::size_t>(end - p);
      std::memcpy(m_carry, p, m_carrySize);
      run = p = end;
    }
  }
  std::memcpy(o, run, static_cast<std::size_t>(p - run));
  o += p - run;
  return static_cast<std::size_t>(o - out);
}

char *TDecoder::PutUnit16(char16_t unit, char *out) {
  if (m_atStart) {
    m_atStart = false;
    if (unit == 0xFEFF) return out;
  }
  if (m_highSurrogate != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t{m_highSurrogate} - 0xD800) << 10) + (unit - 0xDC00);
      m_highSurrogate = 0;
      return PutUtf8(cp, out);
    }
    out = PutUtf8(kReplacement, out);
    m_highSurrogate = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    m_highSurrogate = unit;
    return out;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return PutUtf8(kReplacement, out);
  return PutUtf8(unit, out);
}

std::size_t TDecoder::FeedUtf16(const unsigned char *p, const unsigned char *end, char *out) {
  const bool little = m_encoding == TEncoding::Utf16Le;
  const auto unitOf = [little](unsigned char a, unsigned char b) {
    return static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
  };
  // Offset in the whole input of the unit that starts at q (a carried odd
  // byte started one byte before this block).
  const std::uint64_t blockOffset = m_offset - static_cast<std::uint64_t>(end - p);
  const unsigned char *begin = p;
  char *o = out;
  const auto put = [&](char16_t unit, std::uint64_t at) {
    if (unit == 0 && m_stopAtNul) {
      if (m_highSurrogate != 0) o = PutUtf8(kReplacement, o);
      m_highSurrogate = 0;
      m_nulOffset = at;
      m_ended = true;
      return false;
    }
    o = PutUnit16(unit, o);
    return true;
  };
  if (m_carrySize == 1 && p < end) {
    m_carrySize = 0;
    const unsigned char first = m_carry[0];
    if (!put(unitOf(first, *p++), blockOffset - 1)) return static_cast<std::size_t>(o - out);
  }
  while (end - p >= 2) {
    const char16_t unit = unitOf(p[0], p[1]);
    const std::uint64_t at = blockOffset + static_cast<std::uint64_t>(p - begin);
    p += 2;
    if (!put(unit, at)) return static_cast<std::size_t>(o - out);
  }
  if (p < end) {
    m_carry[0] = *p;
    m_carrySize = 1;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t TDecoder::Finish(char *out) {
  char *o = out;
  if (m_encoding == TEncoding::Utf16Le || m_encoding == TEncoding::Utf16Be) {
    if (m_highSurrogate != 0) o = PutUtf8(kReplacement, o);
    if (m_carrySize > 0) o = PutUtf8(kReplacement, o);
    m_highSurrogate = 0;
  } else {
    // A sequence cut by the end of the text: its bytes are stray.
    for (std::size_t k = 0; k < m_carrySize; ++k) o = PutWindows1251(m_carry[k], o);
  }
  m_carrySize = 0;
  return static_cast<std::size_t>(o - out);
}

}  // namespace vellumo
