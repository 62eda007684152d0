/*
 * Checks HTML reference decoding by giving the same text to the one-call DecodeHtml and to the
 * streaming THtmlDecoder and expecting the same bytes. ExpectDecodes drives both table suites: it
 * decodes a row whole, then through DecodeInPieces at many cuts, which exercises what the decoder
 * must remember between Feed calls. Other tests cover megabyte inputs, reuse after Finish, and
 * random texts sent through ConvertText and back. With VELLUMO_PYTHON3 defined, ExpectSameAsPython
 * also compares DecodeHtml with a Python script. A streamed text takes its Feed calls in order,
 * then one Finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "Conversion.h"
#include "HtmlDecoding.h"
#include "Oracle.h"
#include "RoundTrip.h"
#include "TestText.h"

namespace vellumo {
namespace {

using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes
using oracle::AsConverted;
using oracle::OptionsFromBits;
using test::ByName;
using test::Printable;

TConvertOptions HardSpace(bool on) {
  TConvertOptions options;
  options.HardSpace = on;
  return options;
}

constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\x5A';

// The streaming decoder fed the text in pieces of the given sizes (the last
// piece takes the rest). Each Feed and the Finish get exactly the room that
// MaxOutput promises, then guard bytes that must stay untouched.
std::string DecodeInPieces(std::string_view text, const TConvertOptions &options,
                           const std::vector<std::size_t> &sizes, bool *guardsIntact = nullptr) {
  THtmlDecoder decoder(options);
  std::string result;
  std::vector<char> room;
  // Runs one Feed or Finish. The buffer is refilled with guard bytes each time, so nothing left by
  // the previous step can hide or fake an overrun.
  const auto step = [&](std::size_t inputSize, auto &&write) {
    const std::size_t bound = THtmlDecoder::MaxOutput(inputSize);
    room.assign(bound + kGuard, kGuardByte);
    // A returned count above the bound is cut to it, so guard bytes never get into the result.
    const std::size_t written = std::min(write(room.data()), bound);
    if (guardsIntact != nullptr &&
        std::any_of(room.begin() + static_cast<std::ptrdiff_t>(bound), room.end(),
                    [](char c) { return c != kGuardByte; }))
      *guardsIntact = false;
    result.append(room.data(), written);
  };
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    // A size of 0 gives an empty Feed, and sizes past the end of the text are cut to what is left.
    // For 10 bytes and sizes {3, 4} the pieces are 3, 4 and 3 bytes.
    const std::size_t size = k < sizes.size() ? std::min(sizes[k], text.size() - at)
                                              : text.size() - at;
    // The copy dies at the end of this iteration, so the decoder has to keep an unfinished
    // reference itself and cannot point back into an earlier piece.
    const std::string piece(text.substr(at, size));  // no reading past it
    step(size, [&](char *out) { return decoder.Feed(piece, out); });
    at += size;
  }
  // Finish takes no input, so MaxOutput(0) alone must leave room for whatever the earlier pieces
  // left pending.
  step(0, [&](char *out) { return decoder.Finish(out); });
  return result;
}

// Checks `input` whole, cut once at every offset, cut twice at every pair of
// offsets (short inputs), and a byte at a time: every way gives `expected`.
void ExpectDecodes(std::string_view input, const TConvertOptions &options,
                   std::string_view expected) {
  EXPECT_EQ(Printable(DecodeHtml(input, options)), Printable(expected)) << "whole";
  // DecodeInPieces only ever clears this flag, so it must start as true, and one check at the end
  // covers the runs that were given it.
  bool guards = true;
  for (std::size_t cut = 0; cut <= input.size(); ++cut)
    EXPECT_EQ(Printable(DecodeInPieces(input, options, {cut}, &guards)), Printable(expected))
        << "cut at " << cut;
  // The number of pairs grows with the square of the length: 48 bytes already mean 1225 decodings.
  // Offsets a and a + b may coincide or lie at either end, which adds empty pieces.
  if (input.size() <= 48) {
    for (std::size_t a = 0; a <= input.size(); ++a)
      for (std::size_t b = 0; a + b <= input.size(); ++b)
        EXPECT_EQ(DecodeInPieces(input, options, {a, b}), expected)
            << "cut at " << a << " and " << a + b;
  }
  EXPECT_EQ(Printable(DecodeInPieces(input, options, std::vector<std::size_t>(input.size(), 1),
                                     &guards)),
            Printable(expected))
      << "a byte at a time";
  EXPECT_TRUE(guards) << "a piece wrote past MaxOutput";
}

struct TCase {
  const char *name;
  std::string input;
  std::string expected;
};

// Googletest finds this operator through the namespace of TCase and uses it to show the parameter
// of a failing test.
std::ostream &operator<<(std::ostream &out, const TCase &c) {
  return out << Printable(c.input);
}

// Decoding as a browser reads text content; the same with HardSpace on and
// off, since none of these starts a line with "&nbsp;".
class DecodeTable : public testing::TestWithParam<TCase> {};

TEST_P(DecodeTable, SameWholeAndInAnyPieces) {
  for (const bool hardSpace : {false, true})
    ExpectDecodes(GetParam().input, HardSpace(hardSpace), GetParam().expected);
}

// At 40 letters this is longer than the longest reference name, which has 32 characters with its
// semicolon, so no name can still be matching when the run ends.
const std::string kLongRun(40, 'b');

// Expected values are UTF-8 bytes. In "&notit;" the longest matching name is "not", so U+00AC
// comes out and "it;" stays as text. Numbers 128 to 159 go through the Windows-1252 table where it
// has an entry: 128 gives U+20AC, while 0x81 has none and stays U+0081. Zero, surrogates and
// values past 0x10FFFF give U+FFFD; the twenty nines do not fit in 64 bits, so a sum that wrapped
// around could give some other character.
INSTANTIATE_TEST_SUITE_P(
    Decoding, DecodeTable,
    testing::Values(
        // Named, with the semicolon.
        TCase{"Escapes", "a&lt;b&gt;c&amp;d", "a<b>c&d"},
        TCase{"CapitalLegacy", "&AMP;&LT;&QUOT;", "&<\""},
        TCase{"TwoByteLetter", "&AElig;", "\xC3\x86"},
        TCase{"Astral", "&Afr;", "\xF0\x9D\x94\x84"},
        TCase{"TwoCharacters", "&nGt;", "\xE2\x89\xAB\xE2\x83\x92"},
        TCase{"LongestName", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        TCase{"WhatConversionWrites", "&#64;http&#58;//&nbsp;&quot;&#39;",
              "@http://\xC2\xA0\"'"},
        // Legacy names also match without a semicolon; others do not.
        TCase{"LegacyBeforeSign", "&copy=2", "\xC2\xA9=2"},
        TCase{"LegacyBeforeLetter", "&ltx", "<x"},
        TCase{"LegacyBeforeCyrillic", "&copy\xD0\xB6", "\xC2\xA9\xD0\xB6"},
        TCase{"LegacyAtEnd", "x&amp", "x&"},
        TCase{"NotLegacy", "&hellip &alpha", "&hellip &alpha"},
        // The longest name that matches wins.
        TCase{"PrefixOfUnknown", "&notit;", "\xC2\xACit;"},
        TCase{"LongerKnown", "&notin;", "\xE2\x88\x89"},
        TCase{"LongerWithoutSemicolon", "&notin", "\xC2\xACin"},
        TCase{"LegacyInsideUnknown", "&ampx;", "&x;"},
        TCase{"LegacyBeforeLongRun", "&amp" + kLongRun, "&" + kLongRun},
        // Left as they are.
        TCase{"CaseMatters", "&Amp; &NBSP;", "&Amp; &NBSP;"},
        TCase{"Unknown", "&foo; &foo", "&foo; &foo"},
        TCase{"LongUnknownRun", "&" + kLongRun + ";", "&" + kLongRun + ";"},
        TCase{"Bare", "& &; && &", "& &; && &"},
        TCase{"AmpersandBeforeReference", "&&amp;", "&&"},
        TCase{"NoDigits", "&# &#; &#x &#x; &#a &#xg", "&# &#; &#x &#x; &#a &#xg"},
        TCase{"NoDigitsAtEnd", "&#x", "&#x"},
        // Numeric.
        TCase{"Decimal", "&#65;&#1046;", "A\xD0\x96"},
        TCase{"Hex", "&#x41;&#X416;&#x1f600;", "A\xD0\x96\xF0\x9F\x98\x80"},
        TCase{"NoSemicolon", "&#65x&#x41g", "AxAg"},
        TCase{"LeadingZeros", "&#0000000000065;", "A"},
        TCase{"NumberAtEnd", "&#x41", "A"},
        TCase{"Zero", "&#0;&#x0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TCase{"Surrogates", "&#xD800;&#xDFFF;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TCase{"PastLast", "&#x110000;&#99999999999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TCase{"Last", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        TCase{"WindowsBytes", "&#128;&#x98;&#x9F;", "\xE2\x82\xAC\xCB\x9C\xC5\xB8"},
        TCase{"ControlsWithoutReplacement", "&#x81;&#x9D;", "\xC2\x81\xC2\x9D"},
        TCase{"ControlsAndNoncharacters", "&#1;&#13;&#x7F;&#xFFFF;",
              "\x01\r\x7F\xEF\xBF\xBF"},
        // Bytes around references pass through unchanged.
        TCase{"StrayBytes", "\xFF&lt;\x80\xD0", "\xFF<\x80\xD0"},
        TCase{"Nul", "a\0&amp;\0"s, "a\0&\0"s}),
    ByName{});

// With HardSpace the leading "&nbsp;" are the conversion's spaces.
struct THardCase {
  const char *name;
  std::string input;
  std::string on;   // with HardSpace
  std::string off;  // without
};

std::ostream &operator<<(std::ostream &out, const THardCase &c) {
  return out << Printable(c.input);
}

class HardSpaceTable : public testing::TestWithParam<THardCase> {};

// Both settings run on the same input, and every cut is tried, so whether the decoder is still in
// the leading run of a line has to survive from one Feed to the next.
TEST_P(HardSpaceTable, LeadingReferencesAreSpaces) {
  ExpectDecodes(GetParam().input, HardSpace(true), GetParam().on);
  ExpectDecodes(GetParam().input, HardSpace(false), GetParam().off);
}

// In "&nbsp;x&nbsp;" the first reference becomes a space, "x" ends the run, and the second becomes
// U+00A0. A plain space, another reference or an unterminated "&nbsp" ends the run too. Some
// literals are split after \xA0 because a following "a", "b", "c" or "d" would be read as part of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Decoding, HardSpaceTable,
    testing::Values(
        THardCase{"AtStart", "&nbsp;&nbsp;a b", "  a b", "\xC2\xA0\xC2\xA0" "a b"},
        THardCase{"AfterEachBreak", "a\r\n&nbsp;b\n&nbsp;c\r&nbsp;d",
                  "a\r\n b\n c\r d",
                  "a\r\n\xC2\xA0" "b\n\xC2\xA0" "c\r\xC2\xA0" "d"},
        THardCase{"InsideLine", "a&nbsp;&nbsp;", "a\xC2\xA0\xC2\xA0", "a\xC2\xA0\xC2\xA0"},
        THardCase{"RunBroken", "&nbsp;x&nbsp;", " x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        THardCase{"AfterSpace", " &nbsp;", " \xC2\xA0", " \xC2\xA0"},
        THardCase{"AfterOtherReference", "&amp;&nbsp;", "&\xC2\xA0", "&\xC2\xA0"},
        THardCase{"OnlyTheNamedForm", "&nbsp&nbsp;&#160;", "\xC2\xA0\xC2\xA0\xC2\xA0",
                  "\xC2\xA0\xC2\xA0\xC2\xA0"},
        THardCase{"SpaceThenUnterminated", "&nbsp;&nbsp", " \xC2\xA0", "\xC2\xA0\xC2\xA0"},
        THardCase{"EmptyLines", "\r\n\r\n&nbsp;", "\r\n\r\n ", "\r\n\r\n\xC2\xA0"}),
    ByName{});

// Megabytes of what holds a reference open: each runs in linear time (the
// ctest timeout catches a slip) and decodes right.
TEST(Decoding, PathologicalInputs) {
  const std::size_t n = 1 << 20;
  const std::string ampersands(n, '&');
  EXPECT_EQ(DecodeHtml(ampersands, {}), ampersands);
  const std::string digits = "&#" + std::string(n, '0') + "65;";
  EXPECT_EQ(DecodeHtml(digits, {}), "A");
  // The 64 pieces of 16384 bytes cover all but the last 5 bytes, which form one more piece. The
  // number stays open across all of them, so the zeros must not pile up as pending output.
  EXPECT_EQ(DecodeInPieces(digits, {}, std::vector<std::size_t>(64, n / 64)), "A");
  std::string legacy;
  for (std::size_t i = 0; i < n / 4; ++i) legacy += "&amp";
  EXPECT_EQ(DecodeHtml(legacy, {}), std::string(n / 4, '&'));
  std::string spaces;
  for (std::size_t i = 0; i < n / 6; ++i) spaces += "&nbsp;";
  // The whole text is one leading run, so plain spaces are expected only because default options
  // have HardSpace on. A changed default would break this line and the reuse test below.
  EXPECT_EQ(DecodeHtml(spaces, {}), std::string(n / 6, ' '));
}

// The decoder is ready for another text after Finish.
TEST(Decoding, DecoderStartsAfreshAfterFinish) {
  THtmlDecoder decoder({});
  // One buffer serves all four calls, since each result is copied out before the next call
  // overwrites it. The inputs are 4 and 7 bytes, below the 16 it is sized for.
  std::vector<char> room(THtmlDecoder::MaxOutput(16));
  std::string first(room.data(), decoder.Feed("x&am", room.data()));
  first.append(room.data(), decoder.Finish(room.data()));
  EXPECT_EQ(first, "x&am");
  // The "x" of the first text ended its leading run, so getting a space here shows that Finish
  // also resets the start-of-line state, not just the held "&am".
  std::string second(room.data(), decoder.Feed("&nbsp;p", room.data()));
  second.append(room.data(), decoder.Finish(room.data()));
  EXPECT_EQ(second, " p");
}

// ---------------------------------------------------------------------------
// The round trip: decoding the conversion's output gives the input back, with
// line breaks and schemes as the conversion writes them.

std::string RandomText(std::mt19937 &rng, std::size_t pieces) {
  static const std::vector<std::string> kPieces = {
      "&", "<", ">", "@", "\"", "'", ";", "#", "x", "a", "amp", "nbsp", "&nbsp;", "&amp;",
      "&#64;", " ", "  ", "\t", "\r", "\n", "\r\n", "\n\r", "http://", "HTTPS://", "Ftp://",
      "http:/", "\xC2\xA0", "\xD0\xB6", "\xF0\x9F\x98\x80", "\xFF", "&lt", "&copy"};
  std::string text;
  // The count runs from 0 to pieces - 1, so empty texts occur, and pieces must not be 0.
  // Neighbouring pieces can join into new references or breaks, such as "&", "amp" and ";".
  const std::size_t count = rng() % pieces;
  for (std::size_t i = 0; i < count; ++i) text += kPieces[rng() % kPieces.size()];
  return text;
}

TEST(Decoding, RoundTripUnderEverySwitchSet) {
  // The seed is fixed and the engine's raw numbers are reduced with %, not through a library
  // distribution, so the same texts come up with every standard library.
  std::mt19937 rng(27);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = RandomText(rng, 40);
    for (unsigned bits = 0; bits < oracle::kSwitchSets; ++bits) {
      const TConvertOptions options = OptionsFromBits(bits);
      const std::string converted = ConvertText(text, options);
      // The input itself cannot be the expected value, because the conversion may rewrite breaks
      // and schemes; AsConverted supplies the text with those changes under the same options.
      const std::string expected = AsConverted(text, options);
      ASSERT_EQ(Printable(DecodeHtml(converted, options)), Printable(expected))
          << "switches " << bits << ", text " << Printable(text);
      // Adding 1 lets the cut fall at the very end and avoids a division by zero when the
      // converted text is empty.
      const std::size_t cut = rng() % (converted.size() + 1);
      ASSERT_EQ(DecodeInPieces(converted, options, {cut, 1 + rng() % 8}), expected)
          << "switches " << bits << ", cut at " << cut << ", text " << Printable(text);
    }
  }
}

// ---------------------------------------------------------------------------
// The differential against Python's html.unescape, where Python is present.

#if defined(VELLUMO_PYTHON3)
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives one part more than there are NUL bytes: "a\0\0b" becomes "a", "" and "b", and an empty
// string becomes a single empty part.
std::vector<std::string> Split(const std::string &joined) {
  std::vector<std::string> parts(1);
  for (const char c : joined) {
    if (c == '\0')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// Runs the helper script with `args` on `input`; empty when it fails.
std::string RunPython(const std::string &args, const std::string &input) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vellumo-unescape-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the input is fully written
  // before the command reads it.
  std::ofstream(dir / "in", std::ios::binary) << input;
  const std::string command = std::string("'") + VELLUMO_PYTHON3 + "' '" +
                              VELLUMO_UNESCAPE_SCRIPT + "' " + args + " < '" +
                              (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
  const int status = std::system(command.c_str());
  // The output has to be read before the directory is removed.
  std::string output = status == 0 ? ReadFile(dir / "out") : std::string();
  std::filesystem::remove_all(dir);
  return output;
}

// Sends all texts through a single Python run, since starting one per text would be slow. The
// texts must hold no NUL themselves, or the parts would no longer line up with them.
void ExpectSameAsPython(const std::vector<std::string> &texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined += '\0';
    joined += texts[i];
  }
  const std::vector<std::string> python = Split(RunPython("", joined));
  // Must come before the loop, which indexes python by the position in texts.
  ASSERT_EQ(python.size(), texts.size()) << "the Python helper failed";
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 20; ++i) {
    // HardSpace is off because html.unescape turns "&nbsp;" into U+00A0 wherever it stands.
    const std::string ours = DecodeHtml(texts[i], HardSpace(false));
    if (ours != python[i]) {
      ++failures;
      ADD_FAILURE() << Printable(texts[i]) << "\n ours:   " << Printable(ours)
                    << "\n Python: " << Printable(python[i]);
    }
  }
}

// Every name of the table, alone, before a letter, before a digit and a
// semicolon, and without its semicolon.
TEST(DecodingAgainstPython, EveryName) {
  const std::vector<std::string> names = Split(RunPython("--names", ""));
  // A failed helper gives one empty name, so this also stops the test before name.back() is called
  // on it.
  ASSERT_EQ(names.size(), 2231u);
  std::vector<std::string> texts;
  for (const std::string &name : names) {
    const std::string bare = name.back() == ';' ? name.substr(0, name.size() - 1) : name;
    // For "amp;" the texts are "&amp;", "&amp;z", "&amp9;", "x&amp " and "&amp".
    for (const std::string &text :
         {"&" + name, "&" + name + "z", "&" + bare + "9;", "x&" + bare + " ", "&" + bare})
      texts.push_back(text);
  }
  ExpectSameAsPython(texts);
}

// Random texts made of what references are made of.
TEST(DecodingAgainstPython, RandomTexts) {
  // Repeated entries make "&" and ";" more likely. The numbers sit at the edges of the rules:
  // 55296 is the first surrogate, 1114111 the last code point and 1114112 one past it.
  static const std::vector<std::string> kPieces = {
      "&", "&", "&", "#", "#x", "#X", ";", ";", "0", "1", "9", "00", "65", "128", "159",
      "55296", "1114111", "1114112", "99999999999", "a", "f", "A", "F", "x", "g", "z",
      "amp", "lt", "gt", "not", "notin", "copy", "nbsp", "AElig", "Afr", "nGt",
      "CounterClockwiseContourIntegral", "hellip", "quot", " ", "\n", "\r", "=", "\t",
      "\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80"};
  std::mt19937 rng(1251);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (std::size_t k = rng() % 24; k > 0; --k) text += kPieces[rng() % kPieces.size()];
    texts.push_back(std::move(text));
  }
  ExpectSameAsPython(texts);
}
#else
// Keeps the suite visible as skipped in builds without Python.
TEST(DecodingAgainstPython, EveryName) { GTEST_SKIP() << "no python3 when configured"; }
#endif

}  // namespace
}  // namespace vellumo
