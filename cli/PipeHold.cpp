#include "PipeHold.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vellumo::cli {
namespace {

std::string TemporaryFolder() {
  const char *tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir) : std::string("/tmp");
}

// A file with no name in `folder`, open for reading and writing; -1 with
// errno set when none can be made. Where the file system has no unnamed
// files, a named one is made and removed at once (the signals that would
// end the program wait in between).
int UnnamedFile(const std::string &folder) {
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  std::string path = folder + "/.vellumo-XXXXXX";
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int named = mkostemp(path.data(), O_CLOEXEC);
  const int saved = errno;
  if (named >= 0) unlink(path.c_str());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return named;
}

}  // namespace

TPipeHold::~TPipeHold() {
  if (m_spill >= 0) close(m_spill);
}

bool TPipeHold::Spill(const char *data, std::size_t size, TIoError &error) {
  if (m_spill < 0) {
    m_folder = TemporaryFolder();
    m_spill = UnnamedFile(m_folder);
    if (m_spill < 0) {
      error.Errno = errno;
      return false;
    }
  }
  while (size > 0) {
    const ssize_t n = write(m_spill, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error.Errno = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    m_spilled += static_cast<std::uint64_t>(n);
  }
  return true;
}

TPipeHold::TResult TPipeHold::Fill(TInputFile &input, std::size_t block, std::size_t inMemory,
                                   TEncodingDetector &detector, TIoError &error) {
  // Bytes read after the NUL: one is enough to tell that some were left out.
  bool afterNul = false;
  std::unique_ptr<char[]> staging;  // a block on its way to the temporary file
  bool markChecked = false;
  // The first bytes are always held in memory.
  inMemory = std::max(inMemory, block);
  while (!afterNul) {
    char *into = nullptr;
    const bool toMemory = m_spill < 0 && m_held + block <= inMemory;
    if (toMemory) {
      if (m_room - m_held < block) {
        // realloc moves a long buffer by remapping its pages, not copying them.
        const std::size_t room = std::min(std::max(2 * m_room, m_held + block), std::max(inMemory, block));
        char *grown = static_cast<char *>(std::realloc(m_memory.get(), room));
        if (grown == nullptr) throw std::bad_alloc();
        m_memory.release();
        m_memory.reset(grown);
        m_room = room;
      }
      into = m_memory.get() + m_held;
    } else {
      if (!staging) staging.reset(new char[block]);
      into = staging.get();
    }
    const ssize_t got = input.Read(into, block, error);
    if (got < 0) return TResult::ReadFailed;
    if (got == 0) {
      m_sawEnd = true;
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    std::size_t text = n;
    if (m_sawNul) {
      afterNul = true;
      text = 0;
    } else if (const void *nul = std::memchr(into, '\0', n)) {
      m_sawNul = true;
      text = static_cast<std::size_t>(static_cast<const char *>(nul) - into);
      afterNul = text + 1 < n;
    }
    detector.Feed(std::string_view(into, text));
    if (toMemory) {
      m_held += n;
    } else if (!Spill(into, n, error)) {
      return TResult::SpillFailed;
    }
    // A UTF-16 byte-order mark decides alone (a NUL there is two bytes, not
    // one): the rest is streamed.
    if (!markChecked && m_held >= 2) {
      markChecked = true;
      const auto *head = reinterpret_cast<const unsigned char *>(m_memory.get());
      if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)) break;
    }
  }
  return TResult::Ok;
}

bool TPipeHold::Next(char *buffer, std::size_t size, std::string_view &bytes, TIoError &error) {
  if (m_given < m_held) {
    bytes = std::string_view(m_memory.get() + m_given, std::min(size, m_held - m_given));
    m_given += bytes.size();
    return true;
  }
  if (m_readBack >= m_spilled) {
    bytes = {};
    return true;
  }
  for (;;) {
    const ssize_t n = pread(m_spill, buffer, size, static_cast<off_t>(m_readBack));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error.Errno = errno;
      return false;
    }
    m_readBack += static_cast<std::uint64_t>(n);
    bytes = std::string_view(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace vellumo::cli
