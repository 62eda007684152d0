// Speed and memory of the text store on texts of short lines that the
// benchmark makes itself (the same bytes on every run: lines of 20 to 60
// bytes of ASCII and Cyrillic, LF ends):
//   edit      a one-byte insertion and its removal at a random place, on
//             1 KB and on 100 MB (the cost must not grow with the text);
//             the same with a snapshot held (every edit then copies its path);
//   paste     1 MB inserted in the middle of 100 MB, and taken out again;
//   undo      the revert and reapply of a load of 100 MB over 1 KB;
//   snapshot  taking a snapshot of 100 MB and dropping it;
//   read      all of 100 MB into one buffer, chunk by chunk through the
//             callback, and with CR LF breaks (Copy's form), beside memcpy
//             of the same bytes (the physical limit);
//   build     a store from 100 MB in one buffer, and from 64 KiB pieces
//             (a file decoded block by block), beside memcpy;
//   lines     a line's start by its number, the line of an offset, a line's
//             text, on 100 MB.
// The memory counters give the tree's bytes beside the text's, and the
// index's bytes per line.
// For medians:
//   textstore_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TextStore.h"

namespace {

using vellumo::TTextBuilder;
using vellumo::TTextEdit;
using vellumo::TTextSnapshot;
using vellumo::TTextStore;

constexpr std::size_t kBig = 100u << 20;

std::string ShortLines(std::size_t size) {
  static const std::string_view words[] = {"text", "store", "line", "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82",
                                           "a", "of", "short", "&amp;", "<b>", "1234"};
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + 128);
  while (text.size() < size) {
    const std::size_t lineEnd = text.size() + 20 + random() % 41;
    while (text.size() < lineEnd) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    text.back() = '\n';
  }
  text.resize(size);
  return text;
}

const std::string &BigText() {
  static const std::string text = ShortLines(kBig);
  return text;
}

const TTextSnapshot &BigSnapshot() {
  static const TTextSnapshot snapshot = TTextSnapshot::FromText(BigText());
  return snapshot;
}

void SetBytes(benchmark::State &state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---- memory (first, before other runs leave freed memory to reuse) ----

// Resident bytes of the process, from /proc.
double ResidentMB() {
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? static_cast<double>(resident) * 4096 / 1e6 : 0;
}

void BM_Memory(benchmark::State &state) {
  BigText();
  const double before = ResidentMB();
  const TTextSnapshot text = TTextSnapshot::FromText(BigText());
  const double grown = ResidentMB() - before;
  std::uint64_t use = 0;
  for (auto _ : state) benchmark::DoNotOptimize(use = text.MemoryUse());
  const double lines = static_cast<double>(text.LineCount());
  state.counters["rss_grown_MB"] = grown;
  state.counters["text_MB"] = static_cast<double>(text.Size()) / 1e6;
  state.counters["tree_MB"] = static_cast<double>(use) / 1e6;
  state.counters["lines"] = lines;
  state.counters["index_bytes_per_line"] = static_cast<double>(use - text.Size()) / lines;
  state.SetLabel("100 MB of short lines: the tree's bytes beside the text's");
}
BENCHMARK(BM_Memory)->Iterations(1)->Repetitions(1);  // once: later runs reuse freed memory

// ---- edits ----

void BM_Edit(benchmark::State &state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool holdSnapshot = state.range(1) != 0;
  TTextStore store(size == kBig ? BigSnapshot() : TTextSnapshot::FromText(ShortLines(size)));
  std::mt19937 random(1);
  for (auto _ : state) {
    const std::uint64_t at = random() % store.Size();
    // A snapshot held over the edit: an undo record or a reader elsewhere.
    const TTextSnapshot held = holdSnapshot ? store.Snapshot() : TTextSnapshot();
    store.Insert(at, "x");
    store.Remove(at, 1);
    benchmark::DoNotOptimize(held);
  }
  state.SetLabel("insert + remove of one byte");
}
BENCHMARK(BM_Edit)->ArgNames({"size", "held"})->Args({1024, 0})->Args({1 << 20, 0})->Args({kBig, 0})->Args({1024, 1})->Args({kBig, 1});

void BM_Paste1MB(benchmark::State &state) {
  TTextStore store(BigSnapshot());
  const std::string paste = ShortLines(1u << 20);
  for (auto _ : state) {
    const TTextEdit edit = store.Insert(kBig / 2 + 7, paste);
    store.Revert(edit);
  }
  SetBytes(state, paste.size());
  state.SetLabel("1 MB inserted into 100 MB and reverted");
}
BENCHMARK(BM_Paste1MB);

void BM_UndoLoad100MB(benchmark::State &state) {
  TTextStore store(TTextSnapshot::FromText(ShortLines(1024)));
  const TTextEdit load = store.Assign(BigSnapshot());
  for (auto _ : state) {
    store.Revert(load);
    store.Apply(load);
  }
  state.SetLabel("undo and redo of a 100 MB load");
}
BENCHMARK(BM_UndoLoad100MB);

void BM_Snapshot(benchmark::State &state) {
  TTextStore store(BigSnapshot());
  for (auto _ : state) {
    TTextSnapshot snapshot = store.Snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetLabel("take and drop a snapshot of 100 MB");
}
BENCHMARK(BM_Snapshot);

// ---- reading ----

void BM_ReadMemcpy(benchmark::State &state) {
  const std::string &text = BigText();
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.size());
  state.SetLabel("memcpy of 100 MB (the limit)");
}
BENCHMARK(BM_ReadMemcpy)->Unit(benchmark::kMillisecond);

void BM_ReadAll(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  std::string out(text.Size(), '\0');
  for (auto _ : state) {
    text.Read(0, out.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, out.size());
  state.SetLabel("100 MB into one buffer");
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond);

void BM_ReadChunks(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    text.ForEachChunk([&](std::string_view chunk) { sum += static_cast<unsigned char>(chunk.back()) + chunk.size(); });
    benchmark::DoNotOptimize(sum);
  }
  SetBytes(state, text.Size());
  state.SetLabel("100 MB chunk by chunk, no copy");
}
BENCHMARK(BM_ReadChunks)->Unit(benchmark::kMillisecond);

void BM_ReadCrLf(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  std::string out(text.SizeCrLf(), '\0');
  for (auto _ : state) {
    char *at = out.data();
    vellumo::WriteCrLf(text, 0, TTextSnapshot::npos, [&](std::string_view piece) {
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    });
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, text.Size());
  state.SetLabel("100 MB with CR LF breaks into one buffer");
}
BENCHMARK(BM_ReadCrLf)->Unit(benchmark::kMillisecond);

// ---- building ----

void BM_BuildMemcpy(benchmark::State &state) {
  const std::string &text = BigText();
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  SetBytes(state, text.size());
  state.SetLabel("a std::string copy of 100 MB (the limit)");
}
BENCHMARK(BM_BuildMemcpy)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State &state) {
  const std::string &text = BigText();
  for (auto _ : state) {
    TTextSnapshot snapshot = TTextSnapshot::FromText(text);
    benchmark::DoNotOptimize(snapshot);
  }
  SetBytes(state, text.size());
  state.SetLabel("store from 100 MB in one buffer (and freed)");
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_BuildPieces(benchmark::State &state) {
  const std::string_view text = BigText();
  for (auto _ : state) {
    TTextBuilder builder;
    for (std::size_t at = 0; at < text.size(); at += 65536) builder.Append(text.substr(at, 65536));
    TTextSnapshot snapshot = builder.Finish();
    benchmark::DoNotOptimize(snapshot);
  }
  SetBytes(state, text.size());
  state.SetLabel("store from 100 MB in 64 KiB pieces (and freed)");
}
BENCHMARK(BM_BuildPieces)->Unit(benchmark::kMillisecond);

// ---- lines ----

void BM_LineStart(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  std::mt19937 random(2);
  for (auto _ : state) benchmark::DoNotOptimize(text.LineStart(random() % text.LineCount()));
  state.SetLabel("offset of a random line of 100 MB");
}
BENCHMARK(BM_LineStart);

void BM_LineOfOffset(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  std::mt19937 random(3);
  for (auto _ : state) benchmark::DoNotOptimize(text.LineOfOffset(random() % text.Size()));
  state.SetLabel("line of a random offset of 100 MB");
}
BENCHMARK(BM_LineOfOffset);

void BM_LineText(benchmark::State &state) {
  const TTextSnapshot &text = BigSnapshot();
  std::mt19937 random(4);
  for (auto _ : state) benchmark::DoNotOptimize(text.Line(random() % text.LineCount()));
  state.SetLabel("text of a random line of 100 MB");
}
BENCHMARK(BM_LineText);

}  // namespace

BENCHMARK_MAIN();
