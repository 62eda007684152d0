#include "OutputExport.h"

#include "ConvertedReader.h"

#include <algorithm>

namespace vellumo {

TOutputExport::TOutputExport(TTextSnapshot input, const TConvertOptions &options, TTargetMaker makeTarget,
                             bool held)
    : m_held(held), m_total(input.Size()) {
  m_thread = std::thread(&TOutputExport::Run, this, std::move(input), options, std::move(makeTarget));
}

TOutputExport::~TOutputExport() {
  Cancel();
  m_thread.join();
}

void TOutputExport::Run(TTextSnapshot input, TConvertOptions options, TTargetMaker makeTarget) {
  bool finished = false;
  std::exception_ptr error;
  try {
    std::unique_ptr<TExportTarget> target = makeTarget();
    TConvertedReader reader(std::move(input), options, std::size_t{1} << 18);
    std::size_t written = 0;
    for (std::string_view chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
      written += chunk.size();
      target->Write(chunk, reader.GuessTotal(written));
      m_read.store(reader.Read(), std::memory_order_relaxed);
      const std::lock_guard lock(m_mutex);
      if (m_cancelled) break;
    }
    {
      // The target is finished only while the work is not cancelled: a
      // cancel either comes first and nothing is finished, or it comes too
      // late and says so. Held, it waits for the word to finish.
      std::unique_lock lock(m_mutex);
      if (m_held) {
        m_written = true;
        m_endedChanged.notify_all();
        m_endedChanged.wait(lock, [this] { return m_go || m_cancelled; });
      }
      if (!m_cancelled) {
        target->Finish();
        finished = m_finished = true;
      }
    }
    // A target not finished (a file half written) is dropped here, on the
    // thread that made it.
    target.reset();
  } catch (...) {
    error = std::current_exception();
  }
  const std::lock_guard lock(m_mutex);
  m_ended = true;
  m_finished = finished;
  m_error = error;
  m_endedChanged.notify_all();
}

bool TOutputExport::WaitFor(std::chrono::milliseconds time) {
  std::unique_lock lock(m_mutex);
  return m_endedChanged.wait_for(lock, time, [this] { return m_ended || m_written; });
}

bool TOutputExport::WaitFor0() const {
  const std::lock_guard lock(m_mutex);
  return m_ended;
}

int TOutputExport::Permille() const {
  if (m_total == 0) return 1000;
  return static_cast<int>(std::min<std::uint64_t>(1000, m_read.load(std::memory_order_relaxed) * 1000 / m_total));
}

bool TOutputExport::Cancel() {
  const std::lock_guard lock(m_mutex);
  if (m_finished) return false;
  m_cancelled = true;
  m_endedChanged.notify_all();
  return true;
}

void TOutputExport::Complete() {
  std::unique_lock lock(m_mutex);
  m_go = true;
  m_endedChanged.notify_all();
  m_endedChanged.wait(lock, [this] { return m_ended; });
}

bool TOutputExport::Finished() const {
  const std::lock_guard lock(m_mutex);
  if (m_error) std::rethrow_exception(m_error);
  return m_finished;
}

void TBytesTarget::Write(std::string_view bytes, std::size_t total) {
  // Room for the whole once, as guessed from what was read so far; a text
  // that outgrows it grows by half again.
  struct TGuess {
    std::size_t total;
    std::size_t GuessTotal(std::size_t done) const { return std::max(total, done + done / 2); }
  };
  AppendChunk(*m_bytes, bytes, TGuess{total});
}

}  // namespace vellumo
