// The encoding of an HTML file written by the program: UTF-8 (the default,
// byte for byte what Copy gives), Windows-1251 or ASCII. No Qt.
//
// In Windows-1251 and ASCII every character that the encoding cannot hold is
// written as one decimal character reference per code point ("&#128512;" for
// U+1F600, never two surrogate halves), which a browser reads back as that
// character whatever the page's encoding. Two kinds of character have no
// such reference and are written as "&#65533;" (U+FFFD) instead:
//  - U+0080..U+009F where HTML reads the reference as the Windows-1252
//    character of that byte ("&#152;" is "˜", not U+0098), and
//  - bytes that are not valid UTF-8 (one "&#65533;" for each byte).
// Windows-1251 holds U+0098 itself, as byte 0x98 (the byte it has no letter
// for, read back as U+0098 as the program's own decoding reads it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo {

enum class TOutputEncoding : std::uint8_t { Utf8, Windows1251, Ascii };

// "utf-8", "windows-1251" or "ascii", in any letter case; nullopt otherwise.
std::optional<TOutputEncoding> OutputEncodingByName(std::string_view name);

// The name as OutputEncodingByName takes it, in lower case.
std::string_view OutputEncodingName(TOutputEncoding encoding);

// Encodes UTF-8 that arrives in pieces of any size; the concatenated output
// for any split is byte for byte EncodeOutput of the whole. A character cut
// by the end of a piece (at most 3 bytes) waits for the next piece or Finish.
class TOutputEncoder {
 public:
  explicit TOutputEncoder(TOutputEncoding encoding);

  // The most bytes that one Feed of `size` bytes, or Finish (size 0), can
  // write: "&#65533;" for each byte, and for the bytes held back.
  static constexpr std::size_t MaxOutput(std::size_t size) { return 8 * size + 32; }

  // Encodes the next piece into `out` (MaxOutput(piece.size()) bytes of
  // room); returns how many bytes were written. UTF-8 is written unchanged.
  std::size_t Feed(std::string_view piece, char *out);

  // The end of the text: what was held back, each byte as "&#65533;".
  std::size_t Finish(char *out);

 private:
  std::size_t Encode(const unsigned char *p, std::size_t n, char *out, bool atEnd);

  TOutputEncoding m_encoding;
  unsigned char m_held[4] = {};
  std::uint8_t m_heldSize = 0;
};

// The whole text at once. Throws only std::bad_alloc.
std::string EncodeOutput(std::string_view utf8, TOutputEncoding encoding);

}  // namespace vellumo
