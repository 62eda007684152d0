// The rules of the conversion, stated once, and the tables made from them
// at compile time: what each byte does under each set of switches, what it
// becomes, the bytes a scan stops at, the schemes of links and the bound on
// the output. Everything has internal linkage, so that each kernel file
// compiles its own copy (see simd/CMakeLists.txt).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellumo::conversion {
namespace {

using std::size_t;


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

// The bytes written as a reference wherever they stand, for one set of
// switches.
constexpr TScanBytes MakeReferenceScan(TOn on) {
  TScanBytes scan{};
  for (const TRule &rule : kRules)
    if (Enabled(rule.when, on) && rule.action == kReference) scan.bytes[scan.count++] = rule.byte;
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
  // The references alone, for the block writer's lookup.
  static constexpr TScanBytes kReferenceScan = MakeReferenceScan(kOn);
  static constexpr TNibbleTables kReferenceNibbles = MakeNibbleTables(kReferenceScan, false);
  static_assert(CheckNibbleTables(kReferenceScan, false));
};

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

// The room one piece of `size` bytes needs. Held bytes are converted with the
// next piece; the final line end and the writer's fixed-size stores come on
// top.
constexpr size_t OutputBound(size_t size) {
  constexpr size_t kFixed = kMaxGrowth * kMaxHeld + kLineEnd.size() + kOverStore;
  if (size > (SIZE_MAX - kFixed) / kMaxGrowth) return SIZE_MAX;
  return kMaxGrowth * size + kFixed;
}

}  // namespace
}  // namespace vellumo::conversion
