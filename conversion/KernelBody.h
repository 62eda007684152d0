// The generic kernel: one piece of text converted for one set of switches,
// written once and compiled for each instruction set by the Convert*.cpp
// files (see KernelScan.h).
#pragma once

#include <utility>

#include "KernelBlocks.h"
#include "KernelWholeBlocks.h"

namespace vellumo::conversion {
namespace {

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
#if VELLUMO_KERNEL_LEVEL >= 1
  // The block writer is tried from here on (it reads a few bytes before).
  size_t blocksFrom = kBlockBefore;
  size_t blocksSkip = kBlock / 2;
#endif
  for (;;) {
#if VELLUMO_KERNEL_LEVEL >= 1
    if (i >= blocksFrom && end - i >= kBlockNeed) {
      if (run != i) o = PutRun(o, p + run, i - run, end - run);
      bool dense = false, whole = false, leading = false;
      // The few-stop blocks and the blocks written whole, while they take
      // turns. (The call stays out of the few-stop loop, whose constants
      // then stay in registers.)
#if VELLUMO_KERNEL_LEVEL >= 3
      constexpr bool kWhole = Isa >= kAvx512 && kWholeBlocksFit<TSw>;
#else
      constexpr bool kWhole = false;
#endif
      for (;;) {
        i = PutBlocks<TSw, TBlockLane<Isa>, kWhole>(p, i, end, o, dense, whole);
#if VELLUMO_KERNEL_LEVEL >= 3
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
#if VELLUMO_KERNEL_LEVEL >= 1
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
#if VELLUMO_KERNEL_LEVEL >= 3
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
#if VELLUMO_KERNEL_LEVEL >= 3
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

// The table of a kernel: `T::Convert` for each set of switches, in the order
// of SwitchIndex.
template <class T, unsigned... W>
constexpr TKernel MakeKernelOf(std::integer_sequence<unsigned, W...>) {
  return {{&T::template Convert<(W & 8) != 0, (W & 4) != 0, (W & 2) != 0, (W & 1) != 0>...}};
}

template <class T>
constexpr TKernel MakeKernel() {
  static_assert(SwitchIndex(true, false, false, false) == 8 &&
                SwitchIndex(false, true, false, false) == 4 &&
                SwitchIndex(false, false, true, false) == 2 &&
                SwitchIndex(false, false, false, true) == 1);
  return MakeKernelOf<T>(std::make_integer_sequence<unsigned, 16>());
}

}  // namespace
}  // namespace vellumo::conversion
