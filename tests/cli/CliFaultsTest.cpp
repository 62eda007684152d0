// The command line's faults: exit status, message, and what is left on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "CommandLine.h"
#include "Filter.h"
#include "vellumo_version.h"

namespace vellumo {
namespace {

using namespace test;
using namespace std::string_literals;

TEST(CommandFaults, UsageErrors) {
  struct TUsage { std::vector<std::string> args; const char *message; };
  const std::vector<TUsage> cases = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--convert", "--bogus"}, "'--bogus'"},
      {{"--convert", "-x"}, "'-x'"},
      {{"--convert", "a", "b"}, "extra operand 'b'"},
      {{"--convert", "a", "--", "b"}, "extra operand 'b'"},
      {{"--output=x"}, "'--output'"},
      {{"-o", "x", "in"}, "'-o'"},
      {{"--no-mail"}, "'--no-mail' works only with '--convert'"},
      {{"--convert", "--encoding=koi8-r"}, "'koi8-r'"},
      {{"--convert", "--encoding"}, "requires an argument"},
      {{"--convert", "--output="}, "empty file name"},
      {{"--convert", "--help=yes"}, "doesn't allow an argument"},
      {{"--no"}, "ambiguous"},
      // The window form: found before anything graphical starts, with no
      // display (the test's processes have none).
      {{"-h"}, "unrecognized option '-h'"},
      {{"-V"}, "unrecognized option '-V'"},
      {{"a", "b"}, "extra operand 'b'"},
      {{"a", "--", "b"}, "extra operand 'b'"},
      {{"-platform"}, "'-platform' requires an argument"},
      {{"-platform", "offscreen", "-style=fusion", "a", "-bogus"}, "'-bogus'"},
  };
  for (const TUsage &u : cases) {
    TRun run({kVellumo});
    run.args.insert(run.args.end(), u.args.begin(), u.args.end());
    const TResult r = RunProcess(run);
    SCOPED_TRACE(run.args[1]);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nTry 'vellumo --help' for more information.\n"), std::string::npos) << r.err;
  }
}

TEST(CommandFaults, HelpAndVersionOnStandardOutput) {
  const TResult version = RunProcess(TRun({kVellumo, "--version"}));
  EXPECT_EQ(version.status, 0);
  // The GNU form: name and version, then copyright and licence.
  EXPECT_TRUE(version.out.starts_with("vellumo " VELLUMO_VERSION "\nCopyright (C) ")) << version.out;
  EXPECT_NE(version.out.find("\nLicense MIT"), std::string::npos) << version.out;
  const TResult help = RunProcess(TRun({kVellumo, "--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char *form : {"Usage: vellumo [FILE]\n", "vellumo --convert [OPTION]... [FILE|-]", "--no-mail",
                           "--no-link", "--no-hard-space", "--encoding=", "-o, --output=FILE",
                           "--version"})
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  // --help answers whatever else is on the line, as GNU tools do.
  EXPECT_EQ(RunProcess(TRun({kVellumo, "--convert", "--help", "--bogus"})).out, help.out);
}

TEST(CommandFaults, InputThatCannotBeRead) {
  TempDir dir;
  const fs::path target = dir / "out.html";
  const std::vector<std::string> cases = {(dir / "missing.txt").string(), dir.path().string()};
  for (const std::string &bad : cases) {
    for (const bool toFile : {false, true}) {
      WriteFile(target, "old contents");
      TRun run({kVellumo, "--convert", bad});
      if (toFile) run.args.push_back("--output=" + target.string());
      const TResult r = RunProcess(run);
      SCOPED_TRACE(bad);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("cannot read '" + bad + "': "), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(target), "old contents");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.html"}));
    }
  }
}

TEST(CommandFaults, OutputReplacedWholeWithItsPermissions) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  const fs::path target = dir / "out.html";
  WriteFile(in, "a<b\n");
  WriteFile(target, "old contents that are longer than the result");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  TResult r = RunProcess(TRun({kVellumo, "--convert", "-o", target.string(), in.string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(target), "a&lt;b\r\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.txt", "out.html"}));

  // A new file gets 0666 less the umask (022 in the child, as inherited).
  const mode_t mask = umask(022);
  const fs::path fresh = dir / "new.html";
  r = RunProcess(TRun({kVellumo, "--convert", "--output=" + fresh.string(), in.string()}));
  umask(mask);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Through a symbolic link the file it points to is replaced; the link stays.
  const fs::path link = dir / "link.html";
  fs::create_symlink(target, link);
  WriteFile(in, "@");
  r = RunProcess(TRun({kVellumo, "--convert", "-o" + link.string(), in.string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "&#64;\r\n");

  // Output to the input file itself: read whole before the rename.
  WriteFile(in, "x&y");
  r = RunProcess(TRun({kVellumo, "--convert", "--no-hard-space", "-o", in.string(), in.string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(in), "x&amp;y");
}

TEST(CommandFaults, OutputKeptWhenTheFolderIsReadOnlyOrTheTargetAFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  const fs::path in = dir / "in.txt";
  WriteFile(in, "x");
  const fs::path sub = dir / "ro";
  fs::create_directory(sub);
  WriteFile(sub / "out.html", "old");
  chmod(sub.c_str(), 0555);
  const TResult r = RunProcess(TRun({kVellumo, "--convert", "-o", (sub / "out.html").string(), in.string()}));
  chmod(sub.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(sub / "out.html"), "old");
}

TEST(CommandFaults, FolderAsOutput) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  WriteFile(in, "x");
  const TResult r = RunProcess(TRun({kVellumo, "--convert", "-o", dir.path().string(), in.string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'" + dir.path().string() + "'"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.txt"}));
}

TEST(CommandFaults, FullDevice) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  WriteFile(in, std::string(100000, '<'));
  // As --output (a device is written directly, never renamed over) ...
  TResult r = RunProcess(TRun({kVellumo, "--convert", "--output=/dev/full", in.string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'/dev/full': No space left on device"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // ... and as standard output.
  TRun toFull({kVellumo, "--convert", in.string()});
  toFull.stdoutPath = "/dev/full";
  r = RunProcess(toFull);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

// Many short lines: every block's lines a job for the other threads.
std::string ManyLines(std::size_t size) {
  std::string text;
  for (int k = 0; text.size() < size; ++k) text += "  line <" + std::to_string(k) + "> & more @ http://x\n";
  return text;
}

TEST(CommandFaults, WriteErrorWithJobsInFlight) {
  // Blocks in flight, their jobs waiting or running on other threads, when
  // a write fails (the file may not grow past 100 KB, as on a full disk):
  // status 1, the output named, the target kept, no temporary file and no
  // thread left behind.
  TempDir dir;
  const fs::path in = dir / "in.txt";
  const fs::path target = dir / "out.html";
  WriteFile(in, ManyLines(1 << 20));
  for (const unsigned threads : {2u, 4u, 8u}) {
    WriteFile(target, "old");
    cli::TFilterSettings settings;
    settings.BlockSize = 4096;
    settings.SplitFrom = 1;
    settings.Threads = threads;
    std::vector<std::string> args = {"vellumo", "--convert", "-o", target.string(), in.string()};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    const auto line = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{100 << 10, before.rlim_max};
    const auto xfsz = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStderr();
    const int status = cli::RunCommandLine(line, settings);
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, xfsz);
    EXPECT_EQ(status, 1) << threads;
    EXPECT_NE(err.find("'" + target.string() + "'"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.txt", "out.html"}));
  }
}

TEST(CommandFaults, DiskFullMidwayKeepsTheTarget) {
  // The output file may not grow past 300 KB: the write that would fails
  // after several blocks went out, with the second thread at work.
  TempDir dir;
  const fs::path in = dir / "in.txt";
  const fs::path target = dir / "out.html";
  const std::string text = ManyLines(4 << 20);
  WriteFile(in, text);
  WriteFile(target, "old");
  TRun run({kVellumo, "--convert", "-o", target.string(), in.string()});
  run.fileSizeLimit = 300 << 10;
  const TResult r = RunProcess(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'" + target.string() + "'"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.txt", "out.html"}));
}

TEST(CommandFaults, ClosedPipeKeepsTheParentsDisposition) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  // One line on one thread; many lines, their jobs on the others.
  for (const std::string &text : {std::string(8 << 20, 'x') + "\n", ManyLines(8 << 20)}) {
    WriteFile(in, text);
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
      const auto start = std::chrono::steady_clock::now();
      TRun run({kVellumo, "--convert", in.string()});
      run.closeStdoutAfter = 1;
      run.ignoreSigpipe = ignored;
      const TResult r = RunProcess(run);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      if (ignored) {
        // A write error like any other.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vellumo: error writing standard output: Broken pipe\n");
      } else {
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST(CommandFaults, SignalsLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path target = dir / "out.html";
  WriteFile(target, "old");
  // The first bytes: a few, or lines enough for a job on the second thread
  // (less than a pipe holds, so that they are written at once). SIGKILL
  // cannot be caught: the result's file has no name until it is complete.
  const std::string lines = ManyLines(48 << 10);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGKILL}) {
    for (const std::string &first : {"abc"s, lines}) {
      SCOPED_TRACE(std::to_string(sig) + ", " + std::to_string(first.size()) + " bytes");
      // A writer that stays: the filter waits for more input.
      const int writer = open(fifo.c_str(), O_RDWR);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", "--encoding=utf-8", "-o",
              target.c_str(), fifo.c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
      // Wait until its output is open, then end it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!HasFileOpenIn(pid, dir.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(HasFileOpenIn(pid, dir.path()));
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      close(writer);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "out.html"}));
    }
  }
}

TEST(CommandFaults, InputFileIsOutputFile) {
  TempDir dir;
  const fs::path f = dir / "f.txt";
  for (const char *encoding : {"auto", "utf-8", "windows-1251"}) {
    for (const bool named : {true, false}) {
      SCOPED_TRACE(std::string(encoding) + (named ? ", named" : ", standard input"));
      WriteFile(f, "a<b\n");
      // `vellumo --convert f >> f` and `... < f >> f`: refused before a byte
      // is written, as cat refuses.
      const pid_t pid = fork();
      if (pid == 0) {
        const int out = open(f.c_str(), O_WRONLY | O_APPEND);
        dup2(out, 1);
        if (!named) dup2(open(f.c_str(), O_RDONLY), 0);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        setenv("LC_ALL", "C", 1);
        const std::string option = "--encoding="s + encoding;
        if (named) {
          execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", option.c_str(), f.c_str(), nullptr);
        } else {
          execl(kVellumo.c_str(), kVellumo.c_str(), "--convert", option.c_str(), nullptr);
        }
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(ReadFile(f), "a<b\n");
      EXPECT_EQ(ReadFile(dir / "err"),
                "vellumo: " + (named ? "'" + f.string() + "'" : "standard input"s) + ": input file is output file\n");
    }
  }
  // `> f` empties it first: nothing to read, nothing refused (as cat).
  WriteFile(f, "");
  TRun run({kVellumo, "--convert", f.string()});
  run.stdoutPath = f.string();
  EXPECT_EQ(RunProcess(run).status, 0);
}

TEST(CommandFaults, OutputDashAndLinks) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  WriteFile(in, "a<b");
  // "-" is standard output, as "-" is standard input.
  for (const char *dash : {"-o-", "--output=-"}) {
    const TResult r = RunProcess(TRun({kVellumo, "--convert", dash, in.string()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a&lt;b\r\n");
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.txt"}));
  // A dangling link, and a chain of links ending in one: the file they name
  // is created, the links stay.
  fs::create_directory(dir / "sub");
  fs::create_symlink("sub/made.html", dir / "dangling");
  fs::create_symlink("dangling", dir / "chain");
  for (const char *link : {"dangling", "chain"}) {
    fs::remove(dir / "sub" / "made.html");
    const TResult r = RunProcess(TRun({kVellumo, "--convert", "-o", (dir / link).string(), in.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain"));
    EXPECT_EQ(ReadFile(dir / "sub" / "made.html"), "a&lt;b\r\n");
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"chain", "dangling", "in.txt", "sub"}));
  // A loop of links is an error, and nothing is made.
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const TResult r = RunProcess(TRun({kVellumo, "--convert", "-o", (dir / "loop1").string(), in.string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
}

TEST(CommandFaults, NulWithOutputStillWritesTheText) {
  TempDir dir;
  const fs::path in = dir / "in.txt";
  const fs::path target = dir / "out.html";
  WriteFile(in, "a<\0b"s);
  const TResult r = RunProcess(TRun({kVellumo, "--convert", "--output", target.string(), in.string()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("at offset 2 "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(target), "a&lt;\r\n");
}

TEST(CommandWindowForm, UsageErrorsNeedNoDisplay) {
  // Decided before the GUI application object exists (no display here).
  const TResult r = RunProcess(TRun({kVellumo, "--no-link", "file.txt"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'--convert'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vellumo
