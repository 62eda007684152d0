// The command line as users run it: the real `vellumo` executable started as
// a process with no display, checked by its exit status, its output and the
// bytes it leaves on disk; and, for the many runs of the tables and the small
// read blocks, the same filter called in this process as main calls it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Filter.h"
#include "Conversion.h"
#include "Decoding.h"
#include "CliProcess.h"
#include "TestText.h"
#include "vellumo_version.h"

namespace vellumo {
namespace {

using namespace test;

namespace fs = std::filesystem;
using namespace std::string_literals;  // "...\0..."s keeps its NUL bytes

// The filter in this process, as main runs it, with a chosen read block and
// the result written to `output` through --output: for the many runs that
// would take minutes as processes under the sanitizers.
struct TInProcess {
  int status;
  std::string out;
};

// `splitFrom`: as TFilterSettings::SplitFrom; 1 makes a job of the whole
// lines of every block that has two line feeds. `threads`: as
// TFilterSettings::Threads.
TInProcess RunFilter(std::vector<std::string> args, const fs::path &output, std::size_t block,
                     std::size_t splitFrom = cli::TFilterSettings{}.SplitFrom, unsigned threads = 0) {
  args.insert(args.begin(), "vellumo");
  args.push_back("--output=" + output.string());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto line = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  cli::TFilterSettings settings;
  settings.BlockSize = block;
  settings.SplitFrom = splitFrom;
  settings.Threads = threads;
  TInProcess result{cli::RunCommandLine(line, settings), {}};
  result.out = ReadFile(output);
  fs::remove(output);
  return result;
}

// ---------------------------------------------------------------------------
// The command against ConvertText, for every switch set and encoding. Each
// case gives the text its bytes must read as, written out here by hand, for
// auto, utf-8 and windows-1251 (none: not tried with that encoding).

constexpr std::array<const char *, 3> kEncodings = {"auto", "utf-8", "windows-1251"};

struct TCase {
  const char *name;
  std::string bytes;
  std::array<std::optional<std::string>, 3> text;  // by kEncodings
  bool leftOut = false;  // bytes after a NUL: status 1
  std::uint64_t nulOffset = 0;
};

std::vector<TCase> Cases() {
  const std::string mixed = "  <p> a&b @ http://x HTTPS://y ftp://z\r\n line\rlast";
  return {
      {"empty", "", {"", "", ""}},
      {"crlf_and_lone_breaks", mixed, {mixed, mixed, mixed}},
      {"lf_then_cr", "\n\r  x\n", {"\n\r  x\n", "\n\r  x\n", "\n\r  x\n"}},
      {"no_final_break", "  last line", {"  last line", "  last line", "  last line"}},
      {"nul_ends_text", "ab\r\n \0cd"s, {"ab\r\n ", "ab\r\n ", "ab\r\n "}, true, 5},
      {"nul_at_end_leaves_nothing_out", "ab\0"s, {"ab", "ab", "ab"}},
      {"nul_first", "\0ab"s, {"", "", ""}, true, 0},
      {"utf8", "при <вет>\n  ё", {"при <вет>\n  ё", "при <вет>\n  ё", "РїСЂРё <РІРµС‚>\n  С‘"}},
      {"utf8_bom", "\xEF\xBB\xBFпривет", {"привет", "привет", "п»їРїСЂРёРІРµС‚"}},
      // Nine multi-byte characters to one stray byte: still UTF-8, read
      // with the stray byte as its Windows-1251 letter, not as it is.
      {"utf8_one_stray", "привет, мир\xFF!", {"привет, миря!", "привет, миря!", "РїСЂРёРІРµС‚, РјРёСЂя!"}},
      // Windows-1251 "Привет <b>@" (explicit utf-8 reads each stray byte the same way).
      {"windows1251", "\xCF\xF0\xE8\xE2\xE5\xF2 <b>@", {"Привет <b>@", "Привет <b>@", "Привет <b>@"}},
      {"bom_then_windows1251", "\xEF\xBB\xBF\xCF\xF0\xE8\xE2\xE5\xF2",
       {"п»їПривет", std::nullopt, "п»їПривет"}},
      // UTF-16LE " <Я>" then a NUL and more: the NUL is the unit at offset 10.
      {"utf16le", "\xFF\xFE \0<\0\x2F\x04>\0\0\0x\0"s, {" <Я>", std::nullopt, std::nullopt}, true, 10},
  };
}

std::vector<std::string> SwitchArgs(unsigned bits) {
  std::vector<std::string> args;
  if (!(bits & 1)) args.push_back("--no-mail");
  if (!(bits & 2)) args.push_back("--no-link");
  if (!(bits & 4)) args.push_back("--no-hard-space");
  return args;
}

TConvertOptions Options(unsigned bits) {
  return TConvertOptions{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

struct TTableParam {
  std::string name;
  TCase c;
  std::size_t encoding;
};
// ctest lists each case by its name, not by its bytes.
void PrintTo(const TTableParam &c, std::ostream *os) { *os << c.name; }

std::vector<TTableParam> TableParams() {
  std::vector<TTableParam> params;
  for (const TCase &c : Cases())
    for (std::size_t e = 0; e < kEncodings.size(); ++e)
      if (c.text[e]) {
        std::string name = std::string(c.name) + "_" + kEncodings[e];
        for (char &ch : name)
          if (ch == '-') ch = '_';
        params.push_back({name, c, e});
      }
  return params;
}

class CommandTable : public testing::TestWithParam<TTableParam> {};

TEST_P(CommandTable, SameAsConvertText) {
  const TTableParam &p = GetParam();
  TempDir dir;
  const fs::path file = dir / "in.txt";
  WriteFile(file, p.c.bytes);
  const auto args = [&](unsigned bits) {
    std::vector<std::string> a = {"--convert"};
    for (const std::string &s : SwitchArgs(bits)) a.push_back(s);
    // auto is the default; spelled out for half of the switch sets.
    if (p.encoding != 0 || bits % 2) a.push_back("--encoding="s + kEncodings[p.encoding]);
    return a;
  };
  for (unsigned bits = 0; bits < 8; ++bits) {
    SCOPED_TRACE("switches " + std::to_string(bits));
    const std::string want = ConvertText(*p.c.text[p.encoding], Options(bits));
    // Every switch set through the filter in this process, from a file: in
    // one block, whole and cut after a line feed for the second thread, and
    // in blocks of three bytes, cut too.
    std::vector<std::string> a = args(bits);
    a.push_back(file.string());
    const std::size_t kNever = SIZE_MAX;
    for (const auto &[block, splitFrom] : {std::pair{cli::TFilterSettings{}.BlockSize, kNever},
                                           std::pair{cli::TFilterSettings{}.BlockSize, std::size_t{1}},
                                           std::pair{std::size_t{3}, std::size_t{1}}}) {
      const TInProcess in = RunFilter(a, dir / "out.html", block, splitFrom);
      EXPECT_EQ(Printable(in.out), Printable(want)) << "block " << block << ", split from " << splitFrom;
      EXPECT_EQ(in.status, p.c.leftOut ? 1 : 0);
    }
    // The real executable: from the file (auto: two passes) and from a pipe
    // (auto: held in memory), for all switches and for none.
    if (bits != 0 && bits != 7) continue;
    for (const bool pipe : {false, true}) {
      if (pipe && bits == 0) continue;
      SCOPED_TRACE(pipe ? "vellumo, pipe" : "vellumo, file");
      TRun run({kVellumo});
      for (const std::string &s : args(bits)) run.args.push_back(s);
      if (pipe) {
        run.stdinBytes = p.c.bytes;
      } else {
        run.args.push_back(file.string());
      }
      const TResult r = RunProcess(run);
      EXPECT_EQ(Printable(r.out), Printable(want));
      EXPECT_EQ(r.status, p.c.leftOut ? 1 : 0) << r.err;
      if (p.c.leftOut) {
        EXPECT_NE(r.err.find("at offset " + std::to_string(p.c.nulOffset) + " "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(pipe ? "standard input" : file.string()), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTable, testing::ValuesIn(TableParams()), ByName());

// ---------------------------------------------------------------------------
// Streaming: a file many times the read block, with schemes, CR LF pairs,
// leading spaces, multi-byte and UTF-16 characters at every offset from a
// block boundary, read with several small blocks.

std::string StreamingText() {
  const std::vector<std::string> pieces = {
      "http://", "HTTPS://", "ftp://", "http:/", "@", "&", "<>", "\r\n", "\r", "\n",
      "   ", " ", "x", "ё", "€", "\xF0\x9F\x98\x80", "Я"};
  std::string text;
  unsigned seed = 12345;
  while (text.size() < 8000) {
    seed = seed * 1103515245 + 12345;
    text += pieces[(seed >> 16) % pieces.size()];
  }
  return text;
}

std::string Utf16Le(std::string_view utf8) {
  // The test text's characters: ASCII, ё, €, Я and one outside the BMP.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if (c < 0xE0) { cp = c & 0x1F; len = 2; }
    else if (c < 0xF0) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    auto unit = [&](char16_t u) { out += static_cast<char>(u & 0xFF); out += static_cast<char>(u >> 8); };
    if (cp >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  return out;
}

TEST(CommandStreaming, SmallBlocksGiveTheWholeConversion) {
  TempDir dir;
  const std::string text = StreamingText();
  struct TInput { const char *name; std::string bytes; const char *encoding; };
  const std::vector<TInput> inputs = {
      {"utf-8", text, "utf-8"},
      {"auto utf-8 with BOM", "\xEF\xBB\xBF" + text, "auto"},
      {"auto utf-16", Utf16Le(text), "auto"},
  };
  for (const TInput &input : inputs) {
    const fs::path file = dir / "in.txt";
    WriteFile(file, input.bytes);
    for (unsigned bits : {7u, 0u, 4u, 3u}) {
      const std::string want = ConvertText(text, Options(bits));
      for (const std::size_t block : {1, 2, 3, 7, 64, 4093}) {
        std::vector<std::string> args = {"--convert", "--encoding="s + input.encoding};
        for (const std::string &a : SwitchArgs(bits)) args.push_back(a);
        args.push_back(file.string());
        // On one thread, and (blocks long enough to hold a few lines) with
        // the whole lines of every block a job, on two threads and on four.
        for (const auto &[splitFrom, threads] :
             {std::pair{SIZE_MAX, 1u}, std::pair{block >= 7 ? std::size_t{1} : SIZE_MAX, 2u},
              std::pair{block >= 7 ? std::size_t{1} : SIZE_MAX, 4u}}) {
          const TInProcess r = RunFilter(args, dir / "out.html", block, splitFrom, threads);
          ASSERT_EQ(r.status, 0);
          ASSERT_TRUE(r.out == want) << input.name << ", switches " << bits << ", block " << block
                                     << ", split from " << splitFrom << ", threads " << threads;
        }
      }
    }
  }
}

TEST(CommandStreaming, RealExecutableOnAFileOfSeveralBlocks) {
  // Over a megabyte: several of the program's own read blocks, with the
  // boundaries wherever they fall in the repeated text.
  std::string text;
  const std::string piece = StreamingText() + "x";
  while (text.size() < (1300u << 10)) text += piece;
  TempDir dir;
  const fs::path file = dir / "in.txt";
  // As it is, valid UTF-8 throughout; and with one stray byte in a later
  // block, which keeps it UTF-8 but must still be read as its Windows-1251
  // letter ("я"), with auto as well.
  std::string stray = text;
  stray.insert(stray.find('x', 1000u << 10) + 1, "\xFF");
  std::string strayText = stray;
  strayText.replace(strayText.find('\xFF'), 1, "я");
  for (const auto &[bytes, want] : {std::pair{text, text}, std::pair{stray, strayText}}) {
    WriteFile(file, bytes);
    for (const char *encoding : {"--encoding=auto", "--encoding=utf-8"}) {
      for (const bool pipe : {false, true}) {
        TRun run({kVellumo, "--convert", encoding});
        if (pipe) {
          run.stdinBytes = bytes;
        } else {
          run.args.push_back(file.string());
        }
        const TResult r = RunProcess(run);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == ConvertText(want, TConvertOptions{}))
            << encoding << (pipe ? ", pipe" : ", file") << (bytes.size() > text.size() ? ", stray byte" : "");
      }
    }
  }
}

std::string DecodeAs1251(const std::string &bytes) {
  TDecoder decoder(TEncoding::Windows1251);
  std::string out(TDecoder::MaxOutput(bytes.size()), '\0');
  out.resize(decoder.Feed(bytes, out.data()));
  return out;
}

TEST(CommandStreaming, NulInALaterBlockEndsTheTextOnBothRoads) {
  // Nothing after the NUL is written, whichever thread had the lines before
  // it, and the offset named is the NUL's own.
  std::string text;
  const std::string piece = StreamingText();
  while (text.size() < 60000) text += piece;
  TempDir dir;
  const fs::path file = dir / "in.txt";
  for (const std::size_t nul : {std::size_t{0}, std::size_t{4095}, text.find('\n', 30000) + 1, text.size() - 1}) {
    std::string bytes = text;
    bytes.insert(nul, 1, '\0');
    WriteFile(file, bytes);
    const std::string want = ConvertText(std::string_view(text).substr(0, nul), TConvertOptions{});
    for (const char *encoding : {"auto", "utf-8", "windows-1251"}) {
      const std::string wantHere =
          encoding == "windows-1251"s ? ConvertText(DecodeAs1251(text.substr(0, nul)), TConvertOptions{}) : want;
      for (const std::size_t block : {std::size_t{61}, std::size_t{4096}, std::size_t{1} << 20}) {
        for (const std::size_t splitFrom : {SIZE_MAX, std::size_t{1}}) {
          SCOPED_TRACE("NUL at " + std::to_string(nul) + ", " + encoding + ", block " + std::to_string(block) +
                       ", split from " + std::to_string(splitFrom));
          testing::internal::CaptureStderr();
          const TInProcess r = RunFilter({"--convert", "--encoding="s + encoding, file.string()},
                                         dir / "out.html", block, splitFrom);
          const std::string err = testing::internal::GetCapturedStderr();
          EXPECT_EQ(r.status, 1);
          EXPECT_TRUE(r.out == wantHere);
          EXPECT_NE(err.find("at offset " + std::to_string(nul) + " "), std::string::npos) << err;
        }
      }
    }
  }
  // The real executable, its own block size, through a pipe as well.
  std::string bytes = text + text + text;
  const std::size_t nul = bytes.size() / 2;
  bytes.insert(nul, 1, '\0');
  while (bytes.size() < (1u << 20)) bytes += text;
  WriteFile(file, bytes);
  for (const bool pipe : {false, true}) {
    TRun run({kVellumo, "--convert"});
    if (pipe) {
      run.stdinBytes = bytes;
    } else {
      run.args.push_back(file.string());
    }
    const TResult r = RunProcess(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == ConvertText(std::string_view(bytes).substr(0, nul), TConvertOptions{}));
    EXPECT_NE(r.err.find("at offset " + std::to_string(nul) + " "), std::string::npos) << r.err;
  }
}

TEST(CommandStreaming, NulInEachPartOfABlock) {
  // A block is cut after its first and its last line feed: the head (the
  // line that runs in from the block before) and the tail are converted by
  // the main thread, the lines between them by whichever thread takes the
  // job. A NUL in each of these places ends the text there, and the offset
  // named is the NUL's own.
  constexpr std::size_t kBlock = 4096;
  std::string text;
  const std::vector<std::string> words = {"abc ", "<p> ", "ёж ", "&amp; ", "  ", "http://x ", "@ "};
  unsigned seed = 7;
  while (text.size() < 8 * kBlock) {
    std::string line;
    for (int w = 0, n = 2 + static_cast<int>((seed >> 16) % 12); w < n; ++w) {
      seed = seed * 1103515245 + 12345;
      line += words[(seed >> 16) % words.size()];
    }
    text += line + (seed % 3 == 0 ? "\r\n" : "\n");
  }
  // The fourth block's parts.
  const std::size_t start = 3 * kBlock, end = start + kBlock;
  const std::size_t first = text.find('\n', start) + 1, last = text.rfind('\n', end - 1) + 1;
  ASSERT_LT(first, last);
  // The first ASCII byte from `at` on that is not a line break, so that the
  // cuts stay where they are.
  const auto plain = [&](std::size_t at) {
    while (static_cast<unsigned char>(text[at]) >= 0x80 || text[at] == '\n' || text[at] == '\r') ++at;
    return at;
  };
  struct TPlace { const char *name; std::size_t at; };
  const std::vector<TPlace> places = {
      {"head", plain(start)},
      {"first byte of the job", plain(first)},
      {"inside the job", plain((first + last) / 2)},
      {"last line of the job", plain(text.rfind('\n', last - 2) + 1)},
      {"first byte of the tail", plain(last)},
  };
  TempDir dir;
  const fs::path file = dir / "in.txt";
  for (const TPlace &place : places) {
    ASSERT_LT(place.at, end) << place.name;
    std::string bytes = text;
    bytes[place.at] = '\0';
    WriteFile(file, bytes);
    for (const char *encoding : {"auto", "utf-8", "windows-1251"}) {
      TDecoder decoder(encoding == "windows-1251"s ? TEncoding::Windows1251 : TEncoding::Utf8);
      std::string decoded(TDecoder::MaxOutput(place.at), '\0');
      decoded.resize(decoder.Feed(std::string_view(bytes).substr(0, place.at), decoded.data()));
      const std::string want = ConvertText(decoded, TConvertOptions{});
      for (const unsigned threads : {2u, 4u, 8u}) {
        SCOPED_TRACE(std::string(place.name) + ", " + encoding + ", threads " + std::to_string(threads));
        testing::internal::CaptureStderr();
        const TInProcess r = RunFilter({"--convert", "--encoding="s + encoding, file.string()},
                                       dir / "out.html", kBlock, 1, threads);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out == want);
        EXPECT_NE(err.find("at offset " + std::to_string(place.at) + " "), std::string::npos) << err;
      }
    }
  }
}

TEST(CommandStreaming, FaultAnywhereAmongThePartsOfTheWholeFileCheck) {
  // With auto a file is first checked whole, in parts that the threads share,
  // each from a character boundary; a file with no stray byte is then
  // decoded without a second check. A stray byte at any offset, so on either
  // side of each cut, and a lead byte that a cut may leave without its rest,
  // must still count: read as its Windows-1251 letter, never passed on raw.
  // A NUL anywhere ends the text at its own offset.
  std::string text;
  // Long enough for ten parts of sixteen bytes on two threads.
  while (text.size() < 160) text += "Съешь ещё <булок> & чаю @ http://x\n  ёж\n";
  struct TFault { const char *name; std::string bytes; };
  const std::vector<TFault> faults = {
      {"stray lead", "\xFF"}, {"stray continuation", "x\x80"}, {"lead without its rest", "\xD0x"}, {"NUL", "\0"s}};
  TempDir dir;
  const fs::path file = dir / "in.txt";
  for (const TFault &fault : faults) {
    for (std::size_t at = 0; at + fault.bytes.size() <= text.size(); ++at) {
      std::string bytes = text;
      bytes.replace(at, fault.bytes.size(), fault.bytes);
      WriteFile(file, bytes);
      // The whole file's checked decoding; a NUL ends it, and only the text
      // before it is judged.
      TDecoder decoder(DetectEncoding(bytes.substr(0, bytes.find('\0'))), /*stopAtNul=*/true);
      std::string decoded(TDecoder::MaxOutput(bytes.size()), '\0');
      std::size_t n = decoder.Feed(bytes, decoded.data());
      n += decoder.Finish(decoded.data() + n);
      decoded.resize(n);
      const std::string want = ConvertText(decoded, TConvertOptions{});
      // A NUL with nothing after it leaves nothing out.
      const bool nul = fault.bytes == "\0"s && at + 1 < bytes.size();
      SCOPED_TRACE(std::string(fault.name) + " at " + std::to_string(at));
      testing::internal::CaptureStderr();
      const TInProcess r = RunFilter({"--convert", file.string()}, dir / "out.html", 4096, 1, 2);
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(r.status, nul ? 1 : 0) << err;
      ASSERT_TRUE(r.out == want);
      if (nul) {
        ASSERT_NE(err.find("at offset " + std::to_string(at) + " "), std::string::npos) << err;
      }
    }
  }
}

TEST(CommandStreaming, Windows1251InSmallBlocks) {
  // Every byte but NUL, many times: with windows-1251 each maps alone.
  std::string bytes;
  for (int k = 0; k < 40; ++k)
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  TempDir dir;
  const fs::path file = dir / "in.txt";
  WriteFile(file, bytes);
  const std::vector<std::string> args = {"--convert", "--encoding=windows-1251", file.string()};
  const TInProcess whole = RunFilter(args, dir / "out.html", 1 << 20);
  ASSERT_EQ(whole.status, 0);
  for (const std::size_t block : {1, 5, 256}) {
    const TInProcess r = RunFilter(args, dir / "out.html", block);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == whole.out) << block;
  }
}


TEST(CommandStreaming, ConversionsThatOutgrowTheRoomBesideTheirBlock) {
  // A block's conversions go beside it while they fit, three times its size,
  // and the rest to a room of its own. Stretches of lines that grow not at
  // all and of lines that grow four to six times (leading spaces, "<", "@"
  // beside a two-byte letter) put the point where a conversion runs over
  // anywhere in a block: in its head, its whole lines, its tail, and next to
  // a character cut by the block's end.
  std::string text;
  unsigned seed = 7;
  for (std::size_t line = 0; text.size() < 300000; ++line) {
    seed = seed * 1103515245 + 12345;
    const std::size_t length = 1 + (seed >> 8) % 700;
    switch ((line / 23 + (seed >> 20) % 2) % 4) {
      case 0: text += std::string(length, 'x'); break;
      case 1: text += std::string(length, ' ') + "y"; break;
      case 2: text += std::string(length, '<'); break;
      default:
        for (std::size_t k = 0; k < length / 3; ++k) text += "Я@";
    }
    text += seed & 0x100 ? "\n" : "\r\n";
  }
  TempDir dir;
  const fs::path file = dir / "in.txt";
  WriteFile(file, text);
  for (const char *encoding : {"utf-8", "windows-1251"}) {
    const std::string want =
        ConvertText(std::string_view(encoding) == "utf-8" ? text : DecodeAs1251(text), TConvertOptions{});
    const std::vector<std::string> args = {"--convert", "--encoding="s + encoding, file.string()};
    for (const std::size_t block : {509, 4096, 65536}) {
      for (const auto &[splitFrom, threads] : {std::pair{SIZE_MAX, 1u}, std::pair{std::size_t{1}, 2u}}) {
        const TInProcess r = RunFilter(args, dir / "out.html", block, splitFrom, threads);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == want) << encoding << ", block " << block << ", threads " << threads;
      }
    }
  }
}
// ---------------------------------------------------------------------------
// The parser on its own: the window form's arguments.

std::vector<char *> Argv(std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

TEST(CommandLineParse, WindowFormLeavesQtOptionsToQt) {
  std::vector<std::string> args = {"vellumo", "-platform", "offscreen", "-reverse", "-style=fusion", "--", "-x"};
  auto argv = Argv(args);
  auto line = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  ASSERT_EQ(line.Mode, cli::TCommandLine::TMode::Window) << line.Error;
  std::vector<std::string> forQt(line.ForQt.begin(), line.ForQt.end());
  EXPECT_EQ(forQt, (std::vector<std::string>{"-platform", "offscreen", "-reverse", "-style=fusion"}));
  EXPECT_EQ(line.AfterDashes, (std::vector<std::string>{"-x"}));
  EXPECT_EQ(line.File, "-x");
  EXPECT_EQ(line.Platform, "offscreen");
  // Qt's value is not taken for a file; a second file is an error at once.
  args = {"vellumo", "-style", "a.txt", "b.txt", "--", "c.txt"};
  argv = Argv(args);
  line = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  ASSERT_EQ(line.Mode, cli::TCommandLine::TMode::Usage);
  EXPECT_EQ(line.Error, "extra operand 'c.txt'");
  // What Qt leaves is checked again after it.
  std::optional<std::string> file;
  EXPECT_EQ(cli::ParseWindowOperands({"file.txt"}, {}, file), std::nullopt);
  EXPECT_EQ(file, "file.txt");
  EXPECT_NE(cli::ParseWindowOperands({"file.txt"}, {"-x"}, file), std::nullopt);
  EXPECT_NE(cli::ParseWindowOperands({"-unknown"}, {}, file), std::nullopt);
}

TEST(CommandLineParse, ConvertOptions) {
  std::vector<std::string> args = {"vellumo", "--no-link", "--conv", "--enc", "WINDOWS-1251",
                                   "-ores.html", "--", "-"};
  auto argv = Argv(args);
  const auto line = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  ASSERT_EQ(line.Mode, cli::TCommandLine::TMode::Convert) << line.Error;
  EXPECT_TRUE(line.Options.Mail);
  EXPECT_FALSE(line.Options.Link);
  EXPECT_TRUE(line.Options.HardSpace);
  EXPECT_EQ(line.Encoding, cli::TInputEncoding::Windows1251);
  EXPECT_EQ(line.Output, "res.html");
  EXPECT_EQ(line.Input, "-");
}

}  // namespace
}  // namespace vellumo
