// What a text view shows: a text as numbered lines of UTF-8 without their
// breaks. The input pane's source is its text store; the output pane's is
// the input's store seen through the conversion. The view asks only for the
// lines and byte ranges it lays out, so a source may make them when asked.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>

namespace vellumo {

// A place in a text: the line and the byte inside it (UTF-8, at the start
// of a character). A line's end is at its length.
struct TPlace {
  std::int64_t line = 0;
  std::int64_t byte = 0;
  friend bool operator==(const TPlace &, const TPlace &) = default;
  friend auto operator<=>(const TPlace &, const TPlace &) = default;
};

class TLineSource {
 public:
  virtual ~TLineSource() = default;

  // Lines in the text, at least one (an empty text is one empty line).
  virtual std::int64_t LineCount() const = 0;
  // The line's length in bytes.
  virtual std::int64_t LineLength(std::int64_t line) const = 0;
  // Bytes `from` up to `to` of the line (clipped to it).
  virtual std::string LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const = 0;

  // A measure that grows along the text, for the scroll bar: where a line
  // begins, and the line in which a measure falls. The input uses bytes,
  // the output the input's bytes (its lines follow the input's), so neither
  // walks its lines to place the bar. Inside a line the measure is taken
  // proportional to the bytes.
  virtual std::int64_t Extent() const = 0;
  virtual std::int64_t ExtentOf(std::int64_t line) const = 0;
  virtual std::int64_t LineOfExtent(std::int64_t extent) const = 0;

  // The text from `from` up to `to`, CR LF between lines, read later from
  // the text as it is now: what a copy or the primary selection hands out
  // only when another program asks. The reader must not touch the source,
  // which may change or go meanwhile. The default reads it now.
  virtual std::function<QByteArray()> RangeReader(TPlace from, TPlace to) const;
};

// The text from `from` up to `to` of any source, read at once.
QByteArray ReadRange(const TLineSource &source, TPlace from, TPlace to);

}  // namespace vellumo
