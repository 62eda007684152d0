// The kernels' writing of runs, references, leading spaces and links. Part
// of the generic kernel code (see KernelScan.h).
#pragma once

#include "KernelScan.h"

namespace vellumo::conversion {
namespace {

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

#if VELLUMO_KERNEL_LEVEL >= 3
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

inline __m512i Load64(const std::uint8_t *at) {
  return _mm512_loadu_si512(reinterpret_cast<const void *>(at));
}

// Byte k of the result is byte index[k] of `table` (_mm512_permutexvar_epi8,
// written so that GCC does not warn about the undefined source of its
// unmasked form).
inline __m512i Permute(__m512i index, __m512i table) {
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
inline char *PutExpanded(char *out, const unsigned char *in, unsigned take) {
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
#if VELLUMO_KERNEL_LEVEL >= 1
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

}  // namespace
}  // namespace vellumo::conversion
