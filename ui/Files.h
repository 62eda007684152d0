// File access for the window: whole files read and saved safely, names as
// the user sees them, the sample file's places, files dropped.
#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;
class QSaveFile;

namespace vellumo {

// Failure to read a file; what() is a Russian message naming the file and
// the system's reason.
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the file at `path` with `bytes` only once all of them are written
// and flushed; on any failure the old file stays as it was and TFileError,
// naming the file and the reason, is thrown. A folder, device or FIFO is
// never replaced.
void SaveWholeFile(const std::filesystem::path &path, std::string_view bytes);

// The same for bytes written in parts: the file replaces the old one only
// at Commit. Destroyed before that (a failure, a cancel), nothing is left of
// it and the old file stays. Errors throw TFileError as above.
class TFileSaver {
 public:
  explicit TFileSaver(const std::filesystem::path &path);
  ~TFileSaver();
  TFileSaver(const TFileSaver &) = delete;
  TFileSaver &operator=(const TFileSaver &) = delete;
  void Write(std::string_view bytes);
  void Commit();

 private:
  [[noreturn]] void Fail(const QString &reason) const;
  std::filesystem::path m_path;
  std::unique_ptr<QSaveFile> m_file;
};

// The file name as the user sees it, and the file named by a name from a
// file dialog (Qt's names are UTF-8 on this system).
QString ShownPath(const std::filesystem::path &path);
std::filesystem::path PathFromName(const QString &name);

// The first local file among the URLs a drag carries, as the bytes of its
// name: a name that is not valid UTF-8 comes through unchanged.
std::optional<std::filesystem::path> FirstLocalFile(const QMimeData *data);

// The folder of the running program, from the bytes of its name: a folder
// whose name is not valid UTF-8 is found too. Empty if the system cannot say.
std::filesystem::path ProgramFolder();

// Where the sample file is looked for, in order: beside the program, then in
// the user's configuration folder ($XDG_CONFIG_HOME/vellumo, or
// ~/.config/vellumo when that variable is unset, empty or not absolute).
// `xdgConfigHome` and `home` are the environment's values (null if unset).
std::vector<std::filesystem::path> SamplePlaces(const std::filesystem::path &programFolder,
                                                const char *xdgConfigHome, const char *home);

}  // namespace vellumo
