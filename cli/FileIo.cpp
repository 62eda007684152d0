#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo::cli {
namespace {

// The signals whose default ends the program (SIGKILL and SIGSTOP aside,
// and the faults of the program itself).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL};

// The temporary file that a signal handler removes; one at a time.
char g_tempPath[PATH_MAX + 32];
volatile std::sig_atomic_t g_haveTemp = 0;

extern "C" void RemoveTempAndDie(int signal) {
  if (g_haveTemp) unlink(g_tempPath);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// Every ending signal that the program was not told to ignore removes the
// named temporary file first; an ignored one stays ignored, as the parent
// wanted (SIGPIPE ignored: a closed pipe is a write error).
void CatchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction action {};
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (const int s : kEndingSignals) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

void WatchTemp(const std::string &path) {
  std::memcpy(g_tempPath, path.c_str(), path.size() + 1);
  g_haveTemp = 1;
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

// The path that writing to `path` writes: through symbolic links, to the
// file the last one names, whether that exists or not (as `> link` does).
bool FollowLinks(std::string &path, TIoError &error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(error, errno);
    target.resize(static_cast<std::size_t>(n));
    path = target.starts_with('/') ? target : DirectoryOf(path) + "/" + target;
  }
  return Fail(error, ELOOP);
}

// A name for a temporary file beside the target, not yet taken.
std::string FreshName(const std::string &directory) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[12] = {};
  if (getentropy(random, sizeof random) != 0) {
    const auto seed = static_cast<unsigned long>(getpid()) * 2654435761u ^ static_cast<unsigned long>(time(nullptr));
    for (std::size_t k = 0; k < sizeof random; ++k) random[k] = static_cast<unsigned char>(seed >> (k % 8 * 8));
  }
  std::string name = directory + "/.vellumo-";
  for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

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
  m_device = st.st_dev;
  m_inode = st.st_ino;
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
  if (!FollowLinks(m_target, error)) return false;
  struct stat st {};
  const bool exists = stat(m_target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(error, errno);
  if (exists && S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO cannot be replaced: written directly, never
    // renamed over (O_NONBLOCK: a FIFO without a reader is an error, not a wait).
    m_fd = open(m_target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) return Fail(error, errno);
    m_own = true;
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(error, errno);
    return true;
  }
  const std::string directory = DirectoryOf(m_target);
  if (directory.size() + 32 >= PATH_MAX) return Fail(error, ENAMETOOLONG);
  CatchEndingSignals();
  // The result is written into a file with no name, linked in by Commit, so
  // that however the program ends before, even by SIGKILL, nothing is left.
#ifdef O_TMPFILE
  m_fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(error, errno);
  m_linkIn = m_fd >= 0;
#endif
  if (m_fd < 0) {
    // A file system without such files: a named one, removed by the signals
    // that end the program, which wait until the handler knows its name.
    std::string temp = directory + "/.vellumo-XXXXXX";
    sigset_t ending = EndingSignals(), before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    m_fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    const int created = errno;
    if (m_fd >= 0) WatchTemp(temp);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (m_fd < 0) return Fail(error, created);
    m_temp = temp;
  }
  m_own = true;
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

bool TOutputFile::SameFileAsInput(const TInputFile &input) const {
  if (m_fd < 0 || !input.IsRegular()) return false;
  struct stat out {};
  if (fstat(m_fd, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  return input.IsFile(out.st_dev, out.st_ino) && input.Size() > 0;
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
  if (!m_own || m_fd < 0) {
    // Standard output: nothing to rename, and like any filter no flush to
    // the disk of what the shell redirected.
    return true;
  }
  if (m_temp.empty() && !m_linkIn) {
    // A device or a FIFO.
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0 || Fail(error, errno);
  }
  if (fsync(m_fd) != 0) return Fail(error, errno);
  if (m_temp.empty() && !LinkIn(error)) return false;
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

bool TOutputFile::LinkIn(TIoError &error) {
  // Under a fresh name beside the target, which Commit then renames over it
  // (a link cannot replace a file). Between the two the name is watched, so
  // that a signal removes it.
  const std::string proc = "/proc/self/fd/" + std::to_string(m_fd);
  sigset_t ending = EndingSignals(), before;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = FreshName(DirectoryOf(m_target));
    sigprocmask(SIG_BLOCK, &ending, &before);
    int linked = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      // No /proc: the descriptor itself, which needs the right to read any file.
      linked = linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    }
    const int failed = errno;
    if (linked == 0) {
      WatchTemp(name);
      m_temp = name;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (linked == 0) return true;
    if (failed != EEXIST) return Fail(error, failed);
  }
  return Fail(error, EEXIST);
}

}  // namespace vellumo::cli
