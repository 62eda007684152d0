// The command line as a Unix tool: messages in the locale's language and
// character set, names quoted so that no byte of theirs reaches the
// terminal as a command, the window form's errors before anything
// graphical, and inputs that never end or must be waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "Conversion.h"

namespace vellumo {
namespace {

using namespace test;
using namespace std::string_literals;

bool HaveLocale(const char *name) {
  const locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

// `utf8` in another character set, as gettext and the C library give it.
std::string Recode(const std::string &utf8, const char *to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string out(utf8.size() * 4, '\0');
  char *in = const_cast<char *>(utf8.data());
  std::size_t inLeft = utf8.size();
  char *at = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &at, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

bool Ascii(const std::string &bytes) {
  for (const unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

TEST(CommandMessages, FollowTheLocale) {
  TempDir dir;
  const std::string missing = (dir / "нет.txt").string();
  const std::string dirC = dir.path().string() + "/\\320\\275\\320\\265\\321\\202.txt";
  struct TLocale {
    const char *name;
    std::string cannotRead;  // standard error for a missing file
    std::string usage;       // ... for an unknown option
    const char *helpStart;
  };
  const std::vector<TLocale> cases = {
      // No Cyrillic in ASCII: the name's bytes escaped.
      {"C", "vellumo: cannot read '" + dirC + "': No such file or directory\n",
       "vellumo: unrecognized option '--bogus'\nTry 'vellumo --help' for more information.\n",
       "Usage: vellumo [FILE]\n"},
      {"C.UTF-8", "vellumo: cannot read ‘" + missing + "’: No such file or directory\n",
       "vellumo: unrecognized option ‘--bogus’\nTry 'vellumo --help' for more information.\n",
       "Usage: vellumo [FILE]\n"},
      {"en_US.UTF-8", "vellumo: cannot read ‘" + missing + "’: No such file or directory\n",
       "vellumo: unrecognized option ‘--bogus’\nTry 'vellumo --help' for more information.\n",
       "Usage: vellumo [FILE]\n"},
      // The system's reason in the same language, not transliterated.
      {"ru_RU.UTF-8", "vellumo: не удалось прочитать «" + missing + "»: Нет такого файла или каталога\n",
       "vellumo: неизвестный параметр «--bogus»\n"
       "Попробуйте «vellumo --help» для получения более подробного описания.\n",
       "Использование: vellumo [ФАЙЛ]\n"},
  };
  for (const TLocale &l : cases) {
    SCOPED_TRACE(l.name);
    if (!HaveLocale(l.name)) {
      ADD_FAILURE() << "locale " << l.name << " is not generated (scripts/test.sh makes it)";
      continue;
    }
    TRun run({kVellumo, "--convert", missing});
    run.locale = l.name;
    TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, l.cannotRead);
    run.args = {kVellumo, "--bogus"};
    r = RunProcess(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, l.usage);
    run.args = {kVellumo, "--help"};
    r = RunProcess(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(l.helpStart)) << r.out;
    if (l.name == "C"s) {
      EXPECT_TRUE(Ascii(r.out));
      run.args = {kVellumo, "--version"};
      EXPECT_TRUE(Ascii(RunProcess(run).out));
    }
  }
  // A Russian locale in an 8-bit character set: the whole message in it,
  // the system's reason too; the quotation marks it lacks transliterated.
  if (HaveLocale("ru_RU.KOI8-R")) {
    TRun run({kVellumo, "--convert", "/nonexistent/x"});
    run.locale = "ru_RU.KOI8-R";
    const TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Recode("vellumo: не удалось прочитать <</nonexistent/x>>: Нет такого файла или каталога\n",
                            "KOI8-R"));
  }
}

TEST(CommandMessages, NamesQuotedWithTheirControlsEscaped) {
  TempDir dir;
  const std::string d = dir.path().string();
  struct TName {
    std::string name;
    const char *locale;
    std::string shown;  // between the quotation marks
  };
  const std::vector<TName> cases = {
      {"\x1b]2;PWNED\a\x1b[31mred.txt", "C", "\\033]2;PWNED\\a\\033[31mred.txt"},
      {"\x1b]2;PWNED\a\x1b[31mred.txt", "C.UTF-8", "\\033]2;PWNED\\a\\033[31mred.txt"},
      {"two\nlines\r\ttab\\", "C", "two\\nlines\\r\\ttab\\\\"},
      {"it's", "C", "it\\'s"},
      {"bad\xff\xd0.txt", "C.UTF-8", "bad\\377\\320.txt"},
      {"при", "C", "\\320\\277\\321\\200\\320\\270"},
      {"при\u0085", "C.UTF-8", "при\\302\\205"},  // a C1 control
  };
  for (const TName &c : cases) {
    SCOPED_TRACE(c.shown);
    TRun run({kVellumo, "--convert", d + "/" + c.name});
    run.locale = c.locale;
    const TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1);
    const bool utf8 = c.locale != "C"s;
    const std::string open = utf8 ? "‘" : "'", close = utf8 ? "’" : "'";
    EXPECT_EQ(r.err, "vellumo: cannot read " + open + d + "/" + c.shown + close + ": No such file or directory\n");
  }
}

TEST(CommandWindowForm, NoDisplayOrNoWindowIsOneLine) {
  TempDir dir;
  WriteFile(dir / "in.txt", "x");
  // No display at all (the test's processes have none): one line, status 1.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{kVellumo}, {kVellumo, (dir / "in.txt").string()}, {kVellumo, "-platform", "xcb"}}) {
    const TResult r = RunProcess(TRun(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vellumo: cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
              "'vellumo --convert' works without one\n");
  }
  // A display that cannot be reached: Qt's reason, in one line.
  if (!fs::exists("/tmp/.X11-unix/X4093")) {
    TRun run({kVellumo});
    run.env = {{"DISPLAY", ":4093"}};
    const TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vellumo: cannot load the window: could not connect to display :4093\n");
  }
  // The program installed without its window's package.
  const fs::path alone = dir / "vellumo";
  fs::copy_file(kVellumo, alone);
  TRun run({alone.string(), (dir / "in.txt").string()});
  run.env = {{"DISPLAY", ":0"}};
  TResult r = RunProcess(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vellumo: the window is not installed; the package 'vellumo' brings it "
            "('vellumo --convert' works without it)\n");
  // ... still converts, and still finds its usage errors first.
  run.args = {alone.string(), "--convert", (dir / "in.txt").string()};
  r = RunProcess(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x\r\n");
  run.args = {alone.string(), "a", "b"};
  EXPECT_EQ(RunProcess(run).status, 2);
}

// A pipe written by a thread of its own: `pattern` over and over, `total`
// bytes in all (0: until the reader goes away), or random bytes.
class TPipeWriter {
 public:
  TPipeWriter(std::string pattern, std::uint64_t total, bool random = false) {
    // The reader may go away first: a write error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(m_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_writer = std::thread([this, pattern = std::move(pattern), total, random] {
      std::mt19937 rng(7);
      std::string block;
      while (block.size() < 65536) block += pattern;
      for (std::uint64_t left = total == 0 ? UINT64_MAX : total; left > 0;) {
        if (random)
          for (char &c : block) c = static_cast<char>(rng());
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (write(m_fds[1], block.data(), n) != static_cast<ssize_t>(n)) break;
        left -= n;
      }
      close(m_fds[1]);
    });
  }
  ~TPipeWriter() {
    if (m_fds[0] >= 0) close(m_fds[0]);
    m_writer.join();
  }
  // Its read end, for the child to open before it starts the program.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fds[0]); }

 private:
  int m_fds[2] = {-1, -1};
  std::thread m_writer;
};

TEST(CommandEndlessInput, EndsOnceAByteAfterTheNulIsSeen) {
  TempDir dir;
  const fs::path sparse = dir / "sparse";
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A terabyte of NULs that takes no room (where the file system allows).
    if (ftruncate(fd, off_t{1} << 40) != 0) GTEST_SKIP() << "no sparse files here";
    close(fd);
  }
  for (const char *encoding : {"auto", "utf-8", "windows-1251"}) {
    SCOPED_TRACE(encoding);
    const std::string option = "--encoding="s + encoding;
    struct TInput { const char *name; std::string stdinPath; std::string arg; };
    const std::vector<TInput> inputs = {{"< /dev/zero", "/dev/zero", ""},
                                        {"/dev/zero", "/dev/null", "/dev/zero"},
                                        {"sparse file", "/dev/null", sparse.string()},
                                        {"< sparse file", sparse.string(), ""}};
    for (const TInput &in : inputs) {
      SCOPED_TRACE(in.name);
      TRun run({kVellumo, "--convert", option});
      if (!in.arg.empty()) run.args.push_back(in.arg);
      run.stdinPath = in.stdinPath;
      const auto start = std::chrono::steady_clock::now();
      const TResult r = RunProcess(run);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("the NUL at offset 0 ends the text"), std::string::npos) << r.err;
    }
    // Endless pipes: of NULs, and of random bytes (which hold a NUL soon).
    for (const bool random : {false, true}) {
      TPipeWriter endless(std::string(1, '\0'), 0, random);
      TRun run({kVellumo, "--convert", option});
      run.stdinPath = endless.Path();
      const auto start = std::chrono::steady_clock::now();
      const TResult r = RunProcess(run);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      EXPECT_EQ(r.status, 1) << random;
      EXPECT_NE(r.err.find("the NUL at offset "), std::string::npos) << r.err;
    }
  }
}

TEST(CommandDevices, NullAndTerminalAreReadAsPipes) {
  for (const char *encoding : {"auto", "utf-8"}) {
    TRun run({kVellumo, "--convert", "--encoding="s + encoding, "/dev/null"});
    TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // A terminal, named and as standard input: read to Ctrl+D.
    for (const bool named : {true, false}) {
      SCOPED_TRACE(std::string(encoding) + (named ? ", named" : ", standard input"));
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      const std::string slave = ptsname(master);
      // Typed before the program reads: the line discipline keeps it.
      const std::string typed = "a<b\n\x04";
      ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      run.args = {kVellumo, "--convert", "--encoding="s + encoding};
      if (named) {
        run.args.push_back(slave);
      } else {
        run.stdinPath = slave;
      }
      r = RunProcess(run);
      run.stdinPath = "/dev/null";
      close(master);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "a&lt;b\r\n");
    }
  }
}

TEST(CommandDevices, FifoWaitsForItsWriter) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer comes a little later: the program waits for it, as cat does.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (write(fd, "x<\n", 3) != 3) ADD_FAILURE();
    close(fd);
  });
  const TResult r = RunProcess(TRun({kVellumo, "--convert", fifo.string()}));
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x&lt;\r\n");

  // With none, Ctrl+C ends the wait and leaves nothing behind.
  const fs::path target = dir / "out.html";
  WriteFile(target, "old");
  const pid_t pid = fork();
  if (pid == 0) {
    execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", "-o", target.c_str(), fifo.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "out.html"}));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(CommandPipeHold, LongPipeUnderAutoKeepsMemoryFlat) {
  // 2 GiB of UTF-8 through a pipe: the first 64 MiB held in memory, the rest
  // in an unnamed file in $TMPDIR, then all of it converted, every byte. (A
  // quarter of a gigabyte under the sanitizers, whose own memory is not
  // the program's.)
  const std::uint64_t size = kSanitized ? std::uint64_t{256} << 20 : std::uint64_t{2} << 30;
  const std::string line = "  <p>Привет & мир @ http://x</p>\n";
  const std::string converted = ConvertText(line, TConvertOptions{});
  ASSERT_EQ(ConvertText(line + line, TConvertOptions{}), converted + converted);
  const std::uint64_t lines = size / line.size();
  TempDir tmp;
  TPipeWriter input(line, lines * line.size());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(input.Path().c_str(), O_RDONLY), 0);
    dup2(out[1], 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The output, compared as it comes.
  std::string expected;
  while (expected.size() < (1 << 20)) expected += converted;
  const std::size_t period = expected.size() / converted.size() * converted.size();
  std::uint64_t got = 0;
  bool same = true, spilled = false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    if (got == 0) spilled = HasFileOpenIn(pid, tmp.path());
    for (ssize_t k = 0; k < n && same; ++k, ++got)
      same = buffer[static_cast<std::size_t>(k)] == expected[got % period];
  }
  close(out[0]);
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same) << "at byte " << got;
  EXPECT_EQ(got, lines * converted.size());
  EXPECT_TRUE(spilled);
  EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
  if (!kSanitized) {
    EXPECT_LT(usage.ru_maxrss, 100'000'000 / 1024) << "peak RSS in KiB";
  }
}

TEST(CommandPipeHold, KilledWhileHoldingLeavesNothing) {
  TempDir tmp;
  TPipeWriter endless("no NUL here\n", 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(endless.Path().c_str(), O_RDONLY), 0);
    dup2(open("/dev/null", O_WRONLY), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", static_cast<char *>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HasFileOpenIn(pid, tmp.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(HasFileOpenIn(pid, tmp.path()));
  EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(tmp.Names(), std::vector<std::string>{});
}

TEST(CommandPipeHold, FullTemporaryFolderIsAnError) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir mountPoint;
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  // Unmounted however the test ends.
  struct TUnmount {
    const fs::path &at;
    ~TUnmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint.path()};
  TPipeWriter input("no NUL here\n", std::uint64_t{80} << 20);
  TRun run({kVellumo, "--convert"});
  run.stdinPath = input.Path();
  run.env = {{"TMPDIR", mountPoint.path().string()}};
  const TResult r = RunProcess(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vellumo: cannot write a temporary file in '" + mountPoint.path().string() +
                       "': No space left on device\n");
  EXPECT_EQ(mountPoint.Names(), std::vector<std::string>{});
  // A folder that is not there is the same kind of error.
  run.env = {{"TMPDIR", (mountPoint / "missing").string()}};
  TPipeWriter again("no NUL here\n", std::uint64_t{80} << 20);
  run.stdinPath = again.Path();
  const TResult missing = RunProcess(run);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST(CommandMemory, ExhaustedIsOneLine) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  TempDir dir;
  std::string text;
  while (text.size() < (4 << 20)) text += "  <p>Привет & мир @ http://x</p>\n";
  WriteFile(dir / "in.txt", text);
  for (const bool pipe : {false, true}) {
    TRun run({kVellumo, "--convert"});
    if (pipe) {
      run.stdinBytes = text;
    } else {
      run.args.push_back((dir / "in.txt").string());
    }
    run.addressSpaceLimit = 40 << 20;
    const TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1) << pipe;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vellumo: memory exhausted\n");
  }
}

}  // namespace
}  // namespace vellumo
