// The program's entry. The arguments are read before anything else: the
// command line (--convert, --help, --version) and usage errors never create
// the GUI application object, so they need no display. The window form hands
// its arguments to Qt first, which takes its own options (-platform, -style,
// ...), and then takes the one FILE that may be left.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"
#include "Platform.h"
#include "fMain.h"

int main(int argc, char **argv) {
  using vellumo::cli::TCommandLine;
  const TCommandLine line = vellumo::cli::ParseCommandLine(argc, argv);
  if (line.Mode != TCommandLine::TMode::Window) return vellumo::cli::RunCommandLine(line);

  // Qt keeps pointers to its argv for the application's lifetime.
  std::vector<char *> qtArgv{argv[0]};
  qtArgv.insert(qtArgv.end(), line.ForQt.begin(), line.ForQt.end());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArgv.size()) - 1;
  vellumo::TApplication app(qtArgc, qtArgv.data());

  std::optional<std::string> file;
  const std::vector<std::string> leftByQt(qtArgv.begin() + 1, qtArgv.begin() + qtArgc);
  if (const auto error = vellumo::cli::ParseWindowOperands(leftByQt, line.AfterDashes, file))
    return vellumo::cli::ReportUsageError(*error);
  // The path's bytes as they came, never decoded.
  std::optional<std::filesystem::path> startFile;
  if (file) startFile = std::filesystem::path(*file);
  vellumo::TfmMain fmMain(nullptr, startFile);
  fmMain.show();
  return app.exec();
}
