// The window form of the program, `vellumo [FILE]`, in the shared library
// that `vellumo` loads only when a window is wanted: the command line, help
// and version never load Qt. Qt takes its own options (-platform, -style,
// ...) from the arguments first; the one FILE that may be left is loaded
// instead of sample.html.
#include <unistd.h>

#include <QtGlobal>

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
#include "Messages.h"
#include "Window.h"
#include "fMain.h"

namespace {

// What Qt says while the application starts, held back: should its platform
// plugin fail (a display that cannot be reached), its first warning is the
// reason, in one line instead of Qt's page of advice and an abort; else it is
// passed on once the application stands.
QtMessageHandler g_qtHandler = nullptr;
struct THeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<THeldMessage> g_held;

void WhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type == QtFatalMsg) {
    std::string reason = message.toStdString();
    for (const THeldMessage &m : g_held)
      if (m.type == QtWarningMsg || m.type == QtCriticalMsg) {
        reason = m.text.toStdString();
        break;
      }
    vellumo::cli::Say(vellumo::cli::Format(_("cannot load the window: %s"), reason.c_str()));
    _exit(1);
  }
  g_held.push_back({type, context.category != nullptr ? context.category : "", message});
}

void PassOnHeld() {
  for (const THeldMessage &m : g_held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
    if (g_qtHandler != nullptr) g_qtHandler(m.type, context, m.text);
  }
  g_held.clear();
}

}  // namespace

extern "C" int VellumoRunWindow(int argc, char **argv) {
  using vellumo::cli::TCommandLine;
  const TCommandLine line = vellumo::cli::ParseCommandLine(argc, argv);

  // Qt keeps pointers to its argv for the application's lifetime.
  std::vector<char *> qtArgv{argv[0]};
  qtArgv.insert(qtArgv.end(), line.ForQt.begin(), line.ForQt.end());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArgv.size()) - 1;
  g_qtHandler = qInstallMessageHandler(WhileStarting);
  vellumo::TApplication app(qtArgc, qtArgv.data());
  qInstallMessageHandler(g_qtHandler);
  PassOnHeld();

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
