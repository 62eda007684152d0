// Reading the files the input pane loads (named by the user, dropped, the
// sample file) off the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "InputReader.h"

namespace vellumo {

// A file's text as the input takes it, with what the window shows of it:
// the file, the encoding it was read in, and where a NUL cut it.
struct TLoadedText {
  std::filesystem::path file;
  TReadText read;
};

// The text of the regular file at `path` (links followed) in `choice`, by
// TInputReader: reading stops once a byte past the first NUL is seen, so a
// file of zeros, sparse or not, ends at its first block. nullopt when there
// is no such file, or it is a folder, device or FIFO. Throws TFileError,
// naming the file, when it exists but cannot be read or there is not memory
// enough for its text.
std::optional<TLoadedText> ReadTextFile(const std::filesystem::path &path,
                                        TEncodingChoice choice = TEncodingChoice::Auto);

// As ReadTextFile, for a file the user named: a missing file, or a folder,
// device or FIFO, is an error too.
TLoadedText ReadNamedTextFile(const std::filesystem::path &path,
                              TEncodingChoice choice = TEncodingChoice::Auto);

// What the user is told when a NUL cut a text short: where (a file's name,
// or empty for a paste) and at which offset (bytes of a file, characters of
// a paste), and that the rest was left out.
QString NulCutMessage(const std::optional<std::filesystem::path> &file, std::uint64_t offset);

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
  using TJob = std::function<std::optional<TLoadedText>()>;
  struct TResult {
    std::optional<TLoadedText> text;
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
