// Speed of the decoding beside the conversion, on the mixed corpus
// (MixedCorpus.h) and on the program's own output of it:
//   convert_all_on        ConvertText of the corpus, all switches on (as the
//                         window starts, Quotes as well): the road the
//                         decoding goes back;
//   decode_*              DecodeHtml of that output, with HardSpace (its
//                         leading "&nbsp;" back to spaces) and without;
//   decode_stream64k      the streaming decoder in 64 KiB pieces into one
//                         reused buffer (no result string), as a filter;
//   memcpy_output         a plain copy of the output (the physical limit).
// Each row's time is for the whole text; the ratio of decode_hard_space to
// convert_all_on is the one to read. CPU time of the running thread; freed
// memory is reused, as in a long-running program.
//   decoding_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "BenchLoop.h"
#include "Conversion.h"
#include "HtmlDecoding.h"
#include "MixedCorpus.h"

namespace {

using vellumo::TConvertOptions;

TConvertOptions AllOn() {
  TConvertOptions options;
  options.Quotes = true;
  return options;
}

const std::string &Input() {
  static const std::string text = vellumo::bench::MixedCorpus();
  return text;
}

const std::string &Output() {
  static const std::string text = vellumo::ConvertText(Input(), AllOn());
  return text;
}

std::string Stream(std::string_view text, const TConvertOptions &options) {
  return vellumo::bench::StreamPieces<vellumo::THtmlDecoder>(text, options);
}

void Register() {
  const TConvertOptions allOn = AllOn();
  TConvertOptions noHardSpace = allOn;
  noHardSpace.HardSpace = false;
  const struct {
    const char *name;
    const std::string &text;
    std::function<std::string(std::string_view)> work;
  } rows[] = {
      {"mixed/convert_all_on", Input(),
       [allOn](std::string_view t) { return vellumo::ConvertText(t, allOn); }},
      {"mixed/decode_hard_space", Output(),
       [allOn](std::string_view t) { return vellumo::DecodeHtml(t, allOn); }},
      {"mixed/decode_no_hard_space", Output(),
       [noHardSpace](std::string_view t) { return vellumo::DecodeHtml(t, noHardSpace); }},
      {"mixed/decode_stream64k", Output(),
       [allOn](std::string_view t) { return Stream(t, allOn); }},
      {"mixed/memcpy_output", Output(), [](std::string_view t) { return std::string(t); }},
  };
  for (const auto &row : rows)
    benchmark::RegisterBenchmark(row.name, [&text = row.text, work = row.work](
                                               benchmark::State &state) {
                                               vellumo::bench::TimeOnText(state, text, work);
                                             })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  Output();
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
