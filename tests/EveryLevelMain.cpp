// The main of the tests of code with a kernel for each instruction set: all
// tests run once with each level that this build and the processor have, in
// one process (as repeats of the whole run, one level each, lowest first),
// and every failure names the level it happened with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SimdLevel.h"

namespace {

using vellumo::simd::TLevel;

class TEveryLevel : public testing::EmptyTestEventListener {
 public:
  void OnTestIterationStart(const testing::UnitTest &, int iteration) override {
    const auto &levels = vellumo::simd::Available();
    m_level = levels[static_cast<std::size_t>(iteration) % levels.size()];
    vellumo::simd::SetActive(m_level);
    std::printf("== kernels: %s\n", Name().c_str());
    std::fflush(stdout);
  }

  void OnTestPartResult(const testing::TestPartResult &result) override {
    if (result.failed()) std::printf("   (with the %s kernels)\n", Name().c_str());
  }

 private:
  std::string Name() const { return std::string(vellumo::simd::Name(m_level)); }
  TLevel m_level = TLevel::Portable;
};

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // Unless a number of repeats is asked for, one for each level.
  if (GTEST_FLAG_GET(repeat) == 1)
    GTEST_FLAG_SET(repeat, static_cast<int>(vellumo::simd::Available().size()));
  testing::UnitTest::GetInstance()->listeners().Append(new TEveryLevel);
  return RUN_ALL_TESTS();
}
