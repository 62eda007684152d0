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

// The three user switches; all on, as at start of the program.
struct TConvertOptions {
  bool Mail = true;       // "@" -> "&#64;"
  bool Link = true;       // "http://", "https://", "ftp://" -> colon as "&#58;"
  bool HardSpace = true;  // spaces at a line start -> "&nbsp;"; lines end in CR LF
};

// Escapes "&", "<", ">" always, then applies the switches in this order:
// Mail, Link, HardSpace. Any bytes give a result; throws only std::bad_alloc.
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
// on what follows (the start of a scheme, a CR, leading spaces) are held back
// until the next piece or Finish.
class TConverter {
 public:
  explicit TConverter(const TConvertOptions &options);

  // The most bytes that one Feed of `size` input bytes, or Finish (size 0),
  // can write: the caller gives at least that much room.
  static std::size_t MaxOutput(std::size_t size);

  // Converts the next piece into `out`, which has MaxOutput(piece.size())
  // bytes of room; returns how many were written. After the end of the text
  // (see Ended) further pieces are ignored.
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
  std::string m_pending;  // placeholder state until the streaming core lands
  bool m_ended = false;
  std::uint64_t m_fed = 0;
  std::uint64_t m_endOffset = 0;
};

}  // namespace vellumo
