// Decoding of HTML text: character references back to the characters they
// stand for, as a browser reads the text between tags. The inverse of the
// conversion (Conversion.h) under the same switches. Pure functions of their
// arguments; no Qt, no global state.
//
// Texts are UTF-8 bytes; bytes that are not part of a reference, valid UTF-8
// or not, pass through unchanged.
//
// The rules, those of HTML for text content:
//  - "&name;" for each of the 2,231 names of HTML's table; the legacy names
//    of the table ("amp", "lt", "copy", ...) match without a semicolon too,
//    so "&copy=2" is "©=2"; the longest name that matches wins, so "&notit;"
//    is "¬it;" and "&ampx" is "&x". Names are case-sensitive.
//  - "&#digits;" and "&#xhexdigits;" (also "&#X"), the semicolon optional:
//    0, a surrogate (D800-DFFF) or anything past 10FFFF is U+FFFD; 80-9F is
//    the Windows-1252 character of that byte where there is one; any other
//    code is that character, controls and noncharacters included.
//  - Anything else ("&" alone, "&#" without digits, an unknown name) stays
//    exactly as it is.
//  - With HardSpace, each "&nbsp;" of an unbroken run of them at the start of
//    a line (after CR, LF or the start of the text) is a space again, as the
//    conversion's leading-space pass wrote it; elsewhere, and with HardSpace
//    off, "&nbsp;" is U+00A0 as everywhere in HTML.
// Mail, Link and Quotes have no bearing on decoding: "&#64;", "&#58;",
// "&quot;" and "&#39;" decode by the rules above whatever they are.
//
// So for any text x without NUL, DecodeHtml(ConvertText(x, o), o) is x with
// the line breaks and link schemes as the conversion writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Conversion.h"

namespace vellumo {

// Decodes the whole text. Throws only std::bad_alloc.
std::string DecodeHtml(std::string_view text, const TConvertOptions &options);

// The same decoding over a text that arrives in pieces of any size. The
// concatenated output for any split of the input is byte for byte DecodeHtml
// of the whole input. A reference cut by the end of a piece is held back
// until the next piece or Finish: at most 33 bytes, or, for a numeric
// reference with many digits, only its value so far.
class THtmlDecoder {
 public:
  explicit THtmlDecoder(const TConvertOptions &options);

  // The most bytes that one Feed of `size` input bytes, or Finish (size 0),
  // can write: the caller gives at least that much room. No reference
  // decodes to more than 5/4 of its length; the constant covers what was
  // held back and the scan's stores of 16 bytes at a time.
  static constexpr std::size_t MaxOutput(std::size_t size) {
    return size + size / 4 + 128;
  }

  // Decodes the next piece into `out`, which has MaxOutput(piece.size())
  // bytes of room; returns how many were written.
  std::size_t Feed(std::string_view piece, char *out);

  // The end of the input: writes what was held back (at most MaxOutput(0)
  // bytes) and returns how many. The decoder is then ready for a new text.
  std::size_t Finish(char *out);

 private:
  struct TParse;  // what the bytes at an "&" are
  static TParse ParseReference(const char *p, std::size_t n, bool atEnd);
  std::size_t Scan(const char *p, std::size_t n, char *out);
  std::size_t Settle(const TParse &r, char *out);
  char *PutReference(const TParse &r, const char *ref, bool leading, char *out,
                     bool &space) const;

  bool m_hardSpace;
  // The next byte is at the start of a line, or follows only "&nbsp;"
  // references that began there.
  bool m_leading = true;
  // The start of a reference cut by the end of the last piece: "&" followed
  // by "#", "#x"/"#X" or a run of letters and digits, nothing else.
  std::uint8_t m_heldSize = 0;
  bool m_heldLeading = false;  // m_leading where the held reference began
  char m_held[40] = {};
  // A numeric reference whose digits went on to the end of the last piece.
  bool m_inNumber = false;
  bool m_numberHex = false;
  std::uint32_t m_number = 0;  // its value so far, kept at most 0x110000
};

}  // namespace vellumo
