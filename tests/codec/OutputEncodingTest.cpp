#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Decoding.h"
#include "HtmlDecoding.h"
#include "OutputEncoding.h"
#include "TestText.h"

namespace vellumo {
namespace {

using test::ByName;
using test::Printable;

// The encoder fed in pieces of the given size, each Feed into exactly the
// room MaxOutput promises followed by guard bytes that must stay as they are.
std::string EncodeInPieces(std::string_view text, TOutputEncoding encoding, std::size_t size) {
  TOutputEncoder encoder(encoding);
  std::string result;
  const auto step = [&](std::size_t inputSize, auto &&write) {
    const std::size_t bound = TOutputEncoder::MaxOutput(inputSize);
    std::string room(bound + 16, '\x5A');
    const std::size_t written = write(room.data());
    EXPECT_LE(written, bound);
    EXPECT_EQ(room.substr(bound), std::string(16, '\x5A')) << "wrote past MaxOutput";
    result.append(room.data(), written);
  };
  for (std::size_t at = 0; at < text.size(); at += size) {
    const std::string piece(text.substr(at, size));
    step(piece.size(), [&](char *out) { return encoder.Feed(piece, out); });
  }
  step(0, [&](char *out) { return encoder.Finish(out); });
  return result;
}

struct TCase {
  const char *name;
  std::string text;  // UTF-8
  std::string utf8, cp1251, ascii;
};

std::ostream &operator<<(std::ostream &out, const TCase &c) { return out << Printable(c.text); }

class EncodingTable : public testing::TestWithParam<TCase> {};

// Each class of character in each encoding, whole and in pieces of every
// size up to the text's length (so every character is cut at every byte).
TEST_P(EncodingTable, WholeAndInPieces) {
  const TCase &c = GetParam();
  const struct {
    TOutputEncoding encoding;
    const std::string &expected;
  } rows[] = {{TOutputEncoding::Utf8, c.utf8},
              {TOutputEncoding::Windows1251, c.cp1251},
              {TOutputEncoding::Ascii, c.ascii}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(OutputEncodingName(row.encoding)));
    EXPECT_EQ(Printable(EncodeOutput(c.text, row.encoding)), Printable(row.expected));
    for (std::size_t size = 1; size <= c.text.size(); ++size)
      EXPECT_EQ(Printable(EncodeInPieces(c.text, row.encoding, size)), Printable(row.expected))
          << "pieces of " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutputEncoding, EncodingTable,
    testing::Values(
        TCase{"Ascii", "a&lt;b\r\n\t~", "a&lt;b\r\n\t~", "a&lt;b\r\n\t~", "a&lt;b\r\n\t~"},
        // "Ёж ё": U+0401 U+0436 U+0020 U+0451.
        TCase{"Cyrillic", "\xD0\x81\xD0\xB6 \xD1\x91", "\xD0\x81\xD0\xB6 \xD1\x91",
              "\xA8\xE6 \xB8", "&#1025;&#1078; &#1105;"},
        // The high half of Windows-1251 that is not a letter: "№", "€", NBSP.
        TCase{"Cp1251Signs", "\xE2\x84\x96\xE2\x82\xAC\xC2\xA0", "\xE2\x84\x96\xE2\x82\xAC\xC2\xA0",
              "\xB9\x88\xA0", "&#8470;&#8364;&#160;"},
        // "é", "中", "Ÿ" (not in Windows-1251).
        TCase{"OtherBmp", "\xC3\xA9\xE4\xB8\xAD\xC5\xB8", "\xC3\xA9\xE4\xB8\xAD\xC5\xB8",
              "&#233;&#20013;&#376;", "&#233;&#20013;&#376;"},
        // One reference per code point, never two surrogate halves.
        TCase{"Astral", "x\xF0\x9F\x98\x80y\xF4\x8F\xBF\xBF", "x\xF0\x9F\x98\x80y\xF4\x8F\xBF\xBF",
              "x&#128512;y&#1114111;", "x&#128512;y&#1114111;"},
        // U+0098 is a byte of Windows-1251's own; "&#152;" would read as "˜".
        TCase{"U0098", "\xC2\x98", "\xC2\x98", "\x98", "&#65533;"},
        // U+0081 has no Windows-1252 character, so its reference stands.
        TCase{"U0081", "\xC2\x81", "\xC2\x81", "&#129;", "&#129;"},
        // Not UTF-8: one U+FFFD for each byte; UTF-8 output keeps the bytes.
        TCase{"StrayBytes", "a\xFF\xD0z\xE2\x82", "a\xFF\xD0z\xE2\x82",
              "a&#65533;&#65533;z&#65533;&#65533;", "a&#65533;&#65533;z&#65533;&#65533;"},
        TCase{"Overlong", "\xC0\xAF\xED\xA0\x80", "\xC0\xAF\xED\xA0\x80",
              "&#65533;&#65533;&#65533;&#65533;&#65533;",
              "&#65533;&#65533;&#65533;&#65533;&#65533;"}),
    ByName{});

// Every byte of Windows-1251's high half is written for the character the
// program reads it as (0x98 for U+0098 included), and for nothing else.
TEST(OutputEncoding, EveryWindows1251ByteRoundTrips) {
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char utf8[4];
    const char *end = PutWindows1251(static_cast<unsigned char>(b), utf8);
    const std::string encoded =
        EncodeOutput(std::string_view(utf8, static_cast<std::size_t>(end - utf8)),
                     TOutputEncoding::Windows1251);
    EXPECT_EQ(encoded, std::string(1, static_cast<char>(b))) << "byte " << b;
  }
}

// What a browser (and the program's own decoding) reads back from an ASCII
// or Windows-1251 file is the text written, for every code point class; only
// the C1 codes that HTML reads as other characters become U+FFFD.
TEST(OutputEncoding, DecodingGivesTheTextBack) {
  std::mt19937 rng(1251);
  const auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  for (char32_t c = 0x80; c <= 0x9F; ++c) {
    const std::string back = DecodeHtml(EncodeOutput(utf8(c), TOutputEncoding::Ascii), {});
    const bool remapped = c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D;
    EXPECT_EQ(Printable(back), Printable(remapped ? utf8(0xFFFD) : utf8(c))) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int k = 0; k < 8; ++k) {
      static const char32_t kFrom[] = {0x20, 0xA0, 0x400, 0x800, 0xE000, 0x10000};
      static const char32_t kSpan[] = {0x5F, 0x300, 0x60, 0xD000, 0x1000, 0x100000};
      const unsigned kind = rng() % 6;
      text += utf8(kFrom[kind] + rng() % kSpan[kind]);
    }
    if (text.find('&') != std::string::npos) continue;  // plain text, not HTML
    for (const TOutputEncoding encoding : {TOutputEncoding::Windows1251, TOutputEncoding::Ascii}) {
      const std::string encoded = EncodeOutput(text, encoding);
      std::string read;  // as a page in that encoding is read
      for (const unsigned char b : encoded) {
        char bytes[4];
        read.append(bytes, static_cast<std::size_t>(PutWindows1251(b, bytes) - bytes));
      }
      if (encoding == TOutputEncoding::Ascii) {
        for (const unsigned char b : encoded) ASSERT_LT(b, 0x80) << Printable(text);
      }
      ASSERT_EQ(Printable(DecodeHtml(read, {})), Printable(text))
          << OutputEncodingName(encoding);
    }
  }
}

TEST(OutputEncoding, Names) {
  EXPECT_EQ(OutputEncodingByName("utf-8"), TOutputEncoding::Utf8);
  EXPECT_EQ(OutputEncodingByName("Windows-1251"), TOutputEncoding::Windows1251);
  EXPECT_EQ(OutputEncodingByName("ASCII"), TOutputEncoding::Ascii);
  for (const char *unknown : {"", "utf8", "cp1251", "latin1", "ascii "})
    EXPECT_EQ(OutputEncodingByName(unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace vellumo
