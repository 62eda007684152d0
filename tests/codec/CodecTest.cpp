#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Decoding.h"
#include "TextCodec.h"
#include "InputReader.h"
#include "TestText.h"

namespace vellumo {
namespace {

using test::ByName;
using test::Printable;

using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes

// Russian letters (А..я, Ё, ё), the no-break space and «» from UTF-8 to Windows-1251, written out here
// so that the test does not lean on the decoder's own table.
std::string ToWindows1251(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    if (cp == 0x401) out += '\xA8';
    else if (cp == 0x451) out += '\xB8';
    else if (cp == 0xA0 || cp == 0xAB || cp == 0xBB) out += static_cast<char>(cp);
    else out += static_cast<char>(0xC0 + (cp - 0x410));
  }
  return out;
}

const std::string kRussianLine = "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёж\n";

// ---------------------------------------------------------------------------
// Which encoding, and what comes out.

struct TCase {
  const char *name;
  std::string bytes;
  TEncoding encoding;
  std::string text;  // the UTF-8 result
};
// ctest lists each case by its name, not by its bytes.
void PrintTo(const TCase &c, std::ostream *os) { *os << c.name; }

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<TCase> Cases() {
  const std::string longUtf8 = Repeat(kRussianLine, 1000);
  std::vector<TCase> cases = {
      {"empty", "", TEncoding::Utf8, ""},
      {"ascii", "a<b>\r\nc", TEncoding::Utf8, "a<b>\r\nc"},
      {"utf8", "при\xE2\x80\x94вет", TEncoding::Utf8, "при—вет"},
      {"utf8_four_byte", "\xF0\x9F\x98\x80", TEncoding::Utf8, "\xF0\x9F\x98\x80"},
      {"utf8_bom_dropped", "\xEF\xBB\xBFЯ", TEncoding::Utf8, "Я"},
      {"utf8_bom_only", "\xEF\xBB\xBF", TEncoding::Utf8, ""},
      {"utf8_bom_inside_kept", "a\xEF\xBB\xBF", TEncoding::Utf8, "a\xEF\xBB\xBF"},
      // The text ends at its first NUL, before anything is decided.
      {"utf8_nul_ends_text", "a\0b"s, TEncoding::Utf8, "a"},
      {"nul_before_windows1251_bytes", "Привет\0\xFF\xFE\xCF\xF0\xE8"s, TEncoding::Utf8, "Привет"},
      {"nul_after_stray_byte", "При\xFF\0\xCF\xF0\xE8"s, TEncoding::Utf8, "Прия"},
      {"nul_after_windows1251", "\xCF\xF0\xE8\0Привет"s, TEncoding::Windows1251, "При"},
      {"nul_first", "\0Привет"s, TEncoding::Utf8, ""},
      // A stray byte among many valid sequences: read as UTF-8, the stray
      // byte as its Windows-1251 character.
      {"utf8_one_stray_byte", "привет, мир\xFF", TEncoding::Utf8, "привет, миря"},
      {"utf8_cut_at_end", "привет, мир\xD0", TEncoding::Utf8, "привет, мирР"},
      {"utf8_stray_in_long_text", longUtf8 + "\x98" + longUtf8, TEncoding::Utf8,
       longUtf8 + "\xC2\x98" + longUtf8},
      // The BOM of a text read as UTF-8 with a stray byte is dropped as well.
      {"bom_then_utf8_with_stray", "\xEF\xBB\xBF" "привет, мир\xC0", TEncoding::Utf8,
       "привет, мирА"},
      // The rule's line: UTF-8 when at least three of every four non-ASCII
      // bytes are in valid sequences, whatever the ASCII around them.
      {"short_mixed_one_stray", "astral: \xF0\x9D\x8C\x86 cyr: При\nbad utf8:[\xFF]", TEncoding::Utf8,
       "astral: \xF0\x9D\x8C\x86 cyr: При\nbad utf8:[я]"},
      {"three_valid_one_stray", "\xE2\x82\xAC\xFF", TEncoding::Utf8, "€я"},
      {"two_valid_one_stray", "\xD1\x8F\xFF", TEncoding::Windows1251, "СЏя"},
      {"six_valid_two_stray", "При\xFF\xFE", TEncoding::Utf8, "Прияю"},
      {"four_valid_two_stray", "Пр\xFF\xFE", TEncoding::Windows1251, "РџСЂяю"},
      {"stray_at_start", "\xFFПривет", TEncoding::Utf8, "яПривет"},
      {"stray_in_middle", "При\xFFвет", TEncoding::Utf8, "Приявет"},
      {"stray_at_end", "Привет\xFF", TEncoding::Utf8, "Приветя"},
      {"ascii_and_one_stray", "plain text \xE9", TEncoding::Windows1251, "plain text й"},
      // A UTF-8 byte-order mark is a valid sequence like any other.
      {"bom_then_stray", "\xEF\xBB\xBF\xFF", TEncoding::Utf8, "я"},
      {"bom_then_two_stray", "\xEF\xBB\xBF\xCF\xF0", TEncoding::Windows1251, "п»їПр"},
      // A chance valid pair ("В" and a no-break space) in a short
      // Windows-1251 text.
      {"windows1251_short_chance_pair", "\xC2\xA0\xE4\xEE\xEC\xE5", TEncoding::Windows1251,
       "В\u00A0доме"},
      {"windows1251", "\xCF\xF0\xE8\xE2\xE5\xF2", TEncoding::Windows1251, "Привет"},
      {"windows1251_0x98", "\xE0\x98", TEncoding::Windows1251, "а\xC2\x98"},
      {"windows1251_single_high_byte", "caf\xE9", TEncoding::Windows1251, "cafй"},
      // A BOM in front of a text that is not UTF-8: its bytes read as
      // Windows-1251, none lost.
      {"bom_then_windows1251", "\xEF\xBB\xBF\xCF\xF0\xE8\xE2\xE5\xF2", TEncoding::Windows1251,
       "п»їПривет"},
      {"bom_then_nul_then_windows1251", "\xEF\xBB\xBF\0\xCF\xF0\xE8"s, TEncoding::Utf8, ""},
      {"utf16le", "\xFF\xFE" "A\0\x2F\x04\r\0\n\0"s, TEncoding::Utf16Le, "AЯ\r\n"},
      {"utf16be", "\xFE\xFF" "\0A\x04\x2F"s, TEncoding::Utf16Be, "AЯ"},
      {"utf16le_bom_only", "\xFF\xFE", TEncoding::Utf16Le, ""},
      {"utf16le_pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, TEncoding::Utf16Le, "\xF0\x9F\x98\x80"},
      {"utf16be_pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, TEncoding::Utf16Be, "\xF0\x9F\x98\x80"},
      {"utf16le_nul_ends_text", "\xFF\xFE" "a\0\0\0b\0"s, TEncoding::Utf16Le, "a"},
      {"utf16be_nul_ends_text", "\xFE\xFF" "\0a\0\0\0b"s, TEncoding::Utf16Be, "a"},
      {"utf16_lone_high_then_letter", "\xFF\xFE\x3D\xD8" "a\0"s, TEncoding::Utf16Le, "\uFFFDa"},
      {"utf16_lone_high_at_end", "\xFF\xFE" "a\0\x3D\xD8"s, TEncoding::Utf16Le, "a\uFFFD"},
      {"utf16_lone_low", "\xFF\xFE\x00\xDE" "a\0"s, TEncoding::Utf16Le, "\uFFFDa"},
      {"utf16_two_highs", "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s, TEncoding::Utf16Le,
       "\uFFFD\xF0\x9F\x98\x80"},
      {"utf16_odd_last_byte", "\xFF\xFE" "a\0b"s, TEncoding::Utf16Le, "a\uFFFD"},
      {"utf16_second_bom_kept", "\xFF\xFE\xFF\xFE", TEncoding::Utf16Le, "\uFEFF"},
  };
  // Every byte but NUL, in order: no valid pair, so Windows-1251.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  cases.push_back({"every_byte", all, TEncoding::Windows1251, DecodeSampleBytes(all)});
  return cases;
}

class Decoding : public testing::TestWithParam<TCase> {};

TEST_P(Decoding, DetectsAndDecodesWhole) {
  const TCase &c = GetParam();
  EXPECT_EQ(DetectEncoding(c.bytes), c.encoding);
  EXPECT_EQ(Printable(DecodeSampleBytes(c.bytes)), Printable(c.text));
}

// Decodes `bytes` cut at the given offsets, each block into a buffer of
// exactly MaxOutput bytes (AddressSanitizer catches a write past it).
std::string DecodeSplit(std::string_view bytes, TEncoding encoding, const std::vector<size_t> &cuts,
                        bool stopAtNul = false, TDecoder *keep = nullptr) {
  TDecoder local(encoding, stopAtNul);
  TDecoder &decoder = keep ? *keep : local;
  std::string out;
  size_t from = 0;
  auto feed = [&](std::string_view block) {
    std::vector<char> buffer(TDecoder::MaxOutput(block.size()));
    out.append(buffer.data(), decoder.Feed(block, buffer.data()));
  };
  for (size_t cut : cuts) {
    feed(bytes.substr(from, cut - from));
    from = cut;
  }
  feed(bytes.substr(from));
  std::vector<char> buffer(TDecoder::MaxOutput(0));
  out.append(buffer.data(), decoder.Finish(buffer.data()));
  return out;
}

// Every split of a short text into two and three blocks, and byte by byte:
// a character or byte-order mark cut by a block end is completed from the
// next block, and the detector counts the same.
class DecodingSplits : public testing::TestWithParam<TCase> {};

TEST_P(DecodingSplits, EverySplitGivesTheSameResult) {
  const TCase &c = GetParam();
  const std::string want = Printable(c.text);
  const size_t n = c.bytes.size();
  for (size_t i = 0; i <= n; ++i) {
    for (size_t j = i; j <= n; ++j) {
      ASSERT_EQ(Printable(DecodeSplit(c.bytes, c.encoding, {i, j}, true)), want) << i << "," << j;
      TEncodingDetector detector;
      TInputReader reader;
      for (const std::string_view block : {std::string_view(c.bytes).substr(0, i),
                                           std::string_view(c.bytes).substr(i, j - i),
                                           std::string_view(c.bytes).substr(j)}) {
        detector.Feed(block);
        reader.Feed(block);
      }
      ASSERT_EQ(detector.Result(), c.encoding) << i << "," << j;
      const TReadText read = reader.Finish();
      ASSERT_EQ(read.encoding, c.encoding) << i << "," << j;
      ASSERT_EQ(Printable(read.text), want) << i << "," << j;
    }
  }
}

TEST_P(Decoding, ByteByByte) {
  const TCase &c = GetParam();
  std::vector<size_t> cuts;
  TEncodingDetector detector;
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    cuts.push_back(i);
    detector.Feed(std::string_view(c.bytes).substr(i, 1));
  }
  EXPECT_EQ(detector.Result(), c.encoding);
  EXPECT_EQ(Printable(DecodeSplit(c.bytes, c.encoding, cuts, true)), Printable(c.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, Decoding, testing::ValuesIn(Cases()),
                         ByName());

// Every two-cut split of the long texts would take minutes; byte by byte
// covers them.
std::vector<TCase> ShortCases() {
  std::vector<TCase> cases;
  for (const TCase &c : Cases())
    if (c.bytes.size() <= 64) cases.push_back(c);
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Cases, DecodingSplits, testing::ValuesIn(ShortCases()), ByName());

// ---------------------------------------------------------------------------
// Long runs take a sixteen-byte road; fed one byte at a time they cannot. Both
// must agree on texts mixing every kind of sequence, valid and not, at every
// position relative to a sixteen-byte edge.

std::vector<std::string> MixedTexts() {
  const std::vector<std::string> pieces = {
      "a", "text ", "\n", "я", "Ёж", "\xC2\xA0", "\xDF\xBF", "\xE2\x80\x94", "\xEF\xBF\xBD",
      "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // Not valid: overlong, surrogate, past U+10FFFF, lone continuation,
      // cut sequences, bytes that start nothing.
      "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "\xBF",
      "\xD0", "\xE2\x80", "\xF0\x9F\x98", "\xFF", "\xF5"};
  std::vector<std::string> texts;
  std::uint32_t seed = 9;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int t = 0; t < 200; ++t) {
    // Mostly valid text, with an invalid piece now and then in half of them.
    const std::uint32_t valid = 13;
    std::string text;
    const std::uint32_t count = 8 + next(60);
    for (std::uint32_t k = 0; k < count; ++k)
      text += pieces[t % 2 == 0 || next(8) != 0 ? next(valid) : next(static_cast<std::uint32_t>(pieces.size()))];
    texts.push_back(text);
  }
  return texts;
}

TEST(DecodingRuns, WholeBlocksAgreeWithByteByByte) {
  for (const std::string &mixed : MixedTexts()) {
    for (size_t shift = 0; shift < 16; ++shift) {
      const std::string bytes = std::string(shift, 'x') + mixed;
      std::vector<size_t> cuts;
      TEncodingDetector whole, byByte;
      whole.Feed(bytes);
      for (size_t i = 0; i < bytes.size(); ++i) {
        cuts.push_back(i);
        byByte.Feed(std::string_view(bytes).substr(i, 1));
      }
      ASSERT_EQ(whole.MultiByteSequences(), byByte.MultiByteSequences()) << Printable(bytes);
      ASSERT_EQ(whole.StrayBytes(), byByte.StrayBytes()) << Printable(bytes);
      const std::string want = DecodeSplit(bytes, TEncoding::Utf8, cuts);
      ASSERT_EQ(Printable(DecodeSplit(bytes, TEncoding::Utf8, {})), Printable(want));

      // Decode after a first block of one byte: the same text; the block
      // itself, not a copy, when it is valid UTF-8.
      TDecoder decoder(TEncoding::Utf8);
      std::vector<char> buffer(TDecoder::MaxOutput(bytes.size()));
      std::string got(buffer.data(), decoder.Feed(std::string_view(bytes).substr(0, 1), buffer.data()));
      const std::string_view rest = std::string_view(bytes).substr(1);
      const std::string_view decoded = decoder.Decode(rest, buffer.data());
      got.append(decoded);
      got.append(buffer.data(), decoder.Finish(buffer.data()));
      ASSERT_EQ(Printable(got), Printable(want));
      // (Without a shift the first block may cut a character, which the
      // decoder then holds: no longer the block as it is.)
      if (shift > 0) {
        EXPECT_EQ(decoded.data() == rest.data(), whole.StrayBytes() == 0) << Printable(bytes);
      }
    }
  }
}

TEST(DecodingRuns, Windows1251RunsAsEachByteAlone) {
  // Every byte but NUL, in runs of letters and ASCII longer than sixteen.
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes += std::string(b % 3 + 1, static_cast<char>(b));
  bytes += std::string(40, '\xE9') + std::string(40, 'a');
  std::string want;
  for (const char c : bytes) {
    char one[4];
    want.append(one, PutWindows1251(static_cast<unsigned char>(c), one));
  }
  for (const std::vector<size_t> &cuts : {std::vector<size_t>{}, std::vector<size_t>{17, 300}})
    EXPECT_EQ(Printable(DecodeSplit(bytes, TEncoding::Windows1251, cuts)), Printable(want));
}

// ---------------------------------------------------------------------------
// The vector check (each kernel in turn: the tests run once with each) against
// a reference written from the definition: each character
// decoded to its code point, which must be in the range of its length and no
// surrogate. Greedy, as the detector counts: a byte that starts no valid
// character is one stray byte.

struct TReference {
  std::uint64_t multiByte = 0;
  std::uint64_t multiByteBytes = 0;
  std::uint64_t stray = 0;
};

TReference ReferenceCount(std::string_view text) {
  TReference r;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= least[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      ++r.stray;
      ++i;
      continue;
    }
    if (length > 1) {
      ++r.multiByte;
      r.multiByteBytes += static_cast<std::uint64_t>(length);
    }
    i += static_cast<size_t>(length);
  }
  return r;
}

void ExpectSameAsReference(const std::string &text) {
  ASSERT_EQ(IsValidUtf8(text), ReferenceCount(text).stray == 0) << Printable(text);
  // The detector counts up to the first NUL.
  const TReference want = ReferenceCount(UpToNul(text));
  TEncodingDetector detector;
  detector.Feed(text);
  ASSERT_EQ(detector.MultiByteSequences(), want.multiByte) << Printable(text);
  ASSERT_EQ(detector.MultiByteBytes(), want.multiByteBytes) << Printable(text);
  ASSERT_EQ(detector.StrayBytes(), want.stray) << Printable(text);
}

TEST(Utf8Check, EverySequenceOfTellingBytesAtEveryKindOfEdge) {
  // Bytes that stand for every class the check tells apart: ASCII, each
  // continuation range, and the leads with a special second-byte range.
  const std::vector<unsigned char> telling = {
      'a', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
      0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  // A fourth byte only counts as a continuation of one range or another, or
  // as none.
  const std::vector<unsigned char> last = {'a', 0x80, 0x90, 0xA0, 0xBF, 0xC2, 0xE1, 0xF0, 0xFF};
  // Where the sequence starts in a run of ASCII: across the edge of a
  // sixteen-byte lane, of a 32-byte vector, of a 64-byte round, and at the
  // very end (a sequence cut short).
  const std::vector<size_t> offsets = {14, 30, 62, 126};
  for (size_t length = 1; length <= 4; ++length) {
    size_t count = 1;
    for (size_t k = 0; k < length; ++k) count *= k == 3 ? last.size() : telling.size();
    for (size_t index = 0; index < count; ++index) {
      std::string sequence;
      for (size_t k = 0, rest = index; k < length; ++k) {
        const std::vector<unsigned char> &bytes = k == 3 ? last : telling;
        sequence += static_cast<char>(bytes[rest % bytes.size()]);
        rest /= bytes.size();
      }
      for (const size_t offset : offsets) {
        std::string text(offset, 'a');
        text += sequence;
        text.append(offset == 126 ? 0 : 192 - text.size(), 'a');
        ExpectSameAsReference(text);
      }
    }
  }
}

TEST(Utf8Check, LongRandomTextsAndTheirBlocks) {
  // Long valid texts of mixed characters, then the same with faults put in
  // at random places: whole, and fed in blocks cut at random places.
  const std::vector<std::string> pieces = {
      "a", "text ", "\n", "я", "Ёж", "\xC2\xA0", "\xDF\xBF", "\xE2\x80\x94", "\xEF\xBF\xBD",
      "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", std::string(70, 'x')};
  const std::vector<std::string> faults = {"\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF",
                                           "\x80", "\xD0", "\xE2\x80", "\xF0\x9F\x98", "\xFF", "\xF5"};
  std::uint32_t seed = 77;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int t = 0; t < 120; ++t) {
    std::string text;
    while (text.size() < 3000) text += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
    for (std::uint32_t f = 0, count = t % 3 == 0 ? 0 : next(6); f < count; ++f)
      text.insert(next(static_cast<std::uint32_t>(text.size())), faults[next(static_cast<std::uint32_t>(faults.size()))]);
    ExpectSameAsReference(text);
    const TReference want = ReferenceCount(text);
    TEncodingDetector inBlocks;
    for (size_t at = 0; at < text.size();) {
      const size_t size = std::min<size_t>(1 + next(300), text.size() - at);
      inBlocks.Feed(std::string_view(text).substr(at, size));
      at += size;
    }
    ASSERT_EQ(inBlocks.MultiByteSequences(), want.multiByte) << t;
    ASSERT_EQ(inBlocks.StrayBytes(), want.stray) << t;
    ASSERT_EQ(inBlocks.MultiByteBytes(), want.multiByteBytes) << t;
    // Two parts checked apart and joined, cut at every boundary the rule
    // allows (and only there) near a random place.
    const size_t near = next(static_cast<std::uint32_t>(text.size()));
    for (size_t cut = near; cut < std::min(text.size(), near + 12); ++cut) {
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
      const auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
      if (continuation(cut) && !(cut >= 3 && continuation(cut - 1) && continuation(cut - 2) && continuation(cut - 3)))
        continue;
      TEncodingDetector first, second;
      first.Feed(std::string_view(text).substr(0, cut));
      second.Feed(std::string_view(text).substr(cut));
      first.Append(second);
      ASSERT_EQ(first.MultiByteSequences(), want.multiByte) << t << " cut at " << cut;
      ASSERT_EQ(first.StrayBytes(), want.stray) << t << " cut at " << cut;
      ASSERT_EQ(first.MultiByteBytes(), want.multiByteBytes) << t << " cut at " << cut;
    }
  }
}

// ---------------------------------------------------------------------------
// The two kinds of file the stray-byte rule must tell apart.

TEST(DecodingFiles, RussianUtf8WithOneBadByteStaysReadable) {
  // 2000 lines, one byte in the middle of a line replaced by an invalid one.
  std::string text = Repeat(kRussianLine, 2000);
  const size_t at = text.find('\n', text.size() / 2) + 1;
  std::string bytes = text;
  bytes.insert(at, "\xFF");
  ASSERT_FALSE(IsValidUtf8(bytes));
  EXPECT_EQ(DetectEncoding(bytes), TEncoding::Utf8);
  std::string want = text;
  want.insert(at, "я");
  EXPECT_TRUE(DecodeSampleBytes(bytes) == want);
}

TEST(DecodingFiles, RussianWindows1251WithChanceUtf8PairsStaysWindows1251) {
  // "В" followed by a no-break space is C2 A0, valid UTF-8 for U+00A0; so are
  // "Д" + "«" ... and "Ё" (A8) after "Р" (D0). The text is still Windows-1251.
  const std::string text =
      Repeat("В\u00A0одном месте. Он сказал: «ДА». ЁЖ, РЁВА и СЁМГА.\r\n", 200) + kRussianLine;
  const std::string bytes = ToWindows1251(text);
  TEncodingDetector detector;
  detector.Feed(bytes);
  ASSERT_GT(detector.MultiByteSequences(), 0u);
  EXPECT_EQ(detector.Result(), TEncoding::Windows1251);
  EXPECT_TRUE(DecodeSampleBytes(bytes) == text);
}

TEST(DecodingFiles, Windows1251WithMostlyChancePairsStaysWindows1251) {
  // Upper-case text dense with chance pairs ("В" + NBSP): still far below
  // eight valid sequences per stray byte.
  const std::string text = Repeat("ВОТ\u00A0ТАК", 100);
  EXPECT_EQ(DecodeSampleBytes(ToWindows1251(text)), text);
}

// ---------------------------------------------------------------------------
// The command line's use: the text ends at its first NUL.

struct TNulCase {
  const char *name;
  std::string bytes;
  TEncoding encoding;
  std::string text;
  bool ended;
  std::uint64_t nulOffset;
  std::uint64_t textEnd;
};
// ctest lists each case by its name, not by its bytes.
void PrintTo(const TNulCase &c, std::ostream *os) { *os << c.name; }

class DecodingStopAtNul : public testing::TestWithParam<TNulCase> {};

TEST_P(DecodingStopAtNul, EverySplit) {
  const TNulCase &c = GetParam();
  const size_t n = c.bytes.size();
  for (size_t i = 0; i <= n; ++i) {
    for (size_t j = i; j <= n; ++j) {
      TDecoder decoder(c.encoding, true);
      ASSERT_EQ(Printable(DecodeSplit(c.bytes, c.encoding, {i, j}, true, &decoder)), Printable(c.text))
          << i << "," << j;
      ASSERT_EQ(decoder.Ended(), c.ended);
      if (c.ended) {
        EXPECT_EQ(decoder.NulOffset(), c.nulOffset);
        EXPECT_EQ(decoder.TextEnd(), c.textEnd);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodingStopAtNul,
    testing::Values(
        TNulCase{"none", "abc", TEncoding::Utf8, "abc", false, 0, 0},
        TNulCase{"utf8", "a\0b\0"s, TEncoding::Utf8, "a", true, 1, 2},
        TNulCase{"utf8_first", "\0b"s, TEncoding::Utf8, "", true, 0, 1},
        TNulCase{"utf8_cut_sequence_before_nul", "a\xD0\0b"s, TEncoding::Utf8, "aР", true, 2, 3},
        TNulCase{"windows1251", "\xCF\0\xCF"s, TEncoding::Windows1251, "П", true, 1, 2},
        TNulCase{"utf16le", "\xFF\xFE" "a\0\0\0b\0"s, TEncoding::Utf16Le, "a", true, 4, 6},
        TNulCase{"utf16be", "\xFE\xFF\0a\0\0\0b"s, TEncoding::Utf16Be, "a", true, 4, 6},
        TNulCase{"utf16_high_before_nul", "\xFF\xFE\x3D\xD8\0\0"s, TEncoding::Utf16Le, "\uFFFD",
                 true, 4, 6},
        // A zero byte inside a UTF-16 character is no NUL.
        TNulCase{"utf16_zero_byte_no_nul", "\xFF\xFE" "a\0"s, TEncoding::Utf16Le, "a", false, 0, 0}),
    ByName());

// Decode looks for the NUL in the same pass as it checks the UTF-8: a NUL at
// every place of a long valid run, against each edge of the vector steps,
// after ASCII and after a multi-byte character, ends the text there.
TEST(DecodingNul, DecodeFindsTheNulAnywhereInALongRun) {
  const std::string run = Repeat("ab я\xE2\x80\x94z ", 14);  // 168 bytes, ASCII and more
  for (size_t at = 0; at <= run.size(); ++at) {
    if (at > 0 && (static_cast<unsigned char>(run[at]) & 0xC0) == 0x80) continue;  // inside a character
    const std::string bytes = run.substr(0, at) + '\0' + run.substr(at);
    // A first block of one byte, so that Decode may return the rest as it is.
    TDecoder decoder(TEncoding::Utf8, /*stopAtNul=*/true);
    std::vector<char> buffer(TDecoder::MaxOutput(bytes.size()));
    std::string got(buffer.data(), decoder.Feed(std::string_view(bytes).substr(0, 1), buffer.data()));
    got.append(decoder.Decode(std::string_view(bytes).substr(1), buffer.data()));
    ASSERT_EQ(Printable(got), Printable(run.substr(0, at))) << at;
    ASSERT_TRUE(decoder.Ended()) << at;
    EXPECT_EQ(decoder.NulOffset(), at);
  }
  // No NUL: the block itself.
  TDecoder decoder(TEncoding::Utf8, /*stopAtNul=*/true);
  std::vector<char> buffer(TDecoder::MaxOutput(run.size()));
  decoder.Feed("x", buffer.data());
  EXPECT_EQ(decoder.Decode(run, buffer.data()).data(), run.data());
  EXPECT_FALSE(decoder.Ended());
}

// The whole-file check stops at a NUL wherever it lies (against each edge of
// the vector steps, after a stray lead byte, in either of two parts put
// together by Append): it counts what comes before the NUL as that text
// alone, and nothing after it, stray bytes included.
TEST(DecodingNul, DetectorStopsAtTheNul) {
  const std::string run = Repeat("ab я\xE2\x80\x94z ", 14);
  const std::string after = "\xFF\xFE\xCF\xF0 \xE8\xD0\x9F";  // stray bytes, and a pair
  const size_t cut = run.find(' ', run.size() / 2) + 1;
  for (size_t at = 0; at <= run.size(); ++at) {
    if (at < run.size() && (static_cast<unsigned char>(run[at]) & 0xC0) == 0x80) continue;
    TEncodingDetector before;
    before.Feed(std::string_view(run).substr(0, at));
    const std::string bytes = run.substr(0, at) + '\0' + after + run.substr(at);
    const auto expectSame = [&](const TEncodingDetector &d, const char *how) {
      ASSERT_TRUE(d.SawNul()) << how << at;
      EXPECT_EQ(d.NulOffset(), at) << how << at;
      EXPECT_EQ(d.BytesFed(), bytes.size()) << how << at;
      EXPECT_EQ(d.MultiByteSequences(), before.MultiByteSequences()) << how << at;
      EXPECT_EQ(d.MultiByteBytes(), before.MultiByteBytes()) << how << at;
      EXPECT_EQ(d.StrayBytes(), 0u) << how << at;
      EXPECT_TRUE(d.Decided()) << how << at;
      EXPECT_EQ(d.Result(), TEncoding::Utf8) << how << at;
    };
    TEncodingDetector whole;
    whole.Feed(bytes);
    expectSame(whole, "whole ");
    const size_t split = at < cut ? cut + 1 + after.size() : cut;
    TEncodingDetector first, second;
    first.Feed(std::string_view(bytes).substr(0, split));
    second.Feed(std::string_view(bytes).substr(split));
    first.Append(second);
    expectSame(first, "parts ");
  }
  TEncodingDetector first, second;
  first.Feed(std::string_view(run).substr(0, cut));
  second.Feed(std::string_view(run).substr(cut));
  first.Append(second);
  EXPECT_FALSE(first.SawNul());
  EXPECT_FALSE(first.Decided());
  // A sequence cut by the NUL: its lead is stray.
  TEncodingDetector stray;
  stray.Feed("a\xD0\0b"s);
  EXPECT_TRUE(stray.SawNul());
  EXPECT_EQ(stray.NulOffset(), 2u);
  EXPECT_EQ(stray.StrayBytes(), 1u);
  EXPECT_EQ(stray.MultiByteBytes(), 0u);
}

// A text cut after line feeds, each part decoded on its own (the first by a
// decoder from the start, the others by Within at their offsets): the parts
// together are the whole text's decoding, a byte-order mark is dropped only
// at the very start, and the first NUL ends the text with its own offset.
TEST(DecodingParts, CutAfterLineFeedsGiveTheWholeDecoding) {
  struct TPartCase {
    const char *name;
    std::string bytes;
    TEncoding encoding;
  };
  const std::vector<TPartCase> cases = {
      {"utf8", "\xEF\xBB\xBFпри\n\xEF\xBB\xBF вет\n\nмир\n", TEncoding::Utf8},
      // Stray bytes before and after the line feeds, a sequence cut by one.
      {"utf8_stray", "a\xD0\n\xBF\xFF" "b\n\xE2\x80\nя", TEncoding::Utf8},
      {"utf8_nul", "ab\ncd\0e\nf\0\n"s, TEncoding::Utf8},
      {"windows1251", "\xCF\xF0\n\xE8\n\x98\n\0\xE2\n"s, TEncoding::Windows1251},
  };
  for (const TPartCase &c : cases) {
    TDecoder whole(c.encoding, /*stopAtNul=*/true);
    const std::string want = DecodeSplit(c.bytes, c.encoding, {}, true, &whole);
    std::vector<size_t> breaks;
    for (size_t i = 0; i < c.bytes.size(); ++i)
      if (c.bytes[i] == '\n') breaks.push_back(i + 1);
    // Every set of the cuts after line feeds.
    for (unsigned set = 0; set < (1u << breaks.size()); ++set) {
      std::vector<size_t> cuts = {0};
      for (size_t k = 0; k < breaks.size(); ++k)
        if (set & (1u << k)) cuts.push_back(breaks[k]);
      cuts.push_back(c.bytes.size());
      std::string got;
      bool ended = false;
      std::uint64_t nul = 0;
      for (size_t k = 0; k + 1 < cuts.size() && !ended; ++k) {
        const std::string_view part = std::string_view(c.bytes).substr(cuts[k], cuts[k + 1] - cuts[k]);
        TDecoder decoder = k == 0 ? TDecoder(c.encoding, true) : TDecoder::Within(c.encoding, true, cuts[k]);
        std::vector<char> buffer(TDecoder::MaxOutput(part.size()));
        got.append(decoder.Decode(part, buffer.data()));
        got.append(buffer.data(), decoder.Finish(buffer.data()));
        ended = decoder.Ended();
        nul = decoder.NulOffset();
      }
      SCOPED_TRACE(std::string(c.name) + ", cuts " + std::to_string(set));
      ASSERT_EQ(Printable(got), Printable(want));
      ASSERT_EQ(ended, whole.Ended());
      if (ended) {
        EXPECT_EQ(nul, whole.NulOffset());
      }
    }
  }
}

// A text that a whole-file check found valid is decoded without a second
// check: every split into three blocks through Decode, cutting the
// byte-order mark, multi-byte characters and a four-byte one anywhere, gives
// the checked decoding, and the first NUL still ends it at its own offset.
TEST(DecodingTrusted, EverySplitGivesTheCheckedDecoding) {
  const std::vector<std::string> texts = {
      "\xEF\xBB\xBFпри\nвет \xF0\x9F\x98\x80 z\n\xEF\xBB\xBF€",
      "ab\nя\0\xE2\x80\x94\0x"s,
      "\0\xD0\xAF"s,
  };
  for (const std::string &bytes : texts) {
    const size_t n = bytes.size();
    for (const bool stopAtNul : {true, false}) {
      TDecoder checked(TEncoding::Utf8, stopAtNul);
      const std::string want = DecodeSplit(bytes, TEncoding::Utf8, {}, stopAtNul, &checked);
      for (size_t i = 0; i <= n; ++i) {
        for (size_t j = i; j <= n; ++j) {
          TDecoder decoder(TEncoding::Utf8, stopAtNul);
          decoder.TrustValid();
          std::string got;
          size_t from = 0;
          for (const size_t cut : {i, j, n}) {
            std::vector<char> buffer(TDecoder::MaxOutput(cut - from));
            got.append(decoder.Decode(std::string_view(bytes).substr(from, cut - from), buffer.data()));
            from = cut;
          }
          std::vector<char> buffer(TDecoder::MaxOutput(0));
          got.append(buffer.data(), decoder.Finish(buffer.data()));
          ASSERT_EQ(Printable(got), Printable(want)) << Printable(bytes) << " cut at " << i << "," << j;
          ASSERT_EQ(decoder.Ended(), checked.Ended());
          if (checked.Ended()) {
            EXPECT_EQ(decoder.NulOffset(), checked.NulOffset());
          }
        }
      }
    }
  }
}

// Past the start, a trusted block is handed on as it is, never copied; bytes
// that are not valid after all (a file changed after its check) come through
// unchanged rather than as Windows-1251 letters.
TEST(DecodingTrusted, BlocksPassAsTheyAre) {
  TDecoder decoder = TDecoder::Within(TEncoding::Utf8, /*stopAtNul=*/true, 100);
  decoder.TrustValid();
  const std::string bytes = "ok \xFF\xD0 я\n";
  std::vector<char> buffer(TDecoder::MaxOutput(bytes.size()));
  const std::string_view got = decoder.Decode(bytes, buffer.data());
  EXPECT_EQ(got.data(), bytes.data());
  EXPECT_EQ(got.size(), bytes.size());
  // A NUL in a later block: its offset in the whole input.
  const std::string more = "ab\0c"s;
  EXPECT_EQ(decoder.Decode(more, buffer.data()), "ab");
  EXPECT_TRUE(decoder.Ended());
  EXPECT_EQ(decoder.NulOffset(), 100 + bytes.size() + 2);
  // Found free of NUL too: not searched for one; without TrustValid that
  // means nothing.
  for (const bool valid : {true, false}) {
    TDecoder noNul = TDecoder::Within(TEncoding::Utf8, /*stopAtNul=*/true, 100);
    if (valid) noNul.TrustValid();
    noNul.TrustNoNul();
    EXPECT_EQ(noNul.Decode(more, buffer.data()), valid ? more : "ab"s) << valid;
    EXPECT_EQ(noNul.Ended(), !valid);
  }
  // Other encodings are never trusted.
  TDecoder cp1251(TEncoding::Windows1251);
  cp1251.TrustValid();
  EXPECT_EQ(std::string(cp1251.Decode("\xCF", buffer.data())), "П");
}

}  // namespace
}  // namespace vellumo
