#include "ConvertedLines.h"

#include <algorithm>
#include <cassert>
#include <thread>
#include <utility>

namespace vellumo {
namespace {

constexpr char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The schemes whose colon the Link switch replaces, without their "://".
constexpr std::string_view kSchemes[] = {"http", "https", "ftp"};
// The longest a scheme with its "://" is.
constexpr std::size_t kLongestLink = 8;

// Bytes a piece is read with past its nominal end, to find a cut there.
constexpr std::size_t kCutSlack = 64;

}  // namespace

bool CutKeepsLinks(std::string_view line, std::size_t cut) {
  if (cut == 0 || cut >= line.size()) return true;
  // A link [start, colon + 3) lies across the cut when its colon is within
  // two bytes before it or up to its longest scheme's length after it.
  const std::size_t first = cut >= 2 ? cut - 2 : 0;
  const std::size_t last = std::min(line.size(), cut + kLongestLink - 3);
  for (std::size_t colon = first; colon < last; ++colon) {
    if (line[colon] != ':' || line.substr(colon + 1, 2) != "//") continue;
    for (const std::string_view scheme : kSchemes) {
      if (colon < scheme.size() || !EqualNoCase(line.substr(colon - scheme.size(), scheme.size()), scheme)) continue;
      if (colon - scheme.size() < cut && cut < colon + 3) return false;
    }
  }
  return true;
}

namespace {

// Converts `piece` as ConvertPiece describes into room of this thread's
// own, reused from piece to piece (a line's index converts thousands of
// them only to learn their lengths); the view is valid until the next call.
std::string_view ConvertPieceInPlace(std::string_view piece, bool leading, const TConvertOptions &options) {
  // Spaces at the piece's start are leading only when the line before it
  // is all spaces; otherwise a letter put before the piece (one that no
  // step of the conversion touches) makes the converter see them as the
  // middle of a line, and is dropped again.
  thread_local std::unique_ptr<char[]> room;
  thread_local std::size_t roomSize = 0;
  const std::size_t need = TConverter::MaxOutput(1) + TConverter::MaxOutput(piece.size()) + TConverter::MaxOutput(0);
  if (roomSize < need) {
    room.reset(new char[need]);
    roomSize = need;
  }
  char *out = room.get();
  TConverter converter(options);
  std::size_t size = 0;
  if (!leading) size += converter.Feed("x", out);
  size += converter.Feed(piece, out + size);
  size += converter.Finish(out + size);
  const std::size_t skip = leading ? 0 : 1;
  assert(leading || (size > 0 && out[0] == 'x'));
  // With HardSpace the converter ends the line it was given in CR LF.
  const std::size_t tail = options.HardSpace && size > skip ? 2 : 0;
  assert(tail == 0 || std::string_view(out + size - 2, 2) == "\r\n");
  return std::string_view(out + skip, size - skip - tail);
}

}  // namespace

std::string ConvertPiece(std::string_view piece, bool leading, const TConvertOptions &options) {
  return std::string(ConvertPieceInPlace(piece, leading, options));
}

TConvertedLines::TConvertedLines(TTextSnapshot input, const TConvertOptions &options) {
  Reset(std::move(input), options);
}

void TConvertedLines::Reset(TTextSnapshot input, const TConvertOptions &options) {
  m_input = std::move(input);
  m_options = options;
  m_entries.clear();
  m_heldBytes = 0;
  m_pieceLine = -1;
}

bool TConvertedLines::HasExtraLine() const {
  if (!m_options.HardSpace || m_input.Empty()) return false;
  return !IsBreakByte(m_input.At(m_input.Size() - 1));
}

bool TConvertedLines::IsExtraLine(std::int64_t line) const {
  return HasExtraLine() && line == static_cast<std::int64_t>(m_input.LineCount());
}

std::int64_t TConvertedLines::LineCount() const {
  return static_cast<std::int64_t>(m_input.LineCount()) + (HasExtraLine() ? 1 : 0);
}

std::uint64_t TConvertedLines::InputLineLength(std::int64_t line) const {
  const auto n = static_cast<std::uint64_t>(line);
  return m_input.LineEnd(n) - m_input.LineStart(n);
}

TConvertedLines::TEntry &TConvertedLines::Entry(std::int64_t line) const {
  if (const auto found = m_entries.find(line); found != m_entries.end()) return found->second;
  // A few screens of lines are kept; beyond that the lot is dropped and the
  // lines in view are converted again when next read.
  constexpr std::uint64_t kBudgetBytes = std::uint64_t{8} << 20;
  constexpr std::size_t kBudgetLines = 4096;
  if (m_heldBytes > kBudgetBytes || m_entries.size() >= kBudgetLines) {
    m_entries.clear();
    m_heldBytes = 0;
  }
  TEntry entry;
  if (InputLineLength(line) <= kLongLine) {
    entry.text = ConvertPiece(m_input.Line(static_cast<std::uint64_t>(line)), true, m_options);
    ++m_conversions;
    m_heldBytes += entry.text.size();
  } else {
    entry.index = MakeIndex(line);
    m_heldBytes += entry.index->in.size() * 2 * sizeof(std::uint64_t);
  }
  return m_entries.emplace(line, std::move(entry)).first->second;
}

std::unique_ptr<TConvertedLines::TIndex> TConvertedLines::MakeIndex(std::int64_t line) const {
  ++m_indexesMade;
  const std::uint64_t start = m_input.LineStart(static_cast<std::uint64_t>(line));
  const std::uint64_t length = InputLineLength(line);
  auto index = std::make_unique<TIndex>();
  // Where the line's leading spaces end: most lines show it in their first
  // bytes.
  index->leadingEnd = length;
  m_input.ForEachChunk(start, length, [&, at = std::uint64_t{0}](std::string_view chunk) mutable {
    const std::size_t other = chunk.find_first_not_of(' ');
    if (other != std::string_view::npos) {
      index->leadingEnd = at + other;
      return false;
    }
    at += chunk.size();
    return true;
  });
  index->in.push_back(0);
  index->out.push_back(0);
  // A line of megabytes is cut on several threads at once, each from a
  // place that keeps links whole: its index is made again on every switch
  // click that changes it, and should take no longer than a glance.
  constexpr std::uint64_t kPartBytes = std::uint64_t{1} << 20;
  const unsigned parts = static_cast<unsigned>(
      std::clamp<std::uint64_t>(length / kPartBytes, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
  if (parts == 1) {
    CutPieces(start, length, 0, length, *index);
    return index;
  }
  std::vector<std::uint64_t> bounds{0};
  for (unsigned k = 1; k < parts; ++k) {
    const std::uint64_t nominal = length * k / parts;
    char window[2 * kCutSlack];
    const std::uint64_t from = nominal - kLongestLink;
    const std::string_view bytes(window, m_input.Read(start + from, sizeof window, window));
    std::size_t cut = kLongestLink;
    while (cut < kCutSlack && !CutKeepsLinks(bytes, cut)) ++cut;
    bounds.push_back(std::max(bounds.back(), from + cut));
  }
  bounds.push_back(length);
  std::vector<TIndex> partIndexes(parts);
  {
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < parts; ++k)
      threads.emplace_back([&, k] {
        partIndexes[k].leadingEnd = index->leadingEnd;
        partIndexes[k].in.push_back(bounds[k]);
        partIndexes[k].out.push_back(0);
        CutPieces(start, length, bounds[k], bounds[k + 1], partIndexes[k]);
      });
    CutPieces(start, length, 0, bounds[1], *index);
    for (std::thread &thread : threads) thread.join();
  }
  for (unsigned k = 1; k < parts; ++k) {
    const std::uint64_t shift = index->out.back();
    for (std::size_t i = 1; i < partIndexes[k].in.size(); ++i) {
      index->in.push_back(partIndexes[k].in[i]);
      index->out.push_back(partIndexes[k].out[i] + shift);
    }
  }
  return index;
}

void TConvertedLines::CutPieces(std::uint64_t lineStart, std::uint64_t lineLength, std::uint64_t begin,
                                std::uint64_t end, TIndex &index) const {
  char buffer[kPieceBytes + kCutSlack];
  for (std::uint64_t at = begin; at < end;) {
    // The piece's bytes and some after them, so that the links around
    // each place tried as its end are seen whole.
    const std::string_view bytes(
        buffer, m_input.Read(lineStart + at, static_cast<std::size_t>(std::min(lineLength - at, kPieceBytes + kCutSlack)), buffer));
    std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kPieceBytes));
    if (at + cut < end) {
      const std::size_t limit = std::min(bytes.size(), cut + kCutSlack - kLongestLink);
      while (cut < limit && !CutKeepsLinks(bytes, cut)) ++cut;
      cut = std::min<std::size_t>(cut, static_cast<std::size_t>(end - at));
    }
    const std::string_view piece = bytes.substr(0, cut);
    index.out.push_back(index.out.back() + ConvertPieceInPlace(piece, at <= index.leadingEnd, m_options).size());
    at += cut;
    index.in.push_back(at);
  }
}

bool TConvertedLines::MendIndex(std::int64_t line, TIndex &index, std::uint64_t at, std::uint64_t removed,
                                std::uint64_t inserted) const {
  // The pieces around the edit are cut anew from the last end that is far
  // enough before it that no link across it can reach the edit, up to the
  // first end as far after it. Pieces before keep their bytes and their
  // context; so do those after, unless the line's leading spaces reach
  // them, before the edit or after it.
  const std::size_t lo = static_cast<std::size_t>(
      std::upper_bound(index.in.begin(), index.in.end(), at >= kLongestLink ? at - kLongestLink : 0) -
      index.in.begin()) - 1;
  const std::uint64_t after = at + removed + kLongestLink;
  std::size_t hi = static_cast<std::size_t>(std::lower_bound(index.in.begin(), index.in.end(), after) -
                                            index.in.begin());
  hi = std::min(hi, index.in.size() - 1);
  if (hi <= lo) return false;
  const std::uint64_t start = m_input.LineStart(static_cast<std::uint64_t>(line));
  const std::uint64_t length = InputLineLength(line);
  const std::uint64_t regionEnd = index.in[hi] + inserted - removed;
  if (regionEnd > length || regionEnd < index.in[lo]) return false;
  std::uint64_t leadingEnd = index.leadingEnd;
  if (leadingEnd >= at) {
    // The edit is among the leading spaces or right after them: where they
    // end now, looked for only as far as the pieces cut anew reach.
    leadingEnd = regionEnd;
    m_input.ForEachChunk(start, regionEnd, [&, offset = std::uint64_t{0}](std::string_view chunk) mutable {
      const std::size_t other = chunk.find_first_not_of(' ');
      if (other != std::string_view::npos) {
        leadingEnd = offset + other;
        return false;
      }
      offset += chunk.size();
      return true;
    });
    if (leadingEnd >= regionEnd || index.leadingEnd >= index.in[hi]) return false;
  }
  TIndex mended;
  mended.leadingEnd = leadingEnd;
  mended.in.assign(index.in.begin(), index.in.begin() + static_cast<std::ptrdiff_t>(lo) + 1);
  mended.out.assign(index.out.begin(), index.out.begin() + static_cast<std::ptrdiff_t>(lo) + 1);
  CutPieces(start, length, index.in[lo], regionEnd, mended);
  const std::uint64_t outShift = mended.out.back() - index.out[hi];
  for (std::size_t k = hi + 1; k < index.in.size(); ++k) {
    mended.in.push_back(index.in[k] + inserted - removed);
    mended.out.push_back(index.out[k] + outShift);
  }
  index = std::move(mended);
  return true;
}

std::string TConvertedLines::ConvertInputPiece(std::int64_t line, const TIndex &index, std::size_t piece) const {
  if (m_pieceLine == line && m_pieceIndex == piece) return m_piece;
  const std::uint64_t start = m_input.LineStart(static_cast<std::uint64_t>(line)) + index.in[piece];
  const std::string bytes = m_input.Text(start, index.in[piece + 1] - index.in[piece]);
  m_piece = ConvertPiece(bytes, index.in[piece] <= index.leadingEnd, m_options);
  ++m_conversions;
  assert(m_piece.size() == index.out[piece + 1] - index.out[piece]);
  m_pieceLine = line;
  m_pieceIndex = piece;
  return m_piece;
}

std::int64_t TConvertedLines::LineLength(std::int64_t line) const {
  if (line < 0 || line >= static_cast<std::int64_t>(m_input.LineCount())) return 0;
  const TEntry &entry = Entry(line);
  return static_cast<std::int64_t>(entry.index ? entry.index->out.back() : entry.text.size());
}

std::string TConvertedLines::LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const {
  if (line < 0 || line >= static_cast<std::int64_t>(m_input.LineCount())) return {};
  const TEntry &entry = Entry(line);
  const auto length = static_cast<std::int64_t>(entry.index ? entry.index->out.back() : entry.text.size());
  from = std::clamp<std::int64_t>(from, 0, length);
  to = std::clamp<std::int64_t>(to, from, length);
  if (!entry.index) return entry.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  const TIndex &index = *entry.index;
  const auto begin = static_cast<std::uint64_t>(from);
  const auto end = static_cast<std::uint64_t>(to);
  std::string result;
  result.reserve(end - begin);
  std::size_t piece = static_cast<std::size_t>(std::upper_bound(index.out.begin(), index.out.end(), begin) - index.out.begin()) - 1;
  for (; piece + 1 < index.out.size() && index.out[piece] < end; ++piece) {
    const std::string converted = ConvertInputPiece(line, index, piece);
    const std::uint64_t lo = std::max(begin, index.out[piece]) - index.out[piece];
    const std::uint64_t hi = std::min(end, index.out[piece + 1]) - index.out[piece];
    result.append(converted, lo, hi - lo);
  }
  return result;
}

std::string TConvertedLines::Line(std::int64_t line) const { return LineBytes(line, 0, LineLength(line)); }

TLineChange TConvertedLines::Edit(TTextSnapshot input, std::uint64_t offset, std::uint64_t removed,
                                  std::uint64_t inserted) {
  const TTextSnapshot old = std::exchange(m_input, std::move(input));
  const bool oldExtra = m_options.HardSpace && !old.Empty() && !IsBreakByte(old.At(old.Size() - 1));
  const bool newExtra = HasExtraLine();
  // The lines the edit's bytes touch, before and after it: a place between
  // a CR and its LF belongs to the line before the pair, and an edit there
  // may join or split the pair, so the earlier of the two starting lines is
  // taken. Lines after the last one touched keep their bytes.
  const std::uint64_t first = std::min(old.LineOfOffset(offset), m_input.LineOfOffset(offset));
  const std::uint64_t oldLast = old.LineOfOffset(offset + removed);
  TLineChange change;
  change.First = static_cast<std::int64_t>(first);
  change.Removed = static_cast<std::int64_t>(oldLast - first + 1);
  change.Added = static_cast<std::int64_t>(m_input.LineCount()) - (static_cast<std::int64_t>(old.LineCount()) - change.Removed);
  const std::int64_t delta = change.Added - change.Removed;

  // A long line that stays one long line keeps its index, mended where the
  // edit fell.
  std::unique_ptr<TIndex> kept;
  if (change.Removed == 1 && change.Added == 1) {
    const auto found = m_entries.find(change.First);
    if (found != m_entries.end() && found->second.index && InputLineLength(change.First) > kLongLine)
      kept = std::move(found->second.index);
    if (kept) {
      const std::uint64_t lineStart = m_input.LineStart(first);
      if (lineStart > offset || !MendIndex(change.First, *kept, offset - lineStart, removed, inserted)) kept.reset();
    }
  }
  // Lines from the first touched on: those touched dropped, those after
  // renumbered.
  std::unordered_map<std::int64_t, TEntry> entries;
  m_heldBytes = 0;
  for (auto &[line, entry] : m_entries) {
    if (line < change.First || line >= change.First + change.Removed) {
      const std::int64_t moved = line < change.First ? line : line + delta;
      m_heldBytes += entry.index ? entry.index->in.size() * 2 * sizeof(std::uint64_t) : entry.text.size();
      entries.emplace(moved, std::move(entry));
    }
  }
  m_entries = std::move(entries);
  if (kept) {
    m_heldBytes += kept->in.size() * 2 * sizeof(std::uint64_t);
    m_entries[change.First].index = std::move(kept);
  }
  m_pieceLine = -1;

  // The empty line HardSpace adds follows the last line.
  if (change.First + change.Removed == static_cast<std::int64_t>(old.LineCount())) {
    change.Removed += oldExtra ? 1 : 0;
    change.Added += newExtra ? 1 : 0;
  }
  return change;
}

}  // namespace vellumo
