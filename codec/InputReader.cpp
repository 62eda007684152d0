#include "InputReader.h"

#include <cstring>

namespace vellumo {

void TInputReader::Reserve(std::size_t bytes) { m_bytes.reserve(bytes); }

bool TInputReader::Feed(std::string_view block) {
  if (m_leftOut) return false;
  if (block.empty()) return true;
  if (m_nul) {
    // A byte past the NUL: the text was cut.
    m_leftOut = true;
    return false;
  }
  m_bytes.append(block);
  if (!m_decided) Decide();
  if (m_decided) FindEnd();
  return !m_leftOut;
}

void TInputReader::Decide() {
  switch (m_choice) {
    case TEncodingChoice::Utf8:
    case TEncodingChoice::Windows1251:
      m_decided = true;
      return;
    case TEncodingChoice::Utf16:
      m_decided = m_wide = true;
      return;
    case TEncodingChoice::Auto:
      break;
  }
  // A UTF-16 byte-order mark is FF FE or FE FF: one byte tells when it is
  // neither.
  const auto first = static_cast<unsigned char>(m_bytes[0]);
  if (m_bytes.size() < 2 && (first == 0xFF || first == 0xFE)) return;
  m_decided = true;
  const auto second = m_bytes.size() >= 2 ? static_cast<unsigned char>(m_bytes[1]) : 0;
  m_wide = (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF);
}

void TInputReader::FindEnd() {
  std::size_t at = std::string::npos;
  std::size_t unit = 1;
  if (!m_wide) {
    if (const void *zero = std::memchr(m_bytes.data() + m_scanned, 0, m_bytes.size() - m_scanned))
      at = static_cast<std::size_t>(static_cast<const char *>(zero) - m_bytes.data());
    else
      m_scanned = m_bytes.size();
  } else {
    // Zero units start at even offsets; a last odd byte waits for its pair.
    unit = 2;
    std::size_t k = m_scanned;
    for (; k + 1 < m_bytes.size(); k += 2) {
      if (m_bytes[k] == 0 && m_bytes[k + 1] == 0) {
        at = k;
        break;
      }
    }
    m_scanned = k;
  }
  if (at == std::string::npos) return;
  m_nul = true;
  m_nulOffset = at;
  m_leftOut = m_bytes.size() > at + unit;
  m_bytes.resize(at);
}

TReadText TInputReader::Finish() {
  TReadText result;
  result.nul = m_nul;
  result.nulOffset = m_nulOffset;
  result.leftOut = m_leftOut;
  const std::string_view bytes(m_bytes);
  bool valid = false;
  if (m_wide) {
    result.encoding = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                              static_cast<unsigned char>(bytes[1]) == 0xFF
                          ? TEncoding::Utf16Be
                          : TEncoding::Utf16Le;
  } else if (m_choice == TEncodingChoice::Auto) {
    TEncodingDetector detector;
    detector.Feed(bytes);
    result.encoding = detector.Result();
    valid = detector.StrayBytes() == 0;
  } else {
    result.encoding = m_choice == TEncodingChoice::Windows1251 ? TEncoding::Windows1251 : TEncoding::Utf8;
    valid = result.encoding == TEncoding::Utf8 && IsValidUtf8(bytes);
  }
  if (valid && result.encoding == TEncoding::Utf8) {
    // The bytes are the text, but for a byte-order mark: not copied.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") m_bytes.erase(0, 3);
    result.text = std::move(m_bytes);
    m_bytes = std::string();
    return result;
  }
  TDecoder decoder(result.encoding, /*stopAtNul=*/true);
  std::string &out = result.text;
  out.reserve(bytes.size() + bytes.size() / 2);
  // In blocks, so that the text needs no room for its worst case at once.
  constexpr std::size_t kBlock = 1 << 16;
  std::string buffer(TDecoder::MaxOutput(kBlock), '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kBlock)
    out.append(buffer.data(), decoder.Feed(bytes.substr(at, kBlock), buffer.data()));
  out.append(buffer.data(), decoder.Finish(buffer.data()));
  m_bytes = std::string();
  return result;
}

TReadText ReadText(std::string_view bytes, TEncodingChoice choice) {
  TInputReader reader(choice);
  reader.Feed(bytes);
  return reader.Finish();
}

}  // namespace vellumo
