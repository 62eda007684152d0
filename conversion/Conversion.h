// The text conversion: plain text in, text that shows literally inside an
// HTML page out. Pure functions of their arguments; no Qt, no global state.
//
// Texts are UTF-8 bytes. Line breaks may be CR LF, lone CR or lone LF; only
// the leading-space pass gives them meaning.
#pragma once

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

}  // namespace vellumo
