#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "ConversionDetail.h"
#include "Oracle.h"

namespace vellumo {
namespace {

using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes
using oracle::ConvertTextPipeline;
using oracle::OptionsFromBits;

// Switch sets for the tables, as bits: 1 Mail, 2 Link, 4 HardSpace.
constexpr unsigned kOff = 0, kMail = 1, kLink = 2, kHard = 4, kAll = 7;

// Bytes shown so that a failing case can be read: CR, LF, NUL, non-ASCII.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Names each instance of a table after its case.
struct ByName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T> &p) const {
    return p.param.name;
  }
};

void ExpectSameAsPipeline(const std::string &text);

// ---------------------------------------------------------------------------
// ConvertText, case by case. Each expected text is written out by hand; the
// slow pipeline must agree with it as well, so the table also checks the
// oracle that the randomized test and the fuzz target trust.

struct TCase {
  const char *name;
  std::string input;
  unsigned switches;
  std::string expected;
};

void PrintTo(const TCase &c, std::ostream *os) {
  *os << c.name << " [" << Printable(c.input) << "]";
}

class ConvertTextCase : public testing::TestWithParam<TCase> {};

TEST_P(ConvertTextCase, GivesExpectedText) {
  const TCase &c = GetParam();
  const TConvertOptions options = OptionsFromBits(c.switches);
  EXPECT_EQ(Printable(ConvertText(c.input, options)), Printable(c.expected));
  EXPECT_EQ(Printable(ConvertTextPipeline(c.input, options)),
            Printable(c.expected));
}

const TCase kCases[] = {
    // The reserved characters, between letters so that damage shows.
    {"ReservedCharsEscaped", "a<b>c&d", kOff, "a&lt;b&gt;c&amp;d"},
    {"ReservedCharsEscapedWithAllSwitches", "a<b>c&d", kAll,
     "a&lt;b&gt;c&amp;d\r\n"},
    {"ExistingReferenceEscapedAgain", "x&amp;y&#64;z", kAll,
     "x&amp;amp;y&amp;#64;z\r\n"},
    {"QuotesAndApostrophesUntouched", "\"it's\"", kAll, "\"it's\"\r\n"},

    // Mail.
    {"AtHiddenWithMail", "user@host", kMail, "user&#64;host"},
    {"AtKeptWithoutMail", "user@host", kLink | kHard, "user@host\r\n"},
    {"AtNextToReserved", "<a@b>", kMail, "&lt;a&#64;b&gt;"},

    // Link: schemes in any case, written back in lower case.
    {"HttpLink", "go http://x.org now", kLink, "go http&#58;//x.org now"},
    {"HttpsInCapitals", "see HTTPS://Host/Path", kLink,
     "see https&#58;//Host/Path"},
    {"MixedCaseScheme", "hTTp://A fTp://B", kLink,
     "http&#58;//A ftp&#58;//B"},
    {"FtpLink", "get ftp://files", kLink, "get ftp&#58;//files"},
    {"LetterBeforeSchemeStillMatches", "xftp://a Shttp://b", kLink,
     "xftp&#58;//a Shttp&#58;//b"},
    {"LinksKeptWithoutLink", "http://a&b https://c ftp://d", kMail | kHard,
     "http://a&amp;b https://c ftp://d\r\n"},
    {"OneSlashIsNoLink", "http:/a https:/b ftp:/c", kLink,
     "http:/a https:/b ftp:/c"},
    {"NoColonIsNoLink", "http//a https:: ftp:x", kLink,
     "http//a https:: ftp:x"},
    {"SchemeAtTextEnd", "http:", kLink, "http:"},
    {"SchemeWithOneSlashAtTextEnd", "ftp:/", kLink, "ftp:/"},
    {"TruncatedSchemeAtTextStart", "tp://x ttps://y", kLink,
     "tp://x ttps://y"},
    {"LinksBackToBack", "http://http://https://ftp://", kLink,
     "http&#58;//http&#58;//https&#58;//ftp&#58;//"},
    {"ThirdSlashStays", "ftp:///x", kLink, "ftp&#58;///x"},
    {"LinkAfterMailAndReserved", "a@b<http://c>", kMail | kLink,
     "a&#64;b&lt;http&#58;//c&gt;"},
    // Regression: a scheme right after reserved characters was written
    // before its ':' was seen, and so not recognised.
    {"SchemeRightAfterReserved", "&&<xhttp://a &HTTPS://b >ftp://c", kLink,
     "&amp;&amp;&lt;xhttp&#58;//a &amp;https&#58;//b &gt;ftp&#58;//c"},
    {"ReservedInsideSchemeBreaksIt", "ht&tp://x htt<p://y", kLink,
     "ht&amp;tp://x htt&lt;p://y"},
    // Only ASCII letters fold: U+017F (long s) is no "s".
    {"LongSIsNoLetterS", "http\xC5\xBF://x", kLink, "http\xC5\xBF://x"},
    {"SchemeAfterCyrillic", "\xD1\x84http://x", kLink,
     "\xD1\x84http&#58;//x"},

    // Links and mail addresses never span lines.
    {"LinkBrokenByLineEnd", "http:\r\n//x", kLink, "http:\r\n//x"},
    {"LinkBrokenByLineEndWithHardSpace", "http:\n//x", kLink | kHard,
     "http:\r\n//x\r\n"},
    {"SchemeSplitByLineEnd", "ht\r\ntp://x", kLink | kHard,
     "ht\r\ntp://x\r\n"},

    // Leading spaces.
    {"TwoSpacesTwoWords", "  two words", kHard, "&nbsp;&nbsp;two words\r\n"},
    {"OnlySpaces", "   ", kHard, "&nbsp;&nbsp;&nbsp;\r\n"},
    {"TabIsNoSpace", "\tx", kHard, "\tx\r\n"},
    {"SpaceTabSpace", " \t x", kHard, "&nbsp;\t x\r\n"},
    {"NoBreakSpaceIsNoSpace", "\xC2\xA0 x", kHard, "\xC2\xA0 x\r\n"},
    {"SpacesKeptWithoutHardSpace", "  x\r\n  y", kOff, "  x\r\n  y"},
    {"SpaceBeforeEscape", " &x", kAll, "&nbsp;&amp;x\r\n"},
    {"InnerSpacesKept", "&  x", kAll, "&amp;  x\r\n"},
    {"SpacesOnEveryLine", " a\r\n  b\n c\r  ", kHard,
     "&nbsp;a\r\n&nbsp;&nbsp;b\r\n&nbsp;c\r\n&nbsp;&nbsp;\r\n"},
    {"IndentedLinkAndMail", "  http://a\r\n  b@c", kAll,
     "&nbsp;&nbsp;http&#58;//a\r\n&nbsp;&nbsp;b&#64;c\r\n"},

    // Line ends with HardSpace: one CR LF after every line.
    {"FinalCrLfAdded", "a", kHard, "a\r\n"},
    {"FinalCrLfKept", "a\r\n", kHard, "a\r\n"},
    {"LoneCr", "a\rb", kHard, "a\r\nb\r\n"},
    {"LoneLf", "a\nb", kHard, "a\r\nb\r\n"},
    {"LfCrEndsTwoLines", "a\n\rb", kHard, "a\r\n\r\nb\r\n"},
    {"EmptyLinesStay", "a\r\n\r\nb", kHard, "a\r\n\r\nb\r\n"},
    {"OnlyBreaks", "\n\r\r\n\n", kHard, "\r\n\r\n\r\n\r\n"},
    {"FinalLoneCr", "a\r", kHard, "a\r\n"},
    {"LineEndsKeptWithoutHardSpace", "a\rb\nc\n\rd\r\n", kAll & ~kHard,
     "a\rb\nc\n\rd\r\n"},

    // NUL ends the text in the leading-space pass, and only there.
    {"NulEndsText", "a&\0<b"s, kHard, "a&amp;\r\n"},
    {"NulFirst", "\0abc"s, kAll, ""},
    {"NulAfterSpaces", "  \0x"s, kHard, "&nbsp;&nbsp;\r\n"},
    {"NulAfterBreak", "a\r\n\0b"s, kHard, "a\r\n"},
    {"NulAfterCr", "a\r\0\nb"s, kHard, "a\r\n"},
    {"NulInsideScheme", "htt\0p://"s, kLink | kHard, "htt\r\n"},
    {"NulPassesWithoutHardSpace", "a\0<b\0http://"s, kLink,
     "a\0&lt;b\0http&#58;//"s},

    // Other text passes through byte for byte.
    {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8 <\xD0\xBC\xD0\xB8\xD1\x80>", kAll,
     "\xD0\x9F\xD1\x80\xD0\xB8 &lt;\xD0\xBC\xD0\xB8\xD1\x80&gt;\r\n"},
    {"FourByteUtf8", "\xF0\x9F\x98\x80@\xF0\x9F\x98\x80", kMail,
     "\xF0\x9F\x98\x80&#64;\xF0\x9F\x98\x80"},
    {"InvalidUtf8", "\xFF<\xC0\x80\xED\xA0\x80>\xF8", kAll,
     "\xFF&lt;\xC0\x80\xED\xA0\x80&gt;\xF8\r\n"},
    {"ControlBytes", "\x01\x1B\x7F", kAll, "\x01\x1B\x7F\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConvertTextCase, testing::ValuesIn(kCases),
                         ByName());

TEST(ConvertText, EmptyTextGivesEmptyTextWithAnySwitches) {
  for (unsigned bits = 0; bits < 8; ++bits)
    EXPECT_EQ(ConvertText("", OptionsFromBits(bits)), "") << bits;
}

TEST(ConvertText, DefaultSwitchesAreAllOn) {
  EXPECT_EQ(ConvertText(" a@http://b", TConvertOptions{}),
            "&nbsp;a&#64;http&#58;//b\r\n");
}

// A large result is allocated once at its size, not at a bound on it.
TEST(ConvertText, LargeResultIsAllocatedOnceAtItsSize) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "  a&b <c> d@e http://f\r\n";
  for (unsigned bits = 0; bits < 8; ++bits) {
    const std::string result = ConvertText(text, OptionsFromBits(bits));
    // One allocation at the counted size, plus the writer's fixed slack of
    // 64 bytes; a result grown by doubling would be far larger.
    EXPECT_LE(result.capacity(), result.size() + 64) << bits;
  }
}

// Regression: the fast count once kept counting after a NUL (the bytes were
// right, the allocation was not). A NUL at every offset of a text long
// enough for the block-wise count, around its block edges.
TEST(ConvertText, CountStopsAtNulAtAnyOffset) {
  std::string base;
  while (base.size() < 300) base += " a&b\r\n<c>@d http://e ";
  for (size_t at = 0; at < 260 && !HasFailure(); ++at) {
    std::string text = base;
    text[at] = '\0';
    ExpectSameAsPipeline(text);
  }
}

// ---------------------------------------------------------------------------
// The two building blocks on their own.

struct TReplaceCase {
  const char *name;
  std::string text, pattern, replacement, expected;
};

void PrintTo(const TReplaceCase &c, std::ostream *os) { *os << c.name; }

class ReplaceAllNoCaseCase : public testing::TestWithParam<TReplaceCase> {};

TEST_P(ReplaceAllNoCaseCase, GivesExpectedText) {
  const TReplaceCase &c = GetParam();
  EXPECT_EQ(Printable(ReplaceAllNoCase(c.text, c.pattern, c.replacement)),
            Printable(c.expected));
}

const TReplaceCase kReplaceCases[] = {
    {"EmptyText", "", "a", "b", ""},
    {"NoMatch", "abc", "x", "y", "abc"},
    {"PatternLongerThanText", "ab", "abc", "x", "ab"},
    {"EveryMatchReplaced", "a&b&&c&", "&", "&amp;", "a&amp;b&amp;&amp;c&amp;"},
    {"WholeText", "abc", "ABC", "x", "x"},
    {"LettersInEitherCase", "hTtP hTTP http", "HtTp", "-", "- - -"},
    {"ReplacementInsertedAsGiven", "HTTP://x", "http://", "http&#58;//",
     "http&#58;//x"},
    {"MatchesDoNotOverlap", "aaaaa", "aa", "b", "bba"},
    {"ReplacementNotSearched", "ab", "a", "aa", "aab"},
    {"RestKeepsItsCase", "XaXAx", "a", "-", "X-X-x"},
    // Folding with bit 5 alone would equate these pairs.
    {"FoldsOnlyLetters", "` { ] ^", "@", "x", "` { ] ^"},
    {"FoldsOnlyLettersInPattern", "@[", "`{", "x", "@["},
    {"NoFoldingBeyondAscii", "\xC3\xA9 \xC3\x89", "\xC3\x89", "E",
     "\xC3\xA9 E"},
    {"NulIsAnOrdinaryByte", "a\0b\0"s, "\0"s, "0", "a0b0"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplaceAllNoCaseCase,
                         testing::ValuesIn(kReplaceCases),
                         ByName());

struct TLinesCase {
  const char *name;
  std::string text, expected;
};

void PrintTo(const TLinesCase &c, std::ostream *os) { *os << c.name; }

class ReplaceLeadingSpacesCase : public testing::TestWithParam<TLinesCase> {};

TEST_P(ReplaceLeadingSpacesCase, GivesExpectedText) {
  const TLinesCase &c = GetParam();
  EXPECT_EQ(Printable(ReplaceLeadingSpaces(c.text)), Printable(c.expected));
}

const TLinesCase kLinesCases[] = {
    {"EmptyText", "", ""},
    {"FinalCrLfAdded", "a b", "a b\r\n"},
    {"FinalCrLfNotDoubled", "a\r\n", "a\r\n"},
    {"TwoSpacesTwoWords", "  two words", "&nbsp;&nbsp;two words\r\n"},
    {"ThreeSpaces", "   ", "&nbsp;&nbsp;&nbsp;\r\n"},
    {"TabFirst", "\tx", "\tx\r\n"},
    {"SpaceTabSpaceLetter", " \t x", "&nbsp;\t x\r\n"},
    {"EmptyLinesStay", "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
    {"LoneCrAndLoneLf", " a\r b\n c", "&nbsp;a\r\n&nbsp;b\r\n&nbsp;c\r\n"},
    {"LfCrEndsTwoLines", "a\n\r b", "a\r\n\r\n&nbsp;b\r\n"},
    {"CrCrLf", "a\r\r\nb", "a\r\n\r\nb\r\n"},
    {"NulEndsText", " a\0 b"s, "&nbsp;a\r\n"},
    {"NulFirst", "\0 a"s, ""},
    {"NoBreakSpaceIsNoSpace", "\xC2\xA0x", "\xC2\xA0x\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplaceLeadingSpacesCase,
                         testing::ValuesIn(kLinesCases),
                         ByName());

// ---------------------------------------------------------------------------
// ConvertText against the slow pipeline on random texts, all switch sets.
// The pieces are biased towards what the conversion reacts to, and towards
// near-misses of the patterns.

const std::vector<std::string> kPieces = {
    "&", "<", ">", "@", " ", " ", "  ", "\t", "\r", "\n", "\r\n", "\n\r",
    "\0"s, ":", "/", "//", "a", "h", "p", "s", "t", "x", "Z", "http://",
    "HTTPS://", "hTtP://", "https:/", "ftp:/", "Ftp://", "ftp", "http",
    "https", "ttp://", "tp:", "://", "&amp;", "&#64;", "\xC2\xA0",
    "\xD0\x9F\xD1\x80\xD0\xB8", "\xF0\x9F\x98\x80", "\xFF", "\xC0", "\x80",
    "\xC5\xBF", "word", "mail@example.org", " http://x.org/a&b",
};

std::string RandomText(std::mt19937_64 &rng, size_t maxPieces) {
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (size_t n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

void ExpectSameAsPipeline(const std::string &text) {
  for (unsigned bits = 0; bits < 8; ++bits) {
    const TConvertOptions options = OptionsFromBits(bits);
    const std::string expected = ConvertTextPipeline(text, options);
    const std::string actual = ConvertText(text, options);
    // ConvertText allocates what the fast count says; a wrong count would
    // not change the bytes, only cost a reallocation or waste memory.
    const size_t counted = detail::ConvertedSize(text, options);
    const size_t countedSlow = detail::ConvertedSizeSlow(text, options);
    if (actual != expected || counted != expected.size() ||
        countedSlow != expected.size()) {
      ADD_FAILURE() << "switches " << bits << ", input [" << Printable(text)
                    << "]\n  expected [" << Printable(expected)
                    << "]\n  actual   [" << Printable(actual) << "]\n  sizes "
                    << expected.size() << ", counted " << counted << " and "
                    << countedSlow;
      return;
    }
  }
}

TEST(ConvertTextDifferential, ShortRandomTexts) {
  std::mt19937_64 rng(20240501);
  for (int round = 0; round < 20000 && !HasFailure(); ++round)
    ExpectSameAsPipeline(RandomText(rng, 12));
}

TEST(ConvertTextDifferential, LongRandomTexts) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40 && !HasFailure(); ++round)
    ExpectSameAsPipeline(RandomText(rng, 5000));
}

// Random bytes with no bias: whatever the alphabet above missed.
TEST(ConvertTextDifferential, RandomBytes) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000 && !HasFailure(); ++round) {
    std::string text(static_cast<size_t>(byte(rng)), '\0');
    for (char &c : text) c = static_cast<char>(byte(rng));
    ExpectSameAsPipeline(text);
  }
}

// ---------------------------------------------------------------------------
// Megabytes of one special piece: must finish in time (the ctest TIMEOUT) and
// give the pipeline's result.

struct TPathological {
  const char *name;
  std::string piece;
  size_t allOnSizePerPiece;  // result bytes per piece with all switches on
  size_t allOnExtra;         // plus this once
};

void PrintTo(const TPathological &c, std::ostream *os) { *os << c.name; }

class ConvertTextPathological : public testing::TestWithParam<TPathological> {
};

TEST_P(ConvertTextPathological, MatchesPipeline) {
  const TPathological &c = GetParam();
  const size_t pieces = (4u << 20) / c.piece.size();
  std::string text;
  text.reserve(pieces * c.piece.size());
  for (size_t i = 0; i < pieces; ++i) text += c.piece;

  const std::string allOn = ConvertText(text, TConvertOptions{});
  EXPECT_EQ(allOn.size(), pieces * c.allOnSizePerPiece + c.allOnExtra);
  for (unsigned bits = 0; bits < 8; ++bits) {
    const TConvertOptions options = OptionsFromBits(bits);
    const std::string expected = ConvertTextPipeline(text, options);
    EXPECT_TRUE(ConvertText(text, options) == expected) << "switches " << bits;
    EXPECT_EQ(detail::ConvertedSize(text, options), expected.size()) << bits;
  }
}

const TPathological kPathological[] = {
    {"Ampersands", "&", 5, 2},
    {"Spaces", " ", 6, 2},
    {"AtSigns", "@", 5, 2},
    {"LoneCarriageReturns", "\r", 2, 0},
    {"LfCr", "\n\r", 2, 2},  // LF, then CR LF pairs, then a lone CR
    {"HttpLinks", "http://", 11, 2},
    {"HttpsWithOneSlash", "https:/", 7, 2},
    {"Nuls", "\0"s, 0, 0},
    {"IndentedSpecials", "  &<>@\r\n", 12 + 5 + 4 + 4 + 5 + 2, 0},
};

INSTANTIATE_TEST_SUITE_P(
    FourMegabytes, ConvertTextPathological, testing::ValuesIn(kPathological),
    ByName());

}  // namespace
}  // namespace vellumo
