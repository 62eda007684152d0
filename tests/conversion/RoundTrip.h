// What decoding gives back for a converted text: the input with the line
// breaks and link schemes as the conversion writes them. Tests and the fuzz
// target hold DecodeHtml(ConvertText(x)) against it.
#pragma once

#include <string>
#include <string_view>

#include "Conversion.h"

namespace vellumo::oracle {

// `text` without NUL (a NUL ends the text for the leading-space pass).
inline std::string AsConverted(std::string_view text, const TConvertOptions &options) {
  std::string s(text);
  if (options.Link) {
    // The schemes are matched in any case and written in lower case.
    for (const char *scheme : {"http://", "https://", "ftp://"})
      s = ReplaceAllNoCase(s, scheme, scheme);
  }
  if (!options.HardSpace) return s;
  // Every line, the last one included, ends in CR LF; CR LF, a lone CR and a
  // lone LF each end one line.
  std::string lines;
  lines.reserve(s.size() + 2);
  bool open = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      lines += "\r\n";
      open = false;
    } else {
      lines += s[i];
      open = true;
    }
  }
  if (open) lines += "\r\n";
  return lines;
}

}  // namespace vellumo::oracle
