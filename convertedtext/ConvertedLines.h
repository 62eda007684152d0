// The output's lines: the input's text seen through the conversion, line by
// line, converted only when a line is read. No Qt.
//
// Every step of the conversion matches inside one line, so output line i is
// the conversion of input line i alone: the input's lines joined by CR LF and
// converted whole give the same bytes as the lines converted one by one and
// joined the same way. With HardSpace every line, the last included, ends in
// CR LF, so the output then has one more, empty, line exactly when the
// input's last line is not empty.
//
// A long line is not converted whole to read a few bytes of it: it is cut
// into pieces of about kPieceBytes at places that no link's scheme lies
// across ("http://" and the like, at most 8 bytes), and each piece converts
// on its own, given only whether the line before it is all spaces (the one
// thing a leading space depends on). An index of where each piece begins in
// the input and in the output is made once per line and switch set (one pass
// of the conversion over that line), and then any range of the converted
// line is read by converting the pieces it overlaps.
#pragma once

#include "Conversion.h"
#include "TextStore.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumo {

// Lines of the output that an edit of the input changed: lines [First,
// First + Removed) of the output before it became Added lines after it;
// lines after them are the same lines moved.
struct TLineChange {
  std::int64_t First = 0;
  std::int64_t Removed = 0;
  std::int64_t Added = 0;
  friend bool operator==(const TLineChange &, const TLineChange &) = default;
};

// True when cutting `line` before byte `cut` leaves every link's scheme
// whole on one side: the two parts, converted apart, then give the line's
// conversion (leading spaces aside, see ConvertPiece).
bool CutKeepsLinks(std::string_view line, std::size_t cut);

// The conversion of `piece`, a part of a line without its break, as it
// appears inside that line's conversion: `leading` says whether all bytes of
// the line before the piece are spaces. The piece must begin and end where
// CutKeepsLinks allows.
std::string ConvertPiece(std::string_view piece, bool leading, const TConvertOptions &options);

class TConvertedLines {
 public:
  // Input lines longer than this are read through an index of pieces.
  static constexpr std::uint64_t kLongLine = std::uint64_t{16} << 10;
  static constexpr std::uint64_t kPieceBytes = 4096;

  TConvertedLines() = default;
  TConvertedLines(TTextSnapshot input, const TConvertOptions &options);

  // Shows another text, or the same under other switches: everything held
  // is dropped; nothing is converted until read.
  void Reset(TTextSnapshot input, const TConvertOptions &options);
  void SetOptions(const TConvertOptions &options) { Reset(m_input, options); }
  // Follows an edit of the input, which replaced `removed` bytes at
  // `offset` by `inserted` bytes and is now `input`: drops only what the
  // touched lines held, and returns the output lines that changed.
  TLineChange Edit(TTextSnapshot input, std::uint64_t offset, std::uint64_t removed,
                   std::uint64_t inserted);

  const TTextSnapshot &Input() const { return m_input; }
  const TConvertOptions &Options() const { return m_options; }

  // True when the output has no bytes: exactly when the input has none
  // (the input holds no NUL).
  bool Empty() const { return m_input.Empty(); }
  // Output lines: at least one.
  std::int64_t LineCount() const;
  // Bytes of the converted line, without its break.
  std::int64_t LineLength(std::int64_t line) const;
  // Bytes [from, to) of the converted line (clipped to it).
  std::string LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const;
  // The whole converted line.
  std::string Line(std::int64_t line) const;
  // True for the empty line HardSpace adds after a last line that is not
  // empty: it has no input line of its own.
  bool IsExtraLine(std::int64_t line) const;

  // Lines converted and long-line indexes made so far (tests, benchmarks).
  std::int64_t Conversions() const { return m_conversions; }
  std::int64_t IndexesMade() const { return m_indexesMade; }

 private:
  // A long line's pieces: piece k is input bytes [in[k], in[k+1]) of the
  // line and output bytes [out[k], out[k+1]); the last entries are the
  // line's lengths.
  struct TIndex {
    std::vector<std::uint64_t> in;
    std::vector<std::uint64_t> out;
    std::uint64_t leadingEnd = 0;  // the first byte of the line that is not a space
  };
  struct TEntry {
    std::string text;                // a short line, converted whole
    std::unique_ptr<TIndex> index;   // a long line
  };
  bool HasExtraLine() const;
  std::uint64_t InputLineLength(std::int64_t line) const;
  TEntry &Entry(std::int64_t line) const;
  std::unique_ptr<TIndex> MakeIndex(std::int64_t line) const;
  // Cuts input bytes [begin, end) of the line into pieces, appending their
  // ends to `index`.
  void CutPieces(std::uint64_t lineStart, std::uint64_t lineLength, std::uint64_t begin, std::uint64_t end,
                 TIndex &index) const;
  // Mends a long line's index after an edit inside it (at `at` of the line,
  // `removed` bytes replaced by `inserted`); false when it must be made anew.
  bool MendIndex(std::int64_t line, TIndex &index, std::uint64_t at, std::uint64_t removed,
                 std::uint64_t inserted) const;
  std::string ConvertInputPiece(std::int64_t line, const TIndex &index, std::size_t piece) const;
  void Forget(std::int64_t firstLine);

  TTextSnapshot m_input;
  TConvertOptions m_options;
  // Lines read lately, by line; dropped all at once beyond a budget.
  mutable std::unordered_map<std::int64_t, TEntry> m_entries;
  mutable std::uint64_t m_heldBytes = 0;
  // The last piece of a long line converted, for the view's reads of
  // neighbouring bytes.
  mutable std::int64_t m_pieceLine = -1;
  mutable std::size_t m_pieceIndex = 0;
  mutable std::string m_piece;
  mutable std::int64_t m_conversions = 0;
  mutable std::int64_t m_indexesMade = 0;
};

}  // namespace vellumo
