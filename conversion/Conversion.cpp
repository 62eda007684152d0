#include "Conversion.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace vellumo {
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
// unchanged bytes: everything that ends a run ("&<>@", a link's "//", a line
// break or a leading space) is not a letter.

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
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLinkColon = "&#58;//";

// Counts the result's size; the first of the two runs over the text.
class TCounter {
 public:
  void Put(const char *, size_t size) { Add(size); }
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

// Writes the result into a string reserved to its exact size. std::string has
// no way in C++20 to grow without zero-filling first, and appending a few
// bytes at a time costs a call each, so short pieces are gathered in a small
// stage and appended in blocks; long runs go straight to the string.
class TWriter {
 public:
  explicit TWriter(std::string &out) : out_(out) {}
  TWriter(const TWriter &) = delete;
  TWriter &operator=(const TWriter &) = delete;
  ~TWriter() = default;

  void Put(const char *data, size_t size) {
    if (size >= kDirect) {
      Flush();
      out_.append(data, size);
      return;
    }
    if (size > Room()) Flush();
    std::memcpy(at_, data, size);
    at_ += size;
  }
  void PutReference(const TReference &ref) {
    // All 8 bytes are copied: one fixed-size store instead of a variable one.
    if (Room() < sizeof ref.text) Flush();
    std::memcpy(at_, ref.text, sizeof ref.text);
    at_ += ref.size;
  }
  void PutReferences(const TReference &ref, size_t count) {
    while (count-- > 0) PutReference(ref);
  }
  void Flush() {
    out_.append(stage_, static_cast<size_t>(at_ - stage_));
    at_ = stage_;
  }

 private:
  size_t Room() const { return static_cast<size_t>(stage_ + kStage - at_); }

  static constexpr size_t kStage = 8192;
  static constexpr size_t kDirect = 256;  // runs this long skip the stage
  std::string &out_;
  char stage_[kStage];
  char *at_ = stage_;
};

// Index of the first byte at or after `i` that is not plain, or `end`.
inline size_t SkipPlain(const unsigned char *p, size_t i, size_t end,
                        const TClassTable &cls) {
  // Four bytes per round: fewer loop tests on long runs of ordinary text.
  while (end - i >= 4) {
    if (cls[p[i]] != kPlain) return i;
    if (cls[p[i + 1]] != kPlain) return i + 1;
    if (cls[p[i + 2]] != kPlain) return i + 2;
    if (cls[p[i + 3]] != kPlain) return i + 3;
    i += 4;
  }
  while (i < end && cls[p[i]] == kPlain) ++i;
  return i;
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
inline size_t PutLeadingSpaces(const unsigned char *p, size_t i, size_t end,
                               TOut &out) {
  const size_t start = i;
  while (i < end && p[i] == ' ') ++i;
  if (i != start) out.PutReferences(kNbsp, i - start);
  return i;
}

// The whole conversion of p[0, end) into `out`. With HardSpace the caller has
// already cut the text at its first NUL.
template <bool Mail, bool Link, bool HardSpace, class TOut>
void Convert(const unsigned char *p, const size_t end, TOut &out) {
  static constexpr TClassTable kClass = MakeClassTable(Mail, Link, HardSpace);
  const auto put_run = [&](size_t from, size_t to) {
    out.Put(reinterpret_cast<const char *>(p) + from, to - from);
  };

  size_t i = 0;
  if constexpr (HardSpace) {
    if (end == 0) return;  // no text, no lines, no final CR LF
    i = PutLeadingSpaces(p, 0, end, out);
  }
  size_t run = i;  // start of the bytes not yet written
  for (;;) {
    i = SkipPlain(p, i, end, kClass);
    if (i == end) break;
    const std::uint8_t cls = kClass[p[i]];
    if (cls <= kAt) {
      put_run(run, i);
      out.PutReference(kReferences[cls]);
      run = ++i;
    } else if (cls == kColon) {
      // "http:/" with one slash is no link; the ':' then stays as it is.
      if (end - i > 2 && p[i + 1] == '/' && p[i + 2] == '/') {
        if (const size_t len = SchemeBefore(p, run, i)) {
          static constexpr std::string_view kSchemes[] = {"", "", "", "ftp",
                                                          "http", "https"};
          put_run(run, i - len);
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
      put_run(run, i);
      out.Put(kCrLf.data(), kCrLf.size());
      // CR LF, a lone CR and a lone LF each end one line; LF CR ends two.
      if (p[i] == '\r' && end - i > 1 && p[i + 1] == '\n') ++i;
      ++i;
      // A text that ends with a line break has no empty last line.
      if (i == end) return;
      i = PutLeadingSpaces(p, i, end, out);
      run = i;
    }
  }
  put_run(run, end);
  if constexpr (HardSpace) out.Put(kCrLf.data(), kCrLf.size());
}

template <class TOut>
void ConvertWith(const unsigned char *p, size_t end,
                 const TConvertOptions &options, TOut &out) {
  const int which = (options.Mail ? 4 : 0) | (options.Link ? 2 : 0) |
                    (options.HardSpace ? 1 : 0);
  switch (which) {
    case 0: return Convert<false, false, false>(p, end, out);
    case 1: return Convert<false, false, true>(p, end, out);
    case 2: return Convert<false, true, false>(p, end, out);
    case 3: return Convert<false, true, true>(p, end, out);
    case 4: return Convert<true, false, false>(p, end, out);
    case 5: return Convert<true, false, true>(p, end, out);
    case 6: return Convert<true, true, false>(p, end, out);
    default: return Convert<true, true, true>(p, end, out);
  }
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

std::string ConvertText(std::string_view text, const TConvertOptions &options) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t end = text.size();
  if (options.HardSpace) {
    // The leading-space pass reads nothing after a NUL, and no other step
    // matches across one, so the text may be cut there before anything else.
    if (const void *nul = std::memchr(p, '\0', end))
      end = static_cast<size_t>(static_cast<const unsigned char *>(nul) - p);
  }

  // Two runs over the text: the first counts, so the result is allocated
  // once at its exact size; the second writes.
  TCounter counter;
  ConvertWith(p, end, options, counter);
  std::string result;
  if (counter.Size() > result.max_size()) throw std::bad_alloc();
  result.reserve(counter.Size());
  TWriter writer(result);
  ConvertWith(p, end, options, writer);
  writer.Flush();
  return result;
}

}  // namespace vellumo
