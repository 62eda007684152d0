#include "OutputEncoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Decoding.h"

namespace vellumo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// HTML reads a numeric reference to 0x80..0x9F as the Windows-1252 character
// of that byte, except for the five bytes Windows-1252 has none for.
constexpr bool HasNoReference(char32_t c) {
  return c >= 0x80 && c <= 0x9F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 &&
         c != 0x9D;
}

char *PutReference(char32_t c, char *out) {
  if (HasNoReference(c)) c = kReplacement;
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  *out++ = '&';
  *out++ = '#';
  while (count > 0) *out++ = digits[--count];
  *out++ = ';';
  return out;
}

// Windows-1251's bytes 0x80..0xFF by the character they stand for, made once
// from the program's own reading of them so that the two cannot differ.
struct TCp1251Byte {
  char32_t Character;
  unsigned char Byte;
};

const std::array<TCp1251Byte, 128> &Cp1251Bytes() {
  static const std::array<TCp1251Byte, 128> table = [] {
    std::array<TCp1251Byte, 128> bytes{};
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      char utf8[4];
      const char *end = PutWindows1251(static_cast<unsigned char>(b), utf8);
      const auto *u = reinterpret_cast<const unsigned char *>(utf8);
      const char32_t c = end - utf8 == 2 ? char32_t((u[0] & 0x1F) << 6 | (u[1] & 0x3F))
                                         : char32_t((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 |
                                                    (u[2] & 0x3F));
      bytes[b - 0x80] = {c, static_cast<unsigned char>(b)};
    }
    std::sort(bytes.begin(), bytes.end(),
              [](const TCp1251Byte &a, const TCp1251Byte &z) { return a.Character < z.Character; });
    return bytes;
  }();
  return table;
}

// 0 where Windows-1251 has no byte for `c` (c >= 0x80).
unsigned char Cp1251Byte(char32_t c) {
  if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(0xC0 + (c - 0x0410));
  const auto &table = Cp1251Bytes();
  const auto *found = std::lower_bound(
      table.begin(), table.end(), c,
      [](const TCp1251Byte &entry, char32_t key) { return entry.Character < key; });
  return found != table.end() && found->Character == c ? found->Byte : 0;
}

enum class TStatus : std::uint8_t { Valid, Invalid, NeedMore };

struct TChar {
  TStatus Status = TStatus::Invalid;
  std::size_t Length = 1;
  char32_t Character = kReplacement;
};

// The character at p[0] >= 0x80, n >= 1 bytes in hand. Overlong forms,
// surrogates and values past U+10FFFF are invalid; so is a cut sequence when
// `atEnd`. An invalid sequence gives up its first byte only.
TChar DecodeOne(const unsigned char *p, std::size_t n, bool atEnd) {
  TChar r;
  const unsigned lead = p[0];
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return r;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k == n) {
      if (!atEnd) r.Status = TStatus::NeedMore;
      return r;
    }
    const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (p[k] < lo || p[k] > hi) return r;
  }
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (p[k] & 0x3F);
  return {TStatus::Valid, length, c};
}

}  // namespace

std::optional<TOutputEncoding> OutputEncodingByName(std::string_view name) {
  for (const TOutputEncoding e :
       {TOutputEncoding::Utf8, TOutputEncoding::Windows1251, TOutputEncoding::Ascii}) {
    const std::string_view known = OutputEncodingName(e);
    if (name.size() == known.size() &&
        std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        }))
      return e;
  }
  return std::nullopt;
}

std::string_view OutputEncodingName(TOutputEncoding encoding) {
  switch (encoding) {
    case TOutputEncoding::Utf8: return "utf-8";
    case TOutputEncoding::Windows1251: return "windows-1251";
    case TOutputEncoding::Ascii: break;
  }
  return "ascii";
}

TOutputEncoder::TOutputEncoder(TOutputEncoding encoding) : m_encoding(encoding) {}

// Encodes p[0..n): ASCII as it is, other characters as the encoding's byte
// or a reference. Without `atEnd` a character cut by the end is held.
std::size_t TOutputEncoder::Encode(const unsigned char *p, std::size_t n, char *out,
                                   bool atEnd) {
  char *const start = out;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      std::size_t run = i + 1;
      while (run < n && p[run] < 0x80) ++run;
      std::memcpy(out, p + i, run - i);
      out += run - i;
      i = run;
      continue;
    }
    const TChar c = DecodeOne(p + i, n - i, atEnd);
    if (c.Status == TStatus::NeedMore) {
      std::memcpy(m_held, p + i, n - i);
      m_heldSize = static_cast<std::uint8_t>(n - i);
      break;
    }
    const unsigned char byte =
        m_encoding == TOutputEncoding::Windows1251 && c.Status == TStatus::Valid
            ? Cp1251Byte(c.Character)
            : 0;
    if (byte != 0)
      *out++ = static_cast<char>(byte);
    else
      out = PutReference(c.Character, out);
    i += c.Length;
  }
  return static_cast<std::size_t>(out - start);
}

std::size_t TOutputEncoder::Feed(std::string_view piece, char *out) {
  if (m_encoding == TOutputEncoding::Utf8) {
    std::memcpy(out, piece.data(), piece.size());
    return piece.size();
  }
  char *const start = out;
  const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
  std::size_t n = piece.size();
  // A character cut by the last piece: its bytes one at a time until it is
  // whole or plainly invalid; what follows an invalid first byte is looked
  // at again.
  while (m_heldSize > 0 && n > 0) {
    m_held[m_heldSize++] = *p++;
    --n;
    const TChar c = DecodeOne(m_held, m_heldSize, false);
    if (c.Status == TStatus::NeedMore) continue;
    unsigned char rest[4];
    const std::size_t restSize = m_heldSize - c.Length;
    std::memcpy(rest, m_held, m_heldSize);
    m_heldSize = 0;
    out += Encode(rest, c.Length, out, true);
    out += Encode(rest + c.Length, restSize, out, false);
  }
  out += Encode(p, n, out, false);
  return static_cast<std::size_t>(out - start);
}

std::size_t TOutputEncoder::Finish(char *out) {
  if (m_heldSize == 0) return 0;
  unsigned char held[4];
  const std::size_t size = m_heldSize;
  std::memcpy(held, m_held, size);
  m_heldSize = 0;
  return Encode(held, size, out, true);
}

std::string EncodeOutput(std::string_view utf8, TOutputEncoding encoding) {
  if (encoding == TOutputEncoding::Utf8) return std::string(utf8);
  // In pieces, so that the room for the worst case stays small.
  constexpr std::size_t kPiece = 64 << 10;
  TOutputEncoder encoder(encoding);
  std::string result;
  result.reserve(utf8.size());
  std::string room(TOutputEncoder::MaxOutput(kPiece), '\0');
  for (std::size_t at = 0; at < utf8.size(); at += kPiece)
    result.append(room.data(), encoder.Feed(utf8.substr(at, kPiece), room.data()));
  result.append(room.data(), encoder.Finish(room.data()));
  return result;
}

}  // namespace vellumo
