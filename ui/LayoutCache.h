// Laid-out pieces of lines, kept while they may be shown again.
//
// A line is laid out in segments of about kSegmentBytes bytes, each wrapped
// on its own: segment k begins at the first word within kSegmentLookAhead
// bytes after byte k * kSegmentBytes, else at the first character there
// that is not drawn with the one before it. So where a segment begins is
// known from a few bytes of the line, without laying out or even reading
// what comes before it, and a line of ten megabytes costs, on an edit or a
// move of the caret, only the segments in view. The price: a row ends at
// each segment's end, and a word longer than the look-ahead is wrapped
// there.
//
// Entries are dropped as a whole on a change of width, font, DPI or palette
// (Clear), by line on an edit (Drop, Renumber), and the oldest beyond a
// budget of characters once they were not used for a while (Trim).
#pragma once

#include "LineSource.h"

#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

namespace vellumo {

constexpr std::int64_t kSegmentBytes = 1024;
// How far past its nominal place a segment may begin; the bytes up to that
// far after a segment's end decide where the next one begins.
constexpr std::int64_t kSegmentLookAhead = 64;

// One segment laid out: bytes `start` up to `end` of its line, as `text`.
struct TSegment {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string bytes;
  QTextLayout layout;
  int rows = 1;
  std::uint64_t used = 0;  // the generation that last used it
  // UTF-16 unit in `layout` of the byte `byte` of the line (in this
  // segment), and back.
  int UnitOf(std::int64_t byte) const;
  std::int64_t ByteOf(int unit) const;
};

class TLayoutCache {
 public:
  // Characters kept laid out beyond those in use: a few screens.
  static constexpr std::int64_t kBudget = std::int64_t{1} << 19;

  TSegment *Find(std::int64_t line, std::int64_t index);
  TSegment &Put(std::int64_t line, std::int64_t index, std::unique_ptr<TSegment> segment);
  void Clear();
  // Lines [first, first + removed) became `added` lines, the first keeping
  // its bytes before `keptBytes`: their segments go but those of the first
  // that end by then, and later lines are renumbered. One pass over the
  // cache, whatever the number of lines.
  void Edit(std::int64_t first, std::int64_t removed, std::int64_t added, std::int64_t keptBytes);
  // Drops the least recently used segments not used in `generation`
  // while more than the budget of characters is held.
  void Trim(std::uint64_t generation);
  std::size_t Size() const { return m_map.size(); }
  std::int64_t Characters() const { return m_chars; }

 private:
  struct TKey {
    std::int64_t line;
    std::int64_t index;
    friend bool operator==(const TKey &, const TKey &) = default;
  };
  struct THash {
    std::size_t operator()(const TKey &k) const noexcept {
      return std::hash<std::int64_t>()(k.line * 1000003 + k.index);
    }
  };
  std::unordered_map<TKey, std::unique_ptr<TSegment>, THash> m_map;
  std::int64_t m_chars = 0;
};

// Where segment `index` of a line of `length` bytes begins, given a reader
// of the line's bytes: at or a little after its nominal start (see above),
// but never past the line's end.
std::int64_t SegmentStart(const TLineSource &source, std::int64_t line, std::int64_t index);
// How many segments the line has: at least one, also for an empty line.
std::int64_t SegmentCount(const TLineSource &source, std::int64_t line);
// The segment that holds `byte` (one at a segment's start belongs to it).
std::int64_t SegmentIndexOf(const TLineSource &source, std::int64_t line, std::int64_t byte);

}  // namespace vellumo
