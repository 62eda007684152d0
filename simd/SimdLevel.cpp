/*
 * Probes the processor for each level in turn, keeps those that run in a list, and holds the
 * process-wide choice in one atomic. Active() fills that atomic on first use through Chosen(); a
 * successful SetActive() before that means the environment is not read.
 */
#include "SimdLevel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vellumo::simd {
namespace {

// Indexed by a TLevel's value, so the order must match the enum.
constexpr std::string_view kNames[kLevelCount] = {"portable", "sse2", "avx2", "avx512"};

bool Runs(TLevel level) {
#if defined(VELLUMO_X86_KERNELS)
  __builtin_cpu_init();
  switch (level) {
    case TLevel::Portable: return true;
    case TLevel::Sse2: return __builtin_cpu_supports("sse2");
    case TLevel::Avx2:
      // Each level also requires the one below it, so the available levels have no gaps.
      return Runs(TLevel::Sse2) && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
    case TLevel::Avx512:
      return Runs(TLevel::Avx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  }
  return false;
#else
  return level == TLevel::Portable;
#endif
}

TLevel Chosen() {
  // Portable always runs, so the list is not empty, and its last entry is the highest level.
  const TLevel best = Available().back();
  const char *asked = std::getenv("VELLUMO_SIMD");
  if (asked == nullptr || *asked == '\0') return best;
  // The match is exact, so "AVX2" in capitals falls through to the message.
  for (const TLevel level : Available())
    if (Name(level) == asked) return level;
  std::fprintf(stderr, "VELLUMO_SIMD=%s is not among the levels this processor and build have; using %s\n",
               asked, Name(best).data());
  return best;
}

// -1 until chosen.
std::atomic<int> g_active{-1};

}  // namespace

std::string_view Name(TLevel level) { return kNames[static_cast<int>(level)]; }

const std::vector<TLevel> &Available() {
  static const std::vector<TLevel> levels = [] {
    std::vector<TLevel> found;
    for (int k = 0; k < kLevelCount; ++k)
      if (Runs(static_cast<TLevel>(k))) found.push_back(static_cast<TLevel>(k));
    return found;
  }();
  return levels;
}

TLevel Active() {
  int active = g_active.load(std::memory_order_relaxed);
  if (active < 0) {
    // Made once; a thread that races here finds the same level.
    static const TLevel chosen = Chosen();
    active = static_cast<int>(chosen);
    int unset = -1;
    // If SetActive() stored a level since the load above, the exchange fails and puts that level
    // in `unset`; it is returned, not overwritten.
    if (!g_active.compare_exchange_strong(unset, active, std::memory_order_relaxed)) active = unset;
  }
  return static_cast<TLevel>(active);
}

bool SetActive(TLevel level) {
  for (const TLevel have : Available())
    if (have == level) {
      g_active.store(static_cast<int>(level), std::memory_order_relaxed);
      return true;
    }
  return false;
}

}  // namespace vellumo::simd
