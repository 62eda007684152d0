#include "FileSaver.h"

#include "Actions.h"
#include "Application.h"
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace vellumo {

namespace {

// The file a save replaces: a symbolic link's target (followed to the end,
// even when the last one is dangling), else the path itself.
std::filesystem::path SaveTarget(const std::filesystem::path &path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) return target;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace

TFileSaver::TFileSaver(const std::filesystem::path &path) : m_path(path), m_target(SaveTarget(path)) {
  // The file is written beside the target and renamed over it: a folder,
  // device or FIFO would be replaced by a regular file (as root, even
  // /dev/null), so only a regular file or a new name is accepted.
  struct stat st {};
  mode_t mode = 0666;
  bool exists = false;
  if (::stat(m_target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(EISDIR);
    if (!S_ISREG(st.st_mode)) Fail("это не обычный файл");
    // A file the user may not write is not replaced behind its back; the
    // reason is the system's (a read-only mount says so, not a mode bit).
    if (::access(m_target.c_str(), W_OK) != 0) Fail(errno);
    mode = st.st_mode & 07777;
    exists = true;
  } else if (errno != ENOENT) {
    Fail(errno);
  }
  std::filesystem::path folder = m_target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = (folder / ("." + m_target.filename().string() + ".XXXXXX")).string();
  m_fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (m_fd < 0) Fail(errno);
  m_temp = name;
  // mkostemp makes the file 0600: the new file gets the old one's mode, or
  // a new file's usual one.
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // A file system without modes (FAT) refuses; the file is saved anyway.
  [[maybe_unused]] const int kept = ::fchmod(m_fd, mode);
}

TFileSaver::~TFileSaver() { Discard(); }

void TFileSaver::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

void TFileSaver::Fail(int error) { Fail(std::strerror(error)); }

void TFileSaver::Fail(const char *reason) {
  // The reason is taken before the clean-up, which may change errno.
  const QString why = QString::fromLocal8Bit(reason);
  Discard();
  throw TFileError(QStringLiteral("Не удалось сохранить файл «%1»: %2").arg(ShownPath(m_path), why).toStdString());
}

void TFileSaver::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::write(m_fd, bytes.data(), bytes.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(got));
  }
}

void TFileSaver::Commit() {
  // On the disk before it takes the old file's place: a crash then leaves
  // the old file or the new one, never an empty one.
  if (::fsync(m_fd) != 0) Fail(errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) Fail(errno);
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) Fail(errno);
  m_temp.clear();
}

void SaveWholeFile(const std::filesystem::path &path, std::string_view bytes) {
  TFileSaver file(path);
  file.Write(bytes);
  file.Commit();
}

}  // namespace vellumo
