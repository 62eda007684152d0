// A text read in blocks from a file or any other input, up to where it ends:
// the first NUL (in UTF-16 a zero code unit), or the end of the input. Once a
// byte past the NUL has been seen, no more is asked for, so that a file of
// zeros, a device or an endless stream ends at once; that byte is enough to
// tell that something was left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Decoding.h"

namespace vellumo {

// The encoding the reader is told to take: decided by the rule in
// Decoding.h, or given. UTF-16 takes its byte order from a byte-order mark
// at the start (dropped), little-endian without one.
enum class TEncodingChoice { Auto, Utf8, Windows1251, Utf16 };

struct TReadText {
  std::string text;      // UTF-8, up to the NUL
  TEncoding encoding{};  // what the text was read in
  bool nul = false;      // a NUL ended the text ...
  std::uint64_t nulOffset = 0;  // ... at this offset of the input (in bytes)
  bool leftOut = false;  // and input followed it, which was not read
};

class TInputReader {
 public:
  explicit TInputReader(TEncodingChoice choice = TEncodingChoice::Auto) : m_choice(choice) {}

  // Room for this many bytes of input, so that a long input is not copied as
  // it grows.
  void Reserve(std::size_t bytes);
  // Takes the next block of input. False once nothing more is needed: a
  // byte past the NUL that ends the text was seen. Later blocks are ignored.
  bool Feed(std::string_view block);
  // The end of the input: the text, decoded.
  TReadText Finish();

 private:
  void Decide();
  void FindEnd();

  TEncodingChoice m_choice;
  bool m_decided = false;  // the NUL's form known: one zero byte or a zero unit
  bool m_wide = false;     // UTF-16, found or given
  std::string m_bytes;     // the input up to the NUL
  std::size_t m_scanned = 0;
  bool m_nul = false;
  bool m_leftOut = false;
  std::uint64_t m_nulOffset = 0;
};

// A whole input in memory, read as TInputReader does.
TReadText ReadText(std::string_view bytes, TEncodingChoice choice = TEncodingChoice::Auto);

}  // namespace vellumo
