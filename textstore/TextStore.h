// The text of a pane: UTF-8 bytes with their line index, edited at any place
// in a time that grows only with the depth of a balanced tree (log n), not
// with the text, and read through immutable snapshots from any thread. No Qt.
//
// Design: a persistent, height-balanced (AVL) binary tree whose leaves are
// chunks of at most 4 KB. Every node keeps the byte count and the line-break
// count of its subtree, so an offset or a line number is found by one
// descent and a scan of one chunk; the line index is those counts, not an
// entry per line (about one byte per short line in all). Nodes are never
// changed once built: an edit copies the O(log n) nodes on the path it
// touches (split at the edges of the edit, join the pieces again, rebalanced
// by rotations) and shares all the others by an atomic reference count. So a
// snapshot is one pointer and one count increment, and a reader on another
// thread never sees a node change under it. Chosen over a piece table
// because the one tree gives the line index, the snapshots, and undo records
// that hold removed text without copying it (the removed subtree is kept as
// it is); a piece table would need such a tree over its pieces anyway, plus
// append buffers that live as long as any snapshot.
//
// Line rules (the same everywhere in the program, see LineRules.h): only CR,
// LF and CR LF end a line; U+2028, U+2029, U+FDD0 and the like are ordinary
// characters. A text of n line breaks has n + 1 lines; the last may be empty.
// An offset between the CR and the LF of a pair belongs to the line that the
// pair ends. The counts always follow the bytes as they now stand, so an
// insertion between a CR and its LF splits the pair: "a\r|\nb" with "x"
// inserted is "a", "x", "b" (the CR ends its line alone, the LF ends the
// inserted text's line), unless the inserted text itself starts with an LF
// or ends with a CR, which then pairs with its neighbour; a removal that
// brings a CR and an LF together makes them one break again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "LineRules.h"

namespace vellumo {

namespace textstore_detail {
struct TNode;
// Owns one reference to a node (null for the empty text).
class TNodeRef {
 public:
  TNodeRef() = default;
  explicit TNodeRef(const TNode *node) : m_node(node) {}  // adopts the reference
  TNodeRef(const TNodeRef &other);
  TNodeRef(TNodeRef &&other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
  TNodeRef &operator=(TNodeRef other) noexcept {
    std::swap(m_node, other.m_node);
    return *this;
  }
  ~TNodeRef();
  const TNode *Get() const { return m_node; }
  // Gives up the reference without releasing it.
  const TNode *Detach() { return std::exchange(m_node, nullptr); }
  const TNode *operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }

 private:
  const TNode *m_node = nullptr;
};
}  // namespace textstore_detail

// An immutable text: the store's text as it was when the snapshot was taken,
// or a piece of one. Copying is O(1) (a reference count). Every call is
// const and safe from any thread at the same time as other snapshots sharing
// its nodes are read, copied or destroyed, and as the store they came from is
// edited. Offsets and lengths are in bytes; a position past the end is
// clipped to Size().
class TTextSnapshot {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  // The empty text.
  TTextSnapshot() = default;

  // A snapshot holding a copy of `text`. O(n), at memory speed; pure, so it
  // may run on any thread (a file is built off the GUI thread this way, or
  // chunk by chunk with TTextBuilder).
  static TTextSnapshot FromText(std::string_view text);

  // Bytes in the text.
  std::uint64_t Size() const;
  bool Empty() const { return Size() == 0; }

  // Line breaks in the text (a CR LF pair counts once).
  std::uint64_t BreakCount() const;
  // Lines: BreakCount() + 1. The empty text has one empty line, and a text
  // that ends in a break has an empty last line.
  std::uint64_t LineCount() const { return BreakCount() + 1; }

  // Bytes the text takes with every break written as CR LF (see WriteCrLf).
  // O(1).
  std::uint64_t SizeCrLf() const;

  // The byte at `offset` (< Size()). O(log n).
  char At(std::uint64_t offset) const;

  // Copies the bytes of [offset, offset + length), clipped to the text, to
  // `out` and returns how many were copied.
  std::size_t Read(std::uint64_t offset, std::size_t length, char *out) const;

  // The bytes of [offset, offset + length), clipped to the text.
  std::string Text(std::uint64_t offset = 0, std::uint64_t length = npos) const;

  // Calls `f(std::string_view chunk)` for the bytes of [offset, offset +
  // length) in order, chunk by chunk, straight from the tree (no copy). A
  // chunk may end inside a multi-byte character or between CR and LF. `f`
  // returns void, or bool where false stops the walk; returns false if `f`
  // stopped it.
  template <class F>
  bool ForEachChunk(std::uint64_t offset, std::uint64_t length, F &&f) const {
    auto call = [](void *context, std::string_view chunk) -> bool {
      F &fn = *static_cast<std::remove_reference_t<F> *>(context);
      if constexpr (std::is_void_v<decltype(fn(chunk))>) {
        fn(chunk);
        return true;
      } else {
        return static_cast<bool>(fn(chunk));
      }
    };
    return Walk(offset, length, call, const_cast<void *>(static_cast<const void *>(&f)));
  }
  template <class F>
  bool ForEachChunk(F &&f) const {
    return ForEachChunk(0, npos, std::forward<F>(f));
  }

  // Offset where line `line` begins (0 for line 0; just after the line's
  // preceding break otherwise); Size() for a line past the last. O(log n).
  std::uint64_t LineStart(std::uint64_t line) const;
  // Offset where line `line`'s text ends: before its break, or Size() for
  // the last line. O(log n).
  std::uint64_t LineEnd(std::uint64_t line) const;
  // The line that holds `offset` (clipped to Size(); an offset between CR
  // and LF belongs to the line before the pair). O(log n).
  std::uint64_t LineOfOffset(std::uint64_t offset) const;
  // The text of line `line` without its break; empty past the last line.
  std::string Line(std::uint64_t line) const;

  // True if `offset` lies between the CR and the LF of one pair: a place a
  // caret should not stop at and an edit should not split by accident.
  bool InsideCrLf(std::uint64_t offset) const;

  // The piece [offset, offset + length) as a snapshot of its own, sharing
  // this one's nodes. O(log n), no bytes copied beyond two chunk edges.
  TTextSnapshot Slice(std::uint64_t offset, std::uint64_t length) const;

  // This text followed by `tail`, sharing both. O(log n).
  TTextSnapshot Concat(const TTextSnapshot &tail) const;

  // True if the text is byte for byte `text`. Stops at the first difference.
  bool Equals(std::string_view text) const;

  // Bytes of memory this snapshot's tree holds (nodes and chunks), counting
  // nodes shared with other snapshots too: for the benchmarks' figures.
  std::uint64_t MemoryUse() const;

  // For the tests: checks the tree's invariants (counts, balance, chunk
  // sizes); false if one is broken.
  bool CheckInvariants() const;

 private:
  friend class TTextStore;
  friend class TTextBuilder;
  explicit TTextSnapshot(textstore_detail::TNodeRef root) : m_root(std::move(root)) {}
  bool Walk(std::uint64_t offset, std::uint64_t length,
            bool (*call)(void *, std::string_view), void *context) const;

  textstore_detail::TNodeRef m_root;
};

// Builds a snapshot from text that arrives in pieces (a file read and
// decoded block by block), without first holding the whole text in one
// buffer. Usable on any thread; the result may be handed to another.
class TTextBuilder {
 public:
  TTextBuilder();
  ~TTextBuilder();
  TTextBuilder(const TTextBuilder &) = delete;
  TTextBuilder &operator=(const TTextBuilder &) = delete;

  // Appends the next piece (any size, any split).
  void Append(std::string_view piece);
  // Bytes appended so far.
  std::uint64_t Size() const { return m_size; }
  // The text appended so far; the builder is empty again afterwards.
  TTextSnapshot Finish();

 private:
  void FlushLeaf();
  std::vector<textstore_detail::TNodeRef> m_leaves;
  std::string m_pending;  // bytes not yet in a chunk
  std::uint64_t m_size = 0;
};

// One change of a store: at `Offset`, the text `Removed` was replaced by
// `Inserted`. Both are snapshots sharing the store's nodes, so the record of
// removing or replacing 100 MB costs O(log n) and no copy. Apply it to the
// text it was made on to redo it, Revert it on the text it produced to undo.
struct TTextEdit {
  std::uint64_t Offset = 0;
  TTextSnapshot Removed;
  TTextSnapshot Inserted;

  // True if the edit changes nothing.
  bool Empty() const { return Removed.Empty() && Inserted.Empty(); }

  // Makes this edit also hold `next`, an edit made right after it, when the
  // two join into one replacement: `next` removes nothing and inserts at
  // the end of or inside this edit's inserted text (typing), or removes only
  // bytes of that inserted text (Backspace over what was typed). Returns
  // false, changing nothing, otherwise.
  bool MergeWith(const TTextEdit &next);
};

// The text being edited, owned by one thread (the GUI thread). Reading goes
// through Snapshot(); editing replaces the current tree by a new one that
// shares every untouched node with the old, so snapshots taken before go on
// reading the text as it was.
class TTextStore {
 public:
  // An empty text.
  TTextStore() = default;
  // The given text (see TTextSnapshot::FromText, TTextBuilder).
  explicit TTextStore(TTextSnapshot text) : m_text(std::move(text)) {}

  // The current text. The reference follows the store's edits; copy it (O(1))
  // to keep the text as it is now or to hand it to another thread.
  const TTextSnapshot &Snapshot() const { return m_text; }
  std::uint64_t Size() const { return m_text.Size(); }
  std::uint64_t LineCount() const { return m_text.LineCount(); }

  // Replaces [offset, offset + length) (clipped to the text) by `text` and
  // returns the record of the change. O(log n + text.size()). The text is
  // stored as given: callers cut it at a NUL (CutAtNul) and choose its line
  // breaks first.
  TTextEdit Replace(std::uint64_t offset, std::uint64_t length, std::string_view text);
  // The same with text held by a snapshot (a move, a redo, a load built off
  // the GUI thread): O(log n), its nodes are shared, not copied.
  TTextEdit Replace(std::uint64_t offset, std::uint64_t length, const TTextSnapshot &text);
  TTextEdit Insert(std::uint64_t offset, std::string_view text) { return Replace(offset, 0, text); }
  TTextEdit Remove(std::uint64_t offset, std::uint64_t length) {
    return Replace(offset, length, std::string_view());
  }
  // Replaces the whole text; the record brings the old text back on Revert.
  TTextEdit Assign(const TTextSnapshot &text) { return Replace(0, npos, text); }

  // Redoes `edit` (made on the text as it is now) / undoes it (the text as
  // the edit left it). O(log n) whatever the sizes.
  void Apply(const TTextEdit &edit);
  void Revert(const TTextEdit &edit);

  // Grows by one with each change: lets a view see that its caches are old.
  std::uint64_t Revision() const { return m_revision; }

  static constexpr std::uint64_t npos = TTextSnapshot::npos;

 private:
  TTextSnapshot m_text;
  std::uint64_t m_revision = 0;
};

// Writes [offset, offset + length) of `text` with every line break as CR LF
// (the form Copy, Save and a pane's Text() hand out), chunk by chunk to
// `f(std::string_view)` (void, or bool where false stops; returns false if
// `f` stopped). A break belongs to the range holding its first byte: a range
// ending between CR and LF writes that pair's CR LF, a range starting there
// writes nothing for it, so adjacent ranges written in turn give the whole.
template <class F>
bool WriteCrLf(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length, F &&f);

// The range with CR LF breaks as one string.
std::string TextCrLf(const TTextSnapshot &text, std::uint64_t offset = 0,
                     std::uint64_t length = TTextSnapshot::npos);

// ---- implementation of the template ----
template <class F>
bool WriteCrLf(const TTextSnapshot &text, std::uint64_t offset, std::uint64_t length, F &&f) {
  const std::uint64_t size = text.Size();
  if (offset >= size) return true;
  const std::uint64_t end = length >= size - offset ? size : offset + length;
  // The LF of a pair whose CR lies before the range was written with it.
  if (text.InsideCrLf(offset)) ++offset;
  if (offset >= end) return true;
  TCrLfWriter writer;
  char buffer[2 * 4096];
  bool going = true;
  text.ForEachChunk(offset, end - offset, [&](std::string_view chunk) {
    while (!chunk.empty() && going) {
      const std::size_t take = std::min(chunk.size(), sizeof buffer / 2);
      const std::string_view out(buffer, writer.Feed(chunk.substr(0, take), buffer));
      if constexpr (std::is_void_v<decltype(f(out))>) {
        f(out);
      } else {
        going = static_cast<bool>(f(out));
      }
      chunk.remove_prefix(take);
    }
    return going;
  });
  return going;
}

}  // namespace vellumo
