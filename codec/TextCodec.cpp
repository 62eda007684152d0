/*
 * Normalizes line breaks in one pass, cuts text at a NUL, and decodes whole inputs through
 * ReadText.
 */
#include "TextCodec.h"

#include "InputReader.h"

namespace vellumo {

std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += "\r\n";
      // The pair's LF is already written; left in, it would add a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::string_view UpToNul(std::string_view text) {
  // Without a NUL, find returns npos and substr keeps everything.
  return text.substr(0, text.find('\0'));
}

std::string DecodeSampleBytes(std::string_view bytes) { return ReadText(bytes).text; }

}  // namespace vellumo
