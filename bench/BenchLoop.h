// The timing loop the text benchmarks share, and the streaming run of a
// converter or decoder in 64 KiB pieces.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::bench {

// Times `work` on the whole of `text`; the bytes counted are the input's.
template <class TWork>
void TimeOnText(benchmark::State &state, const std::string &text, const TWork &work) {
  for (auto _ : state) {
    std::string result = work(text);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

// `TStreamer` on its own, as a filter uses it: 64 KiB pieces into one buffer
// that is reused for every piece. Returns a short string so that the caller's
// loop stays the same; the work is the pieces.
template <class TStreamer, class TOptions>
std::string StreamPieces(std::string_view text, const TOptions &options) {
  constexpr std::size_t kPiece = 64 << 10;
  static std::vector<char> out(TStreamer::MaxOutput(kPiece));
  TStreamer streamer(options);
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    written += streamer.Feed(text.substr(at, kPiece), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  written += streamer.Finish(out.data());
  return std::to_string(written);
}

}  // namespace vellumo::bench
