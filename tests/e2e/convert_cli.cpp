// Test helper: reads bytes from stdin and writes them converted with every
// switch on, as the window does at start, to stdout. The end-to-end tests
// use it to compute what the real program must put on the clipboard.
//   --crlf  first turn every line break (CR LF, lone CR, lone LF) into CR LF,
//           as the panes hold their text
#include "Conversion.h"
#include "TextCodec.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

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
  if (crlf) input = vellumo::NormalizeLineBreaks(input);
  const std::string output = vellumo::ConvertText(input, vellumo::TConvertOptions{});
  std::cout.write(output.data(), static_cast<std::streamsize>(output.size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}
