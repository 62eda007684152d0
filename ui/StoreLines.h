// A text store's lines as a view reads them, and the places of a store's
// text as offsets. The input pane's store holds LF breaks only.
#pragma once

#include "LineSource.h"
#include "TextStore.h"

namespace vellumo {

class TStoreLines : public TLineSource {
 public:
  explicit TStoreLines(const TTextStore &store) : m_store(store) {}
  std::int64_t LineCount() const override;
  std::int64_t LineLength(std::int64_t line) const override;
  std::string LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const override;
  std::int64_t Extent() const override;
  std::int64_t ExtentOf(std::int64_t line) const override;
  std::int64_t LineOfExtent(std::int64_t extent) const override;
  // Read from a snapshot, which costs a reference count now.
  std::function<QByteArray()> RangeReader(TPlace from, TPlace to) const override;

  std::uint64_t OffsetOf(TPlace place) const;
  TPlace PlaceOf(std::uint64_t offset) const;

 private:
  const TTextStore &m_store;
};

// The text of [offset, offset + length) of a snapshot with CR LF breaks.
QByteArray CrLfBytes(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length);

}  // namespace vellumo
