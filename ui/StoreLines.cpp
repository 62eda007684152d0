/*
 * Answers a view's questions about lines from a text store, and turns places (a line and a byte
 * within it) into byte offsets and back. Nothing is cached here: each call asks the store afresh.
 * CrLfBytes copies a stretch of a snapshot out with CR LF breaks, and RangeReader wraps it in a
 * function that can run later.
 */
#include "StoreLines.h"

#include <algorithm>

namespace vellumo {

std::int64_t TStoreLines::LineCount() const { return static_cast<std::int64_t>(m_store.LineCount()); }

std::int64_t TStoreLines::LineLength(std::int64_t line) const {
  const TTextSnapshot &text = m_store.Snapshot();
  const auto l = static_cast<std::uint64_t>(line);
  return static_cast<std::int64_t>(text.LineEnd(l) - text.LineStart(l));
}

std::string TStoreLines::LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const {
  const TTextSnapshot &text = m_store.Snapshot();
  const auto l = static_cast<std::uint64_t>(line);
  const std::uint64_t start = text.LineStart(l);
  const auto length = static_cast<std::int64_t>(text.LineEnd(l) - start);
  // The start is clamped first because it is then the lower bound for the end. In a line of 5
  // bytes, 3 to 9 gives the last 2 and 7 to 9 gives none.
  from = std::clamp<std::int64_t>(from, 0, length);
  to = std::clamp<std::int64_t>(to, from, length);
  return text.Text(start + static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to - from));
}

std::int64_t TStoreLines::Extent() const { return static_cast<std::int64_t>(m_store.Size()); }

std::int64_t TStoreLines::ExtentOf(std::int64_t line) const {
  // A line past the last one begins where the text ends.
  if (line >= LineCount()) return Extent();
  return static_cast<std::int64_t>(m_store.Snapshot().LineStart(static_cast<std::uint64_t>(line)));
}

std::int64_t TStoreLines::LineOfExtent(std::int64_t extent) const {
  return static_cast<std::int64_t>(m_store.Snapshot().LineOfOffset(static_cast<std::uint64_t>(std::max<std::int64_t>(0, extent))));
}

std::uint64_t TStoreLines::OffsetOf(TPlace place) const {
  return m_store.Snapshot().LineStart(static_cast<std::uint64_t>(place.line)) + static_cast<std::uint64_t>(place.byte);
}

TPlace TStoreLines::PlaceOf(std::uint64_t offset) const {
  const TTextSnapshot &text = m_store.Snapshot();
  const std::uint64_t line = text.LineOfOffset(offset);
  return {static_cast<std::int64_t>(line), static_cast<std::int64_t>(std::min(offset, text.Size()) - text.LineStart(line))};
}

QByteArray CrLfBytes(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length) {
  QByteArray out;
  // Room for every byte to double, which no text of LF breaks needs more than.
  const std::uint64_t size = std::min(length, text.Size() - std::min(offset, text.Size()));
  out.reserve(static_cast<qsizetype>(size + size / 16 + 16));
  WriteCrLf(text, offset, length, [&](std::string_view chunk) {
    out.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
  });
  return out;
}

std::function<QByteArray()> TStoreLines::RangeReader(TPlace from, TPlace to) const {
  const std::uint64_t a = OffsetOf(from);
  const std::uint64_t b = OffsetOf(to);
  // The snapshot is held by value, so both offsets still fit its text if the store is edited
  // before the function runs. Places in reverse order give no bytes instead of a wrapped unsigned
  // length.
  return [text = m_store.Snapshot(), a, b] { return CrLfBytes(text, a, b > a ? b - a : 0); };
}

}  // namespace vellumo
