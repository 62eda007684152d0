// Test helper: reads bytes from stdin and writes them converted with every
// switch on, as the window does at start, to stdout. The end-to-end tests
// use it to compute what the real program must put on the clipboard.
//   --crlf  first turn every line break (CR LF, lone CR, lone LF) into CR LF,
//           as the panes hold their text
#include "Conversion.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  bool crlf = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--crlf") {
      crlf = true;
    } else {
      std::cerr << "usage: convert_cli [--crlf] < text > html\n";
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (crlf) input = ToCrLf(input);
  const std::string output = vellumo::ConvertText(input, vellumo::TConvertOptions{});
  std::cout.write(output.data(), static_cast<std::streamsize>(output.size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}
