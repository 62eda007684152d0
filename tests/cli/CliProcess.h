// Running the real `vellumo` as a process, as users run it, and the files
// it reads and leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellumo::test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running a process.

struct TRun {
  explicit TRun(std::vector<std::string> a) : args(std::move(a)) {}
  std::vector<std::string> args;          // args[0] is the program
  std::optional<std::string> stdinBytes;  // through a pipe; none: stdinPath
  std::string stdinPath = "/dev/null";    // opened as standard input
  std::string stdoutPath;                 // a file as standard output; empty: captured
  std::size_t closeStdoutAfter = std::string::npos;  // then the reader goes away
  // Files it writes may grow to this many bytes, then a write fails as on a
  // full disk (EFBIG, SIGXFSZ ignored).
  std::optional<rlim_t> fileSizeLimit;
  std::optional<rlim_t> addressSpaceLimit;  // as `ulimit -v`, in bytes
  // The locale (LC_ALL) it runs in; the messages of C are English in ASCII.
  std::string locale = "C";
  bool ignoreSigpipe = true;  // as a parent may leave it
  std::vector<std::pair<std::string, std::string>> env;  // more variables
};

struct TResult {
  int status = -1;  // exit status, or -1 when killed
  int signal = 0;
  std::string out;
  std::string err;
  long peakRssKiB = 0;  // the most memory it held at once
};

// Whether `pid` has a file open in `folder` (its unnamed temporary file
// there shows as "FOLDER/#INODE (deleted)").
inline bool HasFileOpenIn(pid_t pid, const fs::path &folder) {
  std::error_code ec;
  for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(folder.string() + "/")) return true;
  }
  return false;
}

inline TResult RunProcess(const TRun &run) {
  // The program may stop reading before its input ends (after a NUL): the
  // writer below then gets EPIPE, not a signal that would end the tests.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<char *> argv;
  for (const std::string &a : run.args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // No display of any kind: the command line must not need one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("LANGUAGE");
    unsetenv("LANG");
    setenv("LC_ALL", run.locale.c_str(), 1);
    for (const auto &[name, value] : run.env) setenv(name.c_str(), value.c_str(), 1);
    signal(SIGPIPE, run.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    if (run.addressSpaceLimit) {
      const rlimit limit{*run.addressSpaceLimit, *run.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (run.fileSizeLimit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*run.fileSizeLimit, *run.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.stdinBytes) {
      dup2(in[0], 0);
    } else {
      const int fd = open(run.stdinPath.c_str(), O_RDONLY);
      dup2(fd, 0);
    }
    if (!run.stdoutPath.empty()) {
      const int fd = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread writer([&] {
    if (run.stdinBytes) {
      const char *p = run.stdinBytes->data();
      std::size_t left = run.stdinBytes->size();
      while (left > 0) {
        const ssize_t n = write(in[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    close(in[1]);
  });
  TResult result;
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  int open = 2;
  while (open > 0) {
    poll(fds.data(), fds.size(), -1);
    for (std::size_t k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      std::string &sink = k == 0 ? result.out : result.err;
      if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 || (k == 0 && sink.size() >= run.closeStdoutAfter)) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  writer.join();
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.peakRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

inline std::string ReadFile(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "vellumo-cli-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    m_path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
  }
  const fs::path &path() const { return m_path; }
  fs::path operator/(const std::string &name) const { return m_path / name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(m_path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path m_path;
};

inline const std::string kVellumo = VELLUMO_EXE;

}  // namespace vellumo::test
