#include "LayoutCache.h"

#include <algorithm>
#include <vector>

namespace vellumo {

namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// UTF-16 units of the UTF-8 character led by `lead`.
int UnitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

int BytesOf(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;  // a stray continuation byte stands for itself
}

}  // namespace

int TSegment::UnitOf(std::int64_t byte) const {
  const std::int64_t to = std::clamp<std::int64_t>(byte - start, 0, static_cast<std::int64_t>(bytes.size()));
  int units = 0;
  for (std::int64_t i = 0; i < to;) {
    const auto lead = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    units += UnitsOf(lead);
    i += BytesOf(lead);
  }
  return units;
}

std::int64_t TSegment::ByteOf(int unit) const {
  int units = 0;
  std::size_t i = 0;
  while (i < bytes.size() && units < unit) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    units += UnitsOf(lead);
    i += static_cast<std::size_t>(BytesOf(lead));
  }
  return start + static_cast<std::int64_t>(std::min(i, bytes.size()));
}

TSegment *TLayoutCache::Find(std::int64_t line, std::int64_t index) {
  const auto it = m_map.find(TKey{line, index});
  return it == m_map.end() ? nullptr : it->second.get();
}

TSegment &TLayoutCache::Put(std::int64_t line, std::int64_t index, std::unique_ptr<TSegment> segment) {
  auto &slot = m_map[TKey{line, index}];
  if (slot) m_chars -= static_cast<std::int64_t>(slot->bytes.size());
  m_chars += static_cast<std::int64_t>(segment->bytes.size());
  slot = std::move(segment);
  return *slot;
}

void TLayoutCache::Clear() {
  m_map.clear();
  m_chars = 0;
}

void TLayoutCache::Edit(std::int64_t first, std::int64_t removed, std::int64_t added,
                        std::int64_t keptBytes) {
  const std::int64_t delta = added - removed;
  std::vector<std::pair<TKey, std::unique_ptr<TSegment>>> moved;
  for (auto it = m_map.begin(); it != m_map.end();) {
    const TKey key = it->first;
    if (key.line < first) {
      ++it;
      continue;
    }
    // A segment stays when its bytes and the few after its end (which tell
    // where the next one starts) lie before the change; the line's last
    // segment never does, since its end is the line's.
    const bool kept = key.line == first && removed > 0 && added > 0 && it->second->end + 4 <= keptBytes;
    if (kept) {
      ++it;
      continue;
    }
    if (key.line >= first + removed && delta != 0) {
      moved.emplace_back(TKey{key.line + delta, key.index}, std::move(it->second));
    } else if (key.line < first + removed) {
      m_chars -= static_cast<std::int64_t>(it->second->bytes.size());
    } else {
      ++it;
      continue;
    }
    it = m_map.erase(it);
  }
  for (auto &[key, segment] : moved) m_map[key] = std::move(segment);
}

void TLayoutCache::Trim(std::uint64_t generation) {
  if (m_chars <= kBudget) return;
  std::vector<std::pair<std::uint64_t, TKey>> old;
  for (const auto &[key, segment] : m_map)
    if (segment->used != generation) old.emplace_back(segment->used, key);
  std::sort(old.begin(), old.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[used, key] : old) {
    if (m_chars <= kBudget / 2) break;
    const auto it = m_map.find(key);
    m_chars -= static_cast<std::int64_t>(it->second->bytes.size());
    m_map.erase(it);
  }
}

std::int64_t SegmentStart(const TLineSource &source, std::int64_t line, std::int64_t index) {
  const std::int64_t length = source.LineLength(line);
  std::int64_t at = std::min(index * kSegmentBytes, length);
  if (at == 0 || at == length) return at;
  // A character is at most four bytes: the next start is within three.
  const std::string near = source.LineBytes(line, at, at + 3);
  std::size_t skip = 0;
  while (skip < near.size() && Continuation(near[skip])) ++skip;
  return std::min(at + static_cast<std::int64_t>(skip), length);
}

std::int64_t SegmentCount(const TLineSource &source, std::int64_t line) {
  const std::int64_t length = source.LineLength(line);
  if (length == 0) return 1;
  std::int64_t count = (length + kSegmentBytes - 1) / kSegmentBytes;
  if (count > 1 && SegmentStart(source, line, count - 1) >= length) --count;
  return count;
}

std::int64_t SegmentIndexOf(const TLineSource &source, std::int64_t line, std::int64_t byte) {
  std::int64_t index = byte / kSegmentBytes;
  const std::int64_t count = SegmentCount(source, line);
  if (index >= count) return count - 1;
  if (index > 0 && byte < SegmentStart(source, line, index)) --index;
  return index;
}

}  // namespace vellumo
