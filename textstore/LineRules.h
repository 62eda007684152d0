// The line-break and NUL rules of the panes, in one place.
//
// Only CR, LF and CR LF end a line, in the window as on the command line:
// U+2028, U+2029, U+FDD0, U+FDD1 and every other character are text. A CR LF
// pair is one break; LF CR is two (an LF, then a lone CR).
// A NUL ends text brought in from outside (a paste, a drop, a file, a
// clipboard in any format): nothing from the NUL on is inserted.
// The panes hand their text out with every break as CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumo {

// True for the two bytes that end lines: CR and LF.
constexpr bool IsBreakByte(char c) { return c == '\r' || c == '\n'; }

// The first CR or LF in [begin, end), or end. At memory speed.
const char *FindBreakByte(const char *begin, const char *end);

// What CountBreaks finds in a run of bytes.
struct TBreakCount {
  std::uint64_t Breaks = 0;      // line breaks, a CR LF pair counted once
  std::uint64_t BreakBytes = 0;  // CR and LF bytes
};

// Counts the breaks in `data[0, size)`, a run taken on its own: a CR as its
// last byte counts as a break (the caller knows whether an LF follows).
// At memory speed (SSE2 where the processor has it).
TBreakCount CountBreaks(const char *data, std::size_t size);

// The part of `text` before its first NUL (all of it if it has none): what
// an insertion from outside takes.
constexpr std::string_view CutAtNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// `text` with every break written as CR LF: CR LF stays, a lone CR and a lone
// LF each become CR LF.
std::string ToCrLf(std::string_view text);

// The same over a text that arrives in pieces split anywhere (even between
// CR and LF): the output of the pieces in turn is ToCrLf of their
// concatenation. Nothing is held back, so there is no finishing call.
class TCrLfWriter {
 public:
  // Room that Feed needs for `size` input bytes.
  static constexpr std::size_t MaxOutput(std::size_t size) { return 2 * size; }
  // Writes `piece` with CR LF breaks to `out` (MaxOutput(piece.size())
  // bytes of room); returns the bytes written.
  std::size_t Feed(std::string_view piece, char *out);

 private:
  bool m_afterCr = false;  // the last byte fed was a CR, already written as CR LF
};

}  // namespace vellumo
