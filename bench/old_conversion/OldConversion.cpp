// The conversion as it was before the streaming converter: a separate
// size-count pass, then a writer into a result of exactly that size. Kept
// here, under its own namespace, so that the benchmark runs old and new side
// by side in one process; built from the library's previous source with
// only the namespace and the header changed.
#include "OldConversion.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumo_old {
namespace {

// ASCII-only folding: no other byte may stand for a pattern letter, and a
// folded copy keeps its length. Bytes of a multi-byte UTF-8 character are all
// >= 0x80, never ASCII, so no match can start or end inside a character.
constexpr char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The fused conversion.
//
// The seven steps of the conversion can run as one left-to-right pass because
//  - no pattern contains "&", "<", ">", "@", CR, LF or NUL, and no inserted
//    reference contains a pattern: every reference starts with "&" and ends
//    with ";", which no pattern contains, and nothing between them ("amp",
//    "lt", "gt", "#64", "#58", "nbsp") holds a whole pattern. So each step
//    matches exactly where it would match in the original text;
//  - "http://", "https://" and "ftp://" cannot overlap themselves or one
//    another (the only "h" or "f" in them is the first byte, and "http:" and
//    "https" differ in their fifth byte), so leftmost-first replacement of
//    each, one after the other, replaces every occurrence of each;
//  - escaping never adds or removes spaces, CR, LF or NUL, so the leading
//    spaces and line breaks that the last step sees are those of the input.
// A link is recognised at its ':' (rarer than its first letter) by looking
// back at the letters before it. Those letters are always still in the run of
// unchanged bytes not yet written, so they can be written in lower case:
// everything that ends a run ("&<>@", a link's "//", a line break, a leading
// space, the byte-by-byte writing after a reference, which stops before any
// scheme letter) is not a scheme letter.

// What a byte starts, for the current switches. 0 = copied unchanged.
enum : std::uint8_t {
  kPlain = 0,
  kAmp,    // "&" -> "&amp;", always
  kLess,   // "<" -> "&lt;", always
  kMore,   // ">" -> "&gt;", always
  kAt,     // "@" -> "&#64;", with Mail
  kColon,  // ':' of a link, with Link
  kBreak,  // CR or LF ends a line, with HardSpace
};

using TClassTable = std::array<std::uint8_t, 256>;

constexpr TClassTable MakeClassTable(bool mail, bool link, bool hardSpace) {
  TClassTable table{};
  table['&'] = kAmp;
  table['<'] = kLess;
  table['>'] = kMore;
  if (mail) table['@'] = kAt;
  if (link) table[':'] = kColon;
  if (hardSpace) table['\r'] = table['\n'] = kBreak;
  return table;
}

// A reference padded to 8 bytes, so that it can be stored with one fixed-size
// copy and the output pointer advanced by its real length.
struct TReference {
  char text[8];
  std::uint8_t size;
};

// Indexed by byte class kAmp..kAt.
constexpr TReference kReferences[] = {
    {{}, 0},
    {{'&', 'a', 'm', 'p', ';'}, 5},
    {{'&', 'l', 't', ';'}, 4},
    {{'&', 'g', 't', ';'}, 4},
    {{'&', '#', '6', '4', ';'}, 5},
};
constexpr TReference kNbsp = {{'&', 'n', 'b', 's', 'p', ';'}, 6};

// What each byte becomes in the steps "&", "<", ">" and "@": its reference,
// or the byte itself. Used where references and plain bytes alternate.
using TByteTable = std::array<TReference, 256>;

constexpr TByteTable MakeByteTable(bool mail) {
  TByteTable table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b].text[0] = static_cast<char>(b);
    table[b].size = 1;
  }
  table['&'] = kReferences[kAmp];
  table['<'] = kReferences[kLess];
  table['>'] = kReferences[kMore];
  if (mail) table['@'] = kReferences[kAt];
  return table;
}
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLinkColon = "&#58;//";

// Counts the result's size by running the conversion without writing: the
// count where the block-wise one below cannot be used, and its cross-check.
class TCounter {
 public:
  void Put(const char *, size_t size) { Add(size); }
  void PutRun(const char *, size_t size) { Add(size); }
  void PutReference(const TReference &ref) { Add(ref.size); }
  void PutReferences(const TReference &ref, size_t count) {
    // count <= text size, and 6 * that cannot wrap unless the text is absurd.
    if (count > SIZE_MAX / ref.size) throw std::bad_alloc();
    Add(count * ref.size);
  }
  size_t Size() const { return size_; }

 private:
  // A result that cannot be counted in size_t cannot be allocated either.
  void Add(size_t n) {
    if (__builtin_add_overflow(size_, n, &size_)) throw std::bad_alloc();
  }
  size_t size_ = 0;
};

// Bytes the writer may store past the result's end: it copies short runs and
// references as fixed-size blocks, of which only the real length is kept.
constexpr size_t kSlack = 64;

// Writes the result straight into its buffer, which has kSlack bytes of room
// after the counted size.
class TWriter {
 public:
  // `inputEnd` is the end of the text, which runs are taken from.
  TWriter(char *at, const char *inputEnd) : at_(at), inputEnd_(inputEnd) {}

  // A short fixed piece: CR LF, a scheme, "&#58;//".
  void Put(const char *data, size_t size) {
    std::memcpy(at_, data, size);
    at_ += size;
  }
  // A run of unchanged bytes of the text.
  void PutRun(const char *data, size_t size) {
    // A short run is copied as a fixed block of kSlack bytes, and only `size`
    // of them are kept: one branch-free copy instead of a call that sorts out
    // the length. The block may read on into the text, never past its end.
    if (size <= kSlack && static_cast<size_t>(inputEnd_ - data) >= kSlack) {
      std::memcpy(at_, data, kSlack);
      at_ += size;
    } else {
      Put(data, size);
    }
  }
  void PutReference(const TReference &ref) {
    // All 8 bytes are copied: one fixed-size store instead of a variable one.
    std::memcpy(at_, ref.text, sizeof ref.text);
    at_ += ref.size;
  }
  void PutReferences(const TReference &ref, size_t count) {
    while (count-- > 0) PutReference(ref);
  }
  char *At() const { return at_; }

 private:
  char *at_;
  const char *inputEnd_;
};

// Index of the first byte at or after `i` that is not plain, or `end`.
template <bool Mail, bool Link, bool HardSpace>
inline size_t SkipPlain(const unsigned char *p, size_t i, size_t end,
                        const TClassTable &cls) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: most text is long runs of plain bytes.
  const auto special = [](const unsigned char *at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // '<' (0x3C) and '>' (0x3E) are the only bytes that give 0x3E with bit 1
    // set, so one compare finds both.
    __m128i hit = _mm_or_si128(
        is('&'), _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)),
                                _mm_set1_epi8('>')));
    if constexpr (Mail) hit = _mm_or_si128(hit, is('@'));
    if constexpr (Link) hit = _mm_or_si128(hit, is(':'));
    if constexpr (HardSpace) hit = _mm_or_si128(hit, _mm_or_si128(is('\r'), is('\n')));
    return hit;
  };
  // Thirty-two bytes per round: most text is long runs of plain bytes.
  while (end - i >= 32) {
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(special(p + i))) |
        (static_cast<unsigned>(_mm_movemask_epi8(special(p + i + 16))) << 16);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 32;
  }
  if (end - i >= 16) {
    if (const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(special(p + i))))
      return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#else
  // Four bytes per round: fewer loop tests on long runs of ordinary text.
  while (end - i >= 4) {
    if (cls[p[i]] != kPlain) return i;
    if (cls[p[i + 1]] != kPlain) return i + 1;
    if (cls[p[i + 2]] != kPlain) return i + 2;
    if (cls[p[i + 3]] != kPlain) return i + 3;
    i += 4;
  }
#endif
  while (i < end && cls[p[i]] == kPlain) ++i;
  return i;
}

// 'f', 'h', 'p', 's', 't' in either case: the letters of the schemes.
constexpr bool IsSchemeLetter(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower == 'f' || lower == 'h' || lower == 'p' || lower == 's' ||
         lower == 't';
}

constexpr bool IsLetter(unsigned char c, char lower) {
  // Only 'X' and 'x' give 'x' when bit 5 is set, for any letter x.
  return (c | 0x20) == static_cast<unsigned char>(lower);
}

// Length of the scheme ("http", "https", "ftp", any case) that ends right
// before the ':' at `colon`, or 0. `from` is where the unchanged run began;
// a scheme never starts before it.
inline size_t SchemeBefore(const unsigned char *p, size_t from, size_t colon) {
  const size_t room = colon - from;
  const unsigned char *e = p + colon;  // one past the scheme
  if (room >= 3 && IsLetter(e[-1], 'p') && IsLetter(e[-2], 't')) {
    if (IsLetter(e[-3], 'f')) return 3;
    if (room >= 4 && IsLetter(e[-3], 't') && IsLetter(e[-4], 'h')) return 4;
  } else if (room >= 5 && IsLetter(e[-1], 's') && IsLetter(e[-2], 'p') &&
             IsLetter(e[-3], 't') && IsLetter(e[-4], 't') &&
             IsLetter(e[-5], 'h')) {
    return 5;
  }
  return 0;
}

// Leading spaces of the line starting at `i` become "&nbsp;" each. Returns
// the index after them.
template <class TOut>
[[gnu::always_inline]] inline size_t PutLeadingSpaces(const unsigned char *p,
                                                      size_t i, size_t end,
                                                      TOut &out) {
  const size_t start = i;
  while (i < end && p[i] == ' ') ++i;
  if (i != start) out.PutReferences(kNbsp, i - start);
  return i;
}

// The whole conversion of p[0, end) into `out`. With HardSpace the caller has
// already cut the text at its first NUL.
// `out` is taken and given back by value: a local copy whose address is never
// taken can live in registers, while byte stores through a reference could
// alias its pointers and force a reload after each one. Kept out of line:
// inlined into its caller, the loop's indices went to the stack (measured).
template <bool Mail, bool Link, bool HardSpace, class TOut>
[[gnu::noinline]] TOut Convert(const unsigned char *p, const size_t end,
                               const TOut sink) {
  TOut out = sink;  // a plain local: the parameter itself may sit in memory
  static constexpr TClassTable kClass = MakeClassTable(Mail, Link, HardSpace);
  const char *const text = reinterpret_cast<const char *>(p);

  size_t i = 0;
  if constexpr (HardSpace) {
    if (end == 0) return out;  // no text, no lines, no final CR LF
    i = PutLeadingSpaces(p, 0, end, out);
  }
  size_t run = i;  // start of the bytes not yet written
  for (;;) {
    i = SkipPlain<Mail, Link, HardSpace>(p, i, end, kClass);
    if (i == end) break;
    const std::uint8_t cls = kClass[p[i]];
    if (cls <= kAt) {
      out.PutRun(text + run, i - run);
      // Reserved characters often come in clusters or with a byte or two
      // between them ("&&", "a<b>c", "->"): write byte by byte from a table,
      // without a branch on what each byte is, until a few plain bytes in a
      // row promise a run worth the fast scan. A letter that may begin a
      // scheme also ends it: a link's letters must stay in the unwritten
      // run, to be written in lower case.
      static constexpr TByteTable kBytes = MakeByteTable(Mail);
      size_t plain = 0;
      do {
        const TReference &ref = kBytes[p[i]];
        out.PutReference(ref);
        // Plain bytes in a row, without a branch (no reference is 1 byte).
        plain = (plain + 1) & (0 - static_cast<size_t>(ref.size == 1));
        ++i;
      } while (i < end && plain < 4 && kClass[p[i]] <= kAt &&
               !(Link && IsSchemeLetter(p[i])));
      run = i;
    } else if (cls == kColon) {
      // "http:/" with one slash is no link; the ':' then stays as it is.
      if (end - i > 2 && p[i + 1] == '/' && p[i + 2] == '/') {
        if (const size_t len = SchemeBefore(p, run, i)) {
          static constexpr std::string_view kSchemes[] = {"", "", "", "ftp",
                                                          "http", "https"};
          out.PutRun(text + run, i - len - run);
          // The scheme is written in lower case, whatever case it came in.
          out.Put(kSchemes[len].data(), len);
          out.Put(kLinkColon.data(), kLinkColon.size());
          i += 3;
          run = i;
          continue;
        }
      }
      ++i;
    } else {  // kBreak, only with HardSpace
      out.PutRun(text + run, i - run);
      out.Put(kCrLf.data(), kCrLf.size());
      // CR LF, a lone CR and a lone LF each end one line; LF CR ends two.
      if (p[i] == '\r' && end - i > 1 && p[i + 1] == '\n') ++i;
      ++i;
      // A text that ends with a line break has no empty last line.
      if (i == end) return out;
      i = PutLeadingSpaces(p, i, end, out);
      run = i;
    }
  }
  out.PutRun(text + run, end - run);
  if constexpr (HardSpace) out.Put(kCrLf.data(), kCrLf.size());
  return out;
}

// With HardSpace, the text as the conversion sees it ends at its first NUL:
// the leading-space pass reads nothing after a NUL, and no other step matches
// across one, so the text may be cut there before anything else.
inline size_t CutAtNul(const unsigned char *p, size_t end) {
  const void *nul = std::memchr(p, '\0', end);
  return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - p)
             : end;
}

#if defined(__SSE2__)
// Branch-free 16-byte mask of the bytes equal to `c`.
inline __m128i Equal(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

inline unsigned PopCount64(std::uint64_t x) {
  // Portable: x86-64's baseline has no popcnt instruction.
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// The result's size without writing it, as the sum of what each byte adds:
//   "&" +4, "<" and ">" +3, "@" +4 (Mail), a link +4 (Link);
//   with HardSpace, each line gains CR LF in place of its break, which adds
//   #CR + #LF - 2 * #(CR LF pairs), plus 2 when the last line has no break,
//   and each leading space +5.
// Sixteen bytes per step, with no branch on the text except at the rare
// ':'; the same rules as Convert, which the tests hold it to.
// With HardSpace, `end` is cut at the first NUL on the way (see CutAtNul).
template <bool Mail, bool Link, bool HardSpace>
size_t CountSize(const unsigned char *p, size_t &end) {
  // Each byte adds at most 5 (a leading space: 1 + 5), plus 2 at the end;
  // beyond this the plain counter with its overflow checks is used.
  if (end > (SIZE_MAX - 2) / 6) {
    if constexpr (HardSpace) end = CutAtNul(p, end);
    return Convert<Mail, Link, HardSpace>(p, end, TCounter()).Size();
  }
  // What the bytes add; their own count is added at the end, once `end`
  // is final. Unsigned wrap-around in between cancels out.
  size_t total = 0;
  size_t i = 0;
  // At a line start, or inside the leading spaces of a line.
  std::uint64_t lineStart = 1;
  const __m128i zero = _mm_setzero_si128();
  // Blocks of 64 bytes; each also looks two bytes ahead (for "//" and LF).
  while (end - i >= 64 + 2) {
    // Per-byte sums stay below 256 for 15 blocks of at most 16 each.
    __m128i added = zero, pairs = zero;
    for (int round = 0; round < 15 && end - i >= 64 + 2; ++round, i += 64) {
      __m128i block[4];
      for (unsigned k = 0; k < 4; ++k)
        block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16 * k));
      if constexpr (HardSpace) {
        // A NUL ends the text: the bytes before it in this block are left
        // to the byte-by-byte loop below.
        const __m128i nul = _mm_or_si128(
            _mm_or_si128(Equal(block[0], 0), Equal(block[1], 0)),
            _mm_or_si128(Equal(block[2], 0), Equal(block[3], 0)));
        if (_mm_movemask_epi8(nul) != 0) {
          end = CutAtNul(p + i, end - i) + i;
          break;
        }
      }
      std::uint64_t colons = 0, spaces = 0, breaks = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned char *q = p + i + 16 * k;
        const __m128i v = block[k];
        const __m128i next =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 1));
        __m128i add = _mm_or_si128(
            _mm_and_si128(Equal(v, '&'), _mm_set1_epi8(4)),
            _mm_and_si128(Equal(_mm_or_si128(v, _mm_set1_epi8(2)), '>'),
                          _mm_set1_epi8(3)));
        if constexpr (Mail)
          add = _mm_or_si128(add, _mm_and_si128(Equal(v, '@'), _mm_set1_epi8(4)));
        if constexpr (Link) {
          colons |= static_cast<std::uint64_t>(
                        static_cast<unsigned>(_mm_movemask_epi8(Equal(v, ':'))))
                    << (16 * k);
        }
        if constexpr (HardSpace) {
          const __m128i cr = Equal(v, '\r');
          const __m128i brk = _mm_or_si128(cr, Equal(v, '\n'));
          add = _mm_or_si128(add, _mm_and_si128(brk, _mm_set1_epi8(1)));
          pairs = _mm_add_epi8(
              pairs, _mm_and_si128(_mm_and_si128(cr, Equal(next, '\n')),
                                   _mm_set1_epi8(2)));
          breaks |= static_cast<std::uint64_t>(
                        static_cast<unsigned>(_mm_movemask_epi8(brk)))
                    << (16 * k);
          spaces |= static_cast<std::uint64_t>(
                        static_cast<unsigned>(_mm_movemask_epi8(Equal(v, ' '))))
                    << (16 * k);
        }
        added = _mm_add_epi8(added, add);
      }
      if constexpr (Link) {
        // Colons are rare; the block leaves room for the two bytes after.
        for (; colons != 0; colons &= colons - 1) {
          const size_t colon = i + static_cast<size_t>(__builtin_ctzll(colons));
          if (p[colon + 1] == '/' && p[colon + 2] == '/' &&
              SchemeBefore(p, 0, colon))
            total += 4;
        }
      }
      if constexpr (HardSpace) {
        // Leading spaces: the runs of spaces that begin at a line start.
        // Adding a run's first bit carries through the run and clears it.
        const std::uint64_t starts = ((breaks << 1) | lineStart) & spaces;
        const std::uint64_t leading = spaces & ~(spaces + starts);
        total += 5 * PopCount64(leading);
        lineStart = ((breaks | leading) >> 63) & 1;
      }
    }
    const auto sum = [&](__m128i bytes) {
      const __m128i halves = _mm_sad_epu8(bytes, zero);
      return static_cast<size_t>(_mm_cvtsi128_si64(halves)) +
             static_cast<size_t>(
                 _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    };
    total += sum(added);
    total -= sum(pairs);
  }
  // The last bytes one at a time, by the same rules.
  for (; i < end; ++i) {
    const unsigned char c = p[i];
    if (HardSpace && c == '\0') {
      end = i;
      break;
    }
    if (c == '&') total += 4;
    if (c == '<' || c == '>') total += 3;
    if (Mail && c == '@') total += 4;
    if (Link && c == ':' && end - i > 2 && p[i + 1] == '/' && p[i + 2] == '/' &&
        SchemeBefore(p, 0, i))
      total += 4;
    if constexpr (HardSpace) {
      if (c == '\r' || c == '\n') total += 1;
      if (c == '\r' && end - i > 1 && p[i + 1] == '\n') total -= 2;
      if (lineStart && c == ' ') {
        total += 5;
      } else {
        lineStart = (c == '\r' || c == '\n');
      }
    }
  }
  if (HardSpace && end > 0 && p[end - 1] != '\r' && p[end - 1] != '\n')
    total += 2;
  return total + end;
}
#else
template <bool Mail, bool Link, bool HardSpace>
size_t CountSize(const unsigned char *p, size_t &end) {
  if constexpr (HardSpace) end = CutAtNul(p, end);
  return Convert<Mail, Link, HardSpace>(p, end, TCounter()).Size();
}
#endif

// Runs `f.operator()<Mail, Link, HardSpace>()` for the switches, so that each
// of the eight combinations has its own code with the others compiled out.
template <class F>
decltype(auto) WithSwitches(const TConvertOptions &options, F &&f) {
  const int which = (options.Mail ? 4 : 0) | (options.Link ? 2 : 0) |
                    (options.HardSpace ? 1 : 0);
  switch (which) {
    case 0: return f.template operator()<false, false, false>();
    case 1: return f.template operator()<false, false, true>();
    case 2: return f.template operator()<false, true, false>();
    case 3: return f.template operator()<false, true, true>();
    case 4: return f.template operator()<true, false, false>();
    case 5: return f.template operator()<true, false, true>();
    case 6: return f.template operator()<true, true, false>();
    default: return f.template operator()<true, true, true>();
  }
}

size_t CountSizeWith(const unsigned char *p, size_t &end,
                     const TConvertOptions &options) {
  return WithSwitches(options, [&]<bool Mail, bool Link, bool HardSpace>() {
    return CountSize<Mail, Link, HardSpace>(p, end);
  });
}

template <class TOut>
TOut ConvertWith(const unsigned char *p, size_t end,
                 const TConvertOptions &options, TOut out) {
  return WithSwitches(options, [&]<bool Mail, bool Link, bool HardSpace>() {
    return Convert<Mail, Link, HardSpace>(p, end, out);
  });
}

}  // namespace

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

namespace detail {

size_t ConvertedSize(std::string_view text, const TConvertOptions &options) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t end = text.size();
  return CountSizeWith(p, end, options);
}

size_t ConvertedSizeSlow(std::string_view text, const TConvertOptions &options) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const size_t end = options.HardSpace ? CutAtNul(p, text.size()) : text.size();
  return ConvertWith(p, end, options, TCounter()).Size();
}

}  // namespace detail

std::string ConvertText(std::string_view text, const TConvertOptions &options) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t end = text.size();  // with HardSpace, the count cuts it at a NUL

  // Two runs over the text: the first counts, so the result is allocated
  // once at its exact size (and a little slack), without zero-filling it
  // first; the second writes.
  const size_t size = CountSizeWith(p, end, options);
  std::string result;
  if (size > result.max_size() - kSlack) throw std::bad_alloc();
  result.resize_and_overwrite(size + kSlack, [&](char *buffer, size_t) {
    [[maybe_unused]] const char *written =
        ConvertWith(p, end, options, TWriter(buffer, text.data() + end)).At();
    // The count and the writer follow the same rules; the tests and the
    // fuzz target hold them to it.
    assert(written == buffer + size);
    return size;
  });
  return result;
}

}  // namespace vellumo_old
