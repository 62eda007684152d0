// The kernels' block writer for ordinary text, 64 input bytes at a time.
// Part of the generic kernel code (see KernelScan.h); vector kernels only.
#pragma once

#include "KernelWrite.h"

namespace vellumo::conversion {
namespace {

#if VELLUMO_KERNEL_LEVEL >= 1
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
// compare, one for each byte, from bit 0 on.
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
};

#if VELLUMO_KERNEL_LEVEL >= 2
struct TLane32 {
  static constexpr size_t kSize = 32;
  using TVector = __m256i;
  using TMask = __m256i;
  static TVector Load(const unsigned char *at) { return Load32(at); }
  static TMask Equal(TVector v, char c) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
  }
  static TMask None() { return _mm256_setzero_si256(); }
  static TMask Or(TMask a, TMask b) { return _mm256_or_si256(a, b); }
  static std::uint64_t Bits(TMask m) { return Mask32(m); }
};
#endif

// The planes of one vector of the lane's size at `at`.
template <class TLane, class TSw, size_t... K>
[[gnu::always_inline]] inline typename TLane::TMask References(typename TLane::TVector v,
                                                               std::index_sequence<K...>) {
  typename TLane::TMask hit = TLane::None();
  ((hit = TSw::kClass[TSw::kScan.bytes[K]] == kReference
              ? TLane::Or(hit, TLane::Equal(v, static_cast<char>(TSw::kScan.bytes[K])))
              : hit),
   ...);
  return hit;
}

template <class TLane, class TSw>
[[gnu::always_inline]] inline TPlanes Planes(const unsigned char *at) {
  const typename TLane::TVector v = TLane::Load(at);
  TPlanes planes{};
#if VELLUMO_KERNEL_LEVEL >= 2
  if constexpr (TLane::kSize == 32 && TSw::kReferenceScan.count >= kLookUpFrom)
    planes.references = TLane::Bits(LookedUp32(v, TSw::kReferenceNibbles));
  else
#endif
    planes.references = TLane::Bits(
        References<TLane, TSw>(v, std::make_index_sequence<TSw::kScan.count>()));
  if constexpr (TSw::kClass[':'] == kLinkColon) {
    planes.colons = TLane::Bits(TLane::Equal(v, kAfterScheme[0]));
    planes.afterColon[0] = TLane::Bits(TLane::Equal(v, kAfterScheme[1]));
    planes.afterColon[1] = TLane::Bits(TLane::Equal(v, kAfterScheme[2]));
  }
  if constexpr (TSw::kClass['\n'] == kBreak) {
    planes.crs = TLane::Bits(TLane::Equal(v, '\r'));
    planes.lfs = TLane::Bits(TLane::Equal(v, '\n'));
    planes.nuls = TLane::Bits(TLane::Equal(v, '\0'));
    planes.spaces = TLane::Bits(TLane::Equal(v, ' '));
  }
  return planes;
}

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
    const TPlanes planes = Planes<TLane, TSw>(at + part * TLane::kSize);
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
#if VELLUMO_KERNEL_LEVEL >= 2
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
    if (PopCount(stops & kActs) > kBlockMostStops) {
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
      PutReferenceStop<TSw>(o, at, static_cast<size_t>(CountrZero(stops)),
                            stops != 0);
      stops &= stops - 1;
    }
    for (; stops != 0; stops &= stops - 1)
      PutReferenceStop<TSw>(o, at, static_cast<size_t>(CountrZero(stops)), 1);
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
#if VELLUMO_KERNEL_LEVEL >= 3
    if constexpr (Expand) {
      if (PopCount(stops) > kBlockMostStops) {
        whole = true;
        break;
      }
    }
#endif
    if (PopCount(stops) > kBlockMostStops) {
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
      const size_t k = static_cast<size_t>(CountrZero(stops));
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
        const size_t spaces = static_cast<size_t>(CountrZero(rest));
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

}  // namespace
}  // namespace vellumo::conversion
