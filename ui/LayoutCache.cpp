#include "LayoutCache.h"

#include <QChar>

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

// The code point of the UTF-8 character that begins at `s[i]`.
char32_t CodeAt(const std::string &s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const int length = BytesOf(lead);
  if (length == 1 || i + static_cast<std::size_t>(length) > s.size()) return lead;
  char32_t code = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return code;
}

// True for a character drawn as part of the one before it: a combining
// mark, a variation selector, an emoji modifier, a joiner.
bool Joins(char32_t code) {
  if (code == 0x200D || (code >= 0x1F3FB && code <= 0x1F3FF) || (code >= 0xE0020 && code <= 0xE007F)) return true;
  const QChar::Category category = QChar::category(code);
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
         category == QChar::Mark_Enclosing;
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
    // A segment stays when its bytes and the look-ahead after its end (which
    // tell where the next one starts) lie before the change; the line's last
    // segment never does, since its end is the line's.
    const bool kept =
        key.line == first && removed > 0 && added > 0 && it->second->end + kSegmentLookAhead <= keptBytes;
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
  const std::int64_t at = std::min(index * kSegmentBytes, length);
  if (at == 0 || at == length) return at;
  // Each segment wraps on its own, so its start is a row's start: it should
  // be a place where the text may break, not the middle of a word nor of a
  // character drawn with the one before it. The bytes just before the
  // nominal place tell what the first character after it follows.
  const std::int64_t from = std::max<std::int64_t>(0, at - 4);
  const std::string near = source.LineBytes(line, from, at + kSegmentLookAhead);
  const auto first = static_cast<std::size_t>(at - from);
  std::size_t fallback = near.size();
  char32_t previous = 0;
  for (std::size_t i = 0; i < near.size(); ++i) {
    if (Continuation(near[i])) continue;
    const char32_t code = CodeAt(near, i);
    if (i >= first && !Joins(code) && previous != 0x200D) {
      if (previous == ' ' || previous == '\t') return from + static_cast<std::int64_t>(i);
      if (fallback == near.size()) fallback = i;
    }
    previous = code;
  }
  // No break within reach (a word longer than the look-ahead): the first
  // whole character, else the first character start.
  if (fallback == near.size()) {
    fallback = first;
    while (fallback < near.size() && Continuation(near[fallback])) ++fallback;
  }
  return std::min(from + static_cast<std::int64_t>(fallback), length);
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
