// The text conversion: plain text in, text that shows literally inside an
// HTML page out. Pure functions of their arguments; no Qt, no global state.
//
// Texts are UTF-8 bytes. Line breaks may be CR LF, lone CR or lone LF; only
// the leading-space pass gives them meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumo {

// The user switches, as at start of the program: the first three on, Quotes
// off (the result is then made for element content, not attribute values).
struct TConvertOptions {
  bool Mail = true;       // "@" -> "&#64;"
  bool Link = true;       // "http://", "https://", "ftp://" -> colon as "&#58;"
  bool HardSpace = true;  // spaces at a line start -> "&nbsp;"; lines end in CR LF
  bool Quotes = false;    // '"' -> "&quot;", "'" -> "&#39;": safe in quoted attribute values
};

// Escapes "&", "<", ">" always, then applies the switches in this order:
// Quotes, Mail, Link, HardSpace. Any bytes give a result; throws only
// std::bad_alloc.
std::string ConvertText(std::string_view text, const TConvertOptions &options);

// Replaces every non-overlapping occurrence of `pattern`, searched left to
// right with ASCII letters matched in either case, by `replacement` as given.
// The inserted text is never searched again. `pattern` must not be empty.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement);

// Rebuilds the text line by line: each space (code 32) at the start of a line
// becomes "&nbsp;", and every line, the last included, ends in CR LF. CR LF,
// lone CR and lone LF each end one line; a NUL ends the text.
std::string ReplaceLeadingSpaces(std::string_view text);

// The same conversion over a text that arrives in pieces of any size: a file
// read in blocks, a pipe. The concatenated output for any split of the input
// is byte for byte ConvertText of the whole input. Bytes whose meaning depends
// on what follows (the start of a scheme, a CR) are held back until the next
// piece or Finish; at most 7 are held at a time.
class TConverter {
 public:
  explicit TConverter(const TConvertOptions &options);

  // The most bytes that one Feed of `size` input bytes, or Finish (size 0),
  // can write: the caller gives at least that much room. A fixed bound
  // (6 bytes per input byte, plus a constant), not a count of the text.
  static std::size_t MaxOutput(std::size_t size);

  // Converts the next piece into `out`, which has MaxOutput(piece.size())
  // bytes of room; returns how many were written. Bytes of `out` after those
  // may be overwritten too. After the end of the text (see Ended) further
  // pieces are ignored.
  std::size_t Feed(std::string_view piece, char *out);

  // The end of the input: writes what was held back (at most MaxOutput(0)
  // bytes) and returns how many. The converter is then spent.
  std::size_t Finish(char *out);

  // With HardSpace a NUL ends the text, as it does for ConvertText: true once
  // one was fed, and EndOffset() is its offset in the whole input.
  bool Ended() const;
  std::uint64_t EndOffset() const;

 private:
  TConvertOptions m_options;
  // With HardSpace: the next byte starts a line or follows only spaces in it.
  bool m_inLeading = true;
  // With HardSpace: the current line has bytes, so it still needs its CR LF.
  bool m_lineOpen = false;
  bool m_ended = false;
  bool m_finished = false;
  std::uint8_t m_heldSize = 0;
  char m_held[7] = {};            // the last bytes fed, not yet converted
  std::uint64_t m_fed = 0;        // bytes given to Feed so far
  std::uint64_t m_endOffset = 0;
};

}  // namespace vellumo
