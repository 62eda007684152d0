// The two steps of the conversion that tests and benchmarks take one at a
// time, written the plain way.
#include <string>

#include "Conversion.h"
#include "Rules.h"

namespace vellumo {

using conversion::EqualNoCase;

// Both steps scan the input once, left to right, into a new string. Matches here never overlap and
// replacements aren't searched again: "aa" in "aaa" matches once, leaving the last "a".
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
  std::string result;
  // An empty pattern would match without advancing pos, so the loop below would never end.
  if (text.empty() || pattern.empty() || pattern.size() > text.size()) {
    result.assign(text);
    return result;
  }
  size_t copied = 0;
  size_t pos = 0;
  while (pos + pattern.size() <= text.size()) {
    if (EqualNoCase(text.substr(pos, pattern.size()), pattern)) {
      result.append(text, copied, pos - copied);
      result.append(replacement);
      pos += pattern.size();
      copied = pos;
    } else {
      ++pos;
    }
  }
  result.append(text, copied);
  return result;
}

// Stops at the first NUL. Every line gets CR LF, even an unbroken last one: " a\nb" gives
// "&nbsp;a\r\nb\r\n".
std::string ReplaceLeadingSpaces(std::string_view text) {
  std::string result;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] != '\0') {
    while (i < n && text[i] == ' ') {
      result.append("&nbsp;");
      ++i;
    }
    const size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != '\0') ++i;
    result.append(text, start, i - start);
    result.append("\r\n");
    // CR LF counts as one break, but LF CR as two.
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
  return result;
}

}  // namespace vellumo
