// The program's arguments, GNU style: the window form `vellumo [FILE]`, the
// filter `vellumo --convert [OPTIONS] [FILE|-]` and its inverse
// `vellumo --decode [OPTIONS] [FILE|-]`, `--help` and `--version`.
// No Qt here: main decides from this alone whether a window is needed at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Conversion.h"
#include "OutputEncoding.h"

namespace vellumo::cli {

// How the filter reads its input's bytes.
enum class TInputEncoding {
  Auto,         // as the window reads a file (see Decoding.h)
  Utf8,         // UTF-8; a byte-order mark dropped, stray bytes as Windows-1251
  Windows1251,  // every byte as its Windows-1251 character
};

struct TCommandLine {
  enum class TMode { Window, Convert, Help, Version, Usage };
  TMode Mode = TMode::Window;
  std::string Error;  // Usage: what is wrong, one line in the user's language

  // Convert (the filter, either way).
  bool Decode = false;  // --decode: HTML back to text (only HardSpace matters)
  TConvertOptions Options;
  TOutputEncoding OutputEncoding = TOutputEncoding::Utf8;
  TInputEncoding Encoding = TInputEncoding::Auto;
  std::string Input = "-";  // the path's bytes as given; "-" is standard input
  std::optional<std::string> Output;  // none (or "-" given): standard output

  // Window. Qt's own options (-platform, -style, ...) are known here by name,
  // so that any other option, or a second file, is a usage error before
  // anything of Qt is loaded. They and the operands before "--" go to Qt
  // (pointers into argv, in order); what Qt leaves, with the arguments after
  // "--", is given to ParseWindowOperands.
  std::vector<char *> ForQt;
  std::vector<std::string> AfterDashes;
  std::optional<std::string> File;  // the one operand
  // The platform plugin named by -platform, if any.
  std::optional<std::string> Platform;
};

TCommandLine ParseCommandLine(int argc, char **argv);

// The window form's operands: what Qt left of ForQt, then AfterDashes.
// Sets `file`, or returns the usage error (an option Qt did not take, a
// second file).
std::optional<std::string> ParseWindowOperands(const std::vector<std::string> &leftByQt,
                                               const std::vector<std::string> &afterDashes,
                                               std::optional<std::string> &file);

}  // namespace vellumo::cli
