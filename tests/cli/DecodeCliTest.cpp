// The filter's other roads: --decode, --quotes and --output-encoding, in this
// process with small blocks cut into jobs for several threads, and through
// the real executable (VELLUMO_EXE) in a shell pipeline.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Conversion.h"
#include "Filter.h"
#include "HtmlDecoding.h"
#include "Oracle.h"
#include "RoundTrip.h"
#include "TestText.h"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::Printable;

class TScratch {
 public:
  TScratch() : m_dir(fs::temp_directory_path() / ("vellumo-decode-cli-" + std::to_string(::getpid()))) {
    fs::create_directories(m_dir);
  }
  ~TScratch() { fs::remove_all(m_dir); }
  fs::path Write(const std::string &name, const std::string &bytes) const {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
    return m_dir / name;
  }
  fs::path Path(const std::string &name) const { return m_dir / name; }

 private:
  fs::path m_dir;
};

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The filter in this process, as main calls it, into `output`: 64-byte
// blocks, each with two line feeds a job for one of three threads.
int RunFilter(std::vector<std::string> args, const fs::path &output) {
  args.insert(args.begin(), "vellumo");
  args.push_back("--output=" + output.string());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const cli::TCommandLine line = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  cli::TFilterSettings settings;
  settings.BlockSize = 64;
  settings.SplitFrom = 1;
  settings.Threads = 3;
  return cli::RunCommandLine(line, settings);
}

// A shell command line with the real executable as $V; its exit status.
int RunShell(const std::string &command) {
  const std::string full = "V='" VELLUMO_EXE "'; " + command;
  return std::system(full.c_str());
}

std::vector<std::string> SwitchArgs(unsigned bits) {
  std::vector<std::string> args;
  const TConvertOptions options = oracle::OptionsFromBits(bits);
  if (!options.Mail) args.emplace_back("--no-mail");
  if (!options.Link) args.emplace_back("--no-link");
  if (!options.HardSpace) args.emplace_back("--no-hard-space");
  if (options.Quotes) args.emplace_back("--quotes");
  return args;
}

std::string Joined(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += " " + a;
  return s;
}

// Random lines of what the conversion changes, long enough for many blocks.
std::string RandomText(std::mt19937 &rng) {
  static const std::vector<std::string> kPieces = {
      "&", "<", ">", "@", "\"", "'", ";", "#", "x", "word", "&nbsp;", "&amp;", "&#64;", " ",
      "  ", "\t", "\r\n", "\n", "\r", "http://", "HTTPS://", "Ftp://", "\xC2\xA0",
      "\xD0\xB6\xD1\x91", "\xF0\x9F\x98\x80", "&copy"};
  std::string text;
  for (int k = 0; k < 400; ++k) text += kPieces[rng() % kPieces.size()];
  return text;
}

// --convert then --decode under the same switches gives the input back, with
// line breaks and schemes as the conversion writes them: in this process in
// small blocks, and through a pipe between two real processes.
TEST(DecodeCommand, RoundTripUnderEverySwitchSet) {
  TScratch scratch;
  std::mt19937 rng(27);
  for (unsigned bits = 0; bits < oracle::kSwitchSets; ++bits) {
    SCOPED_TRACE("switches " + std::to_string(bits));
    const std::string text = RandomText(rng);
    const std::string expected = oracle::AsConverted(text, oracle::OptionsFromBits(bits));
    const fs::path input = scratch.Write("in.txt", text);

    std::vector<std::string> convert = {"--convert", input.string()};
    for (const std::string &a : SwitchArgs(bits)) convert.push_back(a);
    ASSERT_EQ(RunFilter(convert, scratch.Path("converted.html")), 0);
    std::vector<std::string> decode = {"--decode", scratch.Path("converted.html").string()};
    for (const std::string &a : SwitchArgs(bits)) decode.push_back(a);
    ASSERT_EQ(RunFilter(decode, scratch.Path("back.txt")), 0);
    EXPECT_EQ(Printable(ReadFile(scratch.Path("back.txt"))), Printable(expected)) << "in process";

    const std::string switches = Joined(SwitchArgs(bits));
    ASSERT_EQ(RunShell("\"$V\" --convert" + switches + " '" + input.string() + "' | \"$V\" --decode" +
                       switches + " > '" + scratch.Path("piped.txt").string() + "'"),
              0);
    EXPECT_EQ(Printable(ReadFile(scratch.Path("piped.txt"))), Printable(expected)) << "piped";
  }
}

// The filter decodes as DecodeHtml does, cut into blocks and jobs anywhere.
TEST(DecodeCommand, SameAsDecodeHtml) {
  TScratch scratch;
  std::string html;
  for (int k = 0; k < 40; ++k)
    html += "&nbsp;&nbsp;&lt;p&gt;&copy=2 &notit; &#x1F600;&#128;&#0; &amp\r\n&nbsp;x&nbsp;\n";
  const fs::path input = scratch.Write("in.html", html);
  for (const bool hardSpace : {true, false}) {
    std::vector<std::string> args = {"--decode", input.string()};
    if (!hardSpace) args.emplace_back("--no-hard-space");
    ASSERT_EQ(RunFilter(args, scratch.Path("out.txt")), 0);
    TConvertOptions options;
    options.HardSpace = hardSpace;
    EXPECT_EQ(Printable(ReadFile(scratch.Path("out.txt"))), Printable(DecodeHtml(html, options)));
  }
}

// Each output encoding on every class of character: ASCII, Cyrillic, other
// BMP characters, astral ones and U+0098 (which no reference can stand for).
TEST(DecodeCommand, OutputEncodings) {
  TScratch scratch;
  // "a<b Ёж é 😀 U+0098", no line break: all switches off but Quotes.
  const std::string text = "a<\"b \xD0\x81\xD0\xB6 \xC3\xA9 \xF0\x9F\x98\x80 \xC2\x98";
  const fs::path input = scratch.Write("in.txt", text);
  const struct {
    const char *encoding;
    std::string expected;
  } rows[] = {
      {"utf-8", "a&lt;&quot;b \xD0\x81\xD0\xB6 \xC3\xA9 \xF0\x9F\x98\x80 \xC2\x98"},
      {"windows-1251", "a&lt;&quot;b \xA8\xE6 &#233; &#128512; \x98"},
      {"ascii", "a&lt;&quot;b &#1025;&#1078; &#233; &#128512; &#65533;"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.encoding);
    const std::vector<std::string> args = {"--convert", "--no-mail", "--no-link", "--no-hard-space",
                                           "--quotes", "--output-encoding=" + std::string(row.encoding),
                                           input.string()};
    ASSERT_EQ(RunFilter(args, scratch.Path("out.html")), 0);
    EXPECT_EQ(Printable(ReadFile(scratch.Path("out.html"))), Printable(row.expected));
    ASSERT_EQ(RunShell("\"$V\"" + Joined(args) + " > '" + scratch.Path("real.html").string() + "'"), 0);
    EXPECT_EQ(Printable(ReadFile(scratch.Path("real.html"))), Printable(row.expected)) << "executable";
  }
  // A long text in small blocks: characters cut between pieces stay whole.
  std::string many;
  for (int k = 0; k < 300; ++k) many += "\xD0\x81\xF0\x9F\x98\x80\n";
  const fs::path longInput = scratch.Write("long.txt", many);
  ASSERT_EQ(RunFilter({"--convert", "--no-hard-space", "--output-encoding=ascii", longInput.string()},
                      scratch.Path("long.html")),
            0);
  std::string expected;
  for (int k = 0; k < 300; ++k) expected += "&#1025;&#128512;\n";
  EXPECT_EQ(ReadFile(scratch.Path("long.html")), expected);
}

TEST(DecodeCommand, UsageErrors) {
  for (const char *args : {"--convert --decode", "--decode --output-encoding=koi8-r",
                           "--output-encoding=ascii", "--quotes x", "--decode --output-encoding"})
    EXPECT_EQ(RunShell(std::string("\"$V\" ") + args + " </dev/null >/dev/null 2>&1") >> 8, 2) << args;
}

}  // namespace
}  // namespace vellumo
