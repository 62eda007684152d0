// Fuzz target: ConvertText, and the streaming converter fed the same text in
// pieces, must give the same bytes as the slow step-by-step pipeline.
// Input layout:
//   byte 0     bits 0-3 the switches (bit 0 Mail, bit 1 Link, bit 2 HardSpace,
//              bit 3 Quotes), bits 4-7 how many bytes at the end are piece
//              sizes (0-15);
//   byte 1     the kernel: the levels this build and processor have, lowest
//              first, taken in turn (byte % their number), so that every
//              kernel is fuzzed in one run;
//   then       the text;
//   at the end those piece sizes, one byte each (0-255), used in turn until
//              the text is fed; with none, the text goes one byte at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "Oracle.h"
#include "SimdLevel.h"

namespace {

[[noreturn]] void Fail(const char *what, unsigned switches, std::size_t got,
                       std::size_t expected) {
  std::fprintf(stderr,
               "%s differs from the pipeline (switches %u, %.*s kernels): %zu bytes instead of %zu\n",
               what, switches, static_cast<int>(vellumo::simd::Name(vellumo::simd::Active()).size()),
               vellumo::simd::Name(vellumo::simd::Active()).data(), got, expected);
  std::abort();
}

// Feeds `text` in pieces of the given sizes, each into exactly the room that
// MaxOutput promises (ASan reports a write past it).
std::string Stream(std::string_view text, const vellumo::TConvertOptions &options,
                   const std::uint8_t *sizes, std::size_t sizeCount) {
  vellumo::TConverter converter(options);
  std::string result;
  std::vector<char> room;
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    const std::size_t size =
        std::min<std::size_t>(sizeCount == 0 ? 1 : sizes[k % sizeCount], text.size() - at);
    const std::string piece(text.substr(at, size));
    room.resize(vellumo::TConverter::MaxOutput(piece.size()));
    result.append(room.data(), converter.Feed(piece, room.data()));
    at += size;
    if (k > 64 * text.size() + 64) break;  // all sizes 0: give the rest at once
  }
  if (at < text.size()) {
    const std::string piece(text.substr(at));
    room.resize(vellumo::TConverter::MaxOutput(piece.size()));
    result.append(room.data(), converter.Feed(piece, room.data()));
  }
  room.resize(vellumo::TConverter::MaxOutput(0));
  result.append(room.data(), converter.Finish(room.data()));

  const std::size_t nul = text.find('\0');
  const bool shouldEnd = options.HardSpace && nul != std::string_view::npos;
  if (converter.Ended() != shouldEnd || (shouldEnd && converter.EndOffset() != nul)) {
    std::fprintf(stderr, "TConverter reports the end of the text wrongly\n");
    std::abort();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned switches = data[0] & 15u;
  const vellumo::TConvertOptions options = vellumo::oracle::OptionsFromBits(switches);
  const auto &levels = vellumo::simd::Available();
  vellumo::simd::SetActive(levels[data[1] % levels.size()]);
  const std::size_t sizeCount = std::min<std::size_t>(data[0] >> 4, size - 2);
  const std::string_view text(reinterpret_cast<const char *>(data + 2),
                              size - 2 - sizeCount);
  const std::uint8_t *sizes = data + size - sizeCount;

  const std::string pipeline = vellumo::oracle::ConvertTextPipeline(text, options);
  const std::string whole = vellumo::ConvertText(text, options);
  if (whole != pipeline) Fail("ConvertText", switches, whole.size(), pipeline.size());
  const std::string streamed = Stream(text, options, sizes, sizeCount);
  if (streamed != pipeline) Fail("TConverter", switches, streamed.size(), pipeline.size());
  return 0;
}
