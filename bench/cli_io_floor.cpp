// The I/O floor of `vellumo --convert`: the filter's own reading and writing
// code (TInputFile, TOutputFile, the same block size) copying the input to
// standard output unchanged. cli_bench.sh runs it beside the filter.
//   cli_io_floor [FILE|-]
#include "Filter.h"

int main(int argc, char **argv) { return vellumo::cli::CopyUnchanged(argc > 1 ? argv[1] : "-"); }
