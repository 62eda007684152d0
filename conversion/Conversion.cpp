#include "Conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>

// The vector scan needs SSE2, which every x86-64 processor has. Elsewhere,
// or when VELLUMO_CONVERSION_PORTABLE is defined, the plain C++ scan is used;
// both give the same bytes.
#if defined(__SSE2__) && !defined(VELLUMO_CONVERSION_PORTABLE)
#define VELLUMO_CONVERSION_SSE2 1
#include <emmintrin.h>
// Processors with AVX2 scan 64 bytes per round instead. The build stays
// plain x86-64: only the functions marked VELLUMO_AVX2 use it, and they run
// only where the processor reports it (and VELLUMO_CONVERSION_NO_AVX2 is not
// set in the environment, which the tests use to run the SSE2 scan).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELLUMO_CONVERSION_AVX2 1
#define VELLUMO_AVX2 __attribute__((target("avx2")))
// Processors with AVX-512 byte permutes and byte compress (VBMI, VBMI2)
// also write dense stretches eight bytes to a vector, without a branch per
// byte (VELLUMO_CONVERSION_NO_AVX512 in the environment turns that off, so
// that the tests reach the AVX2 code on such processors too).
#define VELLUMO_CONVERSION_AVX512 1
#define VELLUMO_AVX512                                                               \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi," \
                        "avx512vbmi2")))
#include <immintrin.h>
#endif
#endif

namespace vellumo {
namespace {

// ASCII-only folding: no other byte may stand for a pattern letter, and a
// folded copy keeps its length. Bytes of a multi-byte UTF-8 character are all
// >= 0x80, never ASCII, so no match can start or end inside a character.
constexpr char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The rules of the conversion, stated once. The byte-class table, the table
// of references, the vector scan and the output bound below are all made
// from kRules and kSchemes; the converter only follows what they say.
//
// The steps of the conversion ("&", "<", ">", then '"' and "'" with Quotes,
// "@" with Mail, the three schemes with Link, the leading-space pass with
// HardSpace) can run as one left-to-right pass, driven by the byte in hand,
// because
//  - no pattern contains "&", "<", ">", '"', "'", "@", CR, LF or NUL, and no
//    inserted reference contains a pattern: every reference starts with "&"
//    and ends with ";", which no pattern contains, and nothing between them
//    ("amp", "lt", "gt", "quot", "#39", "#64", "#58", "nbsp") holds a whole
//    pattern. So each step
//    matches exactly where it would match in the original text;
//  - "http://", "https://" and "ftp://" cannot overlap themselves or one
//    another (the only "h" or "f" in them is the first byte, and "http:" and
//    "https" differ in their fifth byte), so leftmost-first replacement of
//    each, one after the other, replaces every occurrence of each;
//  - escaping never adds or removes spaces, CR, LF or NUL, so the leading
//    spaces and line breaks that the last step sees are those of the input.
// A link is recognised at its ':' (rarer than its first letter) by looking
// back at the letters before it in the input. Letters are always written as
// they are, one byte for one, so the last bytes written are those letters
// and are simply written again in lower case.

enum class TSwitch : std::uint8_t { Always, Quotes, Mail, Link, HardSpace };

// What a byte starts. Plain bytes are copied unchanged.
enum TAction : std::uint8_t {
  kPlain = 0,
  kReference,     // replaced by `text`, wherever it stands
  kLinkColon,     // the ':' of a scheme followed by "//": ':' becomes `text`
  kBreak,         // CR, LF or CR LF ends a line, written as `text`
  kLeadingSpace,  // a space before anything else on its line becomes `text`
  kEnd,           // ends the text: nothing after it is read
};

struct TRule {
  unsigned char byte;
  TSwitch when;
  TAction action;
  std::string_view text;
};

constexpr TRule kRules[] = {
    {'&', TSwitch::Always, kReference, "&amp;"},
    {'<', TSwitch::Always, kReference, "&lt;"},
    {'>', TSwitch::Always, kReference, "&gt;"},
    // "&#39;" rather than "&apos;", which HTML 4 lacks.
    {'"', TSwitch::Quotes, kReference, "&quot;"},
    {'\'', TSwitch::Quotes, kReference, "&#39;"},
    {'@', TSwitch::Mail, kReference, "&#64;"},
    {':', TSwitch::Link, kLinkColon, "&#58;"},
    {'\r', TSwitch::HardSpace, kBreak, "\r\n"},
    {'\n', TSwitch::HardSpace, kBreak, "\r\n"},
    {' ', TSwitch::HardSpace, kLeadingSpace, "&nbsp;"},
    {'\0', TSwitch::HardSpace, kEnd, ""},
};

// The schemes a link colon follows, in any case, written back in lower case.
constexpr std::string_view kSchemes[] = {"http", "https", "ftp"};
constexpr std::string_view kAfterScheme = "://";

// The most a byte grows: each rule writes at most this many bytes per input
// byte it takes (a link's "//" and its scheme letters keep their length), and
// plain bytes are copied one for one.
constexpr size_t kMaxGrowth = 6;
// The longest proper prefix of a link ("https:/"): the most bytes held back
// at the end of a piece, besides a lone CR.
constexpr size_t kMaxHeld = 7;
// The writer stores short runs and references as fixed-size blocks of which
// it keeps only the real length; this is the most it stores past that.
constexpr size_t kOverStore = 32;
// A reference is stored as one block of this size.
constexpr size_t kReferenceBlock = 8;

constexpr bool CheckRules() {
  size_t longestScheme = 0;
  for (const std::string_view scheme : kSchemes)
    longestScheme = std::max(longestScheme, scheme.size());
  if (longestScheme + kAfterScheme.size() - 1 > kMaxHeld) return false;
  for (const TRule &rule : kRules) {
    if (rule.text.size() > kMaxGrowth) return false;
    if (rule.text.size() > kReferenceBlock) return false;
  }
  return kReferenceBlock <= kOverStore;
}
static_assert(CheckRules(), "a rule writes more than the output bound allows");

// The switches of one specialised converter.
struct TOn {
  bool quotes, mail, link, hardSpace;
};

constexpr bool Enabled(TSwitch when, TOn on) {
  switch (when) {
    case TSwitch::Always: return true;
    case TSwitch::Quotes: return on.quotes;
    case TSwitch::Mail: return on.mail;
    case TSwitch::Link: return on.link;
    case TSwitch::HardSpace: return on.hardSpace;
  }
  return false;
}

// The action of each byte for one set of switches. A space is plain here:
// it only acts at the start of a line, where the converter looks for it.
using TClassTable = std::array<std::uint8_t, 256>;

constexpr TClassTable MakeClassTable(TOn on) {
  TClassTable table{};
  for (const TRule &rule : kRules)
    if (Enabled(rule.when, on) && rule.action != kLeadingSpace)
      table[rule.byte] = rule.action;
  return table;
}

// What a byte becomes where it stands alone: its reference, or itself.
// Padded to a fixed block, so that it is stored with one fixed-size copy and
// the output pointer advanced by its real length.
// Sixteen bytes, so that the table is indexed by a shift.
struct alignas(16) TPiece {
  char text[kReferenceBlock];
  std::uint8_t size;
};

constexpr TPiece MakePiece(std::string_view text) {
  TPiece piece{};
  for (size_t i = 0; i < text.size(); ++i) piece.text[i] = text[i];
  piece.size = static_cast<std::uint8_t>(text.size());
  return piece;
}

using TByteTable = std::array<TPiece, 256>;

constexpr TByteTable MakeByteTable(TOn on) {
  TByteTable table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b].text[0] = static_cast<char>(b);
    table[b].size = 1;
  }
  for (const TRule &rule : kRules)
    if (rule.action == kReference && Enabled(rule.when, on))
      table[rule.byte] = MakePiece(rule.text);
  return table;
}

constexpr std::string_view RuleText(TAction action) {
  for (const TRule &rule : kRules)
    if (rule.action == action) return rule.text;
  return {};
}

constexpr TPiece kNbsp = MakePiece(RuleText(kLeadingSpace));
constexpr std::string_view kLineEnd = RuleText(kBreak);
constexpr std::string_view kColonReference = RuleText(kLinkColon);

// The bytes the scan stops at, for one set of switches.
struct TScanBytes {
  unsigned char bytes[std::size(kRules)];
  size_t count;
};

constexpr TScanBytes MakeScanBytes(TOn on) {
  TScanBytes scan{};
  for (const TRule &rule : kRules)
    if (Enabled(rule.when, on) && rule.action != kLeadingSpace)
      scan.bytes[scan.count++] = rule.byte;
  return scan;
}

// The bytes the scan stops at (without CR and LF unless `breaks`) as two
// tables of sixteen, for a lookup by the low and by the high half of a byte:
// one bit for each distinct high half among the bytes, set in `high` at that
// half and in `low` at the low halves that it has among them. A byte is one
// of them exactly when the entries of its two halves share a bit.
struct TNibbleTables {
  std::uint8_t low[16];
  std::uint8_t high[16];
};

constexpr TNibbleTables MakeNibbleTables(const TScanBytes &scan, bool breaks) {
  TNibbleTables tables{};
  unsigned bits = 0;
  for (size_t k = 0; k < scan.count; ++k) {
    const unsigned char b = scan.bytes[k];
    if (!breaks && (b == '\r' || b == '\n')) continue;
    const unsigned high = b >> 4;
    if (tables.high[high] == 0) tables.high[high] = static_cast<std::uint8_t>(1u << bits++);
    tables.low[b & 15] |= tables.high[high];
  }
  return tables;
}

// The tables give exactly the bytes: at most eight distinct high halves, and
// none from 0x80 (the lookup reads such a byte as none).
constexpr bool CheckNibbleTables(const TScanBytes &scan, bool breaks) {
  unsigned highs = 0;
  for (size_t k = 0; k < scan.count; ++k) {
    if (scan.bytes[k] >= 0x80) return false;
    highs |= 1u << (scan.bytes[k] >> 4);
  }
  if (std::popcount(highs) > 8) return false;
  const TNibbleTables tables = MakeNibbleTables(scan, breaks);
  for (unsigned b = 0; b < 256; ++b) {
    bool scanned = false;
    for (size_t k = 0; k < scan.count; ++k)
      scanned = scanned || (scan.bytes[k] == b && (breaks || (b != '\r' && b != '\n')));
    const bool looked = b < 0x80 && (tables.low[b & 15] & tables.high[b >> 4]) != 0;
    if (scanned != looked) return false;
  }
  return true;
}

// The byte table once more, for a writer that looks pieces up eight at a
// time with a byte permute (64 table bytes): each reference gets a number
// from 1, and its text and the bytes of it to keep stand at eight times that
// number; number 0 is a plain byte, which keeps one byte, itself.
constexpr size_t kExpandSlot = 8;

struct TExpandTables {
  std::uint8_t number[128];  // of each byte below 0x80; 0 for a plain one
  std::uint8_t text[64];
  std::uint8_t keep[64];  // 0xFF for each byte of a piece to keep
};

constexpr bool IsPlainPiece(const TPiece &piece, unsigned b) {
  return piece.size == 1 && static_cast<unsigned char>(piece.text[0]) == b;
}

constexpr TExpandTables MakeExpandTables(const TByteTable &bytes) {
  TExpandTables tables{};
  tables.keep[0] = 0xFF;
  size_t count = 0;
  for (unsigned b = 0; b < 128; ++b) {
    if (IsPlainPiece(bytes[b], b)) continue;
    ++count;
    tables.number[b] = static_cast<std::uint8_t>(count);
    for (size_t j = 0; j < bytes[b].size; ++j) {
      tables.text[kExpandSlot * count + j] = static_cast<std::uint8_t>(bytes[b].text[j]);
      tables.keep[kExpandSlot * count + j] = 0xFF;
    }
  }
  return tables;
}

// Every reference fits a slot, all of them and the plain number fit the 64
// table bytes, and no byte from 0x80 is a reference (the permute reads
// only the low seven bits of a byte; such bytes are taken as plain).
constexpr bool CheckExpandTables(const TByteTable &bytes) {
  size_t count = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (IsPlainPiece(bytes[b], b)) continue;
    if (b >= 0x80 || bytes[b].size > kExpandSlot) return false;
    ++count;
  }
  return (count + 1) * kExpandSlot <= 64;
}

// ---------------------------------------------------------------------------
// The scan for the next byte that is not plain.

template <bool Quotes, bool Mail, bool Link, bool HardSpace>
struct TSwitches {
  static constexpr TOn kOn = {Quotes, Mail, Link, HardSpace};
  static constexpr TClassTable kClass = MakeClassTable(kOn);
  static constexpr TByteTable kBytes = MakeByteTable(kOn);
  static constexpr TExpandTables kExpand = MakeExpandTables(kBytes);
  static_assert(CheckExpandTables(kBytes));
  static constexpr TScanBytes kScan = MakeScanBytes(kOn);
  static constexpr TNibbleTables kNibbles[2] = {MakeNibbleTables(kScan, false),
                                                MakeNibbleTables(kScan, true)};
  static_assert(CheckNibbleTables(kScan, false) && CheckNibbleTables(kScan, true));
};

#if defined(VELLUMO_CONVERSION_SSE2)
// A mask of the bytes of `v` that are not plain: one compare per scanned
// byte of the rules, unrolled at compile time.
// Without `Breaks`, CR and LF are left out.
template <class TSw, bool Breaks = true>
inline __m128i SpecialBytes(__m128i v) {
  return [&v]<size_t... K>(std::index_sequence<K...>) {
    __m128i hit = _mm_setzero_si128();
    ((hit = Breaks || TSw::kClass[TSw::kScan.bytes[K]] != kBreak
                ? _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(
                                                          TSw::kScan.bytes[K]))))
                : hit),
     ...);
    return hit;
  }(std::make_index_sequence<TSw::kScan.count>());
}

inline __m128i Load16(const unsigned char *at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// Bit k set where byte k of the 16 at `at` is not plain, and where it is a
// reference.
template <class TSw>
inline unsigned SpecialMask(const unsigned char *at) {
  return static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(at))));
}

template <class TSw>
inline unsigned ReferenceMask(const unsigned char *at) {
  const __m128i v = Load16(at);
  return [&v]<size_t... K>(std::index_sequence<K...>) {
    __m128i hit = _mm_setzero_si128();
    ((hit = TSw::kClass[TSw::kScan.bytes[K]] == kReference
                ? _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(
                                                          TSw::kScan.bytes[K]))))
                : hit),
     ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }(std::make_index_sequence<TSw::kScan.count>());
}
#endif

// Where a scan of text with line ends must stop, from the masks of one round:
// `others` the bytes that are not plain besides CR and LF, `cr` the CRs,
// `kept` the CRs of a CR LF not followed by a space, `lf` the LFs, `carry`
// the LF of a kept CR LF that ended the round before. A kept CR LF is
// written as it stands; any other CR or LF stops the scan.
inline std::uint64_t LineStops(std::uint64_t others, std::uint64_t cr, std::uint64_t kept,
                               std::uint64_t lf, std::uint64_t carry) {
  const std::uint64_t keptLf = (kept << 1) | carry;
  return others | (cr & ~kept) | (lf & ~keptLf);
}

// Index of the first byte at or after `i` that is not plain, or `end`.
template <class TSw>
inline size_t SkipPlain(const unsigned char *p, size_t i, size_t end) {
#if defined(VELLUMO_CONVERSION_SSE2)
  if constexpr (TSw::kClass['\r'] == kBreak) {
    // A CR LF that is not followed by a space is written as it stands, so
    // it need not stop the scan: most lines end so. Its LF is found from
    // its CR (one bit further, carried from block to block); a CR LF never
    // straddles the place where a scan starts, because the converter takes
    // both together. Two bytes are read past each block.
    unsigned carry = 0;
    while (end - i >= 32 + 2) {
      std::uint64_t bits[4];  // others, CR, CR LF kept, LF
      for (size_t half = 0; half < 2; ++half) {
        const unsigned char *at = p + i + 16 * half;
        const __m128i v = Load16(at);
        const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
        const __m128i kept = _mm_andnot_si128(
            _mm_cmpeq_epi8(Load16(at + 2), _mm_set1_epi8(' ')),
            _mm_and_si128(cr, _mm_cmpeq_epi8(Load16(at + 1), _mm_set1_epi8('\n'))));
        const unsigned shift = 16 * static_cast<unsigned>(half);
        const auto mask = [shift](__m128i m) {
          return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)))
                 << shift;
        };
        if (half == 0) bits[0] = bits[1] = bits[2] = bits[3] = 0;
        bits[0] |= mask(SpecialBytes<TSw, false>(v));
        bits[1] |= mask(cr);
        bits[2] |= mask(kept);
        bits[3] |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
      }
      const std::uint64_t stop = LineStops(bits[0], bits[1], bits[2], bits[3], carry);
      if ((stop & 0xFFFFFFFFu) != 0)
        return i + static_cast<size_t>(__builtin_ctzll(stop));
      carry = static_cast<unsigned>(bits[2] >> 31) & 1;
      i += 32;
    }
    // The LF of a kept CR LF at the edge of the last block.
    if (carry) ++i;
  } else {
    // Thirty-two bytes per round: most text is long runs of plain bytes.
    while (end - i >= 32) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i)))) |
          (static_cast<unsigned>(_mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i + 16))))
           << 16);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
      i += 32;
    }
    if (end - i >= 16) {
      if (const unsigned mask = static_cast<unsigned>(
              _mm_movemask_epi8(SpecialBytes<TSw>(Load16(p + i)))))
        return i + static_cast<size_t>(__builtin_ctz(mask));
      i += 16;
    }
  }
#else
  // Four bytes per round: fewer loop tests on long runs of ordinary text.
  while (end - i >= 4) {
    if (TSw::kClass[p[i]] != kPlain) return i;
    if (TSw::kClass[p[i + 1]] != kPlain) return i + 1;
    if (TSw::kClass[p[i + 2]] != kPlain) return i + 2;
    if (TSw::kClass[p[i + 3]] != kPlain) return i + 3;
    i += 4;
  }
#endif
  while (i < end && TSw::kClass[p[i]] == kPlain) ++i;
  return i;
}

#if defined(VELLUMO_CONVERSION_AVX2)
// The AVX2 scan: the same compares as SpecialBytes, on 32 bytes.
template <class TSw, bool Breaks, size_t... K>
VELLUMO_AVX2 inline __m256i SpecialBytes32(__m256i v, std::index_sequence<K...>) {
  __m256i hit = _mm256_setzero_si256();
  ((hit = Breaks || TSw::kClass[TSw::kScan.bytes[K]] != kBreak
              ? _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(
                                                              TSw::kScan.bytes[K]))))
              : hit),
   ...);
  return hit;
}

// From this many bytes to stop at, the AVX2 scan looks them up in tables
// rather than comparing with each.
constexpr size_t kLookUpFrom = 4;

VELLUMO_AVX2 inline __m256i Load32(const unsigned char *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

VELLUMO_AVX2 inline std::uint64_t Mask32(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// The same by two table lookups (vpshufb), fewer steps than a compare for
// each of many bytes.
template <class TSw, bool Breaks>
VELLUMO_AVX2 inline __m256i LookedUpBytes32(__m256i v) {
  const TNibbleTables &tables = TSw::kNibbles[Breaks];
  const __m256i low = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(tables.low)));
  const __m256i high = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(tables.high)));
  // A byte from 0x80 takes zero from the first shuffle: no bit.
  const __m256i l = _mm256_shuffle_epi8(low, v);
  const __m256i h = _mm256_shuffle_epi8(
      high, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(15)));
  return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_and_si256(l, h), _mm256_setzero_si256()),
                          _mm256_set1_epi8(-1));
}

template <class TSw, bool Breaks = true>
VELLUMO_AVX2 inline std::uint64_t SpecialMask32(const unsigned char *at) {
  if constexpr (TSw::kScan.count >= kLookUpFrom)
    return Mask32(LookedUpBytes32<TSw, Breaks>(Load32(at)));
  return Mask32(SpecialBytes32<TSw, Breaks>(Load32(at),
                                            std::make_index_sequence<TSw::kScan.count>()));
}

// SkipPlain, 64 bytes per round; the SSE2 scan takes the tail.
template <class TSw>
VELLUMO_AVX2 inline size_t SkipPlainAvx2(const unsigned char *p, size_t i, size_t end) {
  if constexpr (TSw::kClass['\r'] == kBreak) {
    // As in SkipPlain: kept CR LFs pass, two bytes are read past each round.
    std::uint64_t carry = 0;
    while (end - i >= 64 + 2) {
      std::uint64_t others = 0, cr = 0, kept = 0, lf = 0;
      for (unsigned half = 0; half < 2; ++half) {
        const unsigned char *at = p + i + 32 * half;
        const __m256i v = Load32(at);
        const __m256i crs = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
        const __m256i keptCrs = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(Load32(at + 2), _mm256_set1_epi8(' ')),
            _mm256_and_si256(crs, _mm256_cmpeq_epi8(Load32(at + 1), _mm256_set1_epi8('\n'))));
        const unsigned shift = 32 * half;
        others |= SpecialMask32<TSw, false>(at) << shift;
        cr |= Mask32(crs) << shift;
        kept |= Mask32(keptCrs) << shift;
        lf |= Mask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))) << shift;
      }
      const std::uint64_t stop = LineStops(others, cr, kept, lf, carry);
      if (stop != 0) return i + static_cast<size_t>(__builtin_ctzll(stop));
      carry = kept >> 63;
      i += 64;
    }
    // The LF of a kept CR LF at the edge of the last round.
    if (carry) ++i;
  } else {
    while (end - i >= 64) {
      const std::uint64_t mask = SpecialMask32<TSw>(p + i) | (SpecialMask32<TSw>(p + i + 32) << 32);
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctzll(mask));
      i += 64;
    }
  }
  return SkipPlain<TSw>(p, i, end);
}
#endif

// The scan of the processor at hand: `Wide` with AVX2.
template <class TSw, bool Wide>
inline size_t SkipPlainOn(const unsigned char *p, size_t i, size_t end) {
  // In dense text the scan mostly starts on a byte that acts: no vector
  // round for that. (A CR LF that the vector scan would pass is then taken
  // as a line end: the same bytes.)
  if (i < end && TSw::kClass[p[i]] != kPlain) return i;
#if defined(VELLUMO_CONVERSION_AVX2)
  if constexpr (Wide) return SkipPlainAvx2<TSw>(p, i, end);
#endif
  return SkipPlain<TSw>(p, i, end);
}

// ---------------------------------------------------------------------------
// Writing. The caller's room is MaxOutput of the bytes taken: at most
// kMaxGrowth bytes for each input byte taken so far, plus kOverStore.
// Every store below begins at or before the growth bound of the bytes taken
// so far and reaches at most kOverStore past it.

// Copies the run [from, from + size) of plain bytes; `readable` bytes may be
// read from `from` on. Short runs go as one fixed-size block, of which only
// `size` bytes are kept: one branch-free copy instead of a call that sorts
// out the length.
// Runs up to a few lines long, the most common between two stops, go as
// blocks of kOverStore in a loop rather than through a call.
constexpr size_t kLongRun = 512;

inline char *PutRun(char *out, const unsigned char *from, size_t size,
                    size_t readable) {
  if (size <= 16 && readable >= 16) {
    std::memcpy(out, from, 16);
  } else if (size <= kLongRun && readable - size >= kOverStore) {
    for (size_t done = 0; done < size; done += kOverStore)
      std::memcpy(out + done, from + done, kOverStore);
  } else {
    std::memcpy(out, from, size);
  }
  return out + size;
}

inline char *PutPiece(char *out, const TPiece &piece) {
  std::memcpy(out, piece.text, sizeof piece.text);
  return out + piece.size;
}

// PutPiece, but the output advances only if `keep` is 1 (else 0).
inline char *PutPieceIf(char *out, const TPiece &piece, unsigned keep) {
  std::memcpy(out, piece.text, sizeof piece.text);
  return out + (piece.size & (0u - keep));
}

#if defined(VELLUMO_CONVERSION_AVX512)
// Bytes 8h + 0..7 of a 16-byte block, each repeated over an eight-byte slot
// (h = 0, 1); and each slot's byte offsets 0..7.
constexpr std::array<std::uint8_t, 64> MakeSlotIndex(unsigned half) {
  std::array<std::uint8_t, 64> index{};
  for (unsigned k = 0; k < 64; ++k)
    index[k] = static_cast<std::uint8_t>(half == 2 ? k % kExpandSlot : 8 * half + k / kExpandSlot);
  return index;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kSlotIndex[3] = {
    MakeSlotIndex(0), MakeSlotIndex(1), MakeSlotIndex(2)};

VELLUMO_AVX512 inline __m512i Load64(const std::uint8_t *at) {
  return _mm512_loadu_si512(reinterpret_cast<const void *>(at));
}

// Byte k of the result is byte index[k] of `table` (_mm512_permutexvar_epi8,
// written so that GCC does not warn about the undefined source of its
// unmasked form).
VELLUMO_AVX512 inline __m512i Permute(__m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}

// Writes the pieces of the 16 bytes at `in` (plain bytes as they are,
// references as their text) for the bytes whose bit is set in `take`, a run
// from bit 0 on. Each half of eight bytes is spread to eight slots of eight
// bytes, a slot filled with its byte or its reference's text, and the slots
// squeezed to the bytes they keep. Only the bytes written are stored: no
// store reaches past them.
// A whole block is stored as two full vectors: the second starts at most
// eight pieces after the first, so the stores reach no further past the
// growth bound of the 16 bytes taken than kOverStore.
static_assert(kExpandSlot * kMaxGrowth + 64 <= 2 * kExpandSlot * kMaxGrowth + kOverStore);
template <class TSw>
VELLUMO_AVX512 inline char *PutExpanded(char *out, const unsigned char *in, unsigned take) {
  const TExpandTables &tables = TSw::kExpand;
  const __m512i bytes = _mm512_zextsi128_si512(Load16(in));
  // Each byte's number; bytes from 0x80 are plain.
  const __m512i numbers = _mm512_maskz_permutex2var_epi8(
      ~_mm512_movepi8_mask(bytes), Load64(tables.number), bytes, Load64(tables.number + 64));
  const __m512i offsets = Load64(kSlotIndex[2].data());
  const __m512i text = Load64(tables.text);
  const __m512i keep = Load64(tables.keep);
  for (unsigned half = 0; half < 2; ++half) {
    const unsigned slots = (take >> (8 * half)) & 0xFF;
    if (slots == 0) break;
    const __m512i spread = Load64(kSlotIndex[half].data());
    const __m512i byte = Permute(spread, bytes);
    const __m512i number = Permute(spread, numbers);
    // Numbers are below 8, so a 16-bit shift moves no bit across bytes.
    const __m512i at = _mm512_or_si512(_mm512_slli_epi16(number, 3), offsets);
    const __m512i pieces = _mm512_mask_blend_epi8(_mm512_testn_epi8_mask(number, number),
                                                  Permute(at, text), byte);
    const std::uint64_t kept =
        _mm512_movepi8_mask(Permute(at, keep)) &
        (_pdep_u64(slots, 0x0101010101010101u) * 0xFF);
    const unsigned size = static_cast<unsigned>(_mm_popcnt_u64(kept));
    const __m512i squeezed = _mm512_maskz_compress_epi8(kept, pieces);
    if (take == 0xFFFF)
      _mm512_storeu_si512(reinterpret_cast<void *>(out), squeezed);
    else
      _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, size), squeezed);
    out += size;
  }
  return out;
}
#endif

inline char *Put(char *out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The reference of a leading space over and over, so that any number of
// them is written with 16-byte stores: a store at offset k (a multiple of 16)
// of the run takes its bytes from offset k % kNbspPeriod here.
constexpr size_t kNbspPeriod = kNbsp.size * 16 / std::gcd(size_t{kNbsp.size}, size_t{16});
static_assert(kNbspPeriod % 16 == 0);
constexpr std::array<char, kNbspPeriod + 16> MakeNbspRun() {
  std::array<char, kNbspPeriod + 16> run{};
  for (size_t k = 0; k < run.size(); ++k) run[k] = kNbsp.text[k % kNbsp.size];
  return run;
}
constexpr std::array<char, kNbspPeriod + 16> kNbspRun = MakeNbspRun();

// The index of the first byte at or after `i` that is not a space, or `end`.
inline size_t SkipSpaces(const unsigned char *p, size_t i, size_t end) {
#if defined(VELLUMO_CONVERSION_SSE2)
  // Thirty-two at a time: an indent is mostly shorter than that.
  while (end - i >= 32) {
    const __m128i space = _mm_set1_epi8(' ');
    const unsigned same =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p + i), space))) |
        (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p + i + 16), space)))
         << 16);
    if (same != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctz(~same));
    i += 32;
  }
#endif
  while (i < end && p[i] == ' ') ++i;
  return i;
}

// The references of `count` leading spaces, written 16 bytes at a time:
// less than 16 bytes are stored past them.
static_assert(16 <= kOverStore);
inline char *PutNbsps(char *out, size_t count) {
  const size_t size = count * kNbsp.size;
  // `from`: where in kNbspRun the store at `done` takes its bytes, kept
  // in step without a division.
  for (size_t done = 0, from = 0; done < size; done += 16) {
    std::memcpy(out + done, kNbspRun.data() + from, 16);
    from = from + 16 == kNbspPeriod ? 0 : from + 16;
  }
  return out + size;
}

// Leading spaces from `i` on become "&nbsp;" each, counted first and then
// written. Returns the index after.
inline size_t PutLeadingSpaces(const unsigned char *p, size_t i, size_t end,
                               char *&out) {
  const size_t after = SkipSpaces(p, i, end);
  out = PutNbsps(out, after - i);
  return after;
}

// The scheme ("http", "https", "ftp", any case) that ends right before the
// ':' at `colon`, or an empty view. Only bytes at or after `from` are read.
// A scheme as the last bytes of a little-endian word, and which bits of the
// word it fills. ORing a byte with 0x20 gives a lower-case letter only for
// that letter in either case, so a word so folded equals `letters` exactly
// where the text holds the scheme in any case.
struct TSchemeWord {
  std::uint64_t letters;
  std::uint64_t mask;
};

constexpr bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

constexpr std::array<TSchemeWord, std::size(kSchemes)> MakeSchemeWords() {
  std::array<TSchemeWord, std::size(kSchemes)> words{};
  for (size_t k = 0; k < std::size(kSchemes); ++k) {
    const std::string_view scheme = kSchemes[k];
    for (size_t j = 0; j < scheme.size(); ++j) {
      const unsigned shift = static_cast<unsigned>(8 * (8 - scheme.size() + j));
      words[k].letters |= std::uint64_t{static_cast<unsigned char>(scheme[j])} << shift;
      words[k].mask |= std::uint64_t{0xFF} << shift;
    }
  }
  return words;
}
constexpr auto kSchemeWords = MakeSchemeWords();

// The word lookup needs lower-case letters, at most eight, and no scheme at
// the end of another (so that the first match in the list is the only one).
constexpr bool CheckSchemes() {
  for (const std::string_view scheme : kSchemes) {
    if (scheme.size() > 8) return false;
    for (const char c : scheme)
      if (!IsLowerLetter(c)) return false;
    for (const std::string_view other : kSchemes)
      if (other != scheme && other.size() <= scheme.size() &&
          scheme.substr(scheme.size() - other.size()) == other)
        return false;
  }
  return true;
}
static_assert(CheckSchemes());

// The index in kSchemes of the scheme ("http", "https", "ftp", any case)
// that ends right before the ':' at `colon`, or -1. Only bytes at or after
// `from` are read.
inline int SchemeBefore(const unsigned char *p, size_t from, size_t colon) {
  if constexpr (std::endian::native == std::endian::little) {
    if (colon - from >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + colon - 8, 8);
      word |= 0x2020202020202020u;
      for (size_t k = 0; k < std::size(kSchemes); ++k)
        if ((word & kSchemeWords[k].mask) == kSchemeWords[k].letters) return static_cast<int>(k);
      return -1;
    }
  }
  for (size_t k = 0; k < std::size(kSchemes); ++k) {
    const std::string_view scheme = kSchemes[k];
    if (colon - from < scheme.size()) continue;
    const std::string_view before(
        reinterpret_cast<const char *>(p + colon - scheme.size()), scheme.size());
    if (EqualNoCase(before, scheme)) return static_cast<int>(k);
  }
  return -1;
}

// What a link becomes from its scheme's first letter to after "//": the
// scheme in lower case, the colon's reference and "//", stored as one block
// from `back` bytes before the colon (the scheme's letters, written already
// as they came); the output then advances `ahead` bytes past the colon.
struct TLinkPiece {
  char text[16];
  std::uint8_t back;
  std::uint8_t ahead;
};

constexpr std::array<TLinkPiece, std::size(kSchemes)> MakeLinkPieces() {
  std::array<TLinkPiece, std::size(kSchemes)> pieces{};
  for (size_t k = 0; k < std::size(kSchemes); ++k) {
    size_t size = 0;
    for (const std::string_view part : {kSchemes[k], kColonReference, kAfterScheme.substr(1)})
      for (const char c : part) pieces[k].text[size++] = c;
    pieces[k].back = static_cast<std::uint8_t>(kSchemes[k].size());
    pieces[k].ahead = static_cast<std::uint8_t>(size - kSchemes[k].size());
  }
  return pieces;
}
constexpr auto kLinkPieces = MakeLinkPieces();

// Each block fits, and reaches past the colon no further than the room of
// the colon and "//" allows, plus kOverStore.
constexpr bool CheckLinkPieces() {
  for (size_t k = 0; k < std::size(kSchemes); ++k) {
    if (kSchemes[k].size() + kColonReference.size() + kAfterScheme.size() - 1 >
        sizeof kLinkPieces[k].text)
      return false;
    if (sizeof kLinkPieces[k].text - kLinkPieces[k].back >
        kMaxGrowth * kAfterScheme.size() + kOverStore)
      return false;
  }
  return true;
}
static_assert(CheckLinkPieces());

// The length of the longest tail of p[0, end) that a link may continue:
// a proper prefix of a scheme and "://", in any case. At most kMaxHeld.
size_t LinkPrefixAtEnd(const unsigned char *p, size_t end) {
  for (size_t size = std::min(end, kMaxHeld); size > 0; --size) {
    const std::string_view tail(reinterpret_cast<const char *>(p + end - size), size);
    for (const std::string_view scheme : kSchemes) {
      const size_t whole = scheme.size() + kAfterScheme.size();
      if (size >= whole) continue;
      const size_t inScheme = std::min(size, scheme.size());
      if (EqualNoCase(tail.substr(0, inScheme), scheme.substr(0, inScheme)) &&
          tail.substr(inScheme) == kAfterScheme.substr(0, size - inScheme))
        return size;
    }
  }
  return 0;
}

// The room one piece of `size` bytes needs. Held bytes are converted with the
// next piece; the final line end and the writer's fixed-size stores come on
// top.
constexpr size_t OutputBound(size_t size) {
  constexpr size_t kFixed = kMaxGrowth * kMaxHeld + kLineEnd.size() + kOverStore;
  if (size > (SIZE_MAX - kFixed) / kMaxGrowth) return SIZE_MAX;
  return kMaxGrowth * size + kFixed;
}

// ---------------------------------------------------------------------------
// The converter proper: one buffer of input, with the line state before it.

// The vector extensions a converter may use, each including those before.
constexpr int kSse2 = 0;
constexpr int kAvx2 = 1;
constexpr int kAvx512 = 2;

struct TLineState {
  bool inLeading;  // the next byte starts a line or follows only spaces
  bool lineOpen;   // the current line has bytes
};

struct TStep {
  size_t taken;    // input bytes converted; the rest is held back
  size_t written;  // output bytes
  bool ended;      // a NUL was found at index `taken`
  TLineState line;
};

#if defined(VELLUMO_CONVERSION_SSE2)
// ---------------------------------------------------------------------------
// The block writer, for ordinary text: a few bytes that act in a run of
// plain ones. Each block of kBlock input bytes is stored to the output as it
// stands; then, from left to right, each byte that acts is written over its
// place as what it becomes, and the rest of the block stored again after
// it. Two fixed-size stores for each (its text and the rest of the block),
// and no loop whose length depends on the text. It takes references, a
// link's colon, and a line end (a CR LF, a lone CR or LF) followed by
// leading spaces that end inside the block (most indented lines); a colon
// without "//" after it is plain here. Anything else (a NUL, spaces that go
// on past the block) and blocks with many bytes that act are left to the
// general loop of the converter, whose writer of dense stretches is faster
// there (with AVX-512, blocks with many bytes that act to PutWholeBlocks).

constexpr size_t kBlock = 64;
// A block with more bytes that act goes to the general loop.
constexpr int kBlockMostStops = 12;
// What a byte means may depend on the two after it (a CR LF followed by a
// space, a colon followed by "//"): the masks of a block see its bytes, and
// a byte acts in the block only this far from its end. The block writer
// then goes on from there.
constexpr size_t kLookAhead = 2;
static_assert(kLineEnd.size() <= kLookAhead && kAfterScheme.size() - 1 <= kLookAhead);
constexpr size_t kBlockStep = kBlock - kLookAhead;
// What a stop takes ends inside the block: its spaces, or the "//" of a
// colon at most kLookAhead bytes past the last place where one acts.
constexpr size_t kBlockReach = kBlockStep - 1 + kAfterScheme.size();
static_assert(kBlockReach <= kBlock);
// A block is written only while this much input is left: each copy of the
// rest of a block starts at most kBlock bytes in and reads kBlock bytes.
constexpr size_t kBlockNeed = 2 * kBlock;
// Every store starts at or before the growth bound of the bytes taken and
// reaches at most kBlock bytes past it (a copy of the rest of a block, or
// the text of a stop's piece); the bytes still left after the bytes taken
// give at least that much room.
static_assert(kBlock <= kMaxGrowth * (kBlockNeed - kBlock));

// The bytes of one vector of a block that may act, as bit planes: bit k of
// a plane for byte k of the vector.
struct TPlanes {
  std::uint64_t references, colons, afterColon[2], crs, lfs, nuls, spaces;
};

// One vector of bytes: its load, a compare with a byte, and the bits of a
// compare, one for each byte, from bit 0 on; and from them the planes of a
// vector. The planes are written once here and stamped into each lane with
// the lane's extension: a function compiled without it must not take or
// return the lane's vectors. (The functions of a lane with an extension
// are put inline by the `flatten` of the converter that uses them.)
#define VELLUMO_LANE_PLANES(ATTRIBUTE)                                                   \
  template <class TSw, size_t... K>                                                     \
  ATTRIBUTE static TMask References(TVector v, std::index_sequence<K...>) {             \
    TMask hit = None();                                                                 \
    ((hit = TSw::kClass[TSw::kScan.bytes[K]] == kReference                              \
                ? Or(hit, Equal(v, static_cast<char>(TSw::kScan.bytes[K])))             \
                : hit),                                                                 \
     ...);                                                                              \
    return hit;                                                                         \
  }                                                                                     \
  template <class TSw>                                                                  \
  ATTRIBUTE static TPlanes Planes(const unsigned char *at) {                            \
    const TVector v = Load(at);                                                         \
    TPlanes planes{};                                                                   \
    planes.references =                                                                 \
        Bits(References<TSw>(v, std::make_index_sequence<TSw::kScan.count>()));         \
    if constexpr (TSw::kClass[':'] == kLinkColon) {                                     \
      planes.colons = Bits(Equal(v, kAfterScheme[0]));                                  \
      planes.afterColon[0] = Bits(Equal(v, kAfterScheme[1]));                           \
      planes.afterColon[1] = Bits(Equal(v, kAfterScheme[2]));                           \
    }                                                                                   \
    if constexpr (TSw::kClass['\n'] == kBreak) {                                        \
      planes.crs = Bits(Equal(v, '\r'));                                                \
      planes.lfs = Bits(Equal(v, '\n'));                                                \
      planes.nuls = Bits(Equal(v, '\0'));                                               \
      planes.spaces = Bits(Equal(v, ' '));                                              \
    }                                                                                   \
    return planes;                                                                      \
  }

struct TLane16 {
  static constexpr size_t kSize = 16;
  using TVector = __m128i;
  using TMask = __m128i;
  static TVector Load(const unsigned char *at) { return Load16(at); }
  static TMask Equal(TVector v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
  static TMask None() { return _mm_setzero_si128(); }
  static TMask Or(TMask a, TMask b) { return _mm_or_si128(a, b); }
  static std::uint64_t Bits(TMask m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  }
  VELLUMO_LANE_PLANES([[gnu::always_inline]])
};

#if defined(VELLUMO_CONVERSION_AVX2)
struct TLane32 {
  static constexpr size_t kSize = 32;
  using TVector = __m256i;
  using TMask = __m256i;
  VELLUMO_AVX2 static TVector Load(const unsigned char *at) { return Load32(at); }
  VELLUMO_AVX2 static TMask Equal(TVector v, char c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
  }
  VELLUMO_AVX2 static TMask None() { return _mm256_setzero_si256(); }
  VELLUMO_AVX2 static TMask Or(TMask a, TMask b) { return _mm256_or_si256(a, b); }
  VELLUMO_AVX2 static std::uint64_t Bits(TMask m) { return Mask32(m); }
  VELLUMO_LANE_PLANES(VELLUMO_AVX2)
};
#endif
#undef VELLUMO_LANE_PLANES

// What a block holds, one bit for each of its bytes. Bits from kBlockStep
// on are not yet known to be right.
struct TBlockMasks {
  std::uint64_t references;  // bytes written as their reference
  std::uint64_t links;       // with Link: a colon followed by "//"
  std::uint64_t lineEnds;    // with HardSpace: the CR of a CR LF followed by a space
  std::uint64_t pairs;       // with HardSpace: the CR of a CR LF
  std::uint64_t spaces;      // with HardSpace: spaces
  std::uint64_t others;      // with HardSpace: NUL, a lone CR, a lone LF
  std::uint64_t lone;        // with HardSpace: a lone CR, a lone LF
  std::uint64_t nuls;        // with HardSpace: NUL
};

// The masks of the block at `at`, from one compare for each byte that may
// act. An LF at the block's first byte is taken for a lone one: a writer
// whose block may start at the LF of a CR LF says otherwise (PutBlocks);
// the others never start there.
template <class TSw, class TLane>
[[gnu::always_inline]] inline TBlockMasks BlockMasks(const unsigned char *at) {
  std::uint64_t references = 0, colons = 0, afterColon[2] = {0, 0};
  std::uint64_t crs = 0, lfs = 0, nuls = 0, spaces = 0;
  for (size_t part = 0; part < kBlock / TLane::kSize; ++part) {
    const TPlanes planes = TLane::template Planes<TSw>(at + part * TLane::kSize);
    const unsigned shift = static_cast<unsigned>(part * TLane::kSize);
    references |= planes.references << shift;
    colons |= planes.colons << shift;
    afterColon[0] |= planes.afterColon[0] << shift;
    afterColon[1] |= planes.afterColon[1] << shift;
    crs |= planes.crs << shift;
    lfs |= planes.lfs << shift;
    nuls |= planes.nuls << shift;
    spaces |= planes.spaces << shift;
  }
  TBlockMasks m{};
  m.references = references;
  m.links = colons & (afterColon[0] >> 1) & (afterColon[1] >> 2);
  m.pairs = crs & (lfs >> 1);
  m.lineEnds = m.pairs & (spaces >> 2);
  m.spaces = spaces;
  m.lone = (crs & ~m.pairs) | (lfs & ~(m.pairs << 1));
  m.others = nuls | m.lone;
  m.nuls = nuls;
  return m;
}

// After dense text, the most bytes that the general loop takes before the
// block writer is tried again.
constexpr size_t kBlocksMostSkip = 4096;

// The vectors of the block writer: 32 bytes wherever AVX2 is at hand (with
// AVX-512 too, where 64-byte compares into mask registers measured slower).
#if defined(VELLUMO_CONVERSION_AVX2)
template <int Isa>
using TBlockLane = std::conditional_t<(Isa >= kAvx2), TLane32, TLane16>;
#else
template <int Isa>
using TBlockLane = TLane16;
#endif

// What the block writer writes for a byte that acts, by one table lookup
// instead of a branch on what the byte is: `text` stored from `back` bytes
// before the byte's place, the output then advanced `ahead` bytes past
// that place, and `take` input bytes taken. One entry for each reference,
// one for a colon without a scheme before it (itself), one for each scheme
// (its letters written again in lower case, the colon's reference, "//"),
// and one for a CR LF followed by each number of leading spaces up to
// kBlockMostSpaces (the CR LF as it is and a reference for each space; a
// lone CR or LF takes the same, one byte less).
// Padded to a power of two, so that an entry is found by a shift.
struct alignas(2 * kBlock) TStopPiece {
  char text[kBlock];
  std::uint8_t back;
  std::uint8_t ahead;
  std::uint8_t take;
};

constexpr size_t kBlockMostSpaces = (kBlock - kLineEnd.size()) / kNbsp.size;

struct TStopTable {
  // The entry of each byte below 0x80 that may act in a block: a reference,
  // or a colon, whose entry is the plain colon's; 0 for the others.
  std::uint8_t index[128];
  std::uint8_t colon;                   // the plain colon's entry
  std::uint8_t link[std::size(kSchemes) + 1];  // of each scheme; then none
  std::uint8_t lineEnd;                 // a line end with no spaces after it
  // Entry 0, up to 15 references, the plain colon, the schemes, the line ends.
  TStopPiece pieces[16 + 1 + std::size(kSchemes) + kBlockMostSpaces + 1];
};

constexpr TStopTable MakeStopTable(const TByteTable &bytes) {
  TStopTable table{};
  size_t count = 1;  // entry 0 stays unused
  const auto add = [&](std::string_view text, size_t back, size_t take) {
    TStopPiece &piece = table.pieces[count];
    for (size_t j = 0; j < text.size(); ++j) piece.text[j] = text[j];
    piece.back = static_cast<std::uint8_t>(back);
    piece.ahead = static_cast<std::uint8_t>(text.size() - back);
    piece.take = static_cast<std::uint8_t>(take);
    return static_cast<std::uint8_t>(count++);
  };
  for (unsigned b = 0; b < 128; ++b)
    if (!IsPlainPiece(bytes[b], b))
      table.index[b] = add(std::string_view(bytes[b].text, bytes[b].size), 0, 1);
  table.colon = add(kAfterScheme.substr(0, 1), 0, 1);
  table.index[static_cast<unsigned char>(kAfterScheme[0])] = table.colon;
  for (size_t k = 0; k < std::size(kSchemes); ++k) {
    const TLinkPiece &link = kLinkPieces[k];
    table.link[k] = add(std::string_view(link.text, link.back + link.ahead), link.back,
                        kAfterScheme.size());
  }
  table.link[std::size(kSchemes)] = table.colon;
  for (size_t spaces = 0; spaces <= kBlockMostSpaces; ++spaces) {
    char text[kBlock] = {};
    size_t size = 0;
    for (const char c : kLineEnd) text[size++] = c;
    for (size_t n = 0; n < spaces; ++n)
      for (size_t j = 0; j < kNbsp.size; ++j) text[size++] = kNbsp.text[j];
    const std::uint8_t entry = add(std::string_view(text, size), 0, kLineEnd.size() + spaces);
    if (spaces == 0) table.lineEnd = entry;
  }
  return table;
}

constexpr bool CheckStopTable(const TByteTable &bytes) {
  size_t count = 1 + std::size(kSchemes) + 1 + kBlockMostSpaces + 1;
  for (unsigned b = 0; b < 256; ++b)
    if (!IsPlainPiece(bytes[b], b)) {
      if (b >= 128) return false;
      ++count;
    }
  return count <= std::size(TStopTable{}.pieces) && count < 256 &&
         kLineEnd.size() + kBlockMostSpaces * kNbsp.size <= kBlock;
}

template <class TSw>
struct TStops {
  static_assert(CheckStopTable(TSw::kBytes));
  static constexpr TStopTable kTable = MakeStopTable(TSw::kBytes);
};

// The bytes that a block writer reads before its block: the scheme before
// a colon in its first bytes, read as one word by SchemeBefore.
constexpr size_t kBlockBefore = 8;

#if defined(VELLUMO_CONVERSION_AVX512)
// With AVX-512 byte permutes a block with many bytes that act, or one that
// starts among a line's leading spaces, is written by spreading each byte
// to a slot of eight bytes (five where only references act), filled with
// its piece, and squeezing the slots to the bytes they keep (as PutExpanded
// does), a vector of slots at a time and no branch on what they hold.
// A piece has a number from 1, and its text stands at eight times that
// number: each reference, a link's colon, a leading space, and a lone CR or
// LF (a line end, CR LF). Number 0 is a plain byte (a CR LF as it stands,
// a link's scheme letters, written in lower case), which keeps itself.
struct TBlockExpandTables {
  std::uint8_t number[128];  // of each reference below 0x80; 0 for the others
  std::uint8_t colon, space, lineEnd;
  std::uint8_t text[64];
  std::uint8_t size[64];  // of each number's piece; 1 for a plain byte
};

// The colon, space and line end have a piece only with the switch that
// makes them act, so that more references fit where those do not act.
constexpr TBlockExpandTables MakeBlockExpandTables(const TByteTable &bytes, TOn on) {
  TBlockExpandTables tables{};
  size_t count = 0;
  tables.size[0] = 1;
  const auto add = [&](std::string_view text) {
    ++count;
    for (size_t j = 0; j < text.size(); ++j)
      tables.text[kExpandSlot * count + j] = static_cast<std::uint8_t>(text[j]);
    tables.size[count] = static_cast<std::uint8_t>(text.size());
    return static_cast<std::uint8_t>(count);
  };
  for (unsigned b = 0; b < 128; ++b)
    if (!IsPlainPiece(bytes[b], b))
      tables.number[b] = add(std::string_view(bytes[b].text, bytes[b].size));
  if (on.link) tables.colon = add(kColonReference);
  if (on.hardSpace) {
    tables.space = add(std::string_view(kNbsp.text, kNbsp.size));
    tables.lineEnd = add(kLineEnd);
  }
  return tables;
}

// Every piece fits its slot, all of them the 64 table bytes, and no byte
// from 0x80 is a reference (such bytes are taken as plain). Where they do
// not fit (many references, with a colon or line ends besides), blocks are
// not written whole: the dense ones go to the general loop.
constexpr bool CheckBlockExpandTables(const TByteTable &bytes, TOn on) {
  size_t count = (on.link ? 1 : 0) + (on.hardSpace ? 2 : 0);
  if (kColonReference.size() > kExpandSlot || kNbsp.size > kExpandSlot ||
      kLineEnd.size() > kExpandSlot)
    return false;
  for (unsigned b = 0; b < 256; ++b) {
    if (IsPlainPiece(bytes[b], b)) continue;
    if (b >= 0x80 || bytes[b].size > kExpandSlot) return false;
    ++count;
  }
  return (count + 1) * kExpandSlot <= 64;
}

template <class TSw>
constexpr bool kWholeBlocksFit = CheckBlockExpandTables(TSw::kBytes, TSw::kOn);

template <class TSw>
struct TBlockExpand {
  static_assert(kWholeBlocksFit<TSw>);
  static constexpr TBlockExpandTables kTable = MakeBlockExpandTables(TSw::kBytes, TSw::kOn);
};

// A block's bytes are expanded in groups: each byte's piece in a slot of
// `Slot` bytes, as many slots as fit one vector. For each group, the byte of
// the block that each output byte belongs to, and its place in that byte's
// slot; 0xFF for output bytes past the last slot or the block's last byte,
// which are never kept. Where only references act, their pieces are short
// and a slot of five takes twelve bytes a group instead of eight.
template <unsigned Slot>
struct TGroupTables {
  static constexpr unsigned kPerGroup = 64 / Slot;
  static constexpr unsigned kGroups = (kBlock + kPerGroup - 1) / kPerGroup;
  std::array<std::uint8_t, 64> spread[kGroups];
  std::array<std::uint8_t, 64> offsets[kGroups];
};

template <unsigned Slot>
constexpr TGroupTables<Slot> MakeGroupTables() {
  using T = TGroupTables<Slot>;
  T tables{};
  for (unsigned g = 0; g < T::kGroups; ++g)
    for (unsigned k = 0; k < 64; ++k) {
      const unsigned byte = g * T::kPerGroup + k / Slot;
      const bool used = k < T::kPerGroup * Slot && byte < kBlock;
      tables.spread[g][k] = static_cast<std::uint8_t>(used ? byte : 0);
      tables.offsets[g][k] = static_cast<std::uint8_t>(used ? k % Slot : 0xFF);
    }
  return tables;
}

template <unsigned Slot>
alignas(64) constexpr TGroupTables<Slot> kGroupTables = MakeGroupTables<Slot>();

// The slot of a set of switches: eight, or where only references act (no
// colon, space or line end has a piece) the longest of their pieces.
template <class TSw>
constexpr unsigned BlockSlot() {
  if (TSw::kClass[':'] == kLinkColon || TSw::kClass['\n'] == kBreak) return kExpandSlot;
  size_t most = 1;
  for (unsigned b = 0; b < 256; ++b) most = std::max<size_t>(most, TSw::kBytes[b].size);
  return static_cast<unsigned>(most);
}

// And of each byte, the code of a plain byte: 64 and its place, so that a
// permute of the table and the block (as table bytes 64 on) takes it.
constexpr std::array<std::uint8_t, 64> MakePlainCode() {
  std::array<std::uint8_t, 64> code{};
  for (unsigned k = 0; k < 64; ++k) code[k] = static_cast<std::uint8_t>(64 + k);
  return code;
}
alignas(64) constexpr auto kPlainCode = MakePlainCode();

// Writes the bytes of the block at `at` whose bit is set in `take` (a run
// from bit 0 on): plain bytes as they are (those in `lower` in lower case),
// references as their text, and the bytes of `colons`, `spaces` and
// `lineEnds` as a link's colon, a leading space and a line end. Each group
// is stored as one full vector: it starts at or before the growth bound of
// the bytes taken before it, and reaches kBlock bytes past.
template <class TSw>
VELLUMO_AVX512 inline char *PutExpandedBlock(char *out, const unsigned char *at,
                                             std::uint64_t take, std::uint64_t lower,
                                             std::uint64_t colons, std::uint64_t spaces,
                                             std::uint64_t lineEnds) {
  const TBlockExpandTables &tables = TBlockExpand<TSw>::kTable;
  __m512i bytes = Load64(at);
  bytes = _mm512_mask_mov_epi8(bytes, lower, _mm512_or_si512(bytes, _mm512_set1_epi8(0x20)));
  // Each byte's number; bytes from 0x80 are plain.
  __m512i numbers = _mm512_maskz_permutex2var_epi8(
      ~_mm512_movepi8_mask(bytes), Load64(tables.number), bytes, Load64(tables.number + 64));
  const __m512i colon = _mm512_set1_epi8(static_cast<char>(tables.colon));
  const __m512i space = _mm512_set1_epi8(static_cast<char>(tables.space));
  const __m512i lineEnd = _mm512_set1_epi8(static_cast<char>(tables.lineEnd));
  numbers = _mm512_mask_mov_epi8(numbers, colons, colon);
  numbers = _mm512_mask_mov_epi8(numbers, spaces, space);
  numbers = _mm512_mask_mov_epi8(numbers, lineEnds, lineEnd);
  // Where each byte's piece starts among the table bytes, then the block.
  // Numbers are below 8, so a 16-bit shift moves no bit across bytes.
  const __m512i code = _mm512_mask_blend_epi8(_mm512_testn_epi8_mask(numbers, numbers),
                                              _mm512_slli_epi16(numbers, 3),
                                              Load64(kPlainCode.data()));
  const __m512i sizes = _mm512_maskz_mov_epi8(take, Permute(numbers, Load64(tables.size)));
  const __m512i text = Load64(tables.text);
  constexpr unsigned kSlot = BlockSlot<TSw>();
  static_assert(kSlot <= kExpandSlot);
  constexpr const TGroupTables<kSlot> &kGroups = kGroupTables<kSlot>;
#pragma GCC unroll 8
  for (unsigned group = 0; group < TGroupTables<kSlot>::kGroups; ++group) {
    const __m512i spread = Load64(kGroups.spread[group].data());
    const __m512i offsets = Load64(kGroups.offsets[group].data());
    // A plain byte's slot reads past its first byte into other bytes, or
    // (from 128 on) into the table: those bytes are not kept.
    const __m512i index = _mm512_add_epi8(Permute(spread, code), offsets);
    const __m512i pieces = _mm512_permutex2var_epi8(text, index, bytes);
    const __mmask64 kept = _mm512_cmplt_epu8_mask(offsets, Permute(spread, sizes));
    _mm512_storeu_si512(reinterpret_cast<void *>(out), _mm512_maskz_compress_epi8(kept, pieces));
    out += _mm_popcnt_u64(_cvtmask64_u64(kept));
  }
  return out;
}
static_assert(8 * kExpandSlot <= kBlock);

// One block at p[i] by PutExpandedBlock, up to a NUL or to a link whose
// scheme starts before the block (a link at its first byte is written as
// the general loop writes it). A CR LF across its end is taken by the
// next block. Returns the bytes taken, 0 at a NUL; `leadingIn` (bit 0) is
// whether the block starts among a line's leading spaces, and then whether
// the next one does.
template <class TSw>
VELLUMO_AVX512 inline size_t PutWholeBlock(const unsigned char *p, size_t i, const TBlockMasks &m,
                                           char *&out, std::uint64_t &leadingIn) {
  constexpr bool kHardSpace = TSw::kClass['\n'] == kBreak;
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  size_t size = kBlockStep - static_cast<size_t>((m.pairs >> (kBlockStep - 1)) & 1);
  if (m.nuls != 0) size = std::min(size, static_cast<size_t>(std::countr_zero(m.nuls)));
  std::uint64_t colons = 0, lower = 0;
  if constexpr (TSw::kClass[':'] == kLinkColon) {
    for (std::uint64_t links = m.links & kActs; links != 0; links &= links - 1) {
      const size_t k = static_cast<size_t>(std::countr_zero(links));
      if (k >= size) break;
      const int scheme = SchemeBefore(p, 0, i + k);
      if (scheme < 0) continue;
      const size_t letters = kSchemes[static_cast<size_t>(scheme)].size();
      if (k < letters) {
        size = k;
        break;
      }
      colons |= std::uint64_t{1} << k;
      lower |= ((std::uint64_t{1} << letters) - 1) << (k - letters);
    }
  }
  if (size == 0) {
    if (m.nuls & 1) return 0;
    // The scheme's letters were written by the block before, as they came.
    const TLinkPiece &link = kLinkPieces[static_cast<size_t>(SchemeBefore(p, 0, i))];
    std::memcpy(out - link.back, link.text, sizeof link.text);
    out += link.ahead;
    leadingIn = 0;
    return kAfterScheme.size();
  }
  const std::uint64_t take = (std::uint64_t{1} << size) - 1;
  std::uint64_t spaces = 0, lineEnds = 0;
  if constexpr (kHardSpace) {
    // A line starts after each CR LF and each lone CR or LF; its leading
    // spaces are the run of spaces from there, which adding the run's
    // first bit to it clears.
    lineEnds = m.lone;
    const std::uint64_t starts = leadingIn | (((m.pairs << 1) | lineEnds) << 1);
    spaces = m.spaces & ((m.spaces + (starts & m.spaces)) ^ m.spaces);
    leadingIn = ((starts | spaces) >> size) & 1;
  }
  out = PutExpandedBlock<TSw>(out, p + i, take, lower, colons, spaces & take, lineEnds & take);
  return size;
}

// Blocks from p[i] on by PutWholeBlock, while kBlockNeed bytes are left and
// each block has many bytes that act or starts among leading spaces. Out of
// line, with registers of its own: the few-stop loop of PutBlocks keeps its
// constants in registers.
struct TWholeBlocks {
  size_t next;   // where it stopped
  char *out;
  bool leading;  // p[next] is among a line's leading spaces
  bool nul;      // p[next] is a NUL
};

template <class TSw, class TLane>
[[gnu::noinline, gnu::flatten]] VELLUMO_AVX512 TWholeBlocks
PutWholeBlocks(const unsigned char *p, size_t i, size_t end, char *out) {
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  std::uint64_t leadingIn = 0;  // bit 0: the block starts among leading spaces
  while (end - i >= kBlockNeed) {
    const TBlockMasks m = BlockMasks<TSw, TLane>(p + i);
    const std::uint64_t stops = (m.references | m.links | m.lineEnds | m.others) & kActs;
    if (leadingIn == 0 && std::popcount(stops) <= kBlockMostStops) break;
    const size_t taken = PutWholeBlock<TSw>(p, i, m, out, leadingIn);
    if (taken == 0) return {i, out, leadingIn != 0, true};
    i += taken;
  }
  return {i, out, leadingIn != 0, false};
}
#endif

// The block writer where only references act (neither Link nor HardSpace):
// every byte that acts is one byte that becomes its piece, whatever follows
// it, so a block needs no look-ahead and takes all kBlock bytes. A block is
// stored as it stands, then each stop's piece over its place and the rest of
// the block after it, as in PutBlocks.
// Most such blocks hold no stop or one or two: the first kReferenceSlots
// stops are written with no branch on how many there are. A slot with no
// stop left takes bit kBlock (countr_zero of no bits), the byte just after
// the block, read as NUL, which is plain here: its piece is itself, stored
// at the place after the block's output, with a copy of the next block
// after it; the next block, or the general loop, writes over both.
constexpr int kReferenceSlots = 2;
// A slot's stores: a piece (kReferenceBlock bytes) at its place and kBlock
// bytes one piece further, read from the byte after the stop (for a slot
// with no stop, from the byte after the block: no read past kBlockNeed).
// For a slot with no stop that place is the end of the block's output, at
// the growth bound of the bytes taken or before, and the input still left
// gives room for what reaches past it.
static_assert(std::max(kReferenceBlock, 1 + kBlock) <= kMaxGrowth * (kBlockNeed - kBlock));
static_assert(2 * kBlock <= kBlockNeed);

template <class TSw>
constexpr bool OnlyReferencesAct() {
  for (unsigned b = 0; b < 256; ++b)
    if (TSw::kClass[b] != kPlain && TSw::kClass[b] != kReference) return false;
  return IsPlainPiece(TSw::kBytes[0], 0);
}

// The piece of the stop at bit `k` of a block, over its place `o + k`, and
// the rest of the block after it; advances `o` by what the piece adds.
// `any`: 1 if there is such a stop, 0 for a slot with none (k == kBlock).
template <class TSw>
[[gnu::always_inline]] inline void PutReferenceStop(char *&o, const unsigned char *at, size_t k,
                                                    unsigned any) {
  const TPiece &piece = TSw::kBytes[at[k] & (0u - any)];
  char *const place = o + k;
  std::memcpy(place, piece.text, kReferenceBlock);
  std::memcpy(place + piece.size, at + k + any, kBlock);
  o += piece.size - 1;
}

template <class TSw, class TLane, bool Expand>
[[gnu::always_inline]] inline size_t PutReferenceBlocks(const unsigned char *p, size_t i,
                                                        size_t end, char *&out, bool &dense,
                                                        bool &whole) {
  static_assert(OnlyReferencesAct<TSw>());
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  char *o = out;
  while (end - i >= kBlockNeed) {
    const unsigned char *at = p + i;
    std::uint64_t stops = BlockMasks<TSw, TLane>(at).references;
    // Counted as PutWholeBlocks counts them, which then takes this block.
    if (std::popcount(stops & kActs) > kBlockMostStops) {
      (Expand ? whole : dense) = true;
      break;
    }
    std::memcpy(o, at, kBlock);
    if (stops == 0) {
      o += kBlock;
      i += kBlock;
      continue;
    }
    // `o` runs kBlock bytes behind the output of the block: input byte k
    // goes to o + k, past what the stops before it added.
#pragma GCC unroll 4
    for (int slot = 0; slot < kReferenceSlots; ++slot) {
      PutReferenceStop<TSw>(o, at, static_cast<size_t>(std::countr_zero(stops)),
                            stops != 0);
      stops &= stops - 1;
    }
    for (; stops != 0; stops &= stops - 1)
      PutReferenceStop<TSw>(o, at, static_cast<size_t>(std::countr_zero(stops)), 1);
    o += kBlock;
    i += kBlock;
  }
  out = o;
  return i;
}

// Writes blocks from p[i] on while kBlockNeed bytes are left, into `out`,
// which it advances. Returns the index where it stopped: where the general
// loop goes on, with every byte before it written. `dense` is set when it
// stopped at a block with too many bytes that act. With `Expand` (AVX-512)
// it stops at such a block and sets `whole` instead: PutWholeBlocks writes
// those.
// Blocks start kBlockStep bytes apart, whatever they hold, so that where the
// next block is never waits for this one's table lookups: the processor
// reads and sorts out blocks ahead while it writes this one. What a block's
// last stop takes past kBlockStep (the "//" of a link, the spaces or the LF
// of a line end), and the LF of a CR LF whose CR is the block's last byte,
// are `skip`: the next block begins after them. Such bytes never act, but
// for that LF, which the next block's own masks take for a lone one.
template <class TSw, class TLane, bool Expand>
[[gnu::always_inline]] inline size_t PutBlocks(const unsigned char *p, size_t i, size_t end,
                                               char *&out, bool &dense, bool &whole) {
  if constexpr (OnlyReferencesAct<TSw>())
    return PutReferenceBlocks<TSw, TLane, Expand>(p, i, end, out, dense, whole);
  constexpr bool kHardSpace = TSw::kClass['\n'] == kBreak;
  constexpr const TStopTable &kTable = TStops<TSw>::kTable;
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  char *o = out;  // where byte i + skip goes
  size_t skip = 0;
  std::uint64_t pairLf = 0;  // bit 0: the block starts at the LF of a CR LF
  while (end - i >= kBlockNeed) {
    const unsigned char *at = p + i;
    const TBlockMasks m = BlockMasks<TSw, TLane>(at);
    std::uint64_t stops = (m.references | m.links | m.lineEnds | m.others) & kActs & ~pairLf;
#if defined(VELLUMO_CONVERSION_AVX512)
    if constexpr (Expand) {
      if (std::popcount(stops) > kBlockMostStops) {
        whole = true;
        break;
      }
    }
#endif
    if (std::popcount(stops) > kBlockMostStops) {
      dense = true;
      break;
    }
    std::memcpy(o, at + skip, kBlock);
    // Input byte i + x of the block, for x after the last byte that acted,
    // goes to o + x + grown. The bytes that a stop takes past itself (the
    // LF and spaces of a line end, the "//" of a link) never act, so the
    // next stop is the next bit, and nothing below waits for the table:
    // the loop runs on the bits alone.
    std::ptrdiff_t grown = -static_cast<std::ptrdiff_t>(skip);
    size_t from = 0;  // the block's first byte after the last stop
    for (; stops != 0; stops &= stops - 1) {
      const size_t k = static_cast<size_t>(std::countr_zero(stops));
      const unsigned char byte = at[k];
      size_t entry = kTable.index[byte & 127];
      // Links are rare among the stops: a branch costs less than looking
      // for a scheme before every stop.
      if constexpr (TSw::kClass[':'] == kLinkColon)
        if (byte == kAfterScheme[0]) {
          const int scheme = SchemeBefore(p, 0, i + k);
          entry = kTable.link[scheme < 0 ? std::size(kSchemes) : static_cast<size_t>(scheme)];
        }
      // A lone CR or LF is written as the line end of a CR LF: it takes
      // one byte less.
      size_t lone = 0;
      if constexpr (kHardSpace) {
        // A line end (a CR LF, a lone CR or LF) followed by spaces that
        // end inside the block; the general loop takes a NUL and longer
        // indents.
        lone = (m.lone >> k) & 1;
        const std::uint64_t rest = ~m.spaces >> (k + kLineEnd.size() - lone);
        const size_t spaces = static_cast<size_t>(std::countr_zero(rest));
        const bool lineEnd = ((m.lineEnds | m.lone) >> k) & 1;
        if (((m.nuls >> k) & 1) | (lineEnd & (spaces > kBlockMostSpaces))) {
          out = o + static_cast<std::ptrdiff_t>(k) + grown;
          return i + k;
        }
        entry = lineEnd ? kTable.lineEnd + spaces : entry;
      }
      const TStopPiece &piece = kTable.pieces[entry];
      char *const place = o + static_cast<std::ptrdiff_t>(k) + grown;
      std::memcpy(place - piece.back, piece.text, kBlock);
      const size_t take = piece.take - lone;
      grown += static_cast<std::ptrdiff_t>(piece.ahead) - static_cast<std::ptrdiff_t>(take);
      from = k + take;
      std::memcpy(place + piece.ahead, at + from, kBlock);
    }
    // A CR LF across the end of the block is taken whole: its LF stands
    // where the block's copy put it.
    pairLf = (m.pairs >> (kBlockStep - 1)) & 1;
    const size_t next = std::max(from, kBlockStep + static_cast<size_t>(pairLf));
    o += static_cast<std::ptrdiff_t>(next) + grown;
    i += kBlockStep;
    skip = next - kBlockStep;
  }
  out = o;
  return i + skip;
}
#endif

// Converts p[0, end) into `out`. Unless `last`, bytes whose meaning depends
// on what follows are left untaken at the end: a CR (its LF may follow), or
// a tail that a link may continue. `Isa`: the vector extensions it may use.
template <bool Quotes, bool Mail, bool Link, bool HardSpace, int Isa>
[[gnu::always_inline]] inline TStep ConvertBody(const unsigned char *p, size_t end,
                                                bool last, TLineState line,
                                                char *const out) {
  using TSw = TSwitches<Quotes, Mail, Link, HardSpace>;
  char *o = out;
  size_t i = 0;
  bool ended = false;
  bool heldCr = false;

  if constexpr (HardSpace) {
    if (line.inLeading) {
      i = PutLeadingSpaces(p, 0, end, o);
      if (i == end) {
        line.lineOpen = line.lineOpen || end > 0;
        return {end, static_cast<size_t>(o - out), false, line};
      }
    }
  }
  size_t run = i;  // start of the plain bytes not yet written
#if defined(VELLUMO_CONVERSION_SSE2)
  // The block writer is tried from here on (it reads a few bytes before).
  size_t blocksFrom = kBlockBefore;
  size_t blocksSkip = kBlock / 2;
#endif
  for (;;) {
#if defined(VELLUMO_CONVERSION_SSE2)
    if (i >= blocksFrom && end - i >= kBlockNeed) {
      if (run != i) o = PutRun(o, p + run, i - run, end - run);
      bool dense = false, whole = false, leading = false;
      // The few-stop blocks and the blocks written whole, while they take
      // turns. (The call stays out of the few-stop loop, whose constants
      // then stay in registers.)
#if defined(VELLUMO_CONVERSION_AVX512)
      constexpr bool kWhole = Isa >= kAvx512 && kWholeBlocksFit<TSw>;
#else
      constexpr bool kWhole = false;
#endif
      for (;;) {
        i = PutBlocks<TSw, TBlockLane<Isa>, kWhole>(p, i, end, o, dense, whole);
#if defined(VELLUMO_CONVERSION_AVX512)
        if constexpr (kWhole) {
          if (whole) {
            const TWholeBlocks blocks = PutWholeBlocks<TSw, TBlockLane<Isa>>(p, i, end, o);
            i = blocks.next;
            o = blocks.out;
            leading = blocks.leading;
            whole = false;
            if (!blocks.leading && !blocks.nul && end - i >= kBlockNeed) continue;
          }
        }
#endif
        break;
      }
      if (HardSpace && leading) {
        // Among a line's leading spaces, as after a line end below.
        i = PutLeadingSpaces(p, i, end, o);
        if (i == end) {
          line = {true, true};
          return {end, static_cast<size_t>(o - out), false, line};
        }
      }
      run = i;
      // Dense text: the general loop goes on for a while, longer each time
      // it finds dense text again.
      blocksSkip = dense ? std::min(2 * blocksSkip, kBlocksMostSkip) : kBlock;
      blocksFrom = dense ? i + blocksSkip : kBlockBefore;
    }
#endif
    i = SkipPlainOn<TSw, (Isa >= kAvx2)>(p, i, end);
    if (i == end) break;
    const std::uint8_t action = TSw::kClass[p[i]];
    if (action == kReference) {
      o = PutRun(o, p + run, i - run, end - run);
      // A lone reference, as in prose ("a@b", "x < y"): written, and the
      // scan goes on at once.
      if (end - i > 2 && TSw::kClass[p[i + 1]] == kPlain && TSw::kClass[p[i + 2]] == kPlain) {
        o = PutPiece(o, TSw::kBytes[p[i]]);
        run = ++i;
        continue;
      }
      // References often come in clusters or with a byte or two between
      // them ("&&", "a<b>c", "->"): write byte by byte from the table,
      // without a branch on what each byte is, until a few plain bytes in a
      // row promise a run worth the fast scan.
#if defined(VELLUMO_CONVERSION_SSE2)
      // Dense text: sixteen bytes at a time while a block holds nothing
      // but references and plain bytes, at least two of them references.
      // A block that has another byte that acts (a line end, a colon) is
      // taken up to that byte the same way when at least two references
      // come before it: its pieces are all stored, but the output advances
      // only over those before the byte, so that the ones after it land on
      // the same place and are overwritten later (one piece past the bound
      // at most). No loop whose length depends on the text, so no branch
      // that the line ends of dense text keep getting wrong. With AVX-512
      // the block goes to PutExpanded instead, which stores only the bytes
      // it keeps when it stops before the end of the block.
      while (end - i >= 16) {
        const unsigned special = SpecialMask<TSw>(p + i);
        const unsigned references = ReferenceMask<TSw>(p + i);
        const unsigned others = special & ~references;
        if (others == 0) {
#if defined(VELLUMO_CONVERSION_AVX512)
          if constexpr (Isa == kAvx512) {
            if (references == 0) break;
            o = PutExpanded<TSw>(o, p + i, 0xFFFF);
            i += 16;
            continue;
          }
#endif
          if ((references & (references - 1)) == 0) break;
          for (size_t k = 0; k < 16; ++k) o = PutPiece(o, TSw::kBytes[p[i + k]]);
          i += 16;
          continue;
        }
        const unsigned take = static_cast<unsigned>(__builtin_ctz(others));
        const unsigned kept = (1u << take) - 1;
        const unsigned keptReferences = references & kept;
        if ((keptReferences & (keptReferences - 1)) == 0) break;
#if defined(VELLUMO_CONVERSION_AVX512)
        if constexpr (Isa == kAvx512) {
          o = PutExpanded<TSw>(o, p + i, kept);
          i += take;
          break;
        }
#endif
        for (unsigned k = 0; k < 16; ++k)
          o = PutPieceIf(o, TSw::kBytes[p[i + k]], (kept >> k) & 1u);
        i += take;
        break;
      }
#endif
      size_t plain = 0;
      while (i < end && plain < 4 && TSw::kClass[p[i]] <= kReference) {
        const TPiece &piece = TSw::kBytes[p[i]];
        o = PutPiece(o, piece);
        // Plain bytes in a row, without a branch (no reference is 1 byte).
        plain = (plain + 1) & (0 - static_cast<size_t>(piece.size == 1));
        ++i;
      }
      run = i;
    } else if (action == kLinkColon) {
      // "http:/" with one slash is no link; the ':' then stays as it is.
      // Unless `last`, a colon too near the end to tell is taken as plain
      // here and held back below with its scheme.
      if (end - i > 2 && p[i + 1] == '/' && p[i + 2] == '/') {
        if (const int scheme = SchemeBefore(p, 0, i); scheme >= 0) {
          o = PutRun(o, p + run, i - run, end - run);
          // The scheme's letters were the last bytes written, as they came;
          // they are written again in lower case.
          const TLinkPiece &link = kLinkPieces[static_cast<size_t>(scheme)];
          std::memcpy(o - link.back, link.text, sizeof link.text);
          o += link.ahead;
          i += kAfterScheme.size();
          run = i;
          continue;
        }
      }
      ++i;
    } else if (action == kBreak) {
      if (!last && p[i] == '\r' && i + 1 == end) {
        heldCr = true;  // its LF may start the next piece
        end = i;
        break;
      }
      o = PutRun(o, p + run, i - run, end - run);
      o = Put(o, kLineEnd);
      // CR LF, a lone CR and a lone LF each end one line; LF CR ends two.
      if (p[i] == '\r' && end - i > 1 && p[i + 1] == '\n') ++i;
      ++i;
      line = {true, false};
      if (i == end) return {end, static_cast<size_t>(o - out), false, line};
      i = PutLeadingSpaces(p, i, end, o);
      if (i == end) {
        line.lineOpen = true;  // the line has its spaces
        return {end, static_cast<size_t>(o - out), false, line};
      }
      run = i;
    } else {  // kEnd: with HardSpace, a NUL ends the text
      ended = true;
      end = i;
      break;
    }
  }
  o = PutRun(o, p + run, end - run, end - run);
  if (Link && !last && !ended && !heldCr) {
    // A link may begin in the last bytes and go on in the next piece. They
    // are plain bytes written one for one: take them back.
    const size_t held = LinkPrefixAtEnd(p, end);
    o -= held;
    end -= held;
  }
  if (end > 0) {
    // The line state after the last byte taken. (Leading spaces taken up
    // to `end` returned above; what is held back is a CR or a link's start,
    // never a space, so the next byte needs no leading-space state.)
    const bool afterBreak = HardSpace && (p[end - 1] == '\r' || p[end - 1] == '\n');
    line = {afterBreak, !afterBreak};
  }
  return {end, static_cast<size_t>(o - out), ended, line};
}

// Kept out of line: inlined into its caller, the loop's indices went to the
// stack.
template <bool Quotes, bool Mail, bool Link, bool HardSpace>
[[gnu::noinline]] TStep Convert(const unsigned char *p, size_t end, bool last,
                                TLineState line, char *out) {
  return ConvertBody<Quotes, Mail, Link, HardSpace, kSse2>(p, end, last, line, out);
}

#if defined(VELLUMO_CONVERSION_AVX2)
// The same with the AVX2 scan; `flatten` puts the AVX2 functions inline,
// which only a function compiled for AVX2 may take.
template <bool Quotes, bool Mail, bool Link, bool HardSpace>
[[gnu::noinline, gnu::flatten]] VELLUMO_AVX2 TStep ConvertAvx2(const unsigned char *p,
                                                               size_t end, bool last,
                                                               TLineState line, char *out) {
  return ConvertBody<Quotes, Mail, Link, HardSpace, kAvx2>(p, end, last, line, out);
}

#if defined(VELLUMO_CONVERSION_AVX512)
// And with the AVX-512 writer of dense stretches besides.
template <bool Quotes, bool Mail, bool Link, bool HardSpace>
[[gnu::noinline, gnu::flatten]] VELLUMO_AVX512 TStep ConvertAvx512(const unsigned char *p,
                                                                   size_t end, bool last,
                                                                   TLineState line,
                                                                   char *out) {
  return ConvertBody<Quotes, Mail, Link, HardSpace, kAvx512>(p, end, last, line, out);
}
#endif

bool UseAvx2() {
  static const bool use = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && std::getenv("VELLUMO_CONVERSION_NO_AVX2") == nullptr;
  }();
  return use;
}

#if defined(VELLUMO_CONVERSION_AVX512)
bool UseAvx512() {
  static const bool use = [] {
    __builtin_cpu_init();
    return UseAvx2() && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           std::getenv("VELLUMO_CONVERSION_NO_AVX512") == nullptr;
  }();
  return use;
}
#endif
#endif

// Runs `f.operator()<Quotes, Mail, Link, HardSpace>()` for the switches, so
// that each of the sixteen combinations has its own code with the others
// compiled out.
template <unsigned W, class F>
decltype(auto) CallWith(F &f) {
  return f.template operator()<(W & 8) != 0, (W & 4) != 0, (W & 2) != 0, (W & 1) != 0>();
}

template <class F>
decltype(auto) WithSwitches(const TConvertOptions &options, F &&f) {
  const unsigned which = (options.Quotes ? 8u : 0u) | (options.Mail ? 4u : 0u) |
                         (options.Link ? 2u : 0u) | (options.HardSpace ? 1u : 0u);
  switch (which) {
    case 0: return CallWith<0>(f);
    case 1: return CallWith<1>(f);
    case 2: return CallWith<2>(f);
    case 3: return CallWith<3>(f);
    case 4: return CallWith<4>(f);
    case 5: return CallWith<5>(f);
    case 6: return CallWith<6>(f);
    case 7: return CallWith<7>(f);
    case 8: return CallWith<8>(f);
    case 9: return CallWith<9>(f);
    case 10: return CallWith<10>(f);
    case 11: return CallWith<11>(f);
    case 12: return CallWith<12>(f);
    case 13: return CallWith<13>(f);
    case 14: return CallWith<14>(f);
    default: return CallWith<15>(f);
  }
}

TStep ConvertWith(const TConvertOptions &options, const char *text, size_t size,
                  bool last, TLineState line, char *out) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  return WithSwitches(options, [&]<bool Quotes, bool Mail, bool Link, bool HardSpace>() {
#if defined(VELLUMO_CONVERSION_AVX2)
#if defined(VELLUMO_CONVERSION_AVX512)
    if (UseAvx512()) return ConvertAvx512<Quotes, Mail, Link, HardSpace>(p, size, last, line, out);
#endif
    if (UseAvx2()) return ConvertAvx2<Quotes, Mail, Link, HardSpace>(p, size, last, line, out);
#endif
    return Convert<Quotes, Mail, Link, HardSpace>(p, size, last, line, out);
  });
}

}  // namespace

// ---------------------------------------------------------------------------

TConverter::TConverter(const TConvertOptions &options) : m_options(options) {}

std::size_t TConverter::MaxOutput(std::size_t size) { return OutputBound(size); }

std::size_t TConverter::Feed(std::string_view piece, char *out) {
  if (m_ended || m_finished) return 0;
  std::uint64_t at = m_fed - m_heldSize;  // input offset of the bytes converted
  m_fed += piece.size();
  char *o = out;
  TLineState line{m_inLeading, m_lineOpen};
  if (m_heldSize > 0) {
    // The held bytes and the start of the piece, side by side. What is held
    // back again afterwards is at most kMaxHeld bytes, all inside the start
    // of the piece when it is longer than that.
    constexpr size_t kJoin = 16;
    static_assert(kJoin > kMaxHeld);
    char joined[kMaxHeld + kJoin];
    const size_t take = std::min(piece.size(), kJoin);
    std::memcpy(joined, m_held, m_heldSize);
    std::memcpy(joined + m_heldSize, piece.data(), take);
    const size_t size = m_heldSize + take;
    const TStep step = ConvertWith(m_options, joined, size, false, line, o);
    o += step.written;
    line = step.line;
    m_heldSize = 0;
    if (step.ended) {
      m_ended = true;
      m_endOffset = at + step.taken;
      m_inLeading = line.inLeading;
      m_lineOpen = line.lineOpen;
      return static_cast<size_t>(o - out);
    }
    const size_t rest = size - step.taken;
    if (take == piece.size()) {
      std::memcpy(m_held, joined + step.taken, rest);
      m_heldSize = static_cast<std::uint8_t>(rest);
      m_inLeading = line.inLeading;
      m_lineOpen = line.lineOpen;
      return static_cast<size_t>(o - out);
    }
    at += step.taken;
    piece.remove_prefix(take - rest);
  }
  const TStep step = ConvertWith(m_options, piece.data(), piece.size(), false, line, o);
  o += step.written;
  m_inLeading = step.line.inLeading;
  m_lineOpen = step.line.lineOpen;
  if (step.ended) {
    m_ended = true;
    m_endOffset = at + step.taken;
  } else {
    m_heldSize = static_cast<std::uint8_t>(piece.size() - step.taken);
    std::memcpy(m_held, piece.data() + step.taken, m_heldSize);
  }
  return static_cast<size_t>(o - out);
}

std::size_t TConverter::Finish(char *out) {
  if (m_finished) return 0;
  m_finished = true;
  char *o = out;
  if (m_heldSize > 0) {
    const TStep step = ConvertWith(m_options, m_held, m_heldSize, true,
                                   {m_inLeading, m_lineOpen}, o);
    o += step.written;
    m_lineOpen = step.line.lineOpen;
    m_heldSize = 0;
  }
  // Every line, the last included, ends in CR LF.
  if (m_options.HardSpace && m_lineOpen) o = Put(o, kLineEnd);
  m_lineOpen = false;
  return static_cast<size_t>(o - out);
}

bool TConverter::Ended() const { return m_ended; }
std::uint64_t TConverter::EndOffset() const { return m_endOffset; }

// ---------------------------------------------------------------------------

namespace {

// The result string while it is written: `m_size` bytes written, the rest of
// its capacity room for more.
class TResult {
 public:
  size_t Size() const { return m_size; }
  size_t Room() const { return m_text.capacity() - m_size; }

  // Capacity for `size` bytes in all, keeping what is written. Into a fresh
  // string: reserve() on a string that has room already may double it
  // instead of giving what is asked.
  void Reserve(size_t size) {
    std::string larger;
    larger.reserve(size);
    larger.append(m_text.data(), m_size);
    m_text.swap(larger);
  }

  // Appends what `write(char *at)` writes, given `room` bytes of room at
  // `at`; `write` returns how many it wrote.
  template <class F>
  void Append(size_t room, F &&write) {
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The room is not zero-filled first.
    m_text.resize_and_overwrite(m_size + room, [&](char *buffer, size_t) {
      return m_size + write(buffer + m_size);
    });
    m_size = m_text.size();
#else
    // Without resize_and_overwrite the string's bytes must be set before
    // they are written: the whole capacity is zero-filled, once each time it
    // grows, and the string cut to what was written at the end.
    if (m_text.size() < m_size + room) m_text.resize(std::max(m_text.capacity(), m_size + room));
    m_size += write(m_text.data() + m_size);
#endif
  }

  std::string Take() {
    m_text.resize(m_size);
    return std::move(m_text);
  }

 private:
  std::string m_text;
  size_t m_size = 0;
};

// How much a text grows, estimated from a few samples of it converted into
// a scratch buffer: each growth step of ConvertText copies what is written,
// and a good first size avoids them.
double EstimateGrowth(std::string_view text, const TConvertOptions &options) {
  constexpr size_t kSample = 1024;
  constexpr size_t kSamples = 4;
  char scratch[OutputBound(kSample)];
  size_t in = 0, out = 0;
  for (size_t k = 0; k < kSamples; ++k) {
    const std::string_view sample = text.substr(text.size() / kSamples * k, kSample);
    TConverter converter(options);
    out += converter.Feed(sample, scratch);
    in += sample.size();
  }
  return static_cast<double>(out) / static_cast<double>(std::max(in, size_t{1}));
}

}  // namespace

std::string ConvertText(std::string_view text, const TConvertOptions &options) {
  TConverter converter(options);
  TResult result;
  // The result is written piece by piece straight into its string, each
  // piece given the converter's fixed bound as room. Pieces are as large as
  // the room allows, down to kMinPiece; then the string grows to what the
  // text converted so far promises for the rest. A short text gets its
  // bound at once; a long one what a few samples of it promise, and a
  // sixteenth more.
  constexpr size_t kMinPiece = 4096;
  constexpr size_t kShort = 16 << 10;
  const size_t minRoom = TConverter::MaxOutput(kMinPiece);
  if (text.size() <= kShort) {
    result.Reserve(TConverter::MaxOutput(text.size()));
  } else {
    const double growth = EstimateGrowth(text, options);
    result.Reserve(static_cast<size_t>(growth * 1.0625 * static_cast<double>(text.size())) +
                   minRoom);
  }
  size_t done = 0;
  while (done < text.size() && !converter.Ended()) {
    size_t room = result.Room();
    const size_t left = text.size() - done;
    if (room < TConverter::MaxOutput(std::min(left, kMinPiece))) {
      // Growth so far, applied to the rest, and an eighth more.
      const double growth = static_cast<double>(result.Size()) / static_cast<double>(done);
      const double more = growth * static_cast<double>(left) * 1.125;
      if (more > static_cast<double>(SIZE_MAX / 2)) throw std::bad_alloc();
      result.Reserve(result.Size() + static_cast<size_t>(more) + 2 * minRoom);
      room = result.Room();
    }
    size_t piece = left;
    if (TConverter::MaxOutput(piece) > room)
      piece = std::max((room - TConverter::MaxOutput(0)) / kMaxGrowth, size_t{1});
    piece = std::min(piece, left);
    result.Append(TConverter::MaxOutput(piece), [&](char *at) {
      return converter.Feed(text.substr(done, piece), at);
    });
    done += piece;
  }
  result.Append(TConverter::MaxOutput(0), [&](char *at) { return converter.Finish(at); });
  return result.Take();
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement) {
  std::string result;
  if (text.empty() || pattern.empty() || pattern.size() > text.size()) {
    result.assign(text);
    return result;
  }
  size_t copied = 0;
  size_t pos = 0;
  while (pos + pattern.size() <= text.size()) {
    if (EqualNoCase(text.substr(pos, pattern.size()), pattern)) {
      result.append(text, copied, pos - copied);
      result.append(replacement);
      pos += pattern.size();
      copied = pos;
    } else {
      ++pos;
    }
  }
  result.append(text, copied);
  return result;
}

std::string ReplaceLeadingSpaces(std::string_view text) {
  std::string result;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] != '\0') {
    while (i < n && text[i] == ' ') {
      result.append("&nbsp;");
      ++i;
    }
    const size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != '\0') ++i;
    result.append(text, start, i - start);
    result.append("\r\n");
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
  return result;
}

}  // namespace vellumo
