// The filter's reading and writing, with plain POSIX calls: an input that is
// a regular file or anything read as a stream (a pipe, a device), never a
// folder; an output that is standard output, or a file replaced only once
// the whole result is written and flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>

namespace vellumo::cli {

// What went wrong: the system's error number, or 0 with a reason of our own.
struct TIoError {
  int Errno = 0;
  std::string Reason;  // used when Errno is 0
  std::string Describe() const;
};

class TInputFile {
 public:
  TInputFile() = default;
  TInputFile(const TInputFile &) = delete;
  TInputFile &operator=(const TInputFile &) = delete;
  ~TInputFile();

  // "-" is standard input. A named FIFO waits for its writer; a device or
  // a terminal is read as a pipe is; a folder is an error.
  bool Open(const std::string &path, TIoError &error);
  // Reads up to `size` bytes; 0 at the end; -1 on error.
  ssize_t Read(char *buffer, std::size_t size, TIoError &error);
  // A regular file can be read twice: Rewind goes back to where it started.
  bool IsRegular() const { return m_regular; }
  bool Rewind(TIoError &error);
  // A regular file: its size from where reading started, and a read at an
  // offset from there that leaves the position alone (safe from a second
  // thread while Read goes on).
  std::uint64_t Size() const { return m_size; }
  ssize_t ReadAt(char *buffer, std::size_t size, std::uint64_t offset, TIoError &error) const;

 private:
  int m_fd = -1;
  bool m_own = false;
  bool m_regular = false;
  off_t m_start = 0;
  std::uint64_t m_size = 0;
};

class TOutputFile {
 public:
  TOutputFile() = default;
  TOutputFile(const TOutputFile &) = delete;
  TOutputFile &operator=(const TOutputFile &) = delete;
  // Without Commit, a temporary file is removed and the target stays.
  ~TOutputFile();

  // An empty path is standard output. A regular file (or a new one) is
  // written as a temporary file beside it, with the target's permissions
  // (or 0666 less the umask), and renamed over it by Commit; SIGINT, SIGTERM
  // and SIGHUP remove the temporary file before the program ends. A device
  // or a FIFO is written directly; a folder is an error.
  bool Open(const std::string &path, TIoError &error);
  bool Write(const char *data, std::size_t size, TIoError &error);
  // The pieces one after another, in as few calls as the system allows;
  // at most kMaxPieces of them.
  static constexpr int kMaxPieces = 8;
  bool Write(const iovec *pieces, int count, TIoError &error);
  // Flushes to the disk and puts the result in place.
  bool Commit(TIoError &error);

 private:
  void Discard();

  int m_fd = -1;
  bool m_own = false;
  std::string m_target;
  std::string m_temp;  // empty when written directly
};

}  // namespace vellumo::cli
