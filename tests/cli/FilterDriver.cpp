// Test and benchmark helper: the command line's filter with a chosen read
// block size, so that a test can put every kind of sequence across a block
// boundary, and its copy mode, the floor the filter is measured against.
//   filter_driver BLOCK --convert [OPTIONS] [FILE|-]
//   filter_driver BLOCK --copy [FILE|-]
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  vellumo::cli::TFilterSettings settings;
  settings.BlockSize = std::strtoull(argv[1], nullptr, 10);
  if (std::string_view(argv[2]) == "--copy")
    return vellumo::cli::CopyUnchanged(argc > 3 ? argv[3] : "-", settings);
  std::vector<char *> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  const auto line = vellumo::cli::ParseCommandLine(static_cast<int>(args.size()), args.data());
  return vellumo::cli::RunCommandLine(line, settings);
}
