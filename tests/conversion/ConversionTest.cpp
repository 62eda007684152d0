#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "Oracle.h"
#include "TestText.h"

namespace vellumo {
namespace {

using test::ByName;
using test::Printable;

using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes
using oracle::ConvertTextPipeline;
using oracle::kSwitchSets;
using oracle::OptionsFromBits;

// Switch sets for the tables, as bits: 1 Mail, 2 Link, 4 HardSpace, 8 Quotes.
// kAll is the three that are on at start, kEvery all four.
constexpr unsigned kOff = 0, kMail = 1, kLink = 2, kHard = 4, kQuotes = 8, kAll = 7,
                   kEvery = 15;

// ---------------------------------------------------------------------------
// The streaming converter, fed the text in pieces of the given sizes (the
// last piece takes the rest). Each Feed and the Finish get exactly the room
// that MaxOutput promises, followed by guard bytes that must stay untouched:
// a writer that went past its bound fails here in every build, not only
// under a sanitizer.

constexpr size_t kGuard = 64;
constexpr char kGuardByte = '\x5A';

struct TStreamed {
  std::string text;
  bool ended = false;
  std::uint64_t endOffset = 0;
  bool guardsIntact = true;
};

TStreamed ConvertInPieces(std::string_view text, const TConvertOptions &options,
                          const std::vector<size_t> &sizes) {
  TConverter converter(options);
  TStreamed out;
  std::vector<char> room;
  const auto step = [&](size_t inputSize, auto &&write) {
    const size_t bound = TConverter::MaxOutput(inputSize);
    room.assign(bound + kGuard, kGuardByte);
    const size_t written = write(room.data());
    if (written > bound ||
        std::any_of(room.begin() + static_cast<std::ptrdiff_t>(bound), room.end(),
                    [](char c) { return c != kGuardByte; }))
      out.guardsIntact = false;
    out.text.append(room.data(), std::min(written, bound));
  };
  size_t at = 0;
  for (size_t k = 0; at < text.size(); ++k) {
    const size_t size = std::min(k < sizes.size() ? sizes[k] : text.size(),
                                 text.size() - at);
    const std::string piece(text.substr(at, size));  // exact bounds for ASan
    step(piece.size(), [&](char *o) { return converter.Feed(piece, o); });
    at += size;
  }
  step(0, [&](char *o) { return converter.Finish(o); });
  out.ended = converter.Ended();
  out.endOffset = converter.EndOffset();
  return out;
}

// Pieces of `size` bytes each, as many as the text needs.
std::vector<size_t> EvenPieces(size_t textSize, size_t size) {
  return std::vector<size_t>(textSize / size + 1, size);
}

// Random piece sizes, mostly tiny, sometimes larger.
std::vector<size_t> RandomPieces(std::mt19937_64 &rng, size_t textSize) {
  std::vector<size_t> sizes;
  std::uniform_int_distribution<int> kind(0, 3);
  size_t total = 0;
  while (total < textSize) {
    size_t size = 0;
    switch (kind(rng)) {
      case 0: size = 1; break;
      case 1: size = std::uniform_int_distribution<size_t>(0, 8)(rng); break;
      case 2: size = std::uniform_int_distribution<size_t>(9, 40)(rng); break;
      default: size = std::uniform_int_distribution<size_t>(41, 5000)(rng); break;
    }
    sizes.push_back(size);
    total += size;
  }
  sizes.push_back(textSize);  // the last piece takes the rest
  return sizes;
}

// The streamed result must equal `expected`, with the end reported where
// the text has its first NUL (HardSpace only). Returns a failure message.
std::string CheckStreamed(std::string_view text, const TConvertOptions &options,
                          const std::vector<size_t> &sizes,
                          const std::string &expected) {
  const TStreamed streamed = ConvertInPieces(text, options, sizes);
  const size_t nul = text.find('\0');
  const bool shouldEnd = options.HardSpace && nul != std::string_view::npos;
  std::string problem;
  if (!streamed.guardsIntact) problem += " wrote past MaxOutput;";
  if (streamed.text != expected)
    problem += " text [" + Printable(streamed.text) + "];";
  if (streamed.ended != shouldEnd) problem += " Ended() wrong;";
  if (shouldEnd && streamed.endOffset != nul)
    problem += " EndOffset() " + std::to_string(streamed.endOffset) +
               " instead of " + std::to_string(nul) + ";";
  if (problem.empty()) return problem;
  std::string pieces;
  for (size_t size : sizes) pieces += std::to_string(size) + " ";
  return "in pieces [" + pieces + "]:" + problem;
}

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

// Every case split in two at each offset, and fed one byte at a time: splits
// inside schemes, leading spaces, CR LF, and at a NUL.
TEST_P(ConvertTextCase, GivesExpectedTextInPieces) {
  const TCase &c = GetParam();
  const TConvertOptions options = OptionsFromBits(c.switches);
  for (size_t cut = 0; cut <= c.input.size(); ++cut)
    EXPECT_EQ(CheckStreamed(c.input, options, {cut, c.input.size()}, c.expected), "")
        << "cut at " << cut;
  EXPECT_EQ(CheckStreamed(c.input, options, EvenPieces(c.input.size(), 1), c.expected), "");
}

const TCase kCases[] = {
    // The reserved characters, between letters so that damage shows.
    {"ReservedCharsEscaped", "a<b>c&d", kOff, "a&lt;b&gt;c&amp;d"},
    {"ReservedCharsEscapedWithAllSwitches", "a<b>c&d", kAll,
     "a&lt;b&gt;c&amp;d\r\n"},
    {"ExistingReferenceEscapedAgain", "x&amp;y&#64;z", kAll,
     "x&amp;amp;y&amp;#64;z\r\n"},
    {"QuotesAndApostrophesUntouched", "\"it's\"", kAll, "\"it's\"\r\n"},

    // Quotes, for attribute values.
    {"QuotesEscaped", "\"it's\"", kQuotes, "&quot;it&#39;s&quot;"},
    {"QuotesWithEverySwitch", "<a href=\"http://x\" title='a@b'>&",
     kEvery, "&lt;a href=&quot;http&#58;//x&quot; title=&#39;a&#64;b&#39;&gt;&amp;\r\n"},
    {"QuoteReferencesEscapedAgain", "&quot;&#39;", kQuotes, "&amp;quot;&amp;#39;"},
    {"QuotesRightBeforeScheme", "'http://a'\"ftp://b\"", kLink | kQuotes,
     "&#39;http&#58;//a&#39;&quot;ftp&#58;//b&quot;"},
    {"QuotesAfterLeadingSpaces", "  \"a\"\n ' b", kHard | kQuotes,
     "&nbsp;&nbsp;&quot;a&quot;\r\n&nbsp;&#39; b\r\n"},
    {"BackquoteAndTypographicQuotesStay", "`a` \xE2\x80\x9C\xC2\xAB", kQuotes,
     "`a` \xE2\x80\x9C\xC2\xAB"},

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
    // The same far enough into the text that eight bytes before the colon
    // are read at once.
    {"SchemesAfterLongText", "see the page at HtTpS://x or FTP://y", kLink,
     "see the page at https&#58;//x or ftp&#58;//y"},
    {"LongSIsNoLetterSAfterLongText", "then at last http\xC5\xBF://x", kLink,
     "then at last http\xC5\xBF://x"},
    {"NearSchemesAfterLongText", "0123456789hxtp://a ftq://b 0ttp://c", kLink,
     "0123456789hxtp://a ftq://b 0ttp://c"},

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

// ---------------------------------------------------------------------------
// The streaming converter at the splits that need it to hold bytes back or
// carry its state. Each case lists its pieces.

struct TSplitCase {
  const char *name;
  std::vector<std::string> pieces;
  unsigned switches;
  std::string expected;
};

void PrintTo(const TSplitCase &c, std::ostream *os) { *os << c.name; }

class ConverterSplit : public testing::TestWithParam<TSplitCase> {};

TEST_P(ConverterSplit, GivesWholeTextResult) {
  const TSplitCase &c = GetParam();
  const TConvertOptions options = OptionsFromBits(c.switches);
  std::string whole;
  std::vector<size_t> sizes;
  for (const std::string &piece : c.pieces) {
    whole += piece;
    sizes.push_back(piece.size());
  }
  EXPECT_EQ(Printable(ConvertText(whole, options)), Printable(c.expected));
  EXPECT_EQ(CheckStreamed(whole, options, sizes, c.expected), "");
}

const TSplitCase kSplitCases[] = {
    {"SchemeSplit", {"see htt", "p://x"}, kLink, "see http&#58;//x"},
    {"SchemeSplitInCapitals", {"HTTP", "S:/", "/x"}, kLink, "https&#58;//x"},
    {"SchemeOverManyPieces", {"f", "t", "p", ":", "/", "/"}, kLink, "ftp&#58;//"},
    {"SlashesSplit", {"ftp:/", "/x ftp:", "/y"}, kLink, "ftp&#58;//x ftp:/y"},
    {"HeldSchemeThatIsNone", {"xhttp", "s", "-"}, kLink, "xhttps-"},
    {"HeldSchemeAtTextEnd", {"a http:/"}, kAll, "a http:/\r\n"},
    {"LeadingSpacesSplit", {"  ", " ", "  x y"}, kHard,
     "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;x y\r\n"},
    {"InnerSpacesAfterSplit", {"a ", " b"}, kHard, "a  b\r\n"},
    {"OnlySpacesInPieces", {" ", " "}, kHard, "&nbsp;&nbsp;\r\n"},
    {"CrLfSplit", {"a\r", "\nb"}, kHard, "a\r\nb\r\n"},
    {"CrThenSpaces", {"a\r", " b"}, kHard, "a\r\n&nbsp;b\r\n"},
    {"CrAtTextEnd", {"a\r"}, kHard, "a\r\n"},
    {"CrSplitFromCr", {"\r", "\r", "\n"}, kHard, "\r\n\r\n"},
    {"NulInLaterPiece", {"ab", "c\0d"s, "e\0"s}, kHard, "abc\r\n"},
    {"NulAfterHeldScheme", {"http", "\0://"s}, kLink | kHard, "http\r\n"},
    {"NulAfterHeldCr", {"a\r", "\0\n"s}, kHard, "a\r\n"},
    {"NulPassesWithoutHardSpace", {"a\0"s, "<"}, kOff, "a\0&lt;"s},
    {"EmptyPieces", {"", "a", "", "&", ""}, kAll, "a&amp;\r\n"},
    {"QuoteAfterHeldScheme", {"http", "\"://"}, kLink | kQuotes, "http&quot;://"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConverterSplit, testing::ValuesIn(kSplitCases),
                         ByName());

TEST(Converter, BoundGrowsSixBytesPerInputByte) {
  // A fixed bound, not a count: the same for any text of the size.
  EXPECT_EQ(TConverter::MaxOutput(1000) - TConverter::MaxOutput(0), 6000u);
  EXPECT_EQ(TConverter::MaxOutput(SIZE_MAX), SIZE_MAX);  // saturates
}

TEST(Converter, PiecesAfterEndAreIgnored) {
  TConverter converter(TConvertOptions{});
  std::vector<char> room(TConverter::MaxOutput(8));
  const size_t first = converter.Feed(std::string_view("ab\0cd", 5), room.data());
  EXPECT_TRUE(converter.Ended());
  EXPECT_EQ(converter.EndOffset(), 2u);
  EXPECT_EQ(converter.Feed("more", room.data() + first), 0u);
  const size_t last = converter.Finish(room.data() + first);
  EXPECT_EQ(std::string(room.data(), first + last), "ab\r\n");
}

TEST(ConvertText, EmptyTextGivesEmptyTextWithAnySwitches) {
  for (unsigned bits = 0; bits < kSwitchSets; ++bits)
    EXPECT_EQ(ConvertText("", OptionsFromBits(bits)), "") << bits;
}

TEST(ConvertText, DefaultSwitchesAreAllOn) {
  EXPECT_EQ(ConvertText(" a@http://b \"'", TConvertOptions{}),
            "&nbsp;a&#64;http&#58;//b \"'\r\n");
}

// The result is written into its string piece by piece, growing it by what
// the text so far promises: its memory stays near its size, whether the text
// grows little or much.
TEST(ConvertText, LargeResultKeepsMemoryNearItsSize) {
  const std::string pieces[] = {"plain words and more plain words\r\n",
                                "  a&b <c> d@e http://f\r\n", "&<>@&<>@"};
  for (const std::string &piece : pieces) {
    std::string text;
    while (text.size() < (1u << 20)) text += piece;
    for (unsigned bits = 0; bits < kSwitchSets; ++bits) {
      const std::string result = ConvertText(text, OptionsFromBits(bits));
      EXPECT_LE(result.capacity(), result.size() + result.size() / 4 + (64u << 10))
          << Printable(piece) << " switches " << bits;
    }
  }
}

// A NUL at every offset of a text long enough for the vector scan, around
// its block edges. (Regression: an earlier size count went on past a NUL.)
TEST(ConvertText, NulEndsTextAtAnyOffset) {
  std::string base;
  while (base.size() < 300) base += " a&b\r\n<c>@d http://e ";
  for (size_t at = 0; at < 260 && !HasFailure(); ++at) {
    std::string text = base;
    text[at] = '\0';
    ExpectSameAsPipeline(text);
  }
}

// Line ends at every offset against the vector scan's blocks: a CR LF that
// is not followed by a space passes the scan, one followed by a space or
// preceded by a lone CR stops it, and its LF may fall into the next block.
TEST(ConvertText, LineEndsAtEveryBlockEdge) {
  const std::string nextLines[] = {"y", " y", "\r\n", "\ry", "\0y"s};
  for (size_t width = 0; width < 70 && !HasFailure(); ++width) {
    for (const std::string &next : nextLines) {
      std::string text;
      while (text.size() < 200) text += std::string(width, 'x') + "\r\n" + next;
      ExpectSameAsPipeline(text);
    }
  }
}

// Dense references are written a block of sixteen at a time (and by halves
// of eight), up to a byte that needs more than its reference. That byte at
// every offset against the blocks, after references mixed with plain ASCII
// and with bytes from 0x80, which are never references.
TEST(ConvertText, DenseReferencesStoppedAtEveryOffset) {
  const std::string stops[] = {"\r\n", "\n  ", "\r", "http://x", "a:b", "\0y"s, "&"};
  const std::string fills[] = {"&<>@", "&a<b>c@", "<\xD0\x9F>&\xFF@\x80", "\"&'<\">@'"};
  for (const std::string &fill : fills) {
    for (size_t at = 0; at < 48 && !HasFailure(); ++at) {
      for (const std::string &stop : stops) {
        std::string text;
        while (text.size() < at) text += fill;
        text.resize(at);
        text += stop;
        while (text.size() < at + 80) text += fill;
        ExpectSameAsPipeline(text);
      }
    }
  }
}

// Ordinary text is written 64 bytes at a time, a few bytes that act taken
// inside the block; what such a byte takes past itself (the LF and spaces
// of an indented line, the "//" of a link) may reach the block's last bytes
// or past them, and some of it goes back to the general loop (a NUL, more
// leading spaces than a block holds, a block with many references). A
// lone CR or LF is a line end like CR LF, one byte shorter. Each at every
// offset of plain text, repeated so that it falls at every place of a
// block, with a line of plain text after it.
TEST(ConvertText, StopsAtEveryOffsetOfOrdinaryText) {
  const std::string stops[] = {
      "&",  "a<b>c@d", "http://x", "HTTPS://x", "ftp:/x", "std::map", "x:",
      "\r\n x", "\r\n          x", "\r\n           x",  // 10 and 11 leading spaces
      "\r\n" + std::string(70, ' ') + "x",                 // spaces past a block
      "\r\n\r\n  x", "\n  x", "\r  x", "\r\r\n x", "\0x"s,
      "\n", "\r", "\n\n", "\n\r", "\r\n\n x", "\n\r\n x",  // lone CR and LF
      "\n          x", "\r           x", "\n" + std::string(70, ' ') + "x",
      std::string(20, '&') + "\r\n  &x",  // too many for a block, then few
  };
  for (const std::string &stop : stops) {
    for (size_t width = 0; width < 70 && !HasFailure(); ++width) {
      std::string text;
      while (text.size() < 300)
        text += std::string(width, 'p') + stop + " plain words after it\r\n";
      ExpectSameAsPipeline(text);
    }
  }
}

// Where only references act (switches off, or Mail alone), a block's first
// stops are written whether or not the block has them, and a slot without a
// stop takes the byte after the block, which must not count then: clusters
// of one to four references (and one too many for a block), close together
// and apart, at every offset of plain text and of multi-byte characters, so
// that a reference falls on the first byte after a block that has none,
// some, or too many.
TEST(ConvertText, FewReferencesAtEveryOffsetOfABlock) {
  const std::string fills[] = {"p", "\xD0\x9F"};
  for (const std::string &fill : fills) {
    for (const size_t count : {1, 2, 3, 4, 13}) {
      for (const size_t gap : {0, 30}) {
        std::string cluster;
        for (size_t k = 0; k < count; ++k) cluster += std::string(gap, 'x') + "&<'>@\""[k % 6];
        for (size_t width = 0; width <= 64 && !HasFailure(); ++width) {
          std::string text;
          std::string lead;
          while (lead.size() < width) lead += fill;
          while (text.size() < 300) text += lead + cluster;
          ExpectSameAsPipeline(text);
        }
      }
    }
  }
}

// Blocks full of references, and blocks with a lone CR or LF, are written
// whole, each byte spread to its piece; the leading spaces of a line are
// found inside such a block and go on into the next one. Each kind of line
// end, with indents of many lengths (ending inside the block, at its edge,
// past it, past the next), and links and a NUL, after dense text of every
// width up to a block and more, all in one text so that they fall at
// every place of a block; then the same in plain text with lone LF line
// ends.
TEST(ConvertText, LinesAndLinksAtEveryOffsetOfDenseText) {
  std::vector<std::string> stops = {"http://x", "HTTPS://x", "fTp://x", "ftp:/x", "x://",
                                    "\0x"s};
  for (const char *lineEnd : {"\r\n", "\n", "\r", "\r\r\n", "\n\r"})
    for (const size_t indent : {0, 1, 9, 60, 61, 62, 63, 64, 130})
      stops.push_back(lineEnd + std::string(indent, ' ') + "x");
  for (const std::string_view fill : {"&<>@", "&<p>@a:", "&\"<'>@:"}) {
    for (const std::string &stop : stops) {
      std::string text;
      for (size_t width = 0; width < 70; ++width) {
        for (size_t k = 0; k < width; ++k) text += fill[k % fill.size()];
        text += stop;
      }
      ExpectSameAsPipeline(text);
    }
  }
  for (const size_t indent : {0, 2, 8, 61, 70}) {
    std::string text;
    for (size_t width = 0; width < 70; ++width)
      text += std::string(width, 'p') + " a<b " + "\n" + std::string(indent, ' ') + "x";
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
    "\xC5\xBF", "word", "mail@example.org", " http://x.org/a&b", "\"", "'",
    "&quot;", "=\"http://x\"",
};

std::string RandomText(std::mt19937_64 &rng, size_t maxPieces) {
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (size_t n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

// ConvertText and the streaming converter, in random pieces and in pieces of
// one byte, against the pipeline for every switch set.
void ExpectSameAsPipeline(const std::string &text, std::mt19937_64 &rng) {
  for (unsigned bits = 0; bits < kSwitchSets; ++bits) {
    const TConvertOptions options = OptionsFromBits(bits);
    const std::string expected = ConvertTextPipeline(text, options);
    const std::string actual = ConvertText(text, options);
    std::string problem;
    if (actual != expected) problem = "ConvertText [" + Printable(actual) + "]";
    if (problem.empty())
      problem = CheckStreamed(text, options, RandomPieces(rng, text.size()), expected);
    if (problem.empty() && text.size() < 600)
      problem = CheckStreamed(text, options, EvenPieces(text.size(), 1), expected);
    if (!problem.empty()) {
      ADD_FAILURE() << "switches " << bits << ", input [" << Printable(text)
                    << "]\n  expected [" << Printable(expected) << "]\n  "
                    << problem;
      return;
    }
  }
}

void ExpectSameAsPipeline(const std::string &text) {
  std::mt19937_64 rng(text.size());
  ExpectSameAsPipeline(text, rng);
}

TEST(ConvertTextDifferential, ShortRandomTexts) {
  std::mt19937_64 rng(20240501);
  for (int round = 0; round < 20000 && !HasFailure(); ++round)
    ExpectSameAsPipeline(RandomText(rng, 12), rng);
}

TEST(ConvertTextDifferential, LongRandomTexts) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40 && !HasFailure(); ++round)
    ExpectSameAsPipeline(RandomText(rng, 5000), rng);
}

// Random bytes with no bias: whatever the alphabet above missed.
TEST(ConvertTextDifferential, RandomBytes) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000 && !HasFailure(); ++round) {
    std::string text(static_cast<size_t>(byte(rng)), '\0');
    for (char &c : text) c = static_cast<char>(byte(rng));
    ExpectSameAsPipeline(text, rng);
  }
}

// ---------------------------------------------------------------------------
// A megabyte of one special piece: must finish in time (the ctest TIMEOUT; a
// quadratic slip would take hours) and give the pipeline's result, in one
// piece and streamed.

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
  const size_t pieces = (1u << 20) / c.piece.size();
  std::string text;
  text.reserve(pieces * c.piece.size());
  for (size_t i = 0; i < pieces; ++i) text += c.piece;

  const std::string allOn = ConvertText(text, TConvertOptions{});
  EXPECT_EQ(allOn.size(), pieces * c.allOnSizePerPiece + c.allOnExtra);
  for (unsigned bits = 0; bits < kSwitchSets; ++bits) {
    const TConvertOptions options = OptionsFromBits(bits);
    const std::string expected = ConvertTextPipeline(text, options);
    EXPECT_TRUE(ConvertText(text, options) == expected) << "switches " << bits;
    // Streamed in pieces that cut the repeated piece at every offset.
    const size_t size = 4096 + bits;
    EXPECT_EQ(CheckStreamed(text, options, EvenPieces(text.size(), size), expected)
                  .substr(0, 200),
              "")
        << "switches " << bits;
  }
}

const TPathological kPathological[] = {
    {"Ampersands", "&", 5, 2},
    {"Spaces", " ", 6, 2},
    {"AtSigns", "@", 5, 2},
    {"QuotesAndApostrophes", "\"'", 2, 2},  // kept as they are at start
    {"LoneCarriageReturns", "\r", 2, 0},
    {"LfCr", "\n\r", 2, 2},  // LF, then CR LF pairs, then a lone CR
    {"HttpLinks", "http://", 11, 2},
    {"HttpsWithOneSlash", "https:/", 7, 2},
    {"Nuls", "\0"s, 0, 0},
    {"IndentedSpecials", "  &<>@\r\n", 12 + 5 + 4 + 4 + 5 + 2, 0},
};

INSTANTIATE_TEST_SUITE_P(
    OneMegabyte, ConvertTextPathological, testing::ValuesIn(kPathological),
    ByName());

}  // namespace
}  // namespace vellumo
