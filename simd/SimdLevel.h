// The instruction set that the vector code of the libraries runs with, one
// for the whole process: the best that both this build and the processor
// have, unless the environment variable VELLUMO_SIMD names another (portable,
// sse2, avx2 or avx512), as the tests and benchmarks do. A level the
// processor lacks is never used. Each library runs its best kernel at or
// below the level.
#pragma once

#include <string_view>
#include <vector>

namespace vellumo::simd {

enum class TLevel : int {
  Portable,  // plain C++, as on any processor
  Sse2,      // every x86-64 processor
  Avx2,      // with BMI1, BMI2 and POPCNT
  Avx512,    // F, BW, VL, VBMI and VBMI2
};

constexpr int kLevelCount = 4;

std::string_view Name(TLevel level);

// The levels this build has and the processor runs, lowest first.
const std::vector<TLevel> &Available();

// The level in use. Chosen on the first call, from VELLUMO_SIMD or the
// processor; a name that is unknown or not available is reported once on
// standard error and the best level is used.
TLevel Active();

// Makes `level` the one in use for the whole process, for the tests and the
// benchmarks that compare kernels; false (and no change) where it is not
// available. Not for use while another thread converts.
bool SetActive(TLevel level);

}  // namespace vellumo::simd
