// Copy and Save of the whole output, read from a snapshot of the input on a
// thread of its own: the window stays responsive, and the user's edits meanwhile
// do not change what is handed out. No Qt object is used by that thread but
// the ones it makes and destroys itself (a file being saved).
#pragma once

#include "Conversion.h"
#include "FileSaver.h"
#include "Files.h"
#include "TextStore.h"

#include <QByteArray>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vellumo {

// Where an export's bytes go; made, written and finished on the export's
// thread, and destroyed there.
class TExportTarget {
 public:
  virtual ~TExportTarget() = default;
  // `total`: a guess at all the bytes there will be, for room taken once.
  virtual void Write(std::string_view bytes, std::size_t total) = 0;
  // All bytes are written: a file takes the old one's place.
  virtual void Finish() = 0;
};

class TOutputExport {
 public:
  using TTargetMaker = std::function<std::unique_ptr<TExportTarget>()>;

  // Reads `input` with CR LF breaks converted under `options` into the
  // target that `makeTarget` makes, in chunks, on a thread of its own.
  // `held`: once every byte is written the work waits for Complete() before
  // it finishes its target (a file takes the old one's place), so that the
  // GUI thread decides whether it does: a Cancel until then leaves no trace.
  TOutputExport(TTextSnapshot input, const TConvertOptions &options, TTargetMaker makeTarget,
                bool held = false);
  // Cancels what is still under way and waits for the thread.
  ~TOutputExport();
  TOutputExport(const TOutputExport &) = delete;
  TOutputExport &operator=(const TOutputExport &) = delete;

  // Waits up to `time` for the end (held: for every byte written); true
  // when it has come.
  bool WaitFor(std::chrono::milliseconds time);
  bool Ended() const { return WaitFor0(); }
  // Input bytes read, in thousandths of the whole.
  int Permille() const;
  // Stops the work unless it has already finished its target: then the
  // target (the clipboard's bytes, a file written) is gone and nothing of
  // it stays; returns false when the target had already been finished.
  bool Cancel();
  // Once ended: true when the target was finished; throws what the work
  // threw (an error writing the file).
  bool Finished() const;
  // Held: lets the work finish its target and waits until it has.
  void Complete();

 private:
  bool WaitFor0() const;
  void Run(TTextSnapshot input, TConvertOptions options, TTargetMaker makeTarget);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_endedChanged;
  bool m_ended = false;
  bool m_held = false;
  bool m_written = false;  // held: every byte written, waiting for Complete
  bool m_go = false;
  bool m_finished = false;
  bool m_cancelled = false;
  std::exception_ptr m_error;
  std::atomic<std::uint64_t> m_read{0};
  std::uint64_t m_total = 0;
  std::thread m_thread;
};

// A target that gathers the bytes for the clipboard.
class TBytesTarget : public TExportTarget {
 public:
  explicit TBytesTarget(std::shared_ptr<QByteArray> bytes) : m_bytes(std::move(bytes)) {}
  void Write(std::string_view bytes, std::size_t total) override;
  void Finish() override {}

 private:
  std::shared_ptr<QByteArray> m_bytes;
};

// A target that saves the bytes to a file, which takes the old one's place
// only once all of them are written (TFileSaver); dropped before that,
// nothing of it is left.
class TFileTarget : public TExportTarget {
 public:
  explicit TFileTarget(const std::filesystem::path &file) : m_saver(file) {}
  void Write(std::string_view bytes, std::size_t) override { m_saver.Write(bytes); }
  void Finish() override { m_saver.Commit(); }

 private:
  TFileSaver m_saver;
};

}  // namespace vellumo
