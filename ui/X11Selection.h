// Reading an X11 selection (the clipboard or the primary selection) on a
// connection of its own, for a thread that is not the GUI's. No Qt here: the
// GUI thread's Qt connection is never touched, so an owner that never answers
// holds up only this reader, and only for as long as the bound allows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vellumo::x11 {

enum class TSelection { Clipboard, Primary };

enum class TOutcome {
  Done,       // answered: text read, or the question answered
  NoText,     // no owner, no text target, a refusal or 0 bytes
  NoAnswer,   // the owner stayed silent for longer than the bound
  Cancelled,  // the caller gave up (see TWaker)
  NoServer,   // no connection to the X server
};

// How the bytes read were labelled: UTF-8 (or what claims to be), or Latin-1
// (STRING, as the X11 conventions define it).
enum class TTextKind { Utf8, Latin1 };

// Lets another thread stop a reader's wait at once: Wake() makes the wait
// look at `stop` again.
class TWaker {
 public:
  TWaker();
  ~TWaker();
  TWaker(const TWaker &) = delete;
  TWaker &operator=(const TWaker &) = delete;
  void Wake() const;
  void Drain() const;
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// One connection to the X server and the reading of selections over it. Not
// thread-safe: one thread uses it (the waker may be woken from any).
class TSelectionReader {
 public:
  // `display` as for xcb_connect: null means $DISPLAY. Connects lazily.
  TSelectionReader(const char *display, const TWaker &waker);
  ~TSelectionReader();
  TSelectionReader(const TSelectionReader &) = delete;
  TSelectionReader &operator=(const TSelectionReader &) = delete;

  // True when the caller wants the current request dropped.
  using TStop = std::function<bool()>;
  // Bytes received so far and the size the owner announced (0: unknown).
  using TProgress = std::function<void(std::uint64_t received, std::uint64_t announced)>;

  // Whether `which` offers text, from its owner's list of targets. Each wait
  // for the owner ends after `bound` of silence.
  TOutcome HasText(TSelection which, std::chrono::milliseconds bound, const TStop &stop, bool &offered);

  // The selection's text, in the best target offered (UTF8_STRING,
  // text/plain;charset=utf-8, text/plain, STRING, TEXT); a long text arrives
  // in parts (INCR), `progress` told after each. The bound is on silence: a
  // long transfer that keeps coming is not cut off.
  TOutcome ReadText(TSelection which, std::chrono::milliseconds bound, const TStop &stop,
                    const TProgress &progress, std::string &bytes, TTextKind &kind);

 private:
  struct TConnection;
  bool Connect();
  std::string m_display;
  bool m_useEnv;
  const TWaker &m_waker;
  std::unique_ptr<TConnection> m_c;
};

}  // namespace vellumo::x11
