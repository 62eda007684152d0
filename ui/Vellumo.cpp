// The program's entry. The arguments are read before anything else: the
// command line (--convert, --help, --version) and every usage error run
// here, in an executable that links no Qt, so they load none of it and need
// no display. Only the window form loads the window's shared library, found
// from the program's own path: beside it in the build tree, in the program's
// private library folder once installed (a package of its own, so that the
// command line can be installed without Qt).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"
#include "Messages.h"
#include "Window.h"

namespace {

constexpr const char *kWindowLibrary = "libvellumo-window.so";

// The folder of the running program itself (symbolic links resolved), which
// also is where the window looks for sample.html. Without /proc (a bare
// chroot), the folder it is installed in.
std::string ProgramFolder() {
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return VELLUMO_INSTALL_BINDIR;
    if (static_cast<size_t>(n) < path.size()) {
      const std::string exe(path.data(), static_cast<size_t>(n));
      const size_t slash = exe.rfind('/');
      return slash == std::string::npos ? std::string() : exe.substr(0, slash);
    }
    path.resize(path.size() * 2);
  }
}

int WindowFailed(const std::string &reason) {
  using vellumo::cli::Format;
  vellumo::cli::Say(Format(_("cannot load the window: %s"), reason.c_str()));
  return 1;
}

bool Set(const char *variable) {
  const char *value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether the window has somewhere to show itself: a display, or a platform
// plugin chosen (-platform, QT_QPA_PLATFORM) that needs none, such as
// offscreen. Without one Qt would abort with a page of advice.
bool HaveDisplay(const vellumo::cli::TCommandLine &line) {
  std::string platform = line.Platform.value_or("");
  if (platform.empty() && Set("QT_QPA_PLATFORM")) platform = std::getenv("QT_QPA_PLATFORM");
  if (platform.starts_with("xcb")) return Set("DISPLAY");
  if (platform.starts_with("wayland")) return Set("WAYLAND_DISPLAY");
  if (!platform.empty()) return true;
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

int RunWindow(const vellumo::cli::TCommandLine &line, const std::string &folder, int argc,
              char **argv) {
  if (folder.empty()) return WindowFailed(_("the program's own path is not known"));
  std::string path;
  for (const std::string &candidate : {folder + "/" + kWindowLibrary,
                                      folder + "/" VELLUMO_WINDOW_LIBDIR "/" + kWindowLibrary}) {
    if (access(candidate.c_str(), F_OK) == 0) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    vellumo::cli::Say(vellumo::cli::Format(
        _("the window is not installed; the package %s brings it (%s works without it)"),
        vellumo::cli::QuoteName(VELLUMO_WINDOW_PACKAGE).c_str(),
        vellumo::cli::QuoteName("vellumo --convert").c_str()));
    return 1;
  }
  if (!HaveDisplay(line)) {
    vellumo::cli::Say(vellumo::cli::Format(
        _("cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set); %s works "
          "without one"),
        vellumo::cli::QuoteName("vellumo --convert").c_str()));
    return 1;
  }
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
  const std::string folder = ProgramFolder();
  // The translations: installed beside the program's data, or in the build
  // tree at the same place relative to the program.
  // A program copied elsewhere on its own looks in the system's place.
  std::string localeDir = folder.empty() ? std::string() : folder + "/" VELLUMO_LOCALEDIR;
  if (!localeDir.empty() && access(localeDir.c_str(), X_OK) != 0) localeDir.clear();
  vellumo::cli::InitMessages(localeDir);
  try {
    const TCommandLine line = vellumo::cli::ParseCommandLine(argc, argv);
    if (line.Mode != TCommandLine::TMode::Window) return vellumo::cli::RunCommandLine(line);
    return RunWindow(line, folder, argc, argv);
  } catch (const std::bad_alloc &) {
    vellumo::cli::ReportMemoryExhausted();
    return 1;
  }
}
