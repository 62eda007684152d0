// Fuzz target: the decoding. DecodeHtml and the streaming decoder fed the
// same text in pieces must give the same bytes, each piece within the room
// MaxOutput promises; and decoding what the conversion wrote must give its
// input back (line breaks and schemes as the conversion writes them).
// Input layout:
//   byte 0     bits 0-3 the switches (bit 0 Mail, bit 1 Link, bit 2 HardSpace,
//              bit 3 Quotes), bits 4-7 how many bytes at the end are piece
//              sizes (0-15);
//   then       the text;
//   at the end those piece sizes, one byte each (0-255), used in turn until
//              the text is fed; with none, the text goes one byte at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Conversion.h"
#include "HtmlDecoding.h"
#include "Oracle.h"
#include "RoundTrip.h"

namespace {

[[noreturn]] void Fail(const char *what, unsigned switches, std::size_t got,
                       std::size_t expected) {
  std::fprintf(stderr, "%s (switches %u): %zu bytes instead of %zu\n", what, switches, got,
               expected);
  std::abort();
}

// Each piece goes into a block of exactly the room MaxOutput promises, so
// that ASan reports a write past it.
void Write(std::string &result, std::size_t inputSize,
           const auto &write) {
  const std::size_t room = vellumo::THtmlDecoder::MaxOutput(inputSize);
  const std::unique_ptr<char[]> block(new char[room]);
  const std::size_t written = write(block.get());
  if (written > room) std::abort();
  result.append(block.get(), written);
}

std::string Stream(std::string_view text, const vellumo::TConvertOptions &options,
                   const std::uint8_t *sizes, std::size_t sizeCount) {
  vellumo::THtmlDecoder decoder(options);
  std::string result;
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    std::size_t size = sizeCount == 0 ? 1 : sizes[k % sizeCount];
    if (k > 64 * text.size() + 64) size = text.size();  // all sizes 0: the rest at once
    size = std::min(size, text.size() - at);
    const std::string piece(text.substr(at, size));
    Write(result, size, [&](char *out) { return decoder.Feed(piece, out); });
    at += size;
  }
  Write(result, 0, [&](char *out) { return decoder.Finish(out); });
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned switches = data[0] & 15u;
  const vellumo::TConvertOptions options = vellumo::oracle::OptionsFromBits(switches);
  const std::size_t sizeCount = std::min<std::size_t>(data[0] >> 4, size - 1);
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1 - sizeCount);
  const std::uint8_t *sizes = data + size - sizeCount;

  const std::string whole = vellumo::DecodeHtml(text, options);
  const std::string streamed = Stream(text, options, sizes, sizeCount);
  if (streamed != whole) Fail("THtmlDecoder differs from DecodeHtml", switches, streamed.size(), whole.size());

  if (text.find('\0') == std::string_view::npos) {
    const std::string back = vellumo::DecodeHtml(vellumo::ConvertText(text, options), options);
    const std::string expected = vellumo::oracle::AsConverted(text, options);
    if (back != expected) Fail("decoding the conversion does not give the input back", switches, back.size(), expected.size());
  }
  return 0;
}
