#include "HtmlDecoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// The scan for "&" is a vector loop where the compiler targets SSE2 (every
// x86-64 processor); VELLUMO_CONVERSION_PORTABLE forces the plain C++ scan
// that other processors use. Both give the same bytes.
#if defined(__SSE2__) && !defined(VELLUMO_CONVERSION_PORTABLE)
#define VELLUMO_DECODING_SSE2 1
#include <emmintrin.h>
#endif

namespace vellumo {
namespace {

struct TNamedReference {
  std::string_view Name;   // without the "&"; with its ";" unless legacy
  std::string_view Value;  // UTF-8
};

#include "NamedReferences.inc"

constexpr bool IsSortedTable() {
  for (std::size_t i = 1; i < std::size(kNamedReferences); ++i)
    if (!(kNamedReferences[i - 1].Name < kNamedReferences[i].Name)) return false;
  return true;
}
static_assert(IsSortedTable(), "the names must be sorted for the binary search");

// The longest reference that is undecided while its bytes run to the end of
// a piece: "&" and 32 letters or digits (no name has more than 31 before its
// semicolon, so the 33rd byte decides).
constexpr std::size_t kMaxUndecided = 1 + kLongestName;

constexpr std::uint32_t kPastLast = 0x110000;  // numbers saturate here

constexpr bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The value of a digit in base 10 or 16, or -1.
constexpr int DigitValue(unsigned char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

const TNamedReference *FindName(std::string_view name) {
  const auto *end = std::end(kNamedReferences);
  const auto *found = std::lower_bound(
      std::begin(kNamedReferences), end, name,
      [](const TNamedReference &entry, std::string_view key) { return entry.Name < key; });
  return found != end && found->Name == name ? found : nullptr;
}

// The character a numeric reference stands for.
constexpr char32_t NumericCharacter(std::uint32_t value) {
  if (value == 0 || value >= kPastLast || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kC1Replacements[value - 0x80];
  return value;
}

std::size_t PutUtf8(char32_t c, char *out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

enum class TKind : std::uint8_t {
  NeedMore,    // the bytes so far decide nothing yet
  Literal,     // no reference: the "&" stays, what follows is text
  Named,       // Value
  Number,      // Number
  NumberOpen,  // digits up to the end: Number so far, Hex
};

}  // namespace

struct THtmlDecoder::TParse {
  TKind Kind = TKind::Literal;
  std::size_t Consumed = 1;  // bytes of the reference, from its "&"
  std::string_view Value;
  std::uint32_t Number = 0;
  bool Hex = false;
};

// Reads the reference that starts at p[0] == '&', n bytes in hand. With
// `atEnd` nothing follows them, so the answer is never NeedMore or
// NumberOpen.
THtmlDecoder::TParse THtmlDecoder::ParseReference(const char *p, std::size_t n, bool atEnd) {
  TParse r;
  if (n < 2) {
    if (!atEnd) r.Kind = TKind::NeedMore;
    return r;
  }
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  if (u[1] == '#') {
    std::size_t at = 2;
    if (at < n && (u[at] | 0x20) == 'x') {
      r.Hex = true;
      ++at;
    }
    if (at == n) {
      if (!atEnd) r.Kind = TKind::NeedMore;
      return r;
    }
    if (DigitValue(u[at], r.Hex) < 0) return r;  // "&#" or "&#x" without digits
    std::uint32_t value = 0;
    const unsigned base = r.Hex ? 16 : 10;
    int digit;
    while (at < n && (digit = DigitValue(u[at], r.Hex)) >= 0) {
      value = std::min<std::uint32_t>(value * base + static_cast<unsigned>(digit), kPastLast);
      ++at;
    }
    r.Number = value;
    if (at == n && !atEnd) {
      r.Kind = TKind::NumberOpen;
      r.Consumed = n;
      return r;
    }
    if (at < n && u[at] == ';') ++at;
    r.Kind = TKind::Number;
    r.Consumed = at;
    return r;
  }
  // A name: the longest run of letters and digits that can hold one.
  const std::size_t limit = std::min(n, kMaxUndecided);
  std::size_t end = 1;
  while (end < limit && IsAlnum(u[end])) ++end;
  const std::size_t run = end - 1;
  if (run == 0) return r;
  if (end == n && run < kLongestName && !atEnd) {
    r.Kind = TKind::NeedMore;
    return r;
  }
  if (end < n && u[end] == ';') {
    if (const TNamedReference *found = FindName(std::string_view(p + 1, run + 1))) {
      r.Kind = TKind::Named;
      r.Value = found->Value;
      r.Consumed = run + 2;
      return r;
    }
  }
  // Without its semicolon only a legacy name matches, the longest first.
  for (std::size_t len = std::min(run, kLongestLegacyName); len >= kShortestLegacyName; --len) {
    if (const TNamedReference *found = FindName(std::string_view(p + 1, len))) {
      r.Kind = TKind::Named;
      r.Value = found->Value;
      r.Consumed = len + 1;
      return r;
    }
  }
  return r;
}

namespace {

constexpr bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Copies the bytes from `at` up to the next "&" (or `end`) to `out`, which it
// advances past them, and returns where it stopped. The vector loop stores
// 16 bytes at a time, up to 15 of them past the "&", which later writes
// cover; it runs only while 16 input bytes remain, and no reference decodes
// to more than 5/4 of its length, so those stores stay within MaxOutput.
const char *FindAmpersand(const char *at, const char *end, char *&out) {
#if defined(VELLUMO_DECODING_SSE2)
  const __m128i amp = _mm_set1_epi8('&');
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, amp)));
    if (mask != 0) {
      const int skip = std::countr_zero(mask);
      out += skip;
      return at + skip;
    }
    at += 16;
    out += 16;
  }
#endif
  const char *found = static_cast<const char *>(std::memchr(at, '&', static_cast<std::size_t>(end - at)));
  if (found == nullptr) found = end;
  std::memcpy(out, at, static_cast<std::size_t>(found - at));
  out += found - at;
  return found;
}

constexpr std::string_view kNbsp = "&nbsp;";

// The first bytes of a text as a word in the machine's own byte order, and a
// mask of its first `bytes` bytes, to compare eight bytes at once.
constexpr std::uint64_t Word(std::string_view text) {
  std::array<char, 8> bytes{};
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = text[i];
  return std::bit_cast<std::uint64_t>(bytes);
}

constexpr std::uint64_t Mask(std::size_t bytes) {
  std::array<unsigned char, 8> mask{};
  for (std::size_t i = 0; i < bytes; ++i) mask[i] = 0xFF;
  return std::bit_cast<std::uint64_t>(mask);
}

}  // namespace

THtmlDecoder::THtmlDecoder(const TConvertOptions &options) : m_hardSpace(options.HardSpace) {}

// Writes what the finished reference `r` at `ref` stands for (Literal, Named
// or Number) and returns the end of it. A "&nbsp;" that `leading` says begins
// a line, with HardSpace on, turns back into the space it was made of; `space`
// tells that it did.
inline char *THtmlDecoder::PutReference(const TParse &r, const char *ref, bool leading, char *out,
                                        bool &space) const {
  switch (r.Kind) {
    case TKind::Literal:
      *out++ = '&';
      break;
    case TKind::Named:
      if (leading && m_hardSpace && r.Consumed == kNbsp.size() &&
          std::memcmp(ref, kNbsp.data(), kNbsp.size()) == 0) {
        *out++ = ' ';
        space = true;
      } else {
        std::memcpy(out, r.Value.data(), r.Value.size());
        out += r.Value.size();
      }
      break;
    case TKind::Number:
      out += PutUtf8(NumericCharacter(r.Number), out);
      break;
    case TKind::NeedMore:
    case TKind::NumberOpen:
      break;
  }
  return out;
}

// Decodes bytes in the plain text state (nothing held, no number open) to the
// end of the piece; a reference cut by the end is held.
std::size_t THtmlDecoder::Scan(const char *p, std::size_t n, char *out) {
  char *const start = out;
  const char *const end = p + n;
  const char *at = p;  // the first byte not yet written or consumed
  // Where a run of "&nbsp;" at a line start goes on, if anywhere.
  const char *leadAt = m_leading ? p : nullptr;
  while (true) {
    const char *amp = FindAmpersand(at, end, out);
    if (amp == end) {
      m_leading = end == leadAt || (end > at && IsLineBreak(end[-1]));
      return static_cast<std::size_t>(out - start);
    }
    const bool leading = amp == leadAt || (amp > at && IsLineBreak(amp[-1]));
    const std::size_t left = static_cast<std::size_t>(end - amp);

    // The references the conversion writes, decided without the table by
    // their first eight bytes.
    if (left >= 8) {
      std::uint64_t word;
      std::memcpy(&word, amp, 8);
      if ((word & Mask(6)) == Word("&nbsp;")) {
        if (leading && m_hardSpace) {
          // The whole run at the line start, as the conversion writes it.
          do {
            *out++ = ' ';
            amp += kNbsp.size();
          } while (end - amp >= 6 && std::memcmp(amp, kNbsp.data(), kNbsp.size()) == 0);
          leadAt = amp;
          at = amp;
        } else {
          *out++ = '\xC2';
          *out++ = '\xA0';
          at = amp + kNbsp.size();
        }
        continue;
      }
      if ((word & Mask(4)) == Word("&lt;") || (word & Mask(4)) == Word("&gt;")) {
        *out++ = amp[1] == 'l' ? '<' : '>';
        at = amp + 4;
        continue;
      }
      if ((word & Mask(5)) == Word("&amp;")) {
        *out++ = '&';
        at = amp + 5;
        continue;
      }
      if ((word & Mask(6)) == Word("&quot;")) {
        *out++ = '"';
        at = amp + 6;
        continue;
      }
      // "&#64;", "&#58;", "&#39;": two decimal digits are always a plain
      // ASCII character, but for "00".
      const unsigned tens = static_cast<unsigned char>(amp[2]) - '0';
      const unsigned ones = static_cast<unsigned char>(amp[3]) - '0';
      if (amp[1] == '#' && tens < 10 && ones < 10 && amp[4] == ';' && tens + ones > 0) {
        *out++ = static_cast<char>(tens * 10 + ones);
        at = amp + 5;
        continue;
      }
    }

    const TParse r = ParseReference(amp, left, false);
    switch (r.Kind) {
      case TKind::NeedMore:
        std::memcpy(m_held, amp, left);
        m_heldSize = static_cast<std::uint8_t>(left);
        m_heldLeading = leading;
        m_leading = false;
        return static_cast<std::size_t>(out - start);
      case TKind::NumberOpen:
        m_inNumber = true;
        m_numberHex = r.Hex;
        m_number = r.Number;
        m_leading = false;
        return static_cast<std::size_t>(out - start);
      case TKind::Literal:
      case TKind::Named:
      case TKind::Number: {
        bool space = false;
        out = PutReference(r, amp, leading, out, space);
        if (space) leadAt = amp + kNbsp.size();
        break;
      }
    }
    at = amp + r.Consumed;
  }
}

// Settles the held reference as `r` says (not NeedMore), then decodes the
// held bytes after it as text.
std::size_t THtmlDecoder::Settle(const TParse &r, char *out) {
  char *const start = out;
  bool leadingAfter = false;
  switch (r.Kind) {
    case TKind::NeedMore:
      return 0;
    case TKind::NumberOpen:
      m_inNumber = true;
      m_numberHex = r.Hex;
      m_number = r.Number;
      m_heldSize = 0;
      m_leading = false;
      return 0;
    case TKind::Literal:
    case TKind::Named:
    case TKind::Number:
      out = PutReference(r, m_held, m_heldLeading, out, leadingAfter);
      break;
  }
  char rest[sizeof m_held];
  const std::size_t restSize = m_heldSize - r.Consumed;
  std::memcpy(rest, m_held + r.Consumed, restSize);
  m_heldSize = 0;
  m_leading = leadingAfter;
  out += Scan(rest, restSize, out);
  return static_cast<std::size_t>(out - start);
}

std::size_t THtmlDecoder::Feed(std::string_view piece, char *out) {
  char *const start = out;
  const char *p = piece.data();
  std::size_t n = piece.size();
  while (n > 0) {
    if (m_inNumber) {
      // Digits go on where the last piece stopped.
      std::size_t at = 0;
      int digit;
      const unsigned base = m_numberHex ? 16 : 10;
      while (at < n && (digit = DigitValue(static_cast<unsigned char>(p[at]), m_numberHex)) >= 0) {
        m_number = std::min<std::uint32_t>(m_number * base + static_cast<unsigned>(digit), kPastLast);
        ++at;
      }
      if (at == n) return static_cast<std::size_t>(out - start);
      if (p[at] == ';') ++at;
      out += PutUtf8(NumericCharacter(m_number), out);
      m_inNumber = false;
      m_leading = false;
      p += at;
      n -= at;
    } else if (m_heldSize > 0) {
      // One byte at a time until the held reference is decided: at most
      // kMaxUndecided bytes, and only where a piece cut one.
      m_held[m_heldSize++] = *p++;
      --n;
      const TParse r = ParseReference(m_held, m_heldSize, false);
      if (r.Kind != TKind::NeedMore) out += Settle(r, out);
    } else {
      out += Scan(p, n, out);
      break;
    }
  }
  return static_cast<std::size_t>(out - start);
}

std::size_t THtmlDecoder::Finish(char *out) {
  char *const start = out;
  while (true) {
    if (m_inNumber) {
      out += PutUtf8(NumericCharacter(m_number), out);
      m_inNumber = false;
    } else if (m_heldSize > 0) {
      // What follows the held bytes may hold a shorter reference again.
      out += Settle(ParseReference(m_held, m_heldSize, true), out);
    } else {
      break;
    }
  }
  m_leading = true;
  return static_cast<std::size_t>(out - start);
}

std::string DecodeHtml(std::string_view text, const TConvertOptions &options) {
  THtmlDecoder decoder(options);
  std::string result;
  const auto fill = [&](char *buffer, std::size_t) {
    const std::size_t written = decoder.Feed(text, buffer);
    return written + decoder.Finish(buffer + written);
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  result.resize_and_overwrite(THtmlDecoder::MaxOutput(text.size()), fill);
#else
  result.resize(THtmlDecoder::MaxOutput(text.size()));
  result.resize(fill(result.data(), result.size()));
#endif
  return result;
}

}  // namespace vellumo
