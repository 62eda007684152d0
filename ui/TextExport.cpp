#include "TextExport.h"

#include "Platform.h"

#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <latch>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellumo {

TTextReader::TTextReader(const QTextDocument *doc, bool pieces, std::size_t chunk)
    : TTextReader(doc, pieces, 0, doc->characterCount() - 1, chunk) {}

TTextReader::TTextReader(const QTextDocument *doc, bool pieces, int from, int to, std::size_t chunk)
    : m_block(doc->findBlock(from)),
      m_position(m_block.position()),
      m_from(from),
      m_to(std::max(from, to)),
      m_pieces(pieces),
      m_blocks(doc->blockCount()),
      m_characters(static_cast<std::size_t>(m_to - from) + 1),
      m_chunk(std::max<std::size_t>(chunk, 1)) {
  if (m_pieces) {
    const QList<QTextFormat> formats = doc->allFormats();
    m_continues.reserve(static_cast<std::size_t>(formats.size()));
    for (const QTextFormat &format : formats) m_continues.push_back(vellumo::ContinuesLine(format));
  }
  Reserve(m_chunk + 16);
}

bool TTextReader::ContinuesLine() const {
  const int format = m_block.blockFormatIndex();
  if (format >= 0 && static_cast<std::size_t>(format) < m_continues.size())
    return m_continues[static_cast<std::size_t>(format)];
  return vellumo::ContinuesLine(m_block);
}

void TTextReader::Reserve(std::size_t more) {
  if (m_size + more <= m_capacity) return;
  const std::size_t capacity = std::max(m_capacity * 2, m_size + more);
  auto bigger = std::make_unique<char[]>(capacity);
  if (m_size > 0) std::memcpy(bigger.get(), m_buffer.get(), m_size);
  m_buffer = std::move(bigger);
  m_capacity = capacity;
}

std::string_view TTextReader::Next() {
  m_size = 0;
  // The break before a block stands at the end of the block before it, one
  // place before the block's first character.
  while (m_block.isValid() && (m_first || m_position - 1 < m_to) && m_size < m_chunk) {
    const bool breakBefore = !m_first && !(m_pieces && ContinuesLine());
    m_first = false;
    const QString text = m_block.text();
    const int size = static_cast<int>(text.size());
    const int from = std::clamp(m_from - m_position, 0, size);
    const int to = std::clamp(m_to - m_position, from, size);
    // At most three bytes per UTF-16 unit, and the break.
    Reserve(static_cast<std::size_t>(to - from) * 3 + 2);
    if (breakBefore) {
      m_buffer[m_size++] = '\r';
      m_buffer[m_size++] = '\n';
    }
    Encode(QStringView(text).mid(from, to - from));
    m_block = m_block.next();
    m_position += size + 1;
    ++m_read;
    m_charactersRead += static_cast<std::size_t>(to - from) + 1;
  }
  return {m_buffer.get(), m_size};
}

void TTextReader::Encode(QStringView text) {
  const char16_t *p = text.utf16();
  const char16_t *const end = p + text.size();
  char *out = m_buffer.get() + m_size;
  while (p < end) {
    // Runs of ASCII four at a time; NUL goes the slow way when it is dropped.
    while (end - p >= 4) {
      std::uint64_t four;
      std::memcpy(&four, p, sizeof four);
      if (four & 0xFF80FF80FF80FF80ull) break;
      if (m_pieces && ((four - 0x0001000100010001ull) & ~four & 0x8000800080008000ull)) break;
      out[0] = static_cast<char>(p[0]);
      out[1] = static_cast<char>(p[1]);
      out[2] = static_cast<char>(p[2]);
      out[3] = static_cast<char>(p[3]);
      out += 4;
      p += 4;
    }
    if (p == end) break;
    const char16_t c = *p++;
    if (c < 0x80) {
      if (c != 0 || !m_pieces) *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c == 0x2028 || c == 0x2029) {
      // A line break to the user, wherever it stands.
      *out++ = '\r';
      *out++ = '\n';
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
        const char32_t u = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{*p++} - 0xDC00);
        *out++ = static_cast<char>(0xF0 | (u >> 18));
        *out++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        *out++ = '?';
      }
    } else {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  m_size = static_cast<std::size_t>(out - m_buffer.get());
}

TDocConvertedReader::TDocConvertedReader(const QTextDocument *doc, bool pieces,
                                   const std::optional<TConvertOptions> &options, std::size_t chunk)
    : TDocConvertedReader(doc, pieces, options, 0, doc->characterCount() - 1, chunk) {}

TDocConvertedReader::TDocConvertedReader(const QTextDocument *doc, bool pieces,
                                   const std::optional<TConvertOptions> &options, int from, int to,
                                   std::size_t chunk)
    : m_doc(doc), m_reader(doc, pieces, from, to, chunk) {
  if (options) m_converter.emplace(*options);
}

char *TDocConvertedReader::Room(std::size_t bytes) {
  if (bytes > m_capacity) {
    m_out = std::make_unique<char[]>(bytes);
    m_capacity = bytes;
  }
  return m_out.get();
}

std::string_view TDocConvertedReader::Next() {
  if (!m_converter) return m_reader.Next();
  while (!m_done) {
    const std::string_view in = m_converter->Ended() ? std::string_view() : m_reader.Next();
    if (in.empty()) {
      m_done = true;
      char *out = Room(TConverter::MaxOutput(0));
      return {out, m_converter->Finish(out)};
    }
    char *out = Room(TConverter::MaxOutput(in.size()));
    const std::size_t n = m_converter->Feed(in, out);
    // All of a short chunk may be held back (a CR, the start of a scheme).
    if (n > 0) return {out, n};
  }
  return {};
}

namespace {

template <class Buffer = std::string, class Reader>
Buffer ReadAll(Reader &reader) {
  Buffer text;
  for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) AppendChunk(text, chunk, reader);
  return text;
}

}  // namespace

std::size_t TTextReader::GuessTotal(std::size_t done) const {
  // Room not written to costs no memory, while room grown on the way is a
  // copy of all written so far.
  const double share = m_charactersRead > 0 && m_characters > m_charactersRead
                           ? static_cast<double>(m_charactersRead) / static_cast<double>(m_characters)
                           : 1.0;
  const auto guess = static_cast<std::size_t>(static_cast<double>(done) / share);
  // At least a quarter more than now: not a copy of all for each chunk of a
  // text whose end is longer than its start.
  return std::max(guess + guess / 8, done + done / 4);
}

std::string WholeText(const QTextDocument *doc, bool pieces) {
  TTextReader reader(doc, pieces);
  return ReadAll(reader);
}

unsigned ReadingParts(int characters) {
  // Below this a range reads in tens of milliseconds: a thread is not worth
  // its start.
  constexpr int kPartsFrom = 1 << 22;
  if (characters < kPartsFrom) return 1;
  // All of 100 MB of the output's view read in fifteen parts took about
  // 0.16 s, in twelve 0.2 s, in eight 0.26 s; the parts' bytes are held
  // together however many there are.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

QByteArray ReadInParts(int from, int to, const std::vector<int> &splits, const TPartReader &read, bool *ended) {
  std::vector<int> bounds = {from};
  for (const int split : splits)
    if (split > bounds.back() && split < to) bounds.push_back(split);
  bounds.push_back(to);
  const std::size_t count = bounds.size() - 1;
  bool ignored = false;
  if (ended == nullptr) ended = &ignored;
  *ended = false;
  if (count == 1) return read(from, to, *ended);

  // Each part is read, then, once all are and the result's room is made,
  // copied into its place there by the thread that read it: most of a join's
  // time is the first touch of the fresh room, page by page, which the
  // threads then share.
  std::vector<QByteArray> parts(count);
  // Not vector<bool>: each thread writes its own element.
  std::vector<char> partEnded(count, 0);
  std::vector<std::exception_ptr> failed(count);
  QByteArray bytes;
  std::vector<std::size_t> place(count, 0);  // where each part goes in `bytes`
  std::size_t last = 0;                      // the last part that goes there
  bool roomReady = false;                    // all read, none failed, `bytes` made
  std::latch allRead(static_cast<std::ptrdiff_t>(count));
  std::latch roomMade(1);
  const auto readPart = [&](std::size_t k) {
    try {
      bool e = false;
      parts[k] = read(bounds[k], bounds[k + 1], e);
      partEnded[k] = e;
    } catch (...) {
      failed[k] = std::current_exception();
    }
    allRead.count_down();
  };
  const auto placePart = [&](std::size_t k) {
    if (k <= last && roomReady)
      std::memcpy(bytes.data() + place[k], parts[k].constData(), static_cast<std::size_t>(parts[k].size()));
    parts[k] = QByteArray();
  };
  std::vector<std::thread> helpers;
  helpers.reserve(count - 1);
  try {
    for (std::size_t k = 1; k < count; ++k)
      helpers.emplace_back([&, k] {
        readPart(k);
        roomMade.wait();
        placePart(k);
      });
  } catch (const std::system_error &) {
    // No more threads: the parts left are read and placed here.
  }
  const std::size_t started = helpers.size() + 1;
  // However this is left, every thread is let go and joined first.
  struct TJoined {
    std::latch &roomMade;
    std::vector<std::thread> &helpers;
    bool released = false;
    ~TJoined() {
      if (!released) roomMade.count_down();
      for (std::thread &helper : helpers) helper.join();
    }
  } joined{roomMade, helpers};
  for (std::size_t k = 0; k < count; ++k)
    if (k == 0 || k >= started) readPart(k);
  allRead.wait();
  const bool anyFailed = std::any_of(failed.begin(), failed.end(), [](const std::exception_ptr &f) { return f != nullptr; });
  if (!anyFailed) {
    std::size_t size = static_cast<std::size_t>(parts[0].size());
    while (!partEnded[last] && last + 1 < count) {
      place[++last] = size;
      size += static_cast<std::size_t>(parts[last].size());
    }
    *ended = partEnded[last] != 0;
    // Room only, touched first by the copies. Not asked for on huge pages:
    // their faults, each clearing 2 MiB and at times waiting for the system
    // to gather one, took six times as long here as the small pages' faults
    // spread over the threads (70-80 against 12 ms for 120 MB).
    bytes = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
    roomReady = true;
  }
  roomMade.count_down();
  joined.released = true;
  placePart(0);
  for (std::size_t k = started; k < count; ++k) placePart(k);
  for (std::thread &helper : helpers) helper.join();
  helpers.clear();
  for (const std::exception_ptr &failure : failed)
    if (failure) std::rethrow_exception(failure);
  return bytes;
}

namespace {

// The start of the first line (with `lines`, else block) that begins at or
// after `position`, or the end of the text.
int StartFrom(const QTextDocument *doc, bool lines, int position) {
  QTextBlock block = doc->findBlock(position);
  if (block.isValid() && block.position() < position) block = block.next();
  while (lines && block.isValid() && ContinuesLine(block)) block = block.next();
  return block.isValid() ? block.position() : doc->characterCount() - 1;
}

// The characters from `from` up to `to` as TDocConvertedReader gives them, in
// `parts` at once. Each line is converted on its own, so converted parts
// meet at starts of lines, not of pieces, and each part's converter starts
// afresh; the text as it is may be cut at any block.
QByteArray ConvertedBytes(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options,
                          int from, int to, unsigned parts, bool *ended) {
  std::vector<int> splits;
  for (unsigned k = 1; k < parts; ++k)
    splits.push_back(
        StartFrom(doc, pieces && options, from + static_cast<int>(static_cast<qint64>(to - from) * k / parts)));
  return ReadInParts(
      from, to, splits,
      [&](int start, int end, bool &partEnded) {
        TDocConvertedReader reader(doc, pieces, options, start, end);
        QByteArray bytes = ReadAll<QByteArray>(reader);
        partEnded = reader.Ended();
        return bytes;
      },
      ended);
}

}  // namespace

QByteArray RangeText(const QTextDocument *doc, bool pieces, int from, int to, unsigned parts) {
  return ConvertedBytes(doc, pieces, std::nullopt, from, to, parts, nullptr);
}

QByteArray RangeText(const QTextDocument *doc, bool pieces, int from, int to) {
  return RangeText(doc, pieces, from, to, ReadingParts(to - from));
}

std::string WholeConvertedText(const QTextDocument *doc, bool pieces, const TConvertOptions &options) {
  TDocConvertedReader reader(doc, pieces, options);
  return ReadAll(reader);
}

QByteArray WholeConvertedBytes(const QTextDocument *doc, bool pieces, const TConvertOptions &options,
                               unsigned parts) {
  return ConvertedBytes(doc, pieces, options, 0, doc->characterCount() - 1, parts, nullptr);
}

TPartedReader::TPartedReader(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options,
                             unsigned parts, int span)
    : m_doc(doc),
      m_pieces(pieces),
      m_options(options),
      m_parts(std::max(parts, 1u)),
      m_span(std::max(span, 1)),
      m_length(doc->characterCount() - 1),
      m_blocks(doc->blockCount()) {}

std::string_view TPartedReader::Next() {
  // A span may give no bytes (pieces of nothing but a NUL): read on.
  while (!m_ended && m_at < m_length) {
    const int end = m_length - m_at <= m_span ? m_length : StartFrom(m_doc, m_pieces && m_options, m_at + m_span);
    m_out = ConvertedBytes(m_doc, m_pieces, m_options, m_at, end, m_parts, &m_ended);
    m_at = end;
    const QTextBlock block = m_doc->findBlock(end);
    m_read = end < m_length && block.isValid() ? block.blockNumber() : m_blocks;
    if (!m_out.isEmpty()) return {m_out.constData(), static_cast<std::size_t>(m_out.size())};
  }
  m_read = m_blocks;
  return {};
}

std::size_t TPartedReader::GuessTotal(std::size_t done) const {
  // As TTextReader guesses: the rest at the rate so far, and room to spare.
  const double share = m_at > 0 && m_at < m_length ? static_cast<double>(m_at) / static_cast<double>(m_length) : 1.0;
  const auto guess = static_cast<std::size_t>(static_cast<double>(done) / share);
  return std::max(guess + guess / 8, done + done / 4);
}

QByteArray WholeConvertedBytes(const QTextDocument *doc, bool pieces, const TConvertOptions &options) {
  return WholeConvertedBytes(doc, pieces, options, ReadingParts(doc->characterCount() - 1));
}

}  // namespace vellumo
