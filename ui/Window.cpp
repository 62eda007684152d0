// The window form of the program, `vellumo [FILE]`, in the shared library
// that `vellumo` loads only when a window is wanted: the command line, help
// and version never load Qt. Qt takes its own options (-platform, -style,
// ...) from the arguments first; the one FILE that may be left is loaded
// instead of sample.html.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"
#include "Window.h"
#include "fMain.h"

extern "C" int VellumoRunWindow(int argc, char **argv) {
  using vellumo::cli::TCommandLine;
  const TCommandLine line = vellumo::cli::ParseCommandLine(argc, argv);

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
