// How well the decoding rule tells UTF-8 from Windows-1251, measured: for
// each candidate share of the non-ASCII bytes that valid multi-byte UTF-8
// sequences must hold (the rule in codec/Decoding.h uses three quarters),
// the part of each kind of text that it reads in its own encoding.
//
//  - UTF-8: Russian, and mixed (ASCII, Cyrillic, punctuation, symbols and
//    characters outside the BMP), 20 bytes to 4 MB, with 1, 2 or 3 stray
//    bytes (any byte from 0x80 up) put in at random character boundaries;
//  - Windows-1251: Russian, mixed, and texts built to hold many chance valid
//    pairs (a capital letter from C2 to DF before a no-break space, «, », ё
//    or a dash), of the same sizes.
// A text with no valid multi-byte sequence reads the same either way (a
// stray byte stands for its Windows-1251 character): it counts as read
// right. A Windows-1251 text that happens to be valid UTF-8 throughout is
// read as UTF-8 by any rule; those are counted apart.
//
// Run: build/release/bench/decoding_rule [samples per size, default 2000]
//
// With --speed instead: what the rule's count of non-ASCII bytes costs the
// check of a whole file, timed side by side on the mixed corpus (16 MB,
// MixedCorpus.h) and on Russian UTF-8 text of the same size: the detector
// (UTF-8 check, sequences, the count) beside the UTF-8 check alone and the
// count alone, at the level in use (VELLUMO_SIMD chooses another). Medians
// of 21 runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Decoding.h"
#include "HighBytes.h"
#include "MixedCorpus.h"


namespace {

using vellumo::TEncodingDetector;

const char *const kRussian[] = {
    "Утром над рекой стоял густой туман, и лодки у берега казались серыми тенями. ",
    "Старик вышел из дома, посмотрел на небо и сказал, что к обеду разъяснится. ",
    "В школе на окраине города готовились к празднику: дети учили стихи, а учителя ",
    "развешивали в коридорах бумажные флажки и гирлянды из еловых веток. ",
    "Ёжик долго шёл по лесу, пока не встретил медвежонка, который искал малину. ",
    "Съешь же ещё этих мягких французских булок, да выпей чаю. ",
    "Поезд опаздывал на сорок минут, и на перроне собралась толпа недовольных пассажиров. ",
    "Щенок спрятался под крыльцом и выглядывал оттуда, шевеля чёрным носом. ",
    "Чтобы собрать шкаф, понадобится отвёртка, молоток и немного терпения.\n",
    "Вечером в библиотеке было тихо; только часы на стене отсчитывали минуты.\n",
};

const char *const kMixed[] = {
    "Price: 250 € — see https://example.org/prices?id=42 for details.\n",
    "int main() { return 0; } // пример программы\n",
    "Файл «отчёт_2024.txt» сохранён в C:\\Users\\ivan\\Documents.\n",
    "Emoji test: \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D and astral \xF0\x9D\x8C\x86 symbols.\n",
    "Температура: −5 °C, давление 745 мм рт. ст., ветер 3 м/с.\n",
    "Name: Иванов И. И.; e-mail: ivanov@example.com; тел. +7 (495) 123-45-67\n",
    "The quick brown fox jumps over the lazy dog. Быстрая лиса.\n",
    "Ссылки: [1] стр. 12–15; [2] § 4.3; № 17 от 01.02.2023.\n",
};

// Russian letters and the few signs the texts use, UTF-8 to Windows-1251.
std::string ToWindows1251(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    if (cp >= 0x410 && cp <= 0x44F) out += static_cast<char>(0xC0 + (cp - 0x410));
    else if (cp == 0x401) out += '\xA8';
    else if (cp == 0x451) out += '\xB8';
    else if (cp == 0xA0 || cp == 0xAB || cp == 0xBB || cp == 0xB0 || cp == 0xA7) out += static_cast<char>(cp);
    else if (cp == 0x2014) out += '\x97';
    else if (cp == 0x2013) out += '\x96';
    else if (cp == 0x2116) out += '\xB9';
    else if (cp == 0x20AC) out += '\x88';
    else out += '?';  // no such character in Windows-1251
  }
  return out;
}

// A stream of the given pieces in random order, `size` bytes long; in UTF-8
// it starts and ends on character boundaries.
std::string Stream(const std::vector<std::string> &pieces, std::size_t size, bool utf8, std::mt19937_64 &random) {
  std::string out;
  // Start inside a piece, so that short samples are not all alike.
  const std::string &first = pieces[random() % pieces.size()];
  std::size_t from = random() % first.size();
  while (utf8 && from > 0 && (static_cast<unsigned char>(first[from]) & 0xC0) == 0x80) --from;
  out = first.substr(from);
  while (out.size() < size) out += pieces[random() % pieces.size()];
  std::size_t end = size;
  while (utf8 && end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  out.resize(end);
  return out;
}

// Puts `count` bytes from 0x80 up at random character boundaries: each is
// stray, since what follows a boundary is never a continuation byte and
// what precedes it is a whole character.
void AddStray(std::string &text, int count, std::mt19937_64 &random) {
  for (int k = 0; k < count; ++k) {
    std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    text.insert(at, 1, static_cast<char>(0x80 + random() % 0x80));
  }
}

// Windows-1251 dense with chance valid UTF-8 pairs: capitals from C2 to DF
// ("В" to "Я") right before a no-break space, «, », ё, Ё, a dash or №.
std::string ChancePairs(std::size_t size, std::mt19937_64 &random) {
  static const std::vector<std::string> words = {"дом", "река", "город", "поле", "книга", "лес", "окно"};
  static const std::vector<std::string> capitals = {"В", "С", "Т", "Д", "Н", "О", "Р", "Я", "Ж", "К"};
  static const std::vector<std::string> after = {"\u00A0", "«", "»", "ё", "Ё", "—", "№"};
  std::string bytes;
  while (bytes.size() < size) {
    std::string utf8 = capitals[random() % capitals.size()] + after[random() % after.size()];
    if (random() % 2) utf8 += words[random() % words.size()] + " ";
    bytes += ToWindows1251(utf8);
  }
  bytes.resize(size);
  return bytes;
}

struct TShare {
  std::uint64_t valid;  // bytes in valid multi-byte sequences
  std::uint64_t stray;
  std::uint64_t sequences;
};

TShare Measure(std::string_view bytes) {
  TEncodingDetector detector;
  detector.Feed(bytes);
  return {detector.MultiByteBytes(), detector.StrayBytes(), detector.MultiByteSequences()};
}

// Candidate shares as fractions: UTF-8 when valid * den >= num * (valid +
// stray). The last, "8 seq", is the earlier rule for comparison: at least
// eight valid sequences for each stray byte.
struct TCandidate {
  const char *name;
  std::uint64_t num, den;
};
const TCandidate kCandidates[] = {{"1/2", 1, 2}, {"3/5", 3, 5}, {"2/3", 2, 3}, {"3/4", 3, 4},
                                  {"4/5", 4, 5}, {"7/8", 7, 8}, {"8 seq", 0, 0}};
constexpr int kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];

bool ReadsUtf8(const TShare &s, const TCandidate &c) {
  if (c.den == 0) return s.stray == 0 || s.sequences / 8 >= s.stray;
  return s.stray == 0 || s.valid * c.den >= c.num * (s.valid + s.stray);
}

struct TTally {
  std::uint64_t samples = 0;
  std::uint64_t right[kCandidateCount] = {};
  std::uint64_t validThroughout = 0;  // Windows-1251 that is valid UTF-8
  double least = 1, most = 0;         // share of valid bytes, over texts with a stray byte
  void Add(const TShare &s, bool utf8) {
    ++samples;
    if (s.stray == 0) {
      if (!utf8 && s.valid > 0) ++validThroughout;
    } else {
      const double share = double(s.valid) / double(s.valid + s.stray);
      least = std::min(least, share);
      most = std::max(most, share);
    }
    // With no valid multi-byte sequence both readings give the same text
    // (a stray byte stands for its Windows-1251 character).
    for (int c = 0; c < kCandidateCount; ++c)
      if (s.valid == 0 || ReadsUtf8(s, kCandidates[c]) == utf8) ++right[c];
  }
};

void PrintRow(const char *kind, std::size_t size, const TTally &t) {
  std::printf("%-22s %8zu %6llu  %5.3f %5.3f", kind, size, static_cast<unsigned long long>(t.samples),
              t.least, t.most);
  for (int c = 0; c < kCandidateCount; ++c)
    std::printf(" %6.2f", 100.0 * double(t.right[c]) / double(t.samples));
  if (t.validThroughout) std::printf("  (%llu valid UTF-8)", static_cast<unsigned long long>(t.validThroughout));
  std::printf("\n");
}

}  // namespace

template <class F>
double TimeMs(F &&run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Speed() {
  std::string russian;
  while (russian.size() < (16 << 20))
    for (const char *line : kRussian) russian += line;
  const std::pair<const char *, std::string> texts[] = {{"mixed corpus", vellumo::bench::MixedCorpus()},
                                                        {"Russian", russian}};
  std::printf("%-14s %10s %12s %12s %12s\n", "text", "MB", "detector ms", "check ms", "count ms");
  volatile std::uint64_t sink = 0;
  for (const auto &[name, text] : texts) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    // Interleaved, one of each per round, so that the load on the machine
    // falls on all three alike.
    std::vector<double> detector, check, count;
    for (int k = 0; k < 21; ++k) {
      detector.push_back(TimeMs([&] {
        TEncodingDetector d;
        d.Feed(text);
        sink = sink + d.MultiByteBytes();
      }));
      check.push_back(TimeMs([&] { sink = sink + vellumo::IsValidUtf8(text); }));
      count.push_back(TimeMs([&] { sink = sink + vellumo::highbytes::Active()(p, p + text.size()); }));
    }
    for (auto *v : {&detector, &check, &count}) std::sort(v->begin(), v->end());
    std::printf("%-14s %10.1f %12.2f %12.2f %12.2f   count/detector %.2f\n", name, double(text.size()) / 1e6,
                detector[10], check[10], count[10], count[10] / detector[10]);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--speed") == 0) return Speed();
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::mt19937_64 random(20240101);
  std::vector<std::string> russian(std::begin(kRussian), std::end(kRussian));
  std::vector<std::string> mixed(std::begin(kMixed), std::end(kMixed));
  mixed.insert(mixed.end(), russian.begin(), russian.begin() + 3);
  std::vector<std::string> russian1251, mixed1251;
  for (const std::string &s : russian) russian1251.push_back(ToWindows1251(s));
  for (const std::string &s : mixed) mixed1251.push_back(ToWindows1251(s));

  const std::size_t sizes[] = {20, 32, 64, 128, 256, 1024, 16384, 1 << 20, 4 << 20};
  std::printf("Share of texts read in their own encoding (%%), by the least share of valid bytes\n"
              "among the non-ASCII ones that reads as UTF-8. least/most: the share in the texts.\n\n");
  std::printf("%-22s %8s %6s  %5s %5s", "text", "bytes", "count", "least", "most");
  for (const TCandidate &c : kCandidates) std::printf(" %6s", c.name);
  std::printf("\n");
  TTally utf8Total, cp1251Total;
  for (const std::size_t size : sizes) {
    // Fewer samples of the long texts: they all look alike.
    const int n = size >= (1 << 20) ? std::max(samples / 200, 5) : size >= 16384 ? samples / 10 : samples;
    for (int kind = 0; kind < 2; ++kind) {
      TTally byStray[3];
      for (int i = 0; i < n; ++i) {
        for (int stray = 1; stray <= 3; ++stray) {
          std::string text = Stream(kind == 0 ? russian : mixed, size, true, random);
          AddStray(text, stray, random);
          const TShare s = Measure(text);
          byStray[stray - 1].Add(s, true);
          utf8Total.Add(s, true);
        }
      }
      for (int stray = 1; stray <= 3; ++stray) {
        char name[64];
        std::snprintf(name, sizeof name, "UTF-8 %s, %d stray", kind == 0 ? "Russian" : "mixed", stray);
        PrintRow(name, size, byStray[stray - 1]);
      }
    }
    for (int kind = 0; kind < 3; ++kind) {
      TTally tally;
      for (int i = 0; i < n; ++i) {
        const std::string text = kind == 2 ? ChancePairs(size, random)
                                           : Stream(kind == 0 ? russian1251 : mixed1251, size, false, random);
        const TShare s = Measure(text);
        tally.Add(s, false);
        cp1251Total.Add(s, false);
      }
      PrintRow(kind == 0 ? "1251 Russian" : kind == 1 ? "1251 mixed" : "1251 chance pairs", size, tally);
    }
  }
  std::printf("\n");
  PrintRow("all UTF-8", 0, utf8Total);
  PrintRow("all Windows-1251", 0, cp1251Total);
  return 0;
}
