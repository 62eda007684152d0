// Speed of the conversion, in MB/s of input, on corpora that the
// benchmark makes itself (the same bytes on every run):
//   mixed  about 16 MB of what users paste: English and Russian prose,
//          indented code with & < >, mail addresses, http/https/ftp links,
//          CR LF line ends;
//   mixedlf the same with LF line ends, as the mixed file of cli_bench.sh
//          has them;
//   worst  about 16 MB where every byte is special: leading spaces and
//          & < > @, CR LF line ends;
//   dense  about 16 MB of short indented lines with a reference every byte
//          or two and a link every few dozen bytes, CR LF line ends (the
//          dense file of cli_bench.sh).
// Each corpus runs through: ConvertText with the switches on as at start
// (all_on), all off, and all on with Quotes, with the kernel of the level in
// use and with each kernel this machine has (@portable, @sse2, @avx2,
// @avx512); the streaming converter in 64 KiB pieces into one reused buffer
// (no result string); an earlier conversion built beside this one (base_,
// see VELLUMO_BENCH_BASE in README.md here); a plain std::string loop that
// escapes "&", "<" and ">" as a typical programmer writes it; the
// step-by-step pipeline (the tests' oracle); and a plain copy of the input
// (the physical limit). Each in two memory regimes:
//   steady  freed memory is reused, as in a long-running program;
//   cold    every result lands on fresh pages from the system.
// Times are CPU time of the running thread, which includes the kernel's time
// for page faults and stays fair when other programs share the cores.
// For medians:
//   conversion_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "BenchLoop.h"
#include "Conversion.h"
#include "MixedCorpus.h"
#include "Oracle.h"
#include "SimdLevel.h"

#if defined(VELLUMO_BENCH_BASE)
// An earlier library built under its own namespace (see CMakeLists.txt):
// the options as it declares them, and its ConvertText.
namespace vellumo_base {
// (A library from before Quotes reads only the first three.)
struct TConvertOptions {
  bool Mail = true;
  bool Link = true;
  bool HardSpace = true;
  bool Quotes = false;
};
std::string ConvertText(std::string_view text, const TConvertOptions &options);
}  // namespace vellumo_base
#endif

namespace {

using vellumo::TConvertOptions;
using vellumo::bench::MixedCorpus;
using vellumo::bench::TRandom;

std::string WorstCorpus() {
  constexpr size_t kSize = 16u << 20;
  static constexpr char kSpecial[] = {'&', '<', '>', '@'};
  TRandom rng(2);
  std::string text;
  text.reserve(kSize + 128);
  while (text.size() < kSize) {
    text.append(8 + rng.Below(16), ' ');
    for (std::uint32_t i = 40 + rng.Below(40); i > 0; --i)
      text += kSpecial[rng.Below(4)];
    text += "\r\n";
  }
  return text;
}

std::string DenseCorpus() {
  constexpr size_t kSize = 16u << 20;
  const std::vector<std::string> pieces = {"  <&>@", " http://", "&&&<<<>>>", "@@@@",
                                           "   HTTPS://x ftp://y"};
  TRandom rng(3);
  std::string text;
  text.reserve(kSize + 256);
  while (text.size() < kSize) {
    for (int k = 0; k < 8; ++k) text += rng.Pick(pieces);
    text += "\r\n";
  }
  return text;
}

enum class TCorpus { Mixed, MixedLf, Worst, Dense };

const std::string &Corpus(TCorpus corpus) {
  static const std::string mixed = MixedCorpus();
  static const std::string mixedLf = MixedCorpus("\n");
  static const std::string worst = WorstCorpus();
  static const std::string dense = DenseCorpus();
  switch (corpus) {
    case TCorpus::Mixed: return mixed;
    case TCorpus::MixedLf: return mixedLf;
    case TCorpus::Worst: return worst;
    case TCorpus::Dense: break;
  }
  return dense;
}

// How the allocator hands out the large blocks a result needs.
enum class TMemory { Steady, Cold };

void SetMemory(TMemory memory) {
#if defined(__GLIBC__)
  if (memory == TMemory::Steady) {
    // Large blocks from the heap, and freed ones kept for the next call.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  } else {
    // Each large block is mapped fresh and returned when freed, so every
    // result pays for new pages.
    mallopt(M_MMAP_MAX, 1 << 16);
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    malloc_trim(0);
  }
#else
  (void)memory;
#endif
}

using TConvert = std::function<std::string(std::string_view)>;

// The escape loop most programmers would write first.
std::string EscapeLoop(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The streaming converter on its own, as a filter uses it.
std::string Stream(std::string_view text, const TConvertOptions &options) {
  return vellumo::bench::StreamPieces<vellumo::TConverter>(text, options);
}

// `level`: the kernels to use, or none for the level chosen as in any run.
void Run(benchmark::State &state, TCorpus corpus, TMemory memory, const TConvert &convert,
         const std::optional<vellumo::simd::TLevel> &level) {
  const std::string &text = Corpus(corpus);
  SetMemory(memory);
  static const vellumo::simd::TLevel chosen = vellumo::simd::Active();
  vellumo::simd::SetActive(level.value_or(chosen));
  vellumo::bench::TimeOnText(state, text, convert);
}

void Register() {
  const TConvertOptions allOn{};
  const TConvertOptions allOff{false, false, false};
  const TConvertOptions quotes{true, true, true, true};
  struct TWay {
    std::string name;
    TConvert convert;
    bool everyLevel = false;  // once more with each kernel
  };
  const std::vector<TWay> ways = {
      {"memcpy", [](std::string_view t) { return std::string(t); }},
      {"ConvertText_all_on",
       [allOn](std::string_view t) { return vellumo::ConvertText(t, allOn); }, true},
      {"ConvertText_all_off",
       [allOff](std::string_view t) { return vellumo::ConvertText(t, allOff); }, true},
      {"ConvertText_quotes",
       [quotes](std::string_view t) { return vellumo::ConvertText(t, quotes); }, true},
      {"stream64k_all_on",
       [allOn](std::string_view t) { return Stream(t, allOn); }},
      {"stream64k_all_off",
       [allOff](std::string_view t) { return Stream(t, allOff); }},
#if defined(VELLUMO_BENCH_BASE)
      {"base_ConvertText_all_on",
       [](std::string_view t) { return vellumo_base::ConvertText(t, {}); }},
      {"base_ConvertText_all_off",
       [](std::string_view t) { return vellumo_base::ConvertText(t, {false, false, false}); }},
      {"base_ConvertText_quotes",
       [](std::string_view t) { return vellumo_base::ConvertText(t, {true, true, true, true}); }},
#endif
      {"string_loop_escape_only", [](std::string_view t) { return EscapeLoop(t); }},
      {"pipeline_all_on",
       [allOn](std::string_view t) {
         return vellumo::oracle::ConvertTextPipeline(t, allOn);
       }},
  };
  // Cold runs first: steady runs leave large free blocks in the heap that a
  // later cold run would reuse.
  for (const TMemory memory : {TMemory::Cold, TMemory::Steady}) {
    for (const TCorpus corpus :
         {TCorpus::Mixed, TCorpus::MixedLf, TCorpus::Worst, TCorpus::Dense}) {
      const char *corpusName = corpus == TCorpus::Mixed     ? "mixed"
                               : corpus == TCorpus::MixedLf ? "mixedlf"
                               : corpus == TCorpus::Worst   ? "worst"
                                                            : "dense";
      for (const TWay &way : ways) {
        std::vector<std::optional<vellumo::simd::TLevel>> levels = {std::nullopt};
        if (way.everyLevel)
          for (const vellumo::simd::TLevel level : vellumo::simd::Available()) levels.push_back(level);
        for (const auto &level : levels) {
          std::string full = std::string(corpusName) + "/" +
                             (memory == TMemory::Steady ? "steady" : "cold") + "/" + way.name;
          if (level) {
            full += '@';
            full += vellumo::simd::Name(*level);
          }
          benchmark::RegisterBenchmark(
              full.c_str(),
              [corpus, memory, convert = way.convert, level](benchmark::State &state) {
                Run(state, corpus, memory, convert, level);
              })
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Made before any run, while the allocator still maps large blocks on its
  // own, so that they do not sit in the heap the runs use.
  Corpus(TCorpus::Mixed);
  Corpus(TCorpus::MixedLf);
  Corpus(TCorpus::Worst);
  Corpus(TCorpus::Dense);
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
