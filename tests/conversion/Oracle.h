// The conversion written the slow, obvious way: each step is a whole pass
// over the result of the step before, in the order the switches document.
// ConvertText fuses these steps into one pass; tests, the fuzz target and the
// benchmark hold it against this.
#pragma once

#include <string>
#include <string_view>

#include "Conversion.h"

namespace vellumo::oracle {

inline std::string ConvertTextPipeline(std::string_view text,
                                       const TConvertOptions &options) {
  std::string s = ReplaceAllNoCase(text, "&", "&amp;");
  s = ReplaceAllNoCase(s, "<", "&lt;");
  s = ReplaceAllNoCase(s, ">", "&gt;");
  if (options.Quotes) {
    s = ReplaceAllNoCase(s, "\"", "&quot;");
    s = ReplaceAllNoCase(s, "'", "&#39;");
  }
  if (options.Mail) s = ReplaceAllNoCase(s, "@", "&#64;");
  if (options.Link) {
    s = ReplaceAllNoCase(s, "http://", "http&#58;//");
    s = ReplaceAllNoCase(s, "https://", "https&#58;//");
    s = ReplaceAllNoCase(s, "ftp://", "ftp&#58;//");
  }
  if (options.HardSpace) s = ReplaceLeadingSpaces(s);
  return s;
}

// The switches from the low four bits of `bits`: 1 Mail, 2 Link, 4 HardSpace,
// 8 Quotes.
constexpr unsigned kSwitchSets = 16;

inline TConvertOptions OptionsFromBits(unsigned bits) {
  TConvertOptions options;
  options.Mail = (bits & 1) != 0;
  options.Link = (bits & 2) != 0;
  options.HardSpace = (bits & 4) != 0;
  options.Quotes = (bits & 8) != 0;
  return options;
}

}  // namespace vellumo::oracle
