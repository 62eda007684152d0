#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo::cli {
namespace {

// The temporary file that a signal handler removes; one at a time.
char g_tempPath[PATH_MAX + 32];
volatile std::sig_atomic_t g_haveTemp = 0;

extern "C" void RemoveTempAndDie(int signal) {
  if (g_haveTemp) unlink(g_tempPath);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void WatchTemp(const std::string &path) {
  std::memcpy(g_tempPath, path.c_str(), path.size() + 1);
  g_haveTemp = 1;
  struct sigaction action {};
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

void ForgetTemp() { g_haveTemp = 0; }

bool Fail(TIoError &error, int err, std::string reason = {}) {
  error.Errno = err;
  error.Reason = std::move(reason);
  return false;
}

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string TIoError::Describe() const { return Errno != 0 ? std::strerror(Errno) : Reason; }

// ---------------------------------------------------------------------------

TInputFile::~TInputFile() {
  if (m_own && m_fd >= 0) close(m_fd);
}

bool TInputFile::Open(const std::string &path, TIoError &error) {
  if (path == "-") {
    m_fd = STDIN_FILENO;
  } else {
    // A FIFO waits here for its writer, as with cat; a signal that ends the
    // program ends the wait.
    do {
      m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) return Fail(error, errno);
    m_own = true;
  }
  struct stat st {};
  if (fstat(m_fd, &st) != 0) return Fail(error, errno);
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
  // Anything else that is not a regular file (a pipe, a terminal, a device
  // such as /dev/null) is read as a stream, to its end.
  m_regular = S_ISREG(st.st_mode);
  if (m_regular) {
    m_start = lseek(m_fd, 0, SEEK_CUR);
    if (m_start < 0) {
      m_regular = false;
    } else {
      m_size = st.st_size > m_start ? static_cast<std::uint64_t>(st.st_size - m_start) : 0;
#ifdef POSIX_FADV_SEQUENTIAL
      posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
  }
  return true;
}

ssize_t TInputFile::Read(char *buffer, std::size_t size, TIoError &error) {
  for (;;) {
    const ssize_t n = read(m_fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    Fail(error, errno);
    return -1;
  }
}

ssize_t TInputFile::ReadAt(char *buffer, std::size_t size, std::uint64_t offset, TIoError &error) const {
  for (;;) {
    const ssize_t n = pread(m_fd, buffer, size, m_start + static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    Fail(error, errno);
    return -1;
  }
}

bool TInputFile::Rewind(TIoError &error) {
  if (lseek(m_fd, m_start, SEEK_SET) < 0) return Fail(error, errno);
  return true;
}

// ---------------------------------------------------------------------------

TOutputFile::~TOutputFile() { Discard(); }

void TOutputFile::Discard() {
  if (m_own && m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) {
    unlink(m_temp.c_str());
    ForgetTemp();
    m_temp.clear();
  }
}

bool TOutputFile::Open(const std::string &path, TIoError &error) {
  if (path.empty()) {
    m_fd = STDOUT_FILENO;
    return true;
  }
  m_target = path;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(error, errno);
  if (exists && S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO cannot be replaced: written directly, never
    // renamed over (O_NONBLOCK: a FIFO without a reader is an error, not a wait).
    m_fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) return Fail(error, errno);
    m_own = true;
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(error, errno);
    return true;
  }
  // Through a symbolic link, the file it points to is replaced, not the link.
  if (exists) {
    if (char *real = realpath(path.c_str(), nullptr)) {
      m_target = real;
      std::free(real);
    }
  }
  std::string temp = DirectoryOf(m_target) + "/.vellumo-XXXXXX";
  if (temp.size() >= PATH_MAX) return Fail(error, ENAMETOOLONG);
  // A signal between creating the file and watching it would leave the file
  // behind: the three signals wait until the handler knows its name.
  sigset_t fatal, before;
  sigemptyset(&fatal);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&fatal, s);
  sigprocmask(SIG_BLOCK, &fatal, &before);
  m_fd = mkstemp(temp.data());  // O_EXCL, mode 0600
  const int created = errno;
  if (m_fd >= 0) WatchTemp(temp);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (m_fd < 0) return Fail(error, created);
  m_own = true;
  m_temp = temp;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    if (fchown(m_fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; anyone else keeps it as their own.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(m_fd, mode) != 0) return Fail(error, errno);
  return true;
}

bool TOutputFile::Write(const char *data, std::size_t size, TIoError &error) {
  while (size > 0) {
    const ssize_t n = write(m_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool TOutputFile::Write(const iovec *pieces, int count, TIoError &error) {
  iovec rest[kMaxPieces];
  count = std::clamp(count, 0, kMaxPieces);
  std::copy(pieces, pieces + count, rest);
  iovec *at = rest;
  for (;;) {
    // Empty pieces need no call; a write of only them none at all.
    while (count > 0 && at->iov_len == 0) {
      ++at;
      --count;
    }
    if (count <= 0) return true;
    const ssize_t n = writev(m_fd, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    // A short write: on from where it stopped.
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= at->iov_len) {
      written -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char *>(at->iov_base) + written;
      at->iov_len -= written;
    }
  }
}

bool TOutputFile::Commit(TIoError &error) {
  if (m_temp.empty()) {
    // Standard output or a device: nothing to rename, and like any filter
    // no flush to the disk of what the shell redirected.
    if (m_own) {
      const int fd = m_fd;
      m_fd = -1;
      if (close(fd) != 0) return Fail(error, errno);
    }
    return true;
  }
  if (fsync(m_fd) != 0) return Fail(error, errno);
  const int fd = m_fd;
  m_fd = -1;
  if (close(fd) != 0) return Fail(error, errno);
  if (rename(m_temp.c_str(), m_target.c_str()) != 0) return Fail(error, errno);
  ForgetTemp();
  m_temp.clear();
  // The rename itself reaches the disk with the folder.
  const int dir = open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace vellumo::cli
