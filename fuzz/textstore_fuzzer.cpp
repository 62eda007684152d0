// Fuzz target: the text store driven by a script of edits, snapshots, undo
// and queries, checked after every step against a plain std::string and
// byte-by-byte line rules. abort()s on the first difference.
// Input: commands, one after another; each starts with a byte whose value
// modulo 8 picks the command, followed by its arguments (numbers little
// endian, taken modulo what makes sense; missing bytes read as 0):
//   0 insert     offset:3, size:1, then that many bytes of text
//   1 insert run offset:3, repeats:2, size:1, then the bytes repeated
//                (a text of many chunks from a short input)
//   2 remove     offset:3, length:3
//   3 keep       a snapshot of the store (up to 8, the oldest replaced)
//   4 move in    snapshot:1, from:3, length:3, offset:3, length:2: a
//                piece of a kept snapshot replaces a range, nodes shared
//   5 undo       the last edit reverted
//   6 lines      line:3, offset:3: the line index queried
//   7 CR LF form from:3, length:3: a range written with CR LF breaks
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TextStore.h"

namespace {

using vellumo::IsBreakByte;
using vellumo::TTextEdit;
using vellumo::TTextSnapshot;
using vellumo::TTextStore;

[[noreturn]] void Fail(const char *what, std::uint64_t got, std::uint64_t expected) {
  std::fprintf(stderr, "text store: %s is %llu instead of %llu\n", what,
               static_cast<unsigned long long>(got), static_cast<unsigned long long>(expected));
  std::abort();
}

void Expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "text store: %s\n", what);
    std::abort();
  }
}

constexpr std::size_t kMostBytes = 256 * 1024;

// The model's loops run over the whole text after every step: without
// coverage hooks in them, the fuzzer spends its time in the store.
#if defined(__clang__)
#define MODEL_CODE __attribute__((no_sanitize("coverage")))
#else
#define MODEL_CODE
#endif

class TInput {
 public:
  TInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  bool Done() const { return m_at >= m_size; }
  std::uint64_t Number(int bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= std::uint64_t{Byte()} << (8 * k);
    return value;
  }
  std::string_view Text(std::size_t size) {
    const std::size_t take = std::min(size, m_size - std::min(m_at, m_size));
    const std::string_view text(reinterpret_cast<const char *>(m_data + m_at), take);
    m_at += take;
    return text;
  }

 private:
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  const std::uint8_t *m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The line rules, byte by byte: each LF ends a break, and each CR that no LF
// follows.
MODEL_CODE bool EndsBreak(std::string_view s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'));
}

MODEL_CODE std::uint64_t Breaks(std::string_view s) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) n += EndsBreak(s, i);
  return n;
}

// [from, from + length) with CR LF breaks; a pair belongs to the range that
// holds its CR.
MODEL_CODE std::string CrLfRange(std::string_view s, std::size_t from, std::size_t length) {
  std::string out;
  const std::size_t end = std::min(s.size(), from + std::min(length, s.size()));
  for (std::size_t i = from; i < end; ++i) {
    // The LF of a pair went out with its CR, or its CR lies before the range.
    if (s[i] == '\n' && i > 0 && s[i - 1] == '\r') continue;
    if (IsBreakByte(s[i])) {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

void CheckWhole(const TTextSnapshot &text, std::string_view model) {
  if (text.Size() != model.size()) Fail("the size", text.Size(), model.size());
  if (text.BreakCount() != Breaks(model)) Fail("the break count", text.BreakCount(), Breaks(model));
  Expect(text.Equals(model), "the text differs from the model");
  Expect(text.CheckInvariants(), "the tree's invariants are broken");
}

struct TStep {
  TTextEdit Edit;
  std::string Before;  // the model before the edit, for the undo
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  TInput input(data, size);
  TTextStore store;
  std::string model;
  std::vector<std::pair<TTextSnapshot, std::string>> kept;
  std::vector<TStep> steps;
  std::size_t rounds = 0;
  auto edited = [&](TTextEdit edit, std::string before) {
    steps.push_back({std::move(edit), std::move(before)});
    if (steps.size() > 16) steps.erase(steps.begin());
  };
  while (!input.Done() && ++rounds < 2000) {
    const unsigned command = static_cast<unsigned>(input.Number(1)) % 8;
    const std::uint64_t current = model.size();
    switch (command) {
      case 0: {
        const std::uint64_t offset = input.Number(3) % (current + 1);
        const std::string_view text = input.Text(static_cast<std::size_t>(input.Number(1)));
        std::string before = model;
        model.insert(offset, text);
        edited(store.Insert(offset, text), std::move(before));
        break;
      }
      case 1: {
        const std::uint64_t offset = input.Number(3) % (current + 1);
        std::uint64_t repeats = input.Number(2);
        const std::string_view piece = input.Text(static_cast<std::size_t>(input.Number(1)));
        std::string text;
        // Up to 64 chunks in all: deep enough for every rotation, small
        // enough for the byte-by-byte model to keep up.
        while (repeats-- > 0 && !piece.empty() && model.size() + text.size() < kMostBytes) text += piece;
        std::string before = model;
        model.insert(offset, text);
        edited(store.Insert(offset, text), std::move(before));
        break;
      }
      case 2: {
        const std::uint64_t offset = input.Number(3) % (current + 1);
        const std::uint64_t length = input.Number(3);
        std::string before = model;
        model.erase(offset, length);
        edited(store.Remove(offset, length), std::move(before));
        break;
      }
      case 3:
        if (kept.size() == 8) kept.erase(kept.begin());
        kept.emplace_back(store.Snapshot(), model);
        break;
      case 4: {
        if (kept.empty()) break;
        const auto &[snapshot, text] = kept[input.Number(1) % kept.size()];
        const std::uint64_t from = input.Number(3) % (text.size() + 1);
        const std::uint64_t length = input.Number(3);
        const std::uint64_t offset = input.Number(3) % (current + 1);
        const std::uint64_t removed = input.Number(2);
        const TTextSnapshot piece = snapshot.Slice(from, length);
        Expect(piece.Equals(std::string_view(text).substr(from, length)), "a slice differs");
        std::string before = model;
        model.replace(offset, removed, text.substr(from, length));
        edited(store.Replace(offset, removed, piece), std::move(before));
        break;
      }
      case 5:
        if (steps.empty()) break;
        store.Revert(steps.back().Edit);
        model = std::move(steps.back().Before);
        steps.pop_back();
        break;
      case 6: {
        const TTextSnapshot &text = store.Snapshot();
        const std::uint64_t lines = Breaks(model) + 1;
        const std::uint64_t line = input.Number(3) % (lines + 1);
        std::uint64_t start = 0, seen = 0;
        for (std::size_t i = 0; i < model.size() && seen < line; ++i)
          if (EndsBreak(model, i) && ++seen == line) start = i + 1;
        if (line >= lines) start = model.size();
        if (text.LineStart(line) != start) Fail("a line's start", text.LineStart(line), start);
        std::uint64_t end = start;
        while (end < model.size() && !IsBreakByte(model[end])) ++end;
        if (text.LineEnd(line) != end) Fail("a line's end", text.LineEnd(line), end);
        const std::uint64_t offset = input.Number(3) % (current + 1);
        std::uint64_t lineOf = 0;
        for (std::size_t i = 0; i < offset; ++i) lineOf += EndsBreak(model, i);
        if (text.LineOfOffset(offset) != lineOf) Fail("the line of an offset", text.LineOfOffset(offset), lineOf);
        break;
      }
      case 7: {
        const std::uint64_t from = input.Number(3) % (current + 1);
        const std::uint64_t length = input.Number(3);
        Expect(vellumo::TextCrLf(store.Snapshot(), from, length) == CrLfRange(model, from, length),
               "a range's CR LF form differs");
        break;
      }
    }
    if (store.Size() != model.size()) Fail("the size after an edit", store.Size(), model.size());
    if (store.Snapshot().BreakCount() != Breaks(model))
      Fail("the break count after an edit", store.Snapshot().BreakCount(), Breaks(model));
  }
  CheckWhole(store.Snapshot(), model);
  if (store.Snapshot().SizeCrLf() != CrLfRange(model, 0, model.size()).size())
    Fail("the CR LF size", store.Snapshot().SizeCrLf(), CrLfRange(model, 0, model.size()).size());
  for (const auto &[snapshot, text] : kept) CheckWhole(snapshot, text);
  return 0;
}
