// The input of `--encoding=auto` that can be read only once (a pipe, a
// terminal, a device): held until its encoding is known, then handed out
// again from the start. What is held stays in memory up to a bound; the
// rest goes to an unnamed temporary file in $TMPDIR (or /tmp), which the
// system removes however the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Decoding.h"
#include "FileIo.h"

namespace vellumo::cli {

class TPipeHold {
 public:
  TPipeHold() = default;
  TPipeHold(const TPipeHold &) = delete;
  TPipeHold &operator=(const TPipeHold &) = delete;
  ~TPipeHold();

  enum class TResult { Ok, ReadFailed, SpillFailed };
  // Reads `input` in blocks of `block` bytes, feeding `detector` with the
  // text before its first NUL, until the input ends, or a byte after that
  // NUL has been read (nothing after it can change the reading), or the
  // input starts with a UTF-16 byte-order mark (its mark decides). What is
  // read goes to memory while the whole stays within `inMemory` bytes, the
  // rest to the temporary file. On SpillFailed, `error` is the temporary
  // file's and SpillFolder() names where it was.
  TResult Fill(TInputFile &input, std::size_t block, std::size_t inMemory, TEncodingDetector &detector,
               TIoError &error);
  // Whether a NUL was met.
  bool SawNul() const { return m_sawNul; }
  // Whether the input's end was read: a terminal, say, is not read again
  // after the Ctrl+D that ended it.
  bool SawEnd() const { return m_sawEnd; }

  // What was held, in order: a view of the memory, then blocks read from the
  // temporary file into `buffer` (`size` bytes of room); empty at the end.
  // False on a read error.
  bool Next(char *buffer, std::size_t size, std::string_view &bytes, TIoError &error);

  const std::string &SpillFolder() const { return m_folder; }

 private:
  bool Spill(const char *data, std::size_t size, TIoError &error);

  std::unique_ptr<char, void (*)(void *)> m_memory{nullptr, &std::free};
  std::size_t m_room = 0;
  std::size_t m_held = 0;       // bytes in memory
  std::size_t m_given = 0;      // of them handed out by Next
  int m_spill = -1;             // the temporary file, when one is needed
  std::uint64_t m_spilled = 0;  // bytes in it
  std::uint64_t m_readBack = 0;
  std::string m_folder;
  bool m_sawNul = false;
  bool m_sawEnd = false;
};

}  // namespace vellumo::cli
