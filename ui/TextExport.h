// The whole text of a pane, or its conversion, handed out in chunks: Copy,
// Save and Text() of a large text read the document block by block instead
// of building the text as one QString, then as UTF-8, then as a converted
// copy (three times the text's memory at once, and most of the time spent
// faulting those pages in).
#pragma once

#include "Conversion.h"
#include "ConvertedReader.h"

#include <QByteArray>
#include <QTextBlock>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Only the characters from position `from` up to `to` of the document, as
  // a copy of that selection gives them: a break between blocks is read
  // where its place (the end of the block before) lies in the range.
  TTextReader(const QTextDocument *doc, bool pieces, int from, int to, std::size_t chunk = kDefaultChunk);

  // The next bytes of the text: about `chunk` of them (more when one block
  // is longer), valid until the next call; empty once the text has ended.
  std::string_view Next();
  // Blocks read so far and in all, for progress.
  int BlocksRead() const { return m_read; }
  int Blocks() const { return m_blocks; }
  // The bytes of a whole text made of these chunks, when their first `done`
  // bytes came from the characters read so far: the rest guessed at the same
  // rate, with an eighth to spare. Room for the whole is then taken once,
  // after the first chunk, rather than copied as it fills.
  std::size_t GuessTotal(std::size_t done) const;

 private:
  void Reserve(std::size_t more);
  void Encode(QStringView text);
  bool ContinuesLine() const;

  QTextBlock m_block;
  int m_position = 0;  // m_block's
  int m_from = 0;
  int m_to = 0;
  bool m_pieces;
  // With pieces: whether each of the document's formats marks a block as
  // going on with the line, by format index, so that a block's mark is one
  // look-up rather than a copy of its format.
  std::vector<bool> m_continues;
  bool m_first = true;
  int m_read = 0;
  int m_blocks = 0;
  std::size_t m_charactersRead = 0;  // UTF-16 units, a break counted as one
  std::size_t m_characters = 0;
  std::size_t m_chunk;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_size = 0;
};

// A text handed out in chunks of UTF-8, read from a document that must not
// change meanwhile: Copy and Save take one chunk after another, a slice of
// them between the window's events.
class TChunkSource {
 public:
  virtual ~TChunkSource() = default;
  // The next bytes; empty once the text has ended.
  virtual std::string_view Next() = 0;
  // Blocks (or rows) read so far and in all, for progress.
  virtual int BlocksRead() const = 0;
  virtual int Blocks() const = 0;
  virtual const QTextDocument *Document() const = 0;
  // See TTextReader::GuessTotal.
  virtual std::size_t GuessTotal(std::size_t done) const = 0;
};

// The same text converted under `options`, chunk by chunk: the chunks
// together are ConvertText of the whole text, byte for byte. Without
// options, the text as it is.
class TDocConvertedReader : public TChunkSource {
 public:
  TDocConvertedReader(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options,
                   std::size_t chunk = TTextReader::kDefaultChunk);
  // Only the characters from `from` up to `to` (see TTextReader).
  TDocConvertedReader(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options, int from,
                   int to, std::size_t chunk = TTextReader::kDefaultChunk);
  std::string_view Next() override;
  // A NUL ended the text: nothing after it is converted.
  bool Ended() const { return m_converter && m_converter->Ended(); }
  int BlocksRead() const override { return m_reader.BlocksRead(); }
  int Blocks() const override { return m_reader.Blocks(); }
  const QTextDocument *Document() const override { return m_doc; }
  // As the text reader's, of the converted bytes.
  std::size_t GuessTotal(std::size_t done) const override { return m_reader.GuessTotal(done); }

 private:
  char *Room(std::size_t bytes);

  const QTextDocument *m_doc;
  TTextReader m_reader;
  std::optional<TConverter> m_converter;
  bool m_done = false;
  std::unique_ptr<char[]> m_out;
  std::size_t m_capacity = 0;
};

// The same chunks together as TDocConvertedReader's, a span of about `span`
// characters at a time (up to the start of the line after it) read in
// `parts` at once, as ReadInParts reads them: for Copy and Save of a long
// text, whose slices between the window's events then take that many
// cores.
class TPartedReader : public TChunkSource {
 public:
  TPartedReader(const QTextDocument *doc, bool pieces, const std::optional<TConvertOptions> &options,
                unsigned parts, int span);
  std::string_view Next() override;
  int BlocksRead() const override { return m_read; }
  int Blocks() const override { return m_blocks; }
  const QTextDocument *Document() const override { return m_doc; }
  std::size_t GuessTotal(std::size_t done) const override;

 private:
  const QTextDocument *m_doc;
  bool m_pieces;
  std::optional<TConvertOptions> m_options;
  unsigned m_parts;
  int m_span;
  int m_length;
  int m_blocks;
  int m_at = 0;  // where the next span starts
  int m_read = 0;
  bool m_ended = false;
  QByteArray m_out;
};

// Reads a whole document's text at once (TMemo::Text()).
std::string WholeText(const QTextDocument *doc, bool pieces);
// Into how many parts, read at once on threads of their own, a range of
// that many characters is cut: one for a short range, else one for each
// core up to sixteen.
unsigned ReadingParts(int characters);
// The bytes from `from` up to `to`, as `read(start, end, ended)` gives them,
// read in parts at once, all but the first on threads of their own: reading
// a document is a walk of Qt's trees of blocks and fragments for every
// block, about a second for a hundred megabytes of short lines while the
// window waits. The parts meet at `splits` (those inside the range), which
// `read` must be able to start and end at; `ended` is set when nothing may
// follow the bytes read (a NUL ended the text). `read` may only read the
// document, which nothing changes meanwhile.
// `ended`, when given, is set when the bytes read end that way.
using TPartReader = std::function<QByteArray(int start, int end, bool &ended)>;
QByteArray ReadInParts(int from, int to, const std::vector<int> &splits, const TPartReader &read,
                       bool *ended = nullptr);
// The characters from `from` up to `to` at once, as TTextReader reads them
// (a long selection handed out), in `parts` that meet at starts of blocks.
QByteArray RangeText(const QTextDocument *doc, bool pieces, int from, int to, unsigned parts);
QByteArray RangeText(const QTextDocument *doc, bool pieces, int from, int to);
// Its conversion at once.
std::string WholeConvertedText(const QTextDocument *doc, bool pieces, const TConvertOptions &options);
// The same as a QByteArray (a whole output handed out to another program),
// in `parts` that meet at starts of lines.
QByteArray WholeConvertedBytes(const QTextDocument *doc, bool pieces, const TConvertOptions &options,
                               unsigned parts);
QByteArray WholeConvertedBytes(const QTextDocument *doc, bool pieces, const TConvertOptions &options);

}  // namespace vellumo
