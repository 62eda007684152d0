#include "SwitchTargets.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vellumo {
namespace {

// Bytes before and after a place that a link across it may reach.
constexpr std::uint64_t kLinkReach = 7;

// Links wholly inside `bytes`: each found at its colon.
std::int64_t CountLinks(std::string_view bytes) {
  std::int64_t links = 0;
  for (std::size_t colon = bytes.find(':'); colon != std::string_view::npos; colon = bytes.find(':', colon + 1)) {
    if (bytes.substr(colon + 1, 2) != "//") continue;
    for (const std::string_view scheme : {std::string_view("http"), std::string_view("https"), std::string_view("ftp")}) {
      if (colon < scheme.size()) continue;
      const std::string_view letters = bytes.substr(colon - scheme.size(), scheme.size());
      if (std::equal(letters.begin(), letters.end(), scheme.begin(), [](char x, char y) {
            return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
          })) {
        ++links;
        break;
      }
    }
  }
  return links;
}

// Walks [from, to) of `text` in chunks that overlap by `overlap` bytes,
// giving each chunk and how many of its first bytes the chunk before
// already gave.
template <class F>
void Overlapping(const TTextSnapshot &text, std::uint64_t from, std::uint64_t to, std::uint64_t overlap, F &&f) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  std::string bytes;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t start = at == from ? at : at - overlap;
    bytes = text.Text(start, std::min(to, at + kChunk) - start);
    f(std::string_view(bytes), static_cast<std::size_t>(at - start));
    at = start + bytes.size();
  }
}

}  // namespace

TSwitchTargets TSwitchTargets::Of(const TTextSnapshot &text) { return Around(text, 0, text.Size()); }

TSwitchTargets TSwitchTargets::Around(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length) {
  TSwitchTargets targets;
  const std::uint64_t size = text.Size();
  offset = std::min(offset, size);
  const std::uint64_t end = std::min(size, offset + length);
  // Single bytes inside the range.
  text.ForEachChunk(offset, end - offset, [&](std::string_view chunk) {
    for (const char c : chunk) {
      targets.At += c == '@' ? 1 : 0;
      targets.Quotes += (c == '"' || c == '\'') ? 1 : 0;
    }
  });
  // Lines that begin inside the range or right after it: a space there,
  // and a break (or the text's start) before it.
  const std::uint64_t lineFrom = offset;
  const std::uint64_t lineTo = std::min(size, end + 1);
  if (lineFrom < lineTo) {
    char before = lineFrom > 0 ? text.At(lineFrom - 1) : '\n';
    text.ForEachChunk(lineFrom, lineTo - lineFrom, [&](std::string_view chunk) {
      for (const char c : chunk) {
        targets.Indented += (c == ' ' && IsBreakByte(before)) ? 1 : 0;
        before = c;
      }
    });
  }
  // Links that overlap the range: all links wholly inside it widened by the
  // longest a link reaches.
  const std::uint64_t linkFrom = offset > kLinkReach ? offset - kLinkReach : 0;
  const std::uint64_t linkTo = std::min(size, end + kLinkReach);
  // A link in the widened range that does not overlap the range itself is
  // counted too; the same link is then counted on both sides of an edit
  // (it lies in untouched bytes) and drops out of the difference.
  Overlapping(text, linkFrom, linkTo, kLinkReach + 1, [&](std::string_view bytes, std::size_t given) {
    // Links whose colon lies in bytes the chunk before did not give.
    std::int64_t links = CountLinks(bytes);
    if (given > 0) links -= CountLinks(bytes.substr(0, given));
    targets.Links += links;
  });
  return targets;
}

TSwitchTargets &TSwitchTargets::operator+=(const TSwitchTargets &other) {
  At += other.At;
  Links += other.Links;
  Quotes += other.Quotes;
  Indented += other.Indented;
  return *this;
}

TSwitchTargets &TSwitchTargets::operator-=(const TSwitchTargets &other) {
  At -= other.At;
  Links -= other.Links;
  Quotes -= other.Quotes;
  Indented -= other.Indented;
  return *this;
}

bool SwitchesChangeOutput(const TSwitchTargets &targets, bool lastLineFilled, const TConvertOptions &a,
                          const TConvertOptions &b) {
  return (a.Mail != b.Mail && targets.At > 0) || (a.Link != b.Link && targets.Links > 0) ||
         (a.Quotes != b.Quotes && targets.Quotes > 0) ||
         (a.HardSpace != b.HardSpace && (targets.Indented > 0 || lastLineFilled));
}

void TSwitchTargetsTracker::Reset(const TTextSnapshot &text) {
  m_pending.clear();
  m_known = {};
  if (text.Size() < m_asideFrom) {
    m_known = TSwitchTargets::Of(text);
    return;
  }
  m_pending.push_back(std::async(std::launch::async, [text] { return TSwitchTargets::Of(text); }));
}

void TSwitchTargetsTracker::Edit(const TTextSnapshot &before, const TTextSnapshot &after, std::uint64_t offset,
                                 std::uint64_t removed, std::uint64_t inserted) {
  const auto change = [before, after, offset, removed, inserted] {
    TSwitchTargets delta = TSwitchTargets::Around(after, offset, inserted);
    delta -= TSwitchTargets::Around(before, offset, removed);
    return delta;
  };
  Collect(false);
  if (std::max(removed, inserted) < m_asideFrom)
    m_known += change();
  else
    m_pending.push_back(std::async(std::launch::async, change));
}

void TSwitchTargetsTracker::Collect(bool wait) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (!wait && it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    m_known += it->get();
    it = m_pending.erase(it);
  }
}

TSwitchTargets TSwitchTargetsTracker::Targets() {
  Collect(true);
  return m_known;
}

}  // namespace vellumo
