/*
 * Joins a range of lines into one byte array, which the default reader takes at once and hands out
 * later.
 */
#include "LineSource.h"

#include <algorithm>

namespace vellumo {

QByteArray ReadRange(const TLineSource &source, TPlace from, TPlace to) {
  QByteArray out;
  if (to <= from) return out;
  for (std::int64_t line = from.line; line <= to.line && line < source.LineCount(); ++line) {
    const std::int64_t start = line == from.line ? from.byte : 0;
    const std::int64_t end = line == to.line ? to.byte : source.LineLength(line);
    const std::string bytes = source.LineBytes(line, start, std::max(start, end));
    out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (line != to.line) out.append("\r\n", 2);
  }
  return out;
}

std::function<QByteArray()> TLineSource::RangeReader(TPlace from, TPlace to) const {
  // Read here, not inside the lambda, so the reader owns its bytes and can outlive the source.
  QByteArray bytes = ReadRange(*this, from, to);
  return [bytes = std::move(bytes)] { return bytes; };
}

}  // namespace vellumo
