// The command line's work: --help, --version, usage errors and the filter
// itself, which converts a file or standard input to UTF-8 HTML-safe text,
// byte for byte what the window's Copy gives for the same bytes and switches.
#pragma once

#include <cstddef>
#include <string>

#include "CommandLine.h"

namespace vellumo::cli {

struct TFilterSettings {
  // Bytes read at a time. Memory use is a fixed multiple of it; tests make it
  // small to put every kind of sequence across a block boundary.
  std::size_t BlockSize = 256 * 1024;
  // A block at least this long has its whole lines, from just after its
  // first line feed to just after its last, decoded and converted as a job
  // of their own that any thread may take, while the main thread keeps the
  // line that runs in from the block before and the one that runs on into
  // the next; with auto, a regular file of twice this length is checked in
  // parts at once. Tests set 1 (every block that can be cut) or SIZE_MAX
  // (never: one thread does all).
  std::size_t SplitFrom = 16 * 1024;
  // Threads in all, the main one included (at most 8); 0: one for each
  // processor, up to 8.
  unsigned Threads = 0;
  // Of an input under auto that can be read only once (a pipe), at most
  // this many bytes are held in memory; the rest waits in a temporary file.
  std::size_t HoldInMemory = std::size_t{64} << 20;
};

// Runs any mode but Window; returns the exit status: 0 success, 1 a file or
// conversion error, 2 a usage error. Messages go to standard error, help and
// version to standard output.
int RunCommandLine(const TCommandLine &line, const TFilterSettings &settings = {});

// The usage error's two lines on standard error; returns 2.
int ReportUsageError(const std::string &error);

// The one line for memory that could not be had (std::bad_alloc), which
// RunCommandLine gives itself; exit status 1.
void ReportMemoryExhausted();

// The filter's reading and writing with nothing between them: the input
// copied unchanged to the output. The floor the filter's speed is measured
// against.
int CopyUnchanged(const std::string &input, const TFilterSettings &settings = {});

}  // namespace vellumo::cli
