// The threads of the filter: jobs run by other threads while the caller
// goes on, taken oldest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <signal.h>
#include <system_error>
#include <thread>
#include <vector>

#include "FileIo.h"

namespace vellumo::cli {

// Threads that run jobs while the caller goes on: parts of the file when
// deciding its encoding, then whole lines out of each block while the caller
// reads, cuts, writes and takes jobs too. Each job waits in a place of its
// own; the threads take them oldest first. The caller, wanting a job's
// result, does the job itself when no thread has begun it, and while a thread
// is at it does other waiting jobs, so that every thread stays busy and on a
// busy machine the filter is never slower than one thread alone.
class TWorkers {
 public:
  static constexpr int kMaxPlaces = 16;

  // `threads` besides the caller's (at least one is started, or the
  // constructor fails with std::system_error).
  explicit TWorkers(unsigned threads) {
    // The signals that remove the temporary output are taken by the main
    // thread alone.
    sigset_t fatal = EndingSignals(), before;
    pthread_sigmask(SIG_BLOCK, &fatal, &before);
    try {
      for (unsigned k = 0; k < threads; ++k) m_threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error &) {
      // As many as could be started.
      if (m_threads.empty()) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  TWorkers(const TWorkers &) = delete;
  TWorkers &operator=(const TWorkers &) = delete;
  // Jobs that no thread has begun are dropped; those begun end first.
  ~TWorkers() {
    for (TJob &j : m_jobs) {
      int state = kPending;
      if (j.state.compare_exchange_strong(state, kDone, std::memory_order_acquire)) continue;
      while ((state = j.state.load(std::memory_order_acquire)) != kDone) j.state.wait(state);
    }
    m_quit.store(true);
    m_wake.release(static_cast<std::ptrdiff_t>(m_threads.size()));
    for (std::thread &t : m_threads) t.join();
  }

  unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

  // `place` (below kMaxPlaces) must not be busy.
  void Start(int place, std::function<void()> job) {
    TJob &j = m_jobs[place];
    j.run = std::move(job);
    j.order.store(m_started++, std::memory_order_relaxed);
    j.busy = true;
    j.state.store(kPending, std::memory_order_release);
    m_wake.release();
  }
  // Started and not yet waited for.
  bool Busy(int place) const { return m_jobs[place].busy; }
  // Whether the job is finished (Wait then returns at once).
  bool Done(int place) const { return m_jobs[place].state.load(std::memory_order_acquire) == kDone; }
  // The job's end, by whichever thread.
  void Wait(int place) {
    TJob &j = m_jobs[place];
    j.busy = false;
    if (Claim(j)) {
      Finish(j);
      return;
    }
    for (;;) {
      const int state = j.state.load(std::memory_order_acquire);
      if (state == kDone) return;
      if (RunOldest()) continue;
      j.state.wait(state, std::memory_order_acquire);
    }
  }

 private:
  static constexpr int kDone = 0;
  static constexpr int kPending = 1;
  static constexpr int kRunning = 2;

  struct TJob {
    std::function<void()> run;
    std::atomic<int> state{kDone};
    // When it was started: stored before the state turns pending, and read
    // by the threads while the caller may be starting the place anew.
    std::atomic<std::uint64_t> order{0};
    bool busy = false;  // the caller's own view
  };

  static bool Claim(TJob &j) {
    int state = kPending;
    return j.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire);
  }
  static void Finish(TJob &j) {
    j.run();
    j.state.store(kDone, std::memory_order_release);
    j.state.notify_all();
  }

  // Runs the oldest waiting job; false when none waits.
  bool RunOldest() {
    for (;;) {
      TJob *oldest = nullptr;
      std::uint64_t oldestOrder = 0;
      for (TJob &j : m_jobs) {
        if (j.state.load(std::memory_order_acquire) != kPending) continue;
        const std::uint64_t order = j.order.load(std::memory_order_relaxed);
        if (oldest == nullptr || order < oldestOrder) {
          oldest = &j;
          oldestOrder = order;
        }
      }
      if (oldest == nullptr) return false;
      // Another thread may have taken it meanwhile: look again.
      if (!Claim(*oldest)) continue;
      Finish(*oldest);
      return true;
    }
  }

  void Serve() {
    for (;;) {
      // One wake-up per job started; jobs taken by others leave wake-ups
      // that find nothing to do.
      m_wake.acquire();
      if (m_quit.load()) return;
      while (RunOldest()) {
      }
    }
  }

  std::counting_semaphore<> m_wake{0};
  std::atomic<bool> m_quit{false};
  TJob m_jobs[kMaxPlaces];
  std::uint64_t m_started = 0;
  std::vector<std::thread> m_threads;
};

}  // namespace vellumo::cli
