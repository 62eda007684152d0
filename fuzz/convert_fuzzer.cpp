// Fuzz target: the fused ConvertText must give the same bytes as the slow
// step-by-step pipeline. The first byte picks the switches (bit 0 Mail,
// bit 1 Link, bit 2 HardSpace); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Conversion.h"
#include "Oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const vellumo::TConvertOptions options = vellumo::oracle::OptionsFromBits(data[0]);
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

  const std::string fused = vellumo::ConvertText(text, options);
  const std::string pipeline = vellumo::oracle::ConvertTextPipeline(text, options);
  if (fused != pipeline) {
    std::fprintf(stderr, "ConvertText differs from the pipeline (switches %u): "
                 "%zu bytes instead of %zu\n", data[0] & 7u,
                 fused.size(), pipeline.size());
    std::abort();
  }
  return 0;
}
