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

namespace {

// Blocks of a megabyte: a file of zeros costs one.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

TLoadedText ReadOpenFile(const std::filesystem::path &path, int fd, const struct stat &st,
                         TEncodingChoice choice) {
  TInputReader reader(choice);
  std::string block(kReadBlock, '\0');
  bool first = true;
  // Read to the end rather than trusting the size: the file may change while
  // it is read.
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path, errno);
    }
    if (got == 0) break;
    if (!reader.Feed(std::string_view(block.data(), static_cast<std::size_t>(got)))) break;
    if (first && static_cast<std::uint64_t>(st.st_size) > block.size() &&
        static_cast<std::uint64_t>(st.st_size) <= PhysicalMemory()) {
      // Room for the whole file once its first block did not end the text,
      // so that a long one is not copied as it grows. Not for a file larger
      // than the machine's memory: it may be text and then a long run of
      // zeros (a sparse file, a disk image), which ends it; and if not, its
      // text does not fit anyway, which growing finds out.
      try {
        reader.Reserve(static_cast<std::size_t>(st.st_size));
      } catch (const std::bad_alloc &) {
      } catch (const std::length_error &) {
      }
    }
    first = false;
  }
  return TLoadedText{path, reader.Finish()};
}

}  // namespace

std::optional<TLoadedText> ReadTextFile(const std::filesystem::path &path, TEncodingChoice choice) {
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
  try {
    return ReadOpenFile(path, fd.get(), st, choice);
  } catch (const std::bad_alloc &) {
    // Named like any other failure to read it.
    ThrowReadError(path, QStringLiteral("недостаточно памяти"));
  } catch (const std::length_error &) {
    ThrowReadError(path, QStringLiteral("недостаточно памяти"));
  }
}

TLoadedText ReadNamedTextFile(const std::filesystem::path &path, TEncodingChoice choice) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowFileError(path, errno);
  if (!S_ISREG(st.st_mode)) ThrowNotAFile(path, st);
  std::optional<TLoadedText> content = ReadTextFile(path, choice);
  // Gone or swapped for something else since the look above.
  if (!content) ThrowFileError(path, ENOENT);
  return std::move(*content);
}

QString NulCutMessage(const std::optional<std::filesystem::path> &file, std::uint64_t offset) {
  const QString at = QString::number(offset);
  if (file)
    return QStringLiteral("В файле «%1» на смещении %2 стоит символ NUL: он завершает текст, "
                          "всё, что после него, не загружено.")
        .arg(ShownPath(*file), at);
  return QStringLiteral("Во вставленном тексте на позиции %1 стоит символ NUL: он завершает текст, "
                        "всё, что после него, не вставлено.")
      .arg(at);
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
