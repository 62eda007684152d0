// The AVX-512 kernel's writer of whole blocks, for dense text. Part of the
// generic kernel code (see KernelScan.h).
#pragma once

#include "KernelBlocks.h"

namespace vellumo::conversion {
namespace {

#if VELLUMO_KERNEL_LEVEL >= 3
// With AVX-512 byte permutes a block with many bytes that act, or one that
// starts among a line's leading spaces, is written by spreading each byte
// to a slot of eight bytes (five where only references act), filled with
// its piece, and squeezing the slots to the bytes they keep (as PutExpanded
// does), a vector of slots at a time and no branch on what they hold.
// A piece has a number from 1, and its text stands in the 64 table bytes
// from its start, the pieces one after the other: each reference, a link's
// colon, a leading space, and a lone CR or LF (a line end, CR LF). Number 0
// is a plain byte (a CR LF as it stands, a link's scheme letters, written in
// lower case), which keeps itself.
struct TBlockExpandTables {
  std::uint8_t number[128];  // of each reference below 0x80; 0 for the others
  std::uint8_t colon, space, lineEnd;
  std::uint8_t text[64];
  std::uint8_t start[64];  // of each number's piece in `text`
  std::uint8_t size[64];   // of each number's piece; 1 for a plain byte
};

// The colon, space and line end have a piece only with the switch that
// makes them act, so that more references fit where those do not act.
constexpr TBlockExpandTables MakeBlockExpandTables(const TByteTable &bytes, TOn on) {
  TBlockExpandTables tables{};
  size_t count = 0, used = 0;
  tables.size[0] = 1;
  const auto add = [&](std::string_view text) {
    ++count;
    tables.start[count] = static_cast<std::uint8_t>(used);
    for (size_t j = 0; j < text.size(); ++j)
      tables.text[used++] = static_cast<std::uint8_t>(text[j]);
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
// not fit, blocks are not written whole: the dense ones go to the general
// loop.
constexpr bool CheckBlockExpandTables(const TByteTable &bytes, TOn on) {
  size_t used = (on.link ? kColonReference.size() : 0) +
                (on.hardSpace ? kNbsp.size + kLineEnd.size() : 0);
  if (kColonReference.size() > kExpandSlot || kNbsp.size > kExpandSlot ||
      kLineEnd.size() > kExpandSlot)
    return false;
  for (unsigned b = 0; b < 256; ++b) {
    if (IsPlainPiece(bytes[b], b)) continue;
    if (b >= 0x80 || bytes[b].size > kExpandSlot) return false;
    used += bytes[b].size;
  }
  return used <= 64;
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
inline char *PutExpandedBlock(char *out, const unsigned char *at,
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
  const __m512i code = _mm512_mask_blend_epi8(_mm512_testn_epi8_mask(numbers, numbers),
                                              Permute(numbers, Load64(tables.start)),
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
inline size_t PutWholeBlock(const unsigned char *p, size_t i, const TBlockMasks &m,
                                           char *&out, std::uint64_t &leadingIn) {
  constexpr bool kHardSpace = TSw::kClass['\n'] == kBreak;
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  size_t size = kBlockStep - static_cast<size_t>((m.pairs >> (kBlockStep - 1)) & 1);
  if (m.nuls != 0) size = std::min(size, static_cast<size_t>(CountrZero(m.nuls)));
  std::uint64_t colons = 0, lower = 0;
  if constexpr (TSw::kClass[':'] == kLinkColon) {
    for (std::uint64_t links = m.links & kActs; links != 0; links &= links - 1) {
      const size_t k = static_cast<size_t>(CountrZero(links));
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
[[gnu::noinline, gnu::flatten]] TWholeBlocks
PutWholeBlocks(const unsigned char *p, size_t i, size_t end, char *out) {
  constexpr std::uint64_t kActs = (std::uint64_t{1} << kBlockStep) - 1;
  std::uint64_t leadingIn = 0;  // bit 0: the block starts among leading spaces
  while (end - i >= kBlockNeed) {
    const TBlockMasks m = BlockMasks<TSw, TLane>(p + i);
    const std::uint64_t stops = (m.references | m.links | m.lineEnds | m.others) & kActs;
    if (leadingIn == 0 && PopCount(stops) <= kBlockMostStops) break;
    const size_t taken = PutWholeBlock<TSw>(p, i, m, out, leadingIn);
    if (taken == 0) return {i, out, leadingIn != 0, true};
    i += taken;
  }
  return {i, out, leadingIn != 0, false};
}
#endif

}  // namespace
}  // namespace vellumo::conversion
