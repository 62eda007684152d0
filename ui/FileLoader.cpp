#include "FileLoader.h"

#include "Application.h"
#include "Files.h"

#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo {

// --- files ------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowReadError(const std::filesystem::path &path, const QString &reason) {
  const QString message = QStringLiteral("Не удалось прочитать файл «%1»: %2").arg(ShownPath(path), reason);
  throw TFileError(message.toStdString());
}

[[noreturn]] void ThrowFileError(const std::filesystem::path &path, int error) {
  ThrowReadError(path, QString::fromLocal8Bit(std::strerror(error)));
}

[[noreturn]] void ThrowNotAFile(const std::filesystem::path &path, const struct stat &st) {
  if (S_ISDIR(st.st_mode)) ThrowFileError(path, EISDIR);
  ThrowReadError(path, QStringLiteral("это не обычный файл"));
}

class TFd {
 public:
  explicit TFd(int fd) : m_fd(fd) {}
  ~TFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path &path) {
  // Only a regular file counts. Opening a FIFO or a device could block or have
  // side effects, so look before opening, and check the opened file again in
  // case the name was swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError(path, errno);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) ThrowFileError(path, errno);
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(path, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  // Read to the end rather than trusting the size: the file may change while
  // it is read.
  std::string content;
  content.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2 + 4096);
    const ssize_t got = ::read(fd.get(), content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path, errno);
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  content.resize(used);
  return content;
}

std::string ReadNamedFile(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowFileError(path, errno);
  if (!S_ISREG(st.st_mode)) ThrowNotAFile(path, st);
  std::optional<std::string> content = ReadWholeFile(path);
  // Gone or swapped for something else since the look above.
  if (!content) ThrowFileError(path, ENOENT);
  return std::move(*content);
}

bool MayBeFile(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  return S_ISREG(st.st_mode);
}

// --- work off the GUI thread ------------------------------------------------

namespace {
using TLoadWatcher = QFutureWatcher<TFileLoader::TResult>;
}

TFileLoader::TFileLoader(QObject *parent) : QObject(parent) {
  // A superseded read may still run; the next need not wait for it.
  m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

TFileLoader::~TFileLoader() {
  // The job may still run; its result then goes nowhere.
  if (m_watcher != nullptr) static_cast<TLoadWatcher *>(m_watcher)->disconnect(this);
}

void TFileLoader::Cancel() {
  if (m_watcher != nullptr) {
    // Its result is dropped, the watcher goes once it is idle.
    m_watcher->disconnect(this);
    m_watcher->deleteLater();
    m_watcher = nullptr;
  }
}

void TFileLoader::Start(TJob job, TDone done) {
  // A job in flight is superseded.
  Cancel();
  auto *watcher = new TLoadWatcher(this);
  m_watcher = watcher;
  connect(watcher, &TLoadWatcher::finished, this, [this, watcher, done = std::move(done)] {
    // Taken, not copied: the text may be a hundred megabytes.
    QFuture<TResult> future = watcher->future();
    TResult result = future.takeResult();
    m_watcher = nullptr;
    watcher->deleteLater();
    done(std::move(result));
  });
  watcher->setFuture(QtConcurrent::run(&m_pool, [job = std::move(job)] {
    TResult result;
    try {
      result.text = job();
    } catch (...) {
      result.error = DescribeCurrentException();
    }
    return result;
  }));
}

}  // namespace vellumo
