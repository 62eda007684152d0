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


TFileSaver::TFileSaver(const std::filesystem::path &path) : m_path(path) {
  // The file is written beside the target and renamed over it: a folder,
  // device or FIFO would be replaced by a regular file (as root, even
  // /dev/null), so only a regular file or a new name is accepted.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      Fail(S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                               : QStringLiteral("это не обычный файл"));
  } else if (errno != ENOENT) {
    Fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  m_file = std::make_unique<QSaveFile>(QFile::decodeName(QByteArray::fromStdString(path.string())));
  // Never write in place: a failure must leave the old file whole.
  m_file->setDirectWriteFallback(false);
  if (!m_file->open(QIODevice::WriteOnly)) Fail(m_file->errorString());
}

TFileSaver::~TFileSaver() {
  if (m_file && m_file->isOpen()) m_file->cancelWriting();
}

void TFileSaver::Fail(const QString &reason) const {
  throw TFileError(QStringLiteral("Не удалось сохранить файл «%1»: %2").arg(ShownPath(m_path), reason).toStdString());
}

void TFileSaver::Write(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const qint64 got = m_file->write(bytes.data() + written, static_cast<qint64>(bytes.size() - written));
    if (got <= 0) {
      const QString reason = m_file->errorString();
      m_file->cancelWriting();
      Fail(reason);
    }
    written += static_cast<size_t>(got);
  }
}

void TFileSaver::Commit() {
  if (!m_file->commit()) Fail(m_file->errorString());
}

void SaveWholeFile(const std::filesystem::path &path, std::string_view bytes) {
  TFileSaver file(path);
  file.Write(bytes);
  file.Commit();
}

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
