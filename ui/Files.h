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

namespace vellumo {

// Failure to read a file; what() is a Russian message naming the file and
// the system's reason.
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
