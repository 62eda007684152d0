// The whole text of a pane, or its conversion, handed out in chunks: Copy,
// Save and Text() of a large text read the document block by block instead
// of building the text as one QString, then as UTF-8, then as a converted
// copy (three times the text's memory at once, and most of the time spent
// faulting those pages in).
#pragma once

#include "Conversion.h"

#include <QTextBlock>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTextDocument;

namespace vellumo {

// Reads a document's text as TMemo::Text() gives it: UTF-8, CR LF between
// lines and for U+2028 inside a block, no break before a block that goes on
// with the line (`pieces`), and then no NUL either, since a NUL marks those
// breaks in a pane's own copy. U+00A0 is kept. A lone surrogate becomes "?",
// as Qt's UTF-8 encoder writes it. The document must not change while it is
// read.
class TTextReader {
 public:
  static constexpr std::size_t kDefaultChunk = std::size_t{1} << 16;
  TTextReader(const QTextDocument *doc, bool pieces, std::size_t chunk = kDefaultChunk);

  // The next bytes of the text: about `chunk` of them (more when one block
  // is longer), valid until the next call; empty once the text has ended.
  std::string_view Next();
  // Blocks read so far and in all, for progress.
  int BlocksRead() const { return m_read; }
  int Blocks() const { return m_blocks; }

 private:
  void Reserve(std::size_t more);
  void Encode(QStringView text);

  QTextBlock m_block;
  bool m_pieces;
  bool m_first = true;
  int m_read = 0;
  int m_blocks = 0;
  std::size_t m_chunk;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_size = 0;
};

// The same text converted under `options`, chunk by chunk: the chunks
// together are ConvertText of the whole text, byte for byte. Without
// options, the text as it is.
class TConvertedReader {
 public:
  TConvertedReader(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options,
                   std::size_t chunk = TTextReader::kDefaultChunk);
  std::string_view Next();
  int BlocksRead() const { return m_reader.BlocksRead(); }
  int Blocks() const { return m_reader.Blocks(); }
  const QTextDocument *Document() const { return m_doc; }
  // A first guess at the bytes of the whole result, for room reserved once.
  std::size_t Expected() const;

 private:
  char *Room(std::size_t bytes);

  const QTextDocument *m_doc;
  TTextReader m_reader;
  std::optional<TConverter> m_converter;
  bool m_done = false;
  std::unique_ptr<char[]> m_out;
  std::size_t m_capacity = 0;
};

// Reads a whole document's text at once (TMemo::Text()).
std::string WholeText(const QTextDocument *doc, bool pieces);
// Its conversion at once.
std::string WholeConvertedText(const QTextDocument *doc, bool pieces, const TConvertOptions &options);

}  // namespace vellumo
