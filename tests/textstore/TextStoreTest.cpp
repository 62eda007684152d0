// The text store against a plain std::string: edits of every size at line
// breaks and inside multi-byte characters, snapshots read back later, the
// line index, edit records, and snapshots read on threads while the store is
// edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestText.h"
#include "TextStore.h"

namespace vellumo {
namespace {

using test::Printable;

// ---- the model: the line rules over a std::string, byte by byte ----

// True if byte i ends a line break: every LF, and a CR not followed by an LF.
bool EndsBreak(std::string_view s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'));
}

std::vector<std::uint64_t> ModelLineStarts(std::string_view s) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < s.size(); ++i)
    if (EndsBreak(s, i)) starts.push_back(i + 1);
  return starts;
}

std::uint64_t ModelBreakCount(std::string_view s) {
  std::uint64_t breaks = 0;
  const char *p = s.data();
  for (std::size_t i = 0, n = s.size(); i < n; ++i)
    breaks += p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'));
  return breaks;
}

std::uint64_t ModelLineOfOffset(std::string_view s, std::uint64_t offset) {
  std::uint64_t line = 0;
  for (std::size_t i = 0; i < offset && i < s.size(); ++i) line += EndsBreak(s, i);
  return line;
}

// Every line's start and end, and the line of every offset (or of a sample
// of them in long texts).
void ExpectLineIndex(const TTextSnapshot &text, std::string_view model, std::mt19937 *random = nullptr) {
  const std::vector<std::uint64_t> starts = ModelLineStarts(model);
  ASSERT_EQ(text.LineCount(), starts.size());
  const std::size_t lines = starts.size();
  const std::size_t step = random == nullptr ? 1 : std::max<std::size_t>(1, lines / 40);
  for (std::size_t line = random == nullptr ? 0 : (*random)() % step; line < lines; line += step) {
    ASSERT_EQ(text.LineStart(line), starts[line]) << "line " << line;
    std::uint64_t end = model.size();
    if (line + 1 < lines) {
      const std::uint64_t next = starts[line + 1];
      end = next - (next >= 2 && model.substr(next - 2, 2) == "\r\n" ? 2 : 1);
    }
    ASSERT_EQ(text.LineEnd(line), end) << "line " << line;
    ASSERT_EQ(text.Line(line), model.substr(starts[line], end - starts[line])) << "line " << line;
  }
  EXPECT_EQ(text.LineStart(lines), model.size());
  EXPECT_EQ(text.Line(lines), "");
  if (random == nullptr) {
    for (std::uint64_t offset = 0; offset <= model.size() + 1; ++offset)
      ASSERT_EQ(text.LineOfOffset(offset), ModelLineOfOffset(model, offset)) << "offset " << offset;
  } else {
    for (int k = 0; k < 40; ++k) {
      const std::uint64_t offset = (*random)() % (model.size() + 1);
      // The line of an offset is the last line starting at or before it.
      const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
      const std::uint64_t expected = static_cast<std::uint64_t>(after - starts.begin()) - 1;
      ASSERT_EQ(text.LineOfOffset(offset), expected) << "offset " << offset;
    }
  }
}

void ExpectText(const TTextSnapshot &text, std::string_view model) {
  ASSERT_EQ(text.Size(), model.size());
  ASSERT_TRUE(text.CheckInvariants());
  ASSERT_TRUE(text.Equals(model));
  ASSERT_EQ(text.Text(), model);
  ASSERT_EQ(text.BreakCount(), ModelBreakCount(model));
}

// ---- line rules ----

TEST(LineRules, CountBreaksAndCrLfForm) {
  struct TCase {
    std::string_view text;
    std::uint64_t breaks;
    std::string_view crlf;
  };
  const TCase cases[] = {
      {"", 0, ""},
      {"abc", 0, "abc"},
      {"\r\n", 1, "\r\n"},
      {"a\rb\nc\r\nd", 3, "a\r\nb\r\nc\r\nd"},
      {"\n\r", 2, "\r\n\r\n"},          // LF CR: two breaks
      {"\r\r\n\n", 3, "\r\n\r\n\r\n"},  // CR, CR LF, LF
      {"\r", 1, "\r\n"},
      // U+2028, U+2029, U+FDD0, NEL, FF and VT are text, not breaks.
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xEF\xB7\x90" "d\xC2\x85\f\v", 0,
       "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xEF\xB7\x90" "d\xC2\x85\f\v"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(Printable(c.text));
    EXPECT_EQ(CountBreaks(c.text.data(), c.text.size()).Breaks, c.breaks);
    EXPECT_EQ(ToCrLf(c.text), c.crlf);
    EXPECT_EQ(TTextSnapshot::FromText(c.text).SizeCrLf(), c.crlf.size());
    // Split anywhere, the writer gives the same.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      TCrLfWriter writer;
      char out[64];
      std::size_t n = writer.Feed(c.text.substr(0, cut), out);
      n += writer.Feed(c.text.substr(cut), out + n);
      EXPECT_EQ(std::string_view(out, n), c.crlf) << "cut at " << cut;
    }
  }
}

// The vector count against the byte model, with pairs and breaks at every
// place of a 16-byte block and across blocks, on texts long enough for more
// than 255 rounds.
TEST(LineRules, CountBreaksLongTextsMatchModel) {
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', 'a', '\xC3'};
  for (std::size_t size : {15u, 16u, 17u, 33u, 4095u, 4096u, 4097u, 70000u}) {
    std::string text(size, 'x');
    for (char &c : text) c = alphabet[random() % 4];
    std::uint64_t breaks = 0, breakBytes = 0;
    for (std::size_t i = 0; i < size; ++i) {
      breaks += EndsBreak(text, i);
      breakBytes += IsBreakByte(text[i]);
    }
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      const TBreakCount count = CountBreaks(text.data() + from, size - from);
      std::uint64_t expected = 0;
      for (std::size_t i = from; i < size; ++i)
        expected += text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'));
      EXPECT_EQ(count.Breaks, expected) << size << " from " << from;
    }
    EXPECT_EQ(CountBreaks(text.data(), size).BreakBytes, breakBytes);
  }
}

TEST(LineRules, NulEndsInsertedText) {
  using namespace std::string_view_literals;
  EXPECT_EQ(CutAtNul("abc"sv), "abc");
  EXPECT_EQ(CutAtNul("ab\0cd"sv), "ab");
  EXPECT_EQ(CutAtNul("\0abc"sv), "");
  EXPECT_EQ(CutAtNul(""sv), "");
}

// ---- line index on small fixtures ----

TEST(LineIndex, SmallTextsMatchModel) {
  const std::string_view texts[] = {
      "", "a", "\n", "\r", "\r\n", "a\n", "a\r\n", "\n\n", "\r\r", "\n\r", "a\rb\nc\r\nd",
      "\r\n\r\n\r", "x\xE2\x80\xA8y\xE2\x80\xA9z", "\xF0\x9F\x98\x80\r\n\xC3\xA9",
  };
  for (std::string_view model : texts) {
    SCOPED_TRACE(Printable(model));
    const TTextSnapshot text = TTextSnapshot::FromText(model);
    ExpectText(text, model);
    ExpectLineIndex(text, model);
    for (std::uint64_t offset = 0; offset <= model.size(); ++offset) {
      const bool inside = offset > 0 && offset < model.size() && model[offset - 1] == '\r' &&
                          model[offset] == '\n';
      EXPECT_EQ(text.InsideCrLf(offset), inside) << offset;
    }
  }
}

// A CR ending one chunk and the LF starting the next are one break: the
// counts of the two subtrees are mended where they meet.
TEST(LineIndex, PairAcrossChunks) {
  const std::string left = std::string(3000, 'a') + "\r";
  const std::string right = "\n" + std::string(3000, 'b') + "\r";
  const TTextSnapshot text = TTextSnapshot::FromText(left).Concat(TTextSnapshot::FromText(right));
  const std::string model = left + right;
  ExpectText(text, model);
  EXPECT_EQ(text.LineCount(), 3u);
  EXPECT_EQ(text.LineOfOffset(left.size()), 0u);  // between CR and LF
  EXPECT_EQ(text.LineOfOffset(left.size() + 1), 1u);
  EXPECT_EQ(text.LineEnd(0), 3000u);
  EXPECT_EQ(text.LineStart(1), left.size() + 1);
  EXPECT_TRUE(text.InsideCrLf(left.size()));
  ExpectLineIndex(text, model);
}

// An insertion between CR and LF splits the pair: the CR ends its line alone
// (unless the inserted text starts with an LF), the LF ends the inserted
// text's last line (unless that ends with a CR); taking it out joins the
// pair again.
TEST(LineIndex, InsertionBetweenCrAndLf) {
  struct TCase {
    std::string_view inserted;
    std::uint64_t lines;
  };
  const TCase cases[] = {{"x", 3}, {"\n", 3}, {"\r", 3}, {"\r\n", 4}, {"x\r\ny", 4}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(Printable(c.inserted));
    TTextStore store(TTextSnapshot::FromText("a\r\nb"));
    const TTextEdit edit = store.Insert(2, c.inserted);
    std::string model = "a\r" + std::string(c.inserted) + "\nb";
    ExpectText(store.Snapshot(), model);
    EXPECT_EQ(store.LineCount(), c.lines);
    ExpectLineIndex(store.Snapshot(), model);
    store.Revert(edit);
    ExpectText(store.Snapshot(), "a\r\nb");
    EXPECT_EQ(store.LineCount(), 2u);
  }
  // Removing what lies between a CR and an LF makes them one break.
  TTextStore store(TTextSnapshot::FromText("a\rxyz\nb"));
  EXPECT_EQ(store.LineCount(), 3u);
  store.Remove(2, 3);
  EXPECT_EQ(store.LineCount(), 2u);
  EXPECT_TRUE(store.Snapshot().InsideCrLf(2));
}

// ---- CR LF form of a range ----

// Adjacent ranges written in turn give the whole text, whatever the cut, even
// between CR and LF, and each break comes out once as CR LF.
TEST(CrLfForm, RangesSplitAnywhereGiveTheWhole) {
  const std::string model = "a\r\nb\rc\n\r\n\n\rd\r";
  const TTextSnapshot text = TTextSnapshot::FromText(model);
  const std::string whole = ToCrLf(model);
  EXPECT_EQ(TextCrLf(text), whole);
  for (std::uint64_t cut = 0; cut <= model.size(); ++cut)
    EXPECT_EQ(TextCrLf(text, 0, cut) + TextCrLf(text, cut), whole) << "cut at " << cut;
  // Over chunk edges, and stopped by the callback.
  const std::string big = std::string(5000, 'x') + "\r" + std::string(5000, '\n');
  const TTextSnapshot bigText = TTextSnapshot::FromText(big);
  EXPECT_EQ(TextCrLf(bigText), ToCrLf(big));
  int calls = 0;
  EXPECT_FALSE(WriteCrLf(bigText, 0, TTextSnapshot::npos, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// ---- building ----

TEST(Build, BuilderPiecesGiveTheSameText) {
  std::mt19937 random(3);
  std::string model(200000, 'x');
  for (char &c : model) c = "ab\r\n\xC3\xA9"[random() % 6];
  for (std::size_t piece : {1u, 7u, 3840u, 3841u, 65536u}) {
    TTextBuilder builder;
    for (std::size_t at = 0; at < model.size(); at += piece)
      builder.Append(std::string_view(model).substr(at, piece));
    EXPECT_EQ(builder.Size(), model.size());
    const TTextSnapshot text = builder.Finish();
    ExpectText(text, model);
    EXPECT_EQ(builder.Finish().Size(), 0u);
  }
}

// ---- edit records ----

TEST(Edits, ApplyAndRevertWholeLoads) {
  const std::string before = "old\r\ntext";
  std::string after(300000, 'n');
  after[1000] = '\n';
  TTextStore store(TTextSnapshot::FromText(before));
  const TTextEdit load = store.Assign(TTextSnapshot::FromText(after));
  ExpectText(store.Snapshot(), after);
  EXPECT_TRUE(load.Removed.Equals(before));
  store.Revert(load);
  ExpectText(store.Snapshot(), before);
  store.Apply(load);
  ExpectText(store.Snapshot(), after);
  EXPECT_EQ(store.LineCount(), 2u);
}

TEST(Edits, MergeRunsOfTyping) {
  struct TCase {
    const char *name;
    std::uint64_t offset, removed;
    std::string_view inserted;
    bool merges;
    std::string_view result;  // the text after both edits
  };
  // The first edit types "abc" at 2 into "0123456": "01abc23456".
  const TCase cases[] = {
      {"typing on", 5, 0, "d", true, "01abcd23456"},
      {"typing inside", 3, 0, "X", true, "01aXbc23456"},
      {"backspace over typed", 4, 1, "", true, "01ab23456"},
      {"replace typed", 2, 3, "Z", true, "01Z23456"},
      {"backspace before the run", 1, 1, "", false, "0abc23456"},
      {"delete after the run", 5, 1, "", false, "01abc3456"},
      {"typing elsewhere", 8, 0, "q", false, "01abc234q56"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    TTextStore store(TTextSnapshot::FromText("0123456"));
    TTextEdit first = store.Insert(2, "abc");
    const TTextEdit second = store.Replace(c.offset, c.removed, c.inserted);
    EXPECT_EQ(store.Snapshot().Text(), c.result);
    EXPECT_EQ(first.MergeWith(second), c.merges);
    if (!c.merges) continue;
    // The merged record undoes and redoes both at once.
    store.Revert(first);
    EXPECT_EQ(store.Snapshot().Text(), "0123456");
    store.Apply(first);
    EXPECT_EQ(store.Snapshot().Text(), c.result);
  }
}

// ---- randomized edits against the model ----

// Pieces that make line breaks and multi-byte characters common; edits land
// at any byte offset, so inside characters and pairs too.
std::string RandomText(std::mt19937 &random, std::size_t size) {
  static const std::string_view pieces[] = {"a", "bc", " ", "\r", "\n", "\r\n", "\xC3\xA9",
                                            "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8",
                                            "line of text "};
  std::string text;
  while (text.size() < size) text += pieces[random() % std::size(pieces)];
  text.resize(size);
  return text;
}

std::size_t RandomSize(std::mt19937 &random) {
  switch (random() % 8) {
    case 0: return 0;
    case 1: case 2: case 3: return 1 + random() % 4;
    case 4: return random() % 64;
    case 5: return random() % 5000;   // about a chunk
    case 6: return random() % 20000;  // several chunks
    default: return random() % 4 == 0 ? random() % 150000 : random() % 300;
  }
}

// Offsets next to breaks and chunk edges as often as anywhere else.
std::uint64_t RandomOffset(std::mt19937 &random, std::string_view model) {
  if (model.empty()) return 0;
  std::uint64_t offset = random() % (model.size() + 1);
  if (random() % 3 == 0) {
    const std::size_t near = model.find_first_of("\r\n", offset);
    if (near != std::string_view::npos) offset = near + random() % 2;
  }
  return offset;
}

struct TRandomCase {
  const char *name;
  std::uint32_t seed;
  std::size_t initialSize;
  int steps;
};

class RandomEdits : public ::testing::TestWithParam<TRandomCase> {};

TEST_P(RandomEdits, MatchModel) {
  const TRandomCase param = GetParam();
  std::mt19937 random(param.seed);
  std::string model = RandomText(random, param.initialSize);
  const std::string initial = model;
  TTextStore store(TTextSnapshot::FromText(model));
  std::vector<std::pair<TTextSnapshot, std::string>> kept;
  std::vector<TTextEdit> edits;
  for (int step = 0; step < param.steps; ++step) {
    const std::uint64_t offset = RandomOffset(random, model);
    // Past a few megabytes, removals grow so that the text stays small
    // enough for the model's checks.
    const std::uint64_t length = RandomSize(random) * (model.size() > 3000000 ? 4 : 1);
    const std::string inserted = RandomText(random, RandomSize(random));
    TTextEdit edit;
    if (random() % 8 == 0 && !kept.empty()) {
      // Text taken from a snapshot, shared rather than copied (a move).
      const auto &[snapshot, text] = kept[random() % kept.size()];
      const std::uint64_t from = RandomOffset(random, text);
      const std::uint64_t size = RandomSize(random);
      const TTextSnapshot piece = snapshot.Slice(from, size);
      ASSERT_EQ(piece.Text(), text.substr(from, size));
      edit = store.Replace(offset, length, piece);
      model.replace(offset, length, piece.Text());
    } else {
      edit = store.Replace(offset, length, inserted);
      model.replace(offset, length, inserted);
    }
    edits.push_back(edit);
    ASSERT_EQ(store.Size(), model.size()) << "step " << step;
    if (step % 8 == 0) {
      ASSERT_EQ(store.Snapshot().BreakCount(), ModelBreakCount(model)) << "step " << step;
    }
    if (random() % 30 == 0) {
      if (kept.size() < 40) {
        kept.emplace_back(store.Snapshot(), model);
      } else {
        kept[random() % kept.size()] = {store.Snapshot(), model};
      }
    }
    if (random() % 25 == 0) {
      ExpectText(store.Snapshot(), model);
      ExpectLineIndex(store.Snapshot(), model, &random);
      // A snapshot from earlier still reads as it was.
      if (!kept.empty()) {
        const auto &[snapshot, text] = kept[random() % kept.size()];
        ExpectText(snapshot, text);
        const std::uint64_t from = RandomOffset(random, text);
        const std::uint64_t size = RandomSize(random);
        ASSERT_EQ(snapshot.Text(from, size), text.substr(from, size));
      }
    }
    if (HasFatalFailure()) return;
  }
  ExpectText(store.Snapshot(), model);
  ExpectLineIndex(store.Snapshot(), model, &random);
  for (const auto &[snapshot, text] : kept) ExpectText(snapshot, text);
  // Undo everything, then redo it.
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) store.Revert(*edit);
  ExpectText(store.Snapshot(), initial);
  for (const TTextEdit &edit : edits) store.Apply(edit);
  ExpectText(store.Snapshot(), model);
}

INSTANTIATE_TEST_SUITE_P(Store, RandomEdits,
                         ::testing::Values(TRandomCase{"FromEmpty", 1, 0, 3000},
                                           TRandomCase{"FromOneChunk", 2, 10, 3000},
                                           TRandomCase{"From100K", 3, 100000, 2000},
                                           TRandomCase{"From1M", 4, 1000000, 600}),
                         test::ByName());

// ---- threads ----

// Readers on other threads go on reading their snapshots while this thread
// edits the store and drops its own references to the same nodes. Run under
// ThreadSanitizer (the tsan preset) this shows the sharing is race-free.
TEST(Threads, SnapshotsReadWhileStoreIsEdited) {
  std::mt19937 random(11);
  std::string model = RandomText(random, 200000);
  TTextStore store(TTextSnapshot::FromText(model));
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([snapshot = store.Snapshot(), text = model, &failed, r] {
      std::mt19937 mine(static_cast<std::uint32_t>(r));
      for (int k = 0; k < 200 && !failed; ++k) {
        const std::uint64_t from = mine() % (text.size() + 1);
        const std::uint64_t size = mine() % 10000;
        const std::uint64_t line = snapshot.LineOfOffset(from);
        if (snapshot.Text(from, size) != text.substr(from, size) ||
            snapshot.LineStart(line) > from || snapshot.Slice(from, size).Size() != text.substr(from, size).size())
          failed = true;
        const TTextSnapshot copy = snapshot;  // counts changed on this thread too
        if (copy.Size() != text.size()) failed = true;
      }
      if (!snapshot.Equals(text)) failed = true;
    });
    for (int e = 0; e < 300; ++e) {
      const std::uint64_t offset = RandomOffset(random, model);
      const std::uint64_t length = RandomSize(random) % 3000;
      const std::string inserted = RandomText(random, RandomSize(random) % 3000);
      store.Replace(offset, length, inserted);
      model.replace(offset, length, inserted);
    }
  }
  for (std::thread &reader : readers) reader.join();
  EXPECT_FALSE(failed);
  ExpectText(store.Snapshot(), model);
}

// A text built on a worker (a file loaded off the GUI thread) and handed
// over; one snapshot object read by several threads at once.
TEST(Threads, BuiltOnAWorkerAndSharedByReaders) {
  std::mt19937 random(12);
  const std::string model = RandomText(random, 300000);
  TTextSnapshot built;
  std::thread loader([&] {
    TTextBuilder builder;
    for (std::size_t at = 0; at < model.size(); at += 5000)
      builder.Append(std::string_view(model).substr(at, 5000));
    built = builder.Finish();
  });
  loader.join();
  TTextStore store;
  const TTextEdit load = store.Assign(built);
  built = TTextSnapshot();
  const TTextSnapshot &shared = store.Snapshot();
  const TTextSnapshot kept = shared;
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&kept, &model, &failures] {
      if (!kept.Equals(model) || TextCrLf(kept) != ToCrLf(model)) ++failures;
    });
  std::vector<TTextEdit> edits;
  for (int e = 0; e < 100; ++e) edits.push_back(store.Insert(random() % store.Size(), "\r\nx"));
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) store.Revert(*edit);
  EXPECT_TRUE(store.Snapshot().Equals(model));
  store.Revert(load);  // the readers' snapshot may now hold the last references
  EXPECT_EQ(store.Size(), 0u);
  for (std::thread &reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vellumo
