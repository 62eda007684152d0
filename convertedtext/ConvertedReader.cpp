#include "ConvertedReader.h"

#include "ConvertedLines.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellumo {

TConvertedReader::TConvertedReader(TTextSnapshot input, const std::optional<TConvertOptions> &options,
                                   std::size_t chunk)
    : m_input(std::move(input)), m_chunk(std::max<std::size_t>(chunk, 1)) {
  if (options) m_converter.emplace(*options);
}

std::string_view TConvertedReader::Next() {
  const std::uint64_t size = m_input.Size();
  while (!m_finished) {
    m_crlf.clear();
    if (m_at < size) {
      // A break belongs to the range that holds its first byte, so ranges
      // read in turn give the whole text.
      const std::uint64_t length = std::min<std::uint64_t>(m_chunk, size - m_at);
      WriteCrLf(m_input, m_at, length, [this](std::string_view piece) { m_crlf.append(piece); });
      m_at += length;
    }
    const bool last = m_at >= size;
    if (!m_converter) {
      m_finished = last;
      if (!m_crlf.empty()) return m_crlf;
      continue;
    }
    m_out.resize(TConverter::MaxOutput(m_crlf.size()) + (last ? TConverter::MaxOutput(0) : 0));
    std::size_t written = m_converter->Feed(m_crlf, m_out.data());
    if (last) {
      written += m_converter->Finish(m_out.data() + written);
      m_finished = true;
    }
    if (written > 0) return std::string_view(m_out.data(), written);
  }
  return {};
}

std::size_t TConvertedReader::GuessTotal(std::size_t done) const {
  if (m_at == 0) return done;
  const double rate = static_cast<double>(done) / static_cast<double>(m_at);
  const double rest = rate * static_cast<double>(m_input.Size() - m_at) * 1.125;
  return done + static_cast<std::size_t>(rest) + 64;
}

std::string ConvertedText(const TTextSnapshot &input, const TConvertOptions &options) {
  TConvertedReader reader(input, options);
  std::string text;
  for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) AppendChunk(text, chunk, reader);
  return text;
}

std::string ConvertedRange(const TTextSnapshot &input, const TConvertOptions &options, std::int64_t fromLine,
                           std::int64_t fromByte, std::int64_t toLine, std::int64_t toByte) {
  const TConvertedLines lines(input, options);
  const std::int64_t count = lines.LineCount();
  toLine = std::min(toLine, count - 1);
  std::string text;
  if (fromLine > toLine || (fromLine == toLine && fromByte >= toByte)) return text;
  if (fromLine == toLine) return lines.LineBytes(fromLine, fromByte, toByte);
  text = lines.LineBytes(fromLine, fromByte, lines.LineLength(fromLine));
  text += "\r\n";
  if (toLine > fromLine + 1) {
    // Each whole line converts to its conversion and CR LF, under every
    // switch set; the empty line HardSpace adds has no input line, and the
    // input's last line then gets its CR LF from the converter.
    const std::uint64_t start = input.LineStart(static_cast<std::uint64_t>(fromLine + 1));
    const std::uint64_t end = input.LineStart(static_cast<std::uint64_t>(toLine));
    TConvertedReader reader(input.Slice(start, end - start), options);
    for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next())
      AppendChunk(text, chunk, reader);
  }
  text += lines.LineBytes(toLine, 0, toByte);
  return text;
}

void AdviseHugePages(void *data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || bytes < kHugePagesFrom) return;
  static const std::uintptr_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return static_cast<std::uintptr_t>(size > 0 ? size : 4096);
  }();
  // The whole pages inside the buffer: its ends share pages with other data.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (at + page - 1) / page * page;
  const std::uintptr_t to = (at + bytes) / page * page;
  // Only advice: where it is refused, the pages come 4 KiB at a time.
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vellumo
