#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "TestText.h"
#include "InputReader.h"

namespace vellumo {
namespace {

using test::ByName;
using test::Printable;

using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes

// What a reader makes of an input, and how much of it it asks for: fed one
// byte at a time, it wants no more once a byte past the NUL came, and it
// never takes one byte more than that.
struct TReadCase {
  const char *name;
  std::string bytes;
  TEncodingChoice choice;
  TEncoding encoding;
  std::string text;
  bool nul;
  std::uint64_t nulOffset;
  bool leftOut;
};
void PrintTo(const TReadCase &c, std::ostream *os) { *os << c.name; }

class InputReading : public testing::TestWithParam<TReadCase> {};

TEST_P(InputReading, StopsAfterTheNul) {
  const TReadCase &c = GetParam();
  TInputReader reader(c.choice);
  std::size_t taken = 0;
  while (taken < c.bytes.size() && reader.Feed(std::string_view(c.bytes).substr(taken, 1))) ++taken;
  if (taken < c.bytes.size()) ++taken;  // the byte that ended the reading
  const std::size_t unit = c.encoding == TEncoding::Utf16Le || c.encoding == TEncoding::Utf16Be ? 2 : 1;
  EXPECT_EQ(taken, c.leftOut ? c.nulOffset + unit + 1 : c.bytes.size());
  const TReadText read = reader.Finish();
  EXPECT_EQ(read.encoding, c.encoding);
  EXPECT_EQ(Printable(read.text), Printable(c.text));
  EXPECT_EQ(read.nul, c.nul);
  if (c.nul) {
    EXPECT_EQ(read.nulOffset, c.nulOffset);
  }
  EXPECT_EQ(read.leftOut, c.leftOut);
  // The same in one block.
  const TReadText whole = ReadText(c.bytes, c.choice);
  EXPECT_EQ(Printable(whole.text), Printable(c.text));
  EXPECT_EQ(whole.encoding, c.encoding);
  EXPECT_EQ(whole.leftOut, c.leftOut);
}

constexpr auto kAuto = TEncodingChoice::Auto;

INSTANTIATE_TEST_SUITE_P(
    Cases, InputReading,
    testing::Values(
        TReadCase{"no_nul", "Привет", kAuto, TEncoding::Utf8, "Привет", false, 0, false},
        TReadCase{"empty", "", kAuto, TEncoding::Utf8, "", false, 0, false},
        TReadCase{"nul_last", "abc\0"s, kAuto, TEncoding::Utf8, "abc", true, 3, false},
        TReadCase{"nul_first", "\0\xCF\xF0"s, kAuto, TEncoding::Utf8, "", true, 0, true},
        // Only what comes before the NUL decides: bytes after it that are no
        // UTF-8 do not make the text Windows-1251, nor the other way round.
        TReadCase{"utf8_then_nul_then_stray", "Привет, мир\n\0\xFF\xFE"s, kAuto, TEncoding::Utf8,
                  "Привет, мир\n", true, 21, true},
        TReadCase{"windows1251_then_nul_then_utf8", "\xCF\xF0\xE8\0Привет"s, kAuto,
                  TEncoding::Windows1251, "При", true, 3, true},
        TReadCase{"stray_then_nul", "При\xFF\0x"s, kAuto, TEncoding::Utf8, "Прия", true, 7, true},
        // In UTF-16 a NUL is a zero unit at an even offset; zero bytes inside
        // characters do not end the text.
        TReadCase{"utf16le_nul", "\xFF\xFE" "a\0\0\0b\0"s, kAuto, TEncoding::Utf16Le, "a", true, 4, true},
        TReadCase{"utf16be_nul", "\xFE\xFF\0a\0\0\0b"s, kAuto, TEncoding::Utf16Be, "a", true, 4, true},
        TReadCase{"utf16_zero_bytes_no_nul", "\xFF\xFE\0\x04" "a\0"s, kAuto, TEncoding::Utf16Le, "Ѐa",
                  false, 0, false},
        TReadCase{"utf16_zero_pair_across_units", "\xFF\xFE" "a\0\0b"s, kAuto, TEncoding::Utf16Le,
                  "a\xE6\x88\x80"s, false, 0, false},
        // Given encodings.
        TReadCase{"given_utf8_on_windows1251", "\xCF\xF0\xE8", TEncodingChoice::Utf8, TEncoding::Utf8,
                  "При", false, 0, false},
        TReadCase{"given_windows1251_on_utf8", "Пр\0x"s, TEncodingChoice::Windows1251,
                  TEncoding::Windows1251, "РџСЂ", true, 4, true},
        TReadCase{"given_utf16_no_mark", "a\0\x2F\x04\0\0z"s, TEncodingChoice::Utf16, TEncoding::Utf16Le,
                  "aЯ", true, 4, true},
        TReadCase{"given_utf16_big_endian_mark", "\xFE\xFF\0a"s, TEncodingChoice::Utf16,
                  TEncoding::Utf16Be, "a", false, 0, false},
        TReadCase{"given_utf16_on_utf8", "ab", TEncodingChoice::Utf16, TEncoding::Utf16Le, "\xE6\x89\xA1",
                  false, 0, false}),
    ByName());

TEST(InputReading, ZerosEndAtTheFirstBlock) {
  // A file of zeros (a sparse file, a device) read a megabyte at a time.
  const std::string zeros(1 << 20, '\0');
  for (const TEncodingChoice choice :
       {kAuto, TEncodingChoice::Utf8, TEncodingChoice::Windows1251, TEncodingChoice::Utf16}) {
    TInputReader reader(choice);
    EXPECT_FALSE(reader.Feed(zeros));
    EXPECT_FALSE(reader.Feed(zeros));
    const TReadText read = reader.Finish();
    EXPECT_TRUE(read.text.empty());
    EXPECT_TRUE(read.leftOut);
    EXPECT_EQ(read.nulOffset, 0u);
  }
}

}  // namespace
}  // namespace vellumo
