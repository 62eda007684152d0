#include "TextExport.h"

#include "Platform.h"

#include <QTextDocument>

#include <algorithm>
#include <cstring>

namespace vellumo {

namespace {

// Bytes of a document's text when it is ASCII with CR LF breaks: a first
// guess at the room, grown as needed.
std::size_t Guess(const QTextDocument *doc) {
  return static_cast<std::size_t>(doc->characterCount()) + static_cast<std::size_t>(doc->blockCount());
}

}  // namespace

TTextReader::TTextReader(const QTextDocument *doc, bool pieces, std::size_t chunk)
    : m_block(doc->begin()), m_pieces(pieces), m_blocks(doc->blockCount()), m_chunk(std::max<std::size_t>(chunk, 1)) {
  Reserve(m_chunk + 16);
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
  while (m_block.isValid() && m_size < m_chunk) {
    const bool breakBefore = !m_first && !(m_pieces && ContinuesLine(m_block));
    m_first = false;
    const QString text = m_block.text();
    // At most three bytes per UTF-16 unit, and the break.
    Reserve(static_cast<std::size_t>(text.size()) * 3 + 2);
    if (breakBefore) {
      m_buffer[m_size++] = '\r';
      m_buffer[m_size++] = '\n';
    }
    Encode(text);
    m_block = m_block.next();
    ++m_read;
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

TConvertedReader::TConvertedReader(const QTextDocument *doc, bool pieces,
                                   const std::optional<TConvertOptions> &options, std::size_t chunk)
    : m_doc(doc), m_reader(doc, pieces, chunk) {
  if (options) m_converter.emplace(*options);
}

char *TConvertedReader::Room(std::size_t bytes) {
  if (bytes > m_capacity) {
    m_out = std::make_unique<char[]>(bytes);
    m_capacity = bytes;
  }
  return m_out.get();
}

std::string_view TConvertedReader::Next() {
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

template <class Reader>
std::string ReadAll(Reader &reader, std::size_t expected) {
  std::string text;
  text.reserve(expected);
  for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) text.append(chunk);
  return text;
}

}  // namespace

std::size_t TConvertedReader::Expected() const {
  // References make the converted text longer, by a third in a text full of
  // markup and links. Room not written to costs no memory, while room
  // grown on the way is a copy of all written so far.
  const std::size_t plain = Guess(m_doc);
  return m_converter ? plain * 2 : plain;
}

std::string WholeText(const QTextDocument *doc, bool pieces) {
  TTextReader reader(doc, pieces);
  return ReadAll(reader, Guess(doc));
}

std::string WholeConvertedText(const QTextDocument *doc, bool pieces, const TConvertOptions &options) {
  TConvertedReader reader(doc, pieces, options);
  return ReadAll(reader, reader.Expected());
}

}  // namespace vellumo
