// What the filter does to the text it has read: the conversion, or with
// --decode the decoding. Both take pieces of any size and give the same
// bytes for any split; both begin a line afresh after a line feed, so the
// filter cuts its blocks after line feeds for either.
#pragma once

#include <cstddef>
#include <string_view>

#include "Conversion.h"
#include "HtmlDecoding.h"

namespace vellumo::cli {

class TTransform {
 public:
  TTransform(const TConvertOptions &options, bool decode)
      : m_decode(decode), m_converter(options), m_decoder(options) {}

  // Room for either, growing by a fixed number of bytes per byte as the
  // conversion's does (the decoding grows by less).
  static std::size_t MaxOutput(std::size_t size) {
    static_assert(THtmlDecoder::MaxOutput(0) <= 128);
    return TConverter::MaxOutput(size) + 128;
  }

  std::size_t Feed(std::string_view piece, char *out) {
    return m_decode ? m_decoder.Feed(piece, out) : m_converter.Feed(piece, out);
  }
  std::size_t Finish(char *out) { return m_decode ? m_decoder.Finish(out) : m_converter.Finish(out); }

 private:
  bool m_decode;
  TConverter m_converter;
  THtmlDecoder m_decoder;
};

}  // namespace vellumo::cli
