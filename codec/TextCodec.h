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

// A whole file's bytes as UTF-8, by the rule in Decoding.h: UTF-16 with a
// byte-order mark, UTF-8 (a byte-order mark dropped, a few stray bytes as
// their Windows-1251 characters), or else Windows-1251, the code page the
// program's sample files were written in; up to the first NUL, the bytes
// after which are not looked at. No byte before it is lost. ReadText
// (InputReader.h) also tells the encoding and where a NUL cut the text.
std::string DecodeSampleBytes(std::string_view bytes);

}  // namespace vellumo
