#include "Conversion.h"

namespace vellumo {
namespace {

// ASCII-only folding: no other byte may stand for a pattern letter, and a
// folded copy keeps its length. Bytes of a multi-byte UTF-8 character are all
// >= 0x80, never ASCII, so no match can start or end inside a character.
constexpr char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
  std::string result;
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
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
  return result;
}

std::string ConvertText(std::string_view text, const TConvertOptions &options) {
  std::string s = ReplaceAllNoCase(text, "&", "&amp;");
  s = ReplaceAllNoCase(s, "<", "&lt;");
  s = ReplaceAllNoCase(s, ">", "&gt;");
  if (options.Mail) s = ReplaceAllNoCase(s, "@", "&#64;");
  if (options.Link) {
    s = ReplaceAllNoCase(s, "http://", "http&#58;//");
    s = ReplaceAllNoCase(s, "https://", "https&#58;//");
    s = ReplaceAllNoCase(s, "ftp://", "ftp&#58;//");
  }
  if (options.HardSpace) s = ReplaceLeadingSpaces(s);
  return s;
}

}  // namespace vellumo
