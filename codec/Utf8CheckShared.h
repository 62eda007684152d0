// What the UTF-8 check's kernels share: the step back to a character
// boundary, and the tables of the lookup method. Everything here has
// internal linkage, so that each kernel file keeps its own copy, compiled
// with its own instruction set.
#pragma once

#include <cstdint>

namespace vellumo::utf8check {
namespace {

// Where a vector check stopped at q (from p): back to the start of a
// character that runs past q, whose rest is unchecked; its lead, counted
// among `leads`, is taken off again.
template <bool Count>
const unsigned char *BackToBoundary(const unsigned char *p, const unsigned char *q,
                                    std::uint64_t &leads) {
  for (int k = 1; k <= 3 && q - k >= p; ++k) {
    const unsigned char c = q[-k];
    if (c < 0x80) break;
    if (c >= 0xC0) {
      const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (k < length) {
        if constexpr (Count) --leads;
        return q - k;
      }
      break;
    }
  }
  return q;
}

// The table method: each byte is judged with the one, two and three bytes
// before it, all lanes at once. Three lookups, by the high and low half of
// the byte before and the high half of the byte itself, each give a set of
// faults that this pair could show; a fault is real where all three agree.
// The kinds, one bit each:
constexpr std::uint8_t kTooShort = 1 << 0;    // a lead, then ASCII or a lead
constexpr std::uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;   // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;    // past U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;   // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;   // C0 or C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5.., then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;   // F0, then 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;    // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;  // any low half

// Plain arrays: a kernel file calls no library code (see simd/CMakeLists.txt).
using TTable = std::uint8_t[16];

constexpr std::uint8_t kLead2 = kTooShort | kOverlong2;
constexpr std::uint8_t kLead3 = kTooShort | kOverlong3 | kSurrogate;
constexpr std::uint8_t kLead4 = kTooShort | kTooLarge | kTooLarge1000 | kOverlong4;
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kCont80 =
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr std::uint8_t kCont90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr std::uint8_t kContA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;

// The byte before, by its high half: ASCII, continuation, leads.
alignas(16) constexpr TTable kByte1High = {
    kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong, kTooLong,  kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts, kLead2,   kTooShort, kLead3,   kLead4};
// The byte before, by its low half (C0/C1, E0, ED, F0, F4..).
alignas(16) constexpr TTable kByte1Low = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
    kLarge | kSurrogate, kLarge, kLarge};
// The byte itself, by its high half.
alignas(16) constexpr TTable kByte2High = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont80,   kCont90,   kContA0,   kContA0,   kTooShort, kTooShort, kTooShort, kTooShort};

}  // namespace
}  // namespace vellumo::utf8check
