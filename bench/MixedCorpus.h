// The mixed corpus of the benchmarks: about 16 MB of what users paste
// (English and Russian prose, indented code with & < >, mail addresses,
// http/https/ftp links), the same bytes on every run and with any library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumo::bench {

// A small fixed generator, so the corpora are the same with any library.
class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : m_state(seed) {}
  std::uint32_t Below(std::uint32_t n) {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>((m_state >> 33) % n);
  }
  template <class T>
  const T &Pick(const std::vector<T> &from) {
    return from[Below(static_cast<std::uint32_t>(from.size()))];
  }

 private:
  std::uint64_t m_state;
};

inline std::string Sentence(TRandom &rng, const std::vector<std::string> &words) {
  std::string line;
  const std::uint32_t count = 6 + rng.Below(10);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i) line += ' ';
    line += rng.Pick(words);
  }
  line += '.';
  return line;
}

// `lineEnd`: CR LF, or LF alone as in the command line's mixed file.
inline std::string MixedCorpus(const char *lineEnd = "\r\n") {
  static const std::vector<std::string> kEnglish = {
      "the",    "quick",   "brown", "fox",    "jumps",  "over",     "lazy",
      "dog",    "and",     "then",  "writes", "a",      "letter",   "to",
      "its",    "friends", "about", "summer", "in",     "village",  "where",
      "nobody", "ever",    "reads", "mail",   "before", "breakfast"};
  static const std::vector<std::string> kRussian = {
      "\xD0\xB8", "\xD0\xB2", "\xD0\xBD\xD0\xB5", "\xD0\xBE\xD0\xBD",
      "\xD0\xB4\xD0\xBE\xD0\xBC",
      "\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE",
      "\xD1\x81\xD0\xB5\xD0\xB3\xD0\xBE\xD0\xB4\xD0\xBD\xD1\x8F",
      "\xD0\xB4\xD1\x80\xD1\x83\xD0\xB3", "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4",
      "\xD0\xBB\xD0\xB5\xD1\x82\xD0\xBE\xD0\xBC",
      "\xD1\x87\xD0\xB8\xD1\x82\xD0\xB0\xD0\xB5\xD1\x82",
      "\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"};
  static const std::vector<std::string> kCode = {
      "if (a < b && c > d) {", "x = y & mask;", "return n >> 2;",
      "for (int i = 0; i < n; ++i)", "std::vector<std::string> names;", "}",
      "out << value << '\\n';", "#include <cstdio>"};
  static const std::vector<std::string> kMail = {
      "ivan.petrov@example.org", "help@vellumo.test", "no-reply@mail.example.net"};
  static const std::vector<std::string> kLinks = {
      "http://example.com/index.html", "https://example.org/search?q=a&lang=ru",
      "HTTPS://WWW.EXAMPLE.NET/", "ftp://files.example.net/pub/readme.txt"};

  constexpr std::size_t kSize = 16u << 20;
  TRandom rng(1);
  std::string text;
  text.reserve(kSize + 256);
  while (text.size() < kSize) {
    const std::uint32_t kind = rng.Below(100);
    if (kind < 35) {
      text += Sentence(rng, kEnglish);
    } else if (kind < 65) {
      text += Sentence(rng, kRussian);
    } else if (kind < 85) {
      text.append(2 * (1 + rng.Below(4)), ' ');
      text += rng.Pick(kCode);
    } else if (kind < 93) {
      text += "Write to " + rng.Pick(kMail) + " or " + rng.Pick(kMail) + ".";
    } else {
      text += "See " + rng.Pick(kLinks) + " and " + rng.Pick(kLinks);
    }
    text += lineEnd;
  }
  return text;
}

}  // namespace vellumo::bench
