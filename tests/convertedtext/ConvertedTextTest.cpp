// The output's lines and its readers over the input's text store: whatever
// is read, and however, gives the bytes of ConvertText of the whole input
// (CR LF breaks) under every switch set.
#include "ConvertedLines.h"
#include "ConvertedReader.h"
#include "SwitchTargets.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vellumo {
namespace {

using test::Printable;

std::vector<TConvertOptions> AllSwitchSets() {
  std::vector<TConvertOptions> sets;
  for (int bits = 0; bits < 16; ++bits)
    sets.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
  return sets;
}

std::string Expected(const TTextSnapshot &input, const TConvertOptions &options) {
  return ConvertText(TextCrLf(input), options);
}

// The output as the view shows it: its lines joined by CR LF.
std::string JoinedLines(const TConvertedLines &lines) {
  std::string text;
  for (std::int64_t i = 0; i < lines.LineCount(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines.Line(i);
  }
  return text;
}

// Where output line `line` begins in the whole output.
std::vector<std::size_t> LineStarts(const TConvertedLines &lines) {
  std::vector<std::size_t> starts{0};
  for (std::int64_t i = 0; i + 1 < lines.LineCount(); ++i)
    starts.push_back(starts.back() + static_cast<std::size_t>(lines.LineLength(i)) + 2);
  return starts;
}

// A line of `bytes` where links, references and runs of spaces fall on and
// around every place a piece may end.
std::string LongLine(std::size_t bytes, unsigned seed, bool leadingSpaces) {
  static const char *const kBits[] = {"http://", "HTTPS://", "ftp://", "  ", " ", "<&>", "@", "\"'",
                                      "текст", "x", "http:/", "https:", "ftp", "://", "\xF0\x9F\x98\x80"};
  std::mt19937 random(seed);
  std::string line = leadingSpaces ? std::string(TConvertedLines::kPieceBytes + 3, ' ') : std::string();
  while (line.size() < bytes) {
    line += kBits[random() % std::size(kBits)];
    if (random() % 3 == 0) line += std::string(random() % 9, 'a');
  }
  return line;
}

struct TTextCase {
  const char *name;
  std::string text;
};

std::vector<TTextCase> Texts() {
  return {
      {"empty", ""},
      {"one_break", "\n"},
      {"no_break_at_end", "a"},
      {"break_at_end", "a\n"},
      {"empty_lines", "\n\n\nx\n\n"},
      {"mixed_breaks", "a\r\nb\rc\n\rd\r\r\n"},
      {"leading_spaces", "   a  b\n \n  \n    http://x.y/ mail@z"},
      {"references_and_links", "<a href=\"https://x/\">'q' & b</a>\nFTP://Y:z @\n"},
      {"links_split_by_breaks", "http:\n//x https\n://y"},
      {"line_separators_are_text", "a\xE2\x80\xA8 b\xE2\x80\xA9  c\xEF\xB7\x90"},
      {"long_line", LongLine(100000, 1, false) + "\n" + "short\n" + LongLine(50000, 2, true)},
      {"long_line_of_spaces", std::string(3 * TConvertedLines::kLongLine, ' ') + "x  \n" +
                                  std::string(2 * TConvertedLines::kLongLine, ' ')},
  };
}

void PrintTo(const TTextCase &c, std::ostream *os) { *os << c.name; }

class ConvertedTextOf : public testing::TestWithParam<TTextCase> {};

// The lines joined, the reader in chunks of any size and the whole at once
// give ConvertText of the whole input, under every switch set; the output
// is empty exactly when the input is.
TEST_P(ConvertedTextOf, EveryReadingGivesTheWholeConversion) {
  const TTextSnapshot input = TTextSnapshot::FromText(GetParam().text);
  for (const TConvertOptions &options : AllSwitchSets()) {
    const std::string expected = Expected(input, options);
    const TConvertedLines lines(input, options);
    ASSERT_EQ(Printable(JoinedLines(lines)), Printable(expected));
    EXPECT_EQ(lines.Empty(), expected.empty());
    EXPECT_EQ(ConvertedText(input, options), expected);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4099}}) {
      TConvertedReader reader(input, options, chunk);
      std::string joined;
      for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) joined += piece;
      ASSERT_EQ(joined, expected) << "chunk " << chunk;
      EXPECT_EQ(reader.Read(), reader.Total());
    }
  }
  // Without options: the text as it is, with CR LF breaks.
  TConvertedReader plain(input, std::nullopt, 3);
  std::string joined;
  for (std::string_view piece = plain.Next(); !piece.empty(); piece = plain.Next()) joined += piece;
  EXPECT_EQ(joined, TextCrLf(input));
}

// Any range of a line, and any range across lines, is the matching bytes of
// the whole output: inside pieces of a long line, across their ends, at a
// line's ends.
TEST_P(ConvertedTextOf, RangesAreTheMatchingBytes) {
  const TTextSnapshot input = TTextSnapshot::FromText(GetParam().text);
  std::mt19937 random(7);
  for (const TConvertOptions &options : {TConvertOptions{}, TConvertOptions{true, true, false, true}}) {
    const std::string expected = Expected(input, options);
    const TConvertedLines lines(input, options);
    const std::vector<std::size_t> starts = LineStarts(lines);
    const auto place = [&] {
      const std::int64_t line = static_cast<std::int64_t>(random() % static_cast<unsigned>(lines.LineCount()));
      const std::int64_t length = lines.LineLength(line);
      // Ends of lines and places near a piece's end are tried often.
      std::int64_t byte = static_cast<std::int64_t>(random() % static_cast<unsigned>(length + 1));
      if (random() % 4 == 0) byte = random() % 2 == 0 ? 0 : length;
      return std::pair{line, byte};
    };
    for (int i = 0; i < 300; ++i) {
      auto [fromLine, fromByte] = place();
      auto [toLine, toByte] = place();
      if (std::pair{toLine, toByte} < std::pair{fromLine, fromByte}) {
        std::swap(fromLine, toLine);
        std::swap(fromByte, toByte);
      }
      const std::size_t from = starts[static_cast<std::size_t>(fromLine)] + static_cast<std::size_t>(fromByte);
      const std::size_t to = starts[static_cast<std::size_t>(toLine)] + static_cast<std::size_t>(toByte);
      ASSERT_EQ(ConvertedRange(input, options, fromLine, fromByte, toLine, toByte), expected.substr(from, to - from))
          << fromLine << ":" << fromByte << " - " << toLine << ":" << toByte;
      if (fromLine == toLine) {
        ASSERT_EQ(lines.LineBytes(fromLine, fromByte, toByte), expected.substr(from, to - from));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ConvertedTextOf, testing::ValuesIn(Texts()), test::ByName());

// A cut keeps links whole unless it falls inside one, scheme letters and
// "://" included, in either case; a colon alone or a scheme without its
// slashes is no link.
TEST(CutKeepsLinks, OnlyCutsInsideALinkAreRefused) {
  const struct {
    std::string_view line;
    std::vector<std::size_t> refused;
  } cases[] = {
      {"ab http://x", {4, 5, 6, 7, 8, 9}},
      {"HTTPS://", {1, 2, 3, 4, 5, 6, 7}},
      {"ftp://ftp://", {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}},
      {"xhttp:/ :// https:", {}},
      {"\xD1\x82http://", {3, 4, 5, 6, 7, 8}},
  };
  for (const auto &c : cases)
    for (std::size_t cut = 0; cut <= c.line.size(); ++cut) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), cut) != c.refused.end();
      EXPECT_EQ(CutKeepsLinks(c.line, cut), !refused) << c.line << " cut at " << cut;
    }
}

// After each random edit (typing, removals across lines, breaks in and out,
// inside long lines and their leading spaces, on text that starts as a few
// short lines, one long line or 10 MB), the lines still give the whole
// conversion; the lines the edit did not touch are read back moved but
// unconverted, and a long line's index is mended rather than made anew.
struct TEditCase {
  const char *name;
  std::string text;
  int edits;
  bool compareAll;  // every line after every edit, else sampled lines and the whole at the end
};

void PrintTo(const TEditCase &c, std::ostream *os) { *os << c.name; }

class ConvertedLinesEdits : public testing::TestWithParam<TEditCase> {};

TEST_P(ConvertedLinesEdits, FollowTheInput) {
  std::mt19937 random(11);
  TTextStore store(TTextSnapshot::FromText(GetParam().text));
  const std::vector<TConvertOptions> switchSets = AllSwitchSets();
  TConvertedLines lines(store.Snapshot(), TConvertOptions{});
  static const char *const kInserts[] = {"a", " ", "  ", "\n", "http://", "<&>", "\r\n", "\r", "xy\nz",
                                         "\xD1\x82", "@", ":", "//", "\n\n"};
  for (int step = 0; step < GetParam().edits; ++step) {
    if (random() % 10 == 0) lines.SetOptions(switchSets[random() % switchSets.size()]);
    const std::uint64_t size = store.Size();
    // Mostly near an earlier place, so that edits fall into lines already read.
    const std::uint64_t offset = size == 0 ? 0 : random() % (size + 1);
    const std::uint64_t removed = random() % 3 == 0 ? std::min<std::uint64_t>(size - offset, random() % 6) : 0;
    const std::string inserted = random() % 4 == 0 ? std::string() : kInserts[random() % std::size(kInserts)];
    // Read a few lines before the edit, so that there is something to keep.
    const std::int64_t readLine = static_cast<std::int64_t>(store.Snapshot().LineOfOffset(offset));
    for (std::int64_t line = std::max<std::int64_t>(0, readLine - 2); line < std::min(lines.LineCount(), readLine + 3); ++line)
      (void)lines.LineBytes(line, 0, 100);
    const TConvertedLines before(lines.Input(), lines.Options());
    const std::int64_t countBefore = lines.LineCount();
    store.Replace(offset, removed, inserted);
    const TLineChange change = lines.Edit(store.Snapshot(), offset, removed, inserted.size());
    ASSERT_EQ(lines.LineCount(), countBefore - change.Removed + change.Added);
    const TConvertedLines fresh(store.Snapshot(), lines.Options());
    if (GetParam().compareAll) {
      ASSERT_EQ(Printable(JoinedLines(lines)), Printable(Expected(store.Snapshot(), lines.Options())))
          << "step " << step;
      // Lines outside the change are the lines they were.
      for (std::int64_t line = 0; line < lines.LineCount(); ++line) {
        if (line >= change.First && line < change.First + change.Added) continue;
        const std::int64_t old = line < change.First ? line : line - change.Added + change.Removed;
        ASSERT_EQ(lines.Line(line), before.Line(old)) << "step " << step << " line " << line;
      }
    } else {
      for (std::int64_t line = std::max<std::int64_t>(0, readLine - 2); line < std::min(lines.LineCount(), readLine + 3); ++line) {
        const std::int64_t length = fresh.LineLength(line);
        ASSERT_EQ(lines.LineLength(line), length);
        const std::int64_t from = length == 0 ? 0 : static_cast<std::int64_t>(random() % static_cast<unsigned>(length));
        ASSERT_EQ(lines.LineBytes(line, from, from + 5000), fresh.LineBytes(line, from, from + 5000));
      }
    }
  }
  EXPECT_EQ(JoinedLines(lines), Expected(store.Snapshot(), lines.Options()));
}

std::string TenMegabytes() {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{10} << 20); ++i)
    text += i % 97 == 0 ? LongLine(30000, static_cast<unsigned>(i), i % 2 == 0) + "\n"
            : i % 5 == 0 ? "\n"
                         : "  текст & <b> http://a@b \"" + std::to_string(i) + "\"\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertedLinesEdits,
    testing::Values(TEditCase{"short_lines", "ab\n  cd http://x\n\n<e>\r\nf", 1500, true},
                    TEditCase{"empty", "", 400, true},
                    TEditCase{"one_long_line", LongLine(60000, 3, true), 800, false},
                    TEditCase{"ten_megabytes", TenMegabytes(), 300, false}),
    test::ByName());

// An edit inside a long line mends its index where it fell: typing there,
// at its start too, converts a piece or two, not the whole line again.
TEST(ConvertedLines, TypingInALongLineMendsItsIndex) {
  TTextStore store(TTextSnapshot::FromText("x" + LongLine(std::size_t{1} << 20, 5, false)));
  TConvertedLines lines(store.Snapshot(), TConvertOptions{});
  (void)lines.LineLength(0);
  EXPECT_EQ(lines.IndexesMade(), 1);
  for (const std::uint64_t at : {std::uint64_t{500000}, std::uint64_t{3}, store.Size(), std::uint64_t{0}}) {
    store.Insert(at, at == 0 ? " " : "http://");
    lines.Edit(store.Snapshot(), at, 0, at == 0 ? 1 : 7);
    // The length and the bytes around the edit cost a piece or two.
    const std::int64_t conversions = lines.Conversions();
    const TConvertedLines fresh(store.Snapshot(), TConvertOptions{});
    ASSERT_EQ(lines.LineLength(0), fresh.LineLength(0));
    const std::int64_t around = static_cast<std::int64_t>(at) * fresh.LineLength(0) / static_cast<std::int64_t>(store.Size());
    ASSERT_EQ(lines.LineBytes(0, around - 50, around + 50), fresh.LineBytes(0, around - 50, around + 50));
    EXPECT_LE(lines.Conversions() - conversions, 2);
    ASSERT_EQ(lines.Line(0), fresh.Line(0));
  }
  EXPECT_EQ(lines.IndexesMade(), 1);
}

// Leading spaces that reach past the pieces an edit cuts anew: a letter
// typed before them makes every space after it a plain one, and one removed
// makes them leading again; the index is made anew.
TEST(ConvertedLines, AnEditThatChangesLongLeadingSpacesMakesTheIndexAnew) {
  const std::string spaces(3 * TConvertedLines::kPieceBytes, ' ');
  TTextStore store(TTextSnapshot::FromText(spaces + LongLine(TConvertedLines::kLongLine, 6, false)));
  TConvertedLines lines(store.Snapshot(), TConvertOptions{});
  (void)lines.LineLength(0);
  store.Insert(0, "y");
  lines.Edit(store.Snapshot(), 0, 0, 1);
  EXPECT_EQ(lines.Line(0), TConvertedLines(store.Snapshot(), TConvertOptions{}).Line(0));
  store.Remove(0, 1);
  lines.Edit(store.Snapshot(), 0, 1, 0);
  EXPECT_EQ(lines.Line(0), TConvertedLines(store.Snapshot(), TConvertOptions{}).Line(0));
  EXPECT_EQ(lines.IndexesMade(), 3);
}

// A switch changes the output exactly when the whole conversion says so,
// for every pair of switch sets, as the targets are kept up to date over
// random edits (long ones counted aside, on a thread of their own, with a
// small threshold here so that both roads run).
TEST(SwitchTargets, TellWhetherASwitchChangesTheOutput) {
  std::mt19937 random(5);
  static const char *const kInserts[] = {"a", " ", "\n", "\n ", "http", "://", "HTTPS://", "ftp:/", "@", "\"", "'",
                                         "\r\n", "x y", ""};
  const std::vector<TConvertOptions> switchSets = AllSwitchSets();
  for (const std::uint64_t asideFrom : {std::uint64_t{1} << 40, std::uint64_t{4}}) {
    TTextStore store(TTextSnapshot::FromText("plain\nline"));
    TSwitchTargetsTracker tracker(asideFrom);
    tracker.Reset(store.Snapshot());
    for (int step = 0; step < 1500; ++step) {
      const TTextSnapshot before = store.Snapshot();
      const std::uint64_t size = store.Size();
      const std::uint64_t offset = size == 0 ? 0 : random() % (size + 1);
      const std::uint64_t removed = random() % 3 == 0 ? std::min<std::uint64_t>(size - offset, random() % 9) : 0;
      std::string inserted;
      for (int k = static_cast<int>(random() % 3); k >= 0; --k) inserted += kInserts[random() % std::size(kInserts)];
      store.Replace(offset, removed, inserted);
      tracker.Edit(before, store.Snapshot(), offset, removed, inserted.size());
      if (step % 10 != 0) continue;
      const TSwitchTargets targets = tracker.Targets();
      ASSERT_EQ(targets, TSwitchTargets::Of(store.Snapshot())) << "step " << step << ": " << Printable(TextCrLf(store.Snapshot()));
      const std::string text = TextCrLf(store.Snapshot());
      const bool filled = !store.Snapshot().Empty() && !IsBreakByte(store.Snapshot().At(store.Size() - 1));
      const TConvertOptions &a = switchSets[random() % switchSets.size()];
      for (const TConvertOptions &b : switchSets)
        ASSERT_EQ(SwitchesChangeOutput(targets, filled, a, b), ConvertText(text, a) != ConvertText(text, b))
            << Printable(text);
    }
  }
}

// What the growing of Text() and Copy's buffers rests on: room asked for
// keeps the bytes held, below and past the size from which it is asked for
// on huge pages.
TEST(Buffers, KeepTheirBytesAsTheyGrow) {
  struct TReader {
    std::size_t GuessTotal(std::size_t done) const { return 3 * done; }
  } reader;
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kHugePagesFrom - 3, kHugePagesFrom + 3}) {
    std::string held(size, '\0');
    for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>('a' + i % 23);
    std::string text = held;
    ReserveLarge(text, 2 * size + 16);
    EXPECT_GE(text.capacity(), 2 * size + 16);
    const std::string chunk(text.capacity() - size + 1, 'z');
    AppendChunk(text, chunk, reader);
    EXPECT_TRUE(text == held + chunk);
    EXPECT_GE(text.capacity(), 3 * (size + chunk.size()));
  }
}

}  // namespace
}  // namespace vellumo
