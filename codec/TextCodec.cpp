/*
 * Decoding reads the bytes twice, first all of them to choose the encoding, then block by block to
 * convert; the other helpers keep no state either.
 */
#include "TextCodec.h"

#include "Decoding.h"

namespace vellumo {

std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += "\r\n";
      // Skips the LF of a CR LF, so "\r\n" gives one break but "\n\r" two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::string_view UpToNul(std::string_view text) {
  // With no NUL, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find('\0'));
}

std::string DecodeSampleBytes(std::string_view bytes) {
  TDecoder decoder(DetectEncoding(bytes));
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // In blocks, so that a UTF-8 text needs no room for its worst case.
  constexpr std::size_t kBlock = 1 << 16;
  std::string buffer(TDecoder::MaxOutput(kBlock), '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kBlock)
    out.append(buffer.data(), decoder.Feed(bytes.substr(at, kBlock), buffer.data()));
  // Without this, a character cut off at the very end would be lost.
  out.append(buffer.data(), decoder.Finish(buffer.data()));
  return out;
}

}  // namespace vellumo
