// Byte-level text helpers shared by the window and the command line: no Qt,
// so they test on their own.
#pragma once

#include <string>
#include <string_view>

namespace vellumo {

// CR LF stays, a lone CR or a lone LF becomes CR LF: the form in which the
// panes hand out their text.
std::string NormalizeLineBreaks(std::string_view text);

// Cuts the text at its first NUL: text in the panes never contains one.
std::string_view UpToNul(std::string_view text);

// The sample file's bytes as UTF-8. Valid UTF-8 is taken as it is, without a
// leading byte-order mark; anything else is read as Windows-1251, the code page
// the program's sample files were written in. No byte is lost or replaced.
std::string DecodeSampleBytes(std::string_view bytes);

bool IsValidUtf8(std::string_view text);

}  // namespace vellumo
