// The filter's threads: every job is done once, and every thread ends with
// the pool, however the jobs, their wake-ups and the caller meet.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "Workers.h"

namespace vellumo {
namespace {

using cli::TWorkers;

// Ends the whole test program with a message when the work it watches is not
// over in time: a thread that sleeps through its wake-up leaves the pool's
// destructor waiting for it for ever, and nothing else would end the test.
class TWatchdog {
 public:
  // `progress` is named in the message.
  TWatchdog(std::chrono::seconds limit, const char *what, const std::atomic<int> &progress)
      : m_thread([this, limit, what, &progress] {
          const auto deadline = std::chrono::steady_clock::now() + limit;
          while (!m_over.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (m_over.load()) return;
          std::fprintf(stderr, "%s: not over after %lld s, at round %d\n", what,
                       static_cast<long long>(limit.count()), progress.load());
          std::_Exit(1);
        }) {}
  ~TWatchdog() {
    m_over.store(true);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_over{false};
  std::thread m_thread;
};

TEST(Workers, EveryJobOnceAndEveryThreadEnds) {
  // Pools used as the filter uses them, many times over: a burst of jobs
  // started at once, some taken back by the caller before a thread wakes
  // (so that threads wake to find nothing to do), then the pool ended with
  // jobs waiting, running and done. A thread that goes to sleep just as a
  // job is started and taken by another must still wake for the end of the
  // pool, or the destructor waits on it for ever. The gap is narrow: the
  // ThreadSanitizer build, slower between a thread's last look and its
  // sleep, meets it within a run or two.
  std::atomic<int> round{0};
  TWatchdog watchdog(std::chrono::seconds(120), "a pool of the filter's threads", round);
  std::mt19937 random(12345);
  for (; round < 3000; ++round) {
    const unsigned threads = 2 + static_cast<unsigned>(round % 7);
    const int jobs = 1 + static_cast<int>(random() % TWorkers::kMaxPlaces);
    std::array<std::atomic<int>, TWorkers::kMaxPlaces> runs{};
    {
      TWorkers workers(threads);
      for (int k = 0; k < jobs; ++k) workers.Start(k, [&runs, k] { runs[static_cast<std::size_t>(k)]++; });
      // The caller waits for some jobs (doing those no thread has begun)
      // and leaves the others to the destructor.
      for (int k = 0; k < jobs; ++k) {
        if (random() % 2 == 0) continue;
        workers.Wait(k);
        ASSERT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << "round " << round.load() << ", job " << k;
      }
    }
    for (int k = 0; k < jobs; ++k)
      ASSERT_LE(runs[static_cast<std::size_t>(k)].load(), 1) << "round " << round.load() << ", job " << k;
  }
}

}  // namespace
}  // namespace vellumo
