// Reading the files the input pane loads (named by the user, dropped, the
// sample file) off the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumo {

// The whole content of the regular file at `path`, links followed. nullopt
// when there is no such file, or it is a folder, device or FIFO. Throws
// TFileError when the file exists but cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path &path);

// As ReadWholeFile, for a file the user named: a missing file, or a folder,
// device or FIFO, is an error too.
std::string ReadNamedFile(const std::filesystem::path &path);

// False when there is plainly no file to read at `path`: nothing there, or a
// folder, device or FIFO (links followed). True when there is a regular file,
// or when looking failed otherwise, so that reading it reports the error.
bool MayBeFile(const std::filesystem::path &path);

// Runs file work off the GUI thread, one job at a time: a new Start drops the
// result of the job in flight. `done` runs on the GUI thread with the job's
// text (nullopt: nothing to load) or, if the job threw, the error message.
// Jobs run on a pool of the loader's own: Qt draws and converts images on the
// global pool and waits for it, so a long read there could stall painting.
class TFileLoader : public QObject {
 public:
  using TJob = std::function<std::optional<std::string>()>;
  struct TResult {
    std::optional<std::string> text;
    QString error;  // empty when the job succeeded
  };
  using TDone = std::function<void(TResult &&)>;

  explicit TFileLoader(QObject *parent);
  ~TFileLoader() override;
  void Start(TJob job, TDone done);
  // Drops the result of the job in flight, if any; `done` will not run.
  void Cancel();
  bool Busy() const { return m_watcher != nullptr; }
  QThreadPool *Pool() { return &m_pool; }

 private:
  QThreadPool m_pool;
  QObject *m_watcher = nullptr;
};

}  // namespace vellumo
