// Reading the bytes of a file or a pipe as text: which encoding they are in,
// and their decoding to UTF-8, both able to take the input in blocks of any
// size so that a file of any length is read with a fixed amount of memory.
//
// The rule, shared by the window and the command line:
//  - the text ends at its first NUL: nothing from there on is looked at,
//    neither to decide the encoding nor to decode (in UTF-16 a NUL is a zero
//    code unit, so there zero bytes inside characters do not end it);
//  - a UTF-16 byte-order mark (FF FE or FE FF) as the first two bytes: UTF-16,
//    little- or big-endian, the mark dropped. A code unit that cannot be
//    decoded (a surrogate without its partner, a last odd byte) becomes
//    U+FFFD, the replacement character;
//  - otherwise the bytes are read as UTF-8 when the valid multi-byte UTF-8
//    sequences hold at least three quarters of the bytes from 0x80 up (at
//    least three such bytes for each stray byte, one in no valid sequence).
//    Each stray byte then stands for its Windows-1251 character. The rule
//    looks at the non-ASCII bytes alone, so that a short, mostly ASCII text
//    with one stray byte is judged as fairly as a long Russian one. It was
//    chosen by measuring both kinds of text from 20 bytes to megabytes: a
//    UTF-8 text with one to three stray bytes has its share of valid bytes
//    well above the line unless it holds barely more letters than stray
//    bytes, while a Russian Windows-1251 text, even one built to hold many
//    chance valid pairs such as "\xC2\xA0" ("В" and a no-break space) or
//    "\xD1\xAB" ("С" and "«"), stays below it, unless it is a few dozen
//    bytes of little but such pairs: its letters are almost all stray
//    bytes as UTF-8. Three quarters reads 98 % of UTF-8 texts with
//    one to three stray bytes as UTF-8 and 99.8 % of Windows-1251 texts as
//    Windows-1251, the misses all under 64 bytes (bench/decoding_rule.cpp,
//    figures in bench/README.md);
//  - anything else is Windows-1251, byte by byte; its unassigned 0x98 becomes
//    U+0098.
// A UTF-8 byte-order mark at the very start is dropped when the text is read
// as UTF-8; read as Windows-1251 it is the three characters "п»ї". Apart from
// the byte-order marks and the undecodable UTF-16 units, every input byte
// before the NUL comes through as a character: a stray byte never
// disappears.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellumo {

enum class TEncoding {
  Utf8,         // UTF-8; stray bytes as their Windows-1251 characters
  Utf16Le,
  Utf16Be,
  Windows1251,
};

// Decides the encoding of a text fed to it in consecutive blocks (the whole
// text, once). Only counts are kept, so memory does not grow with the text.
// Counting stops at the first zero byte: the bytes from there on are fed
// (and counted in BytesFed) but not looked at. In a text that starts with a
// UTF-16 byte-order mark the zero bytes are parts of characters; the result
// there is UTF-16 whatever the counts, and its NUL is for TDecoder to find.
class TEncodingDetector {
 public:
  void Feed(std::string_view block);
  // The encoding of the text fed so far, by the rule above.
  TEncoding Result() const;
  // Whether Result can no longer change, whatever is fed next: a UTF-16
  // byte-order mark began the text, or a NUL ended it.
  bool Decided() const { return IsUtf16Head() || m_nul; }

  // Takes in the counts of a detector fed the text that follows this one's,
  // so that two parts of a text can be checked at once. The second part must
  // start on a character boundary whatever the bytes before it: at a byte
  // below 0x80 or from 0xC0, or at a continuation byte after three more
  // (no valid sequence holds four). A NUL in this part leaves the next
  // part's counts out; a NUL in the next part ends the text there.
  void Append(const TEncodingDetector &next);

  // Valid UTF-8 sequences of two to four bytes, the bytes they hold, and
  // bytes in no valid UTF-8 sequence, before the first NUL (a sequence cut
  // by the end of the text counts as stray bytes).
  std::uint64_t MultiByteSequences() const { return m_multiByte; }
  std::uint64_t MultiByteBytes() const { return m_nonAscii - StrayBytes(); }
  std::uint64_t StrayBytes() const { return m_stray + m_carrySize; }
  // Whether a NUL byte was among the bytes fed, at NulOffset from the start
  // of the first; BytesFed() > NulOffset() + 1 when input followed it.
  bool SawNul() const { return m_nul; }
  std::uint64_t NulOffset() const { return m_nulOffset; }
  std::uint64_t BytesFed() const { return m_fed; }

 private:
  bool IsUtf16Head() const;

  unsigned char m_head[2] = {};
  std::size_t m_headSize = 0;
  unsigned char m_carry[3] = {};  // the start of a sequence cut by the block end
  std::size_t m_carrySize = 0;
  std::uint64_t m_multiByte = 0;
  std::uint64_t m_stray = 0;
  std::uint64_t m_nonAscii = 0;  // bytes from 0x80 up, before the NUL
  std::uint64_t m_fed = 0;
  std::uint64_t m_nulOffset = 0;
  bool m_nul = false;
};

// Whether a text with `multiByteBytes` bytes in valid multi-byte UTF-8
// sequences and `strayBytes` in none is read as UTF-8 (rather than
// Windows-1251) by the rule above.
bool ReadsAsUtf8(std::uint64_t multiByteBytes, std::uint64_t strayBytes);

// The rule applied to a whole text in memory (up to its first NUL).
TEncoding DetectEncoding(std::string_view bytes);

// Whether the text is valid UTF-8 throughout: no stray byte, no sequence cut
// short at its end (overlong forms, surrogates and code points past U+10FFFF
// are not valid).
bool IsValidUtf8(std::string_view text);

// Decodes a text in the given encoding to UTF-8, fed in consecutive blocks of
// any size; a character cut by a block end is completed from the next block.
// The concatenated output for any split is the same as for the whole text.
class TDecoder {
 public:
  // With `stopAtNul` the text ends at its first NUL: nothing from the NUL on
  // is written, and Ended() tells that one was met.
  explicit TDecoder(TEncoding encoding, bool stopAtNul = false);

  // A decoder for the part of a text that starts at byte `offset` of the
  // whole, where the bytes before it end on a whole character (a line feed,
  // say): no byte-order mark is looked for there, and NulOffset() counts from
  // the start of the whole text. UTF-8 and Windows-1251 only, in which a line
  // feed is one byte that no longer sequence holds, so that a text cut after
  // its line feeds can be decoded part by part, even each part on its own
  // thread: the parts' decodings put together are the whole text's.
  static TDecoder Within(TEncoding encoding, bool stopAtNul, std::uint64_t offset);

  // UTF-8 whose every byte a check of the whole text found valid (an
  // encoding detector with no stray byte): Decode then only looks for the
  // NUL that ends the text and hands the bytes on as they are, unchecked, a
  // character cut by a block end included (the next block brings its rest).
  // The byte-order mark at the start is still dropped. Should the bytes not
  // be valid after all (a file changed between the check and this reading),
  // they come through as they are.
  void TrustValid() { m_trusted = m_encoding == TEncoding::Utf8; }
  // After TrustValid: the same check found no NUL in the text either, so
  // Decode does not look for one. Should a NUL be there after all (the file
  // changed in between), it comes through as it is.
  void TrustNoNul() { m_noNul = m_trusted; }

  // The most bytes that one Feed of `size` input bytes, or Finish (size 0),
  // can write.
  static std::size_t MaxOutput(std::size_t size) { return 3 * size + 16; }

  // Decodes the next block into `out`, which has MaxOutput(block.size())
  // bytes of room; returns how many were written. After a NUL that ended the
  // text, further blocks are ignored.
  std::size_t Feed(std::string_view block, char *out);

  // As Feed, but where the block's decoding is the block itself (valid UTF-8
  // with no character carried over from the block before, no byte-order mark
  // still possible, no NUL that ends the text) the block is returned as it
  // is, never copied; otherwise the view is of what was written into `out`.
  std::string_view Decode(std::string_view block, char *out);

  // The end of the input: writes what a cut character held back.
  std::size_t Finish(char *out);

  // With `stopAtNul`: true once a NUL was met. NulOffset() is its offset in
  // the whole input, TextEnd() the offset just past it (UTF-16 NULs are two
  // bytes), so input beyond TextEnd() was left out.
  bool Ended() const { return m_ended; }
  std::uint64_t NulOffset() const { return m_nulOffset; }
  std::uint64_t TextEnd() const;

 private:
  std::size_t FeedUtf8(const unsigned char *p, const unsigned char *end, char *out);
  std::size_t FeedUtf16(const unsigned char *p, const unsigned char *end, char *out);
  char *PutUnit16(char16_t unit, char *out);

  TEncoding m_encoding;
  bool m_stopAtNul;
  bool m_ended = false;
  std::uint64_t m_offset = 0;  // input bytes fed before the current block
  std::uint64_t m_nulOffset = 0;
  unsigned char m_carry[3] = {};  // UTF-8: a cut sequence; UTF-16: an odd byte
  std::size_t m_carrySize = 0;
  char16_t m_highSurrogate = 0;  // UTF-16: waiting for its low half
  bool m_atStart = true;         // a byte-order mark may still come
  bool m_trusted = false;        // see TrustValid
  bool m_noNul = false;          // see TrustNoNul
};

// Decodes one byte of Windows-1251 into `out` (1 to 3 bytes of UTF-8); returns
// the end of what it wrote.
char *PutWindows1251(unsigned char byte, char *out);

}  // namespace vellumo
