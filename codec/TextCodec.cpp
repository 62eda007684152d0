#include "TextCodec.h"

#include "Decoding.h"

#include <cstdint>

namespace vellumo {

std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      result += "\r\n";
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
  return text.substr(0, text.find('\0'));
}

bool IsValidUtf8(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = c & 0x07; }
    else return false;
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not
    // UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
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
  out.append(buffer.data(), decoder.Finish(buffer.data()));
  return out;
}

}  // namespace vellumo
