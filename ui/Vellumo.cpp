// The program's entry. The arguments are read before anything else: the
// command line (--convert, --help, --version) and usage errors run here, in
// an executable that links no Qt, so they load none of it and need no
// display. Only the window form loads the window's shared library, found from
// the program's own path: beside it in the build tree, in the program's
// private library folder once installed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"
#include "Window.h"

namespace {

constexpr const char *kWindowLibrary = "libvellumo-window.so";

// The folder of the running program itself (symbolic links resolved), which
// also is where the window looks for sample.html.
std::string ProgramFolder() {
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      const std::string exe(path.data(), static_cast<size_t>(n));
      const size_t slash = exe.rfind('/');
      return slash == std::string::npos ? std::string() : exe.substr(0, slash);
    }
    path.resize(path.size() * 2);
  }
}

int WindowFailed(const std::string &reason) {
  std::fprintf(stderr, "vellumo: не удалось загрузить окно: %s\n", reason.c_str());
  return 1;
}

int RunWindow(int argc, char **argv) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return WindowFailed("не найден путь к программе");
  std::string path;
  for (const std::string &candidate : {folder + "/" + kWindowLibrary,
                                      folder + "/" VELLUMO_WINDOW_LIBDIR "/" + kWindowLibrary}) {
    if (access(candidate.c_str(), F_OK) == 0) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) return WindowFailed(std::string("не найдена библиотека ") + kWindowLibrary);
  // Never closed: Qt's objects live until the process ends.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return WindowFailed(dlerror());
  const auto run = reinterpret_cast<TRunWindow>(dlsym(library, VELLUMO_WINDOW_ENTRY));
  if (run == nullptr) return WindowFailed(dlerror());
  return run(argc, argv);
}

}  // namespace

int main(int argc, char **argv) {
  using vellumo::cli::TCommandLine;
  const TCommandLine line = vellumo::cli::ParseCommandLine(argc, argv);
  if (line.Mode != TCommandLine::TMode::Window) return vellumo::cli::RunCommandLine(line);
  return RunWindow(argc, argv);
}
