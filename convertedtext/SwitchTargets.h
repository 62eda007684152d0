// What in a text the switches act on, counted so that a switch click can
// tell whether it changes the output without converting the text. No Qt.
//
// Each switch acts on bytes of its own ("@"; a scheme's colon; the quotes;
// spaces at a line's start), and no reference that another step writes
// holds any of them, so the conversion under two switch sets differs
// exactly when a switch that differs has something to act on. HardSpace
// also ends a last line that is not empty in CR LF. (The panes hand out CR
// LF breaks and hold no NUL, so HardSpace changes no break otherwise.)
#pragma once

#include "Conversion.h"
#include "TextStore.h"

#include <cstdint>
#include <future>
#include <vector>

namespace vellumo {

struct TSwitchTargets {
  std::int64_t At = 0;        // "@"
  std::int64_t Links = 0;     // "http://", "https://", "ftp://" in any case
  std::int64_t Quotes = 0;    // '"' and "'"
  std::int64_t Indented = 0;  // lines that begin with a space

  // Those of `text`, all of it.
  static TSwitchTargets Of(const TTextSnapshot &text);
  // Those that an edit may have changed, before or after it: every target
  // that overlaps bytes [offset, offset + length) of `text`, or (a line's
  // start) the place just after them. Taken on the text before an edit
  // (length: the bytes removed) and after it (the bytes inserted), the
  // difference is the edit's change to the whole text's targets.
  static TSwitchTargets Around(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length);

  TSwitchTargets &operator+=(const TSwitchTargets &other);
  TSwitchTargets &operator-=(const TSwitchTargets &other);
  friend bool operator==(const TSwitchTargets &, const TSwitchTargets &) = default;
};

// True when the conversion of a text holding `targets` (its last line
// not empty: `lastLineFilled`) differs under `a` and under `b`.
bool SwitchesChangeOutput(const TSwitchTargets &targets, bool lastLineFilled, const TConvertOptions &a,
                          const TConvertOptions &b);

// The targets of a text that its pane edits, kept up to date edit by edit.
// A long edit (a load, a paste, Select All and a letter) is counted on a
// thread of its own from the snapshots before and after it, so the edit does
// not wait for it; Targets() waits for what is still being counted.
class TSwitchTargetsTracker {
 public:
  // Bytes from which an edit is counted on a thread of its own.
  static constexpr std::uint64_t kAsideFrom = std::uint64_t{256} << 10;

  explicit TSwitchTargetsTracker(std::uint64_t asideFrom = kAsideFrom) : m_asideFrom(asideFrom) {}
  // A whole new text.
  void Reset(const TTextSnapshot &text);
  // The text `before` became `after` by replacing `removed` bytes at
  // `offset` by `inserted` bytes.
  void Edit(const TTextSnapshot &before, const TTextSnapshot &after, std::uint64_t offset, std::uint64_t removed,
            std::uint64_t inserted);
  // The targets of the text now, once every count under way is in.
  TSwitchTargets Targets();

 private:
  void Collect(bool wait);
  std::uint64_t m_asideFrom;
  TSwitchTargets m_known;
  std::vector<std::future<TSwitchTargets>> m_pending;
};

}  // namespace vellumo
