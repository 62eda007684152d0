// The whole output, or a range of it, read from a snapshot of the input:
// the input's text with CR LF breaks, converted chunk by chunk as it is read,
// so that Copy, Save and Text() of 100 MB never hold the input twice and may
// run on any thread. No Qt.
#pragma once

#include "Conversion.h"
#include "TextStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellumo {

// Reads a text with every break as CR LF and, given options, converted: the
// chunks together are ConvertText of TextCrLf(input), byte for byte.
class TConvertedReader {
 public:
  static constexpr std::size_t kDefaultChunk = std::size_t{1} << 16;
  TConvertedReader(TTextSnapshot input, const std::optional<TConvertOptions> &options,
                   std::size_t chunk = kDefaultChunk);

  // The next bytes (about `chunk` input bytes' worth), valid until the next
  // call; empty once the text has ended.
  std::string_view Next();
  // Input bytes read so far and in all, for progress.
  std::uint64_t Read() const { return m_at; }
  std::uint64_t Total() const { return m_input.Size(); }
  // The bytes of the whole output when `done` of them came from what was
  // read so far: the rest guessed at the same rate, an eighth to spare.
  std::size_t GuessTotal(std::size_t done) const;

 private:
  TTextSnapshot m_input;
  std::optional<TConverter> m_converter;
  std::size_t m_chunk;
  std::uint64_t m_at = 0;
  bool m_finished = false;
  std::string m_crlf;
  std::string m_out;
};

// The whole text converted (TConvertedReader's chunks joined).
std::string ConvertedText(const TTextSnapshot &input, const TConvertOptions &options);

// The output from (fromLine, fromByte) up to (toLine, toByte), places in the
// converted lines as TConvertedLines counts them, CR LF between lines: what
// a selection of the output hands out. Whole lines between the two ends are
// converted as a run, not line by line.
std::string ConvertedRange(const TTextSnapshot &input, const TConvertOptions &options, std::int64_t fromLine,
                           std::int64_t fromByte, std::int64_t toLine, std::int64_t toByte);

// Asks that a large buffer about to be filled be backed by huge pages where
// the system offers them on request (Linux): each fresh page costs a fault on
// its first write, and with 4 KiB pages those faults cost more than reading
// 100 MB out of the store; with 2 MiB pages there are 512 times fewer. Room
// never written to still takes no memory. A buffer under kHugePagesFrom is
// left alone.
constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;
void AdviseHugePages(void *data, std::size_t bytes);

// Room for at least `capacity` bytes in `buffer` (a std::string or a
// QByteArray), advised as above before anything is copied into it: growing
// with the buffer's own reserve() would copy what it holds into fresh small
// pages first.
template <class Buffer>
void ReserveLarge(Buffer &buffer, std::size_t capacity) {
  using Size = decltype(buffer.size());
  if (capacity <= static_cast<std::size_t>(buffer.capacity())) return;
  Buffer bigger;
  bigger.reserve(static_cast<Size>(capacity));
  AdviseHugePages(bigger.data(), static_cast<std::size_t>(bigger.capacity()));
  bigger.append(std::as_const(buffer).data(), buffer.size());
  buffer.swap(bigger);
}

// Appends a chunk that `reader` gave to `buffer`; when the room is short
// (the first chunk, or a text that turned out longer than guessed), first
// grows it to the reader's GuessTotal.
template <class Buffer, class Reader>
void AppendChunk(Buffer &buffer, std::string_view chunk, const Reader &reader) {
  using Size = decltype(buffer.size());
  const std::size_t size = static_cast<std::size_t>(buffer.size());
  if (static_cast<std::size_t>(buffer.capacity()) - size < chunk.size())
    ReserveLarge(buffer, reader.GuessTotal(size + chunk.size()));
  buffer.append(chunk.data(), static_cast<Size>(chunk.size()));
}

}  // namespace vellumo
