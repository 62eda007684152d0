// The filter's reading and writing, with plain POSIX calls: an input that is
// a regular file or anything read as a stream (a pipe, a device), never a
// folder; an output that is standard output, or a file replaced only once
// the whole result is written and flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace vellumo::cli {

// The signals whose default ends the program, which remove a temporary
// output file first (see TOutputFile::Open).
sigset_t EndingSignals();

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
  // Whether it is the file with this device and inode number.
  bool IsFile(dev_t device, ino_t inode) const { return m_regular && m_device == device && m_inode == inode; }
  ssize_t ReadAt(char *buffer, std::size_t size, std::uint64_t offset, TIoError &error) const;

 private:
  int m_fd = -1;
  bool m_own = false;
  bool m_regular = false;
  off_t m_start = 0;
  std::uint64_t m_size = 0;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

class TOutputFile {
 public:
  TOutputFile() = default;
  TOutputFile(const TOutputFile &) = delete;
  TOutputFile &operator=(const TOutputFile &) = delete;
  // Without Commit, a temporary file is removed and the target stays.
  ~TOutputFile();

  // An empty path is standard output. A regular file (or a new one; through
  // symbolic links, the file the last one names) is written as a temporary
  // file beside it, with the target's permissions (or 0666 less the umask),
  // put in its place by Commit: a file with no name where the file system
  // allows, so that nothing is left however the program ends; else a named
  // one, removed by any signal that ends the program. A device or a FIFO is
  // written directly; a folder is an error.
  bool Open(const std::string &path, TIoError &error);
  // Whether the output, written directly, is the input itself with bytes in
  // it to read (`vellumo --convert f >> f`): the program would read what it
  // writes, without end.
  bool SameFileAsInput(const TInputFile &input) const;
  bool Write(const char *data, std::size_t size, TIoError &error);
  // The pieces one after another, in as few calls as the system allows;
  // at most kMaxPieces of them.
  static constexpr int kMaxPieces = 8;
  bool Write(const iovec *pieces, int count, TIoError &error);
  // Flushes to the disk and puts the result in place.
  bool Commit(TIoError &error);

 private:
  void Discard();
  bool LinkIn(TIoError &error);

  int m_fd = -1;
  bool m_own = false;
  std::string m_target;
  std::string m_temp;  // the named temporary file, if any
  bool m_linkIn = false;  // a file with no name, linked in by Commit
};

}  // namespace vellumo::cli
