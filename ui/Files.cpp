#include "Files.h"

#include <QFile>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo {


QString ShownPath(const std::filesystem::path &path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

std::filesystem::path PathFromName(const QString &name) {
  return std::filesystem::path(QFile::encodeName(name).toStdString());
}

std::optional<std::filesystem::path> FirstLocalFile(const QMimeData *data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl &url : data->urls()) {
    // A file on another host is not one this program can open by its path.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) continue;
    // The path as the URL carries it, percent escapes undone into bytes;
    // toLocalFile() would decode them as UTF-8 and lose other bytes.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty()) continue;
    return std::filesystem::path(bytes.toStdString());
  }
  return std::nullopt;
}

std::filesystem::path ProgramFolder() {
  // The kernel's link to the executable holds the bytes of its name;
  // QCoreApplication::applicationDirPath() would decode them as UTF-8.
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

std::vector<std::filesystem::path> SamplePlaces(const std::filesystem::path &programFolder,
                                                const char *xdgConfigHome, const char *home) {
  std::vector<std::filesystem::path> places;
  const std::filesystem::path name("sample.html");
  if (!programFolder.empty()) places.push_back(programFolder / name);
  // A relative or empty XDG_CONFIG_HOME is to be ignored, as if unset.
  std::filesystem::path config;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
    config = xdgConfigHome;
  else if (home != nullptr && home[0] == '/')
    config = std::filesystem::path(home) / ".config";
  if (!config.empty()) places.push_back(config / "vellumo" / name);
  return places;
}

}  // namespace vellumo
