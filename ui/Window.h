// The one entry of the window's shared library, looked up by name with dlsym:
// runs the window form `vellumo [FILE]` with the program's own arguments and
// returns its exit status.
#pragma once

#define VELLUMO_WINDOW_ENTRY "VellumoRunWindow"

extern "C" __attribute__((visibility("default"))) int VellumoRunWindow(int argc, char **argv);
using TRunWindow = int (*)(int argc, char **argv);
