/*
 * Fetches clipboard text, or finds out whether there is any, by one of two routes. Where Qt can
 * answer without another program, the signal is emitted during the call itself. Otherwise a job
 * goes into a lane, that lane's thread carries it out over X11, and the answer is queued back to
 * the reader's thread. Job ids hold this together: a lane's wanted tells the worker when to stop,
 * while m_asking and m_reading, used on the reader's thread, decide whether an arriving answer
 * still counts.
 */
#include "ClipboardReader.h"

#include "InputReader.h"
#include "X11Selection.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellumo {

namespace {

using Clock = std::chrono::steady_clock;

// Progress is handed to the window at most this often.
constexpr std::chrono::milliseconds kProgressEvery(50);

// Qt's X11 platform plugin is named xcb.
bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Two-byte UTF-8: the top two bits go into the lead byte, the low six into the next. 0xE9
      // becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Characters in valid UTF-8.
std::uint64_t Characters(std::string_view utf8) {
  std::uint64_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so 0xC3 0xA9 is one character.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Bytes that claim to be text as the input takes them: UTF-8 stays, other
// bytes are read as a file's are; up to a NUL, noted when anything followed.
void TakeBytes(TClipboardText &text, std::string_view bytes, x11::TTextKind kind) {
  bool leftOut = false;
  if (kind == x11::TTextKind::Latin1) {
    text.utf8 = Latin1ToUtf8(bytes);
    const std::size_t nul = text.utf8.find('\0');
    // A NUL at the very end hides nothing and is cut without a note; "ab", NUL, "c" is noted with
    // nulAt 2.
    leftOut = nul != std::string::npos && nul + 1 < text.utf8.size();
    if (nul != std::string::npos) text.utf8.resize(nul);
  } else {
    TReadText read = ReadText(bytes);
    text.utf8 = std::move(read.text);
    leftOut = read.leftOut;
  }
  if (leftOut) text.nulAt = Characters(text.utf8);
}

}  // namespace

// The worker side: two lanes, one for the question whether text is offered
// and one for reading it, each a thread with an X11 connection of its own,
// so that a question left hanging by a silent owner never holds up a read.
struct TClipboardReader::TShared {
  struct TJob {
    std::uint64_t id = 0;
    x11::TSelection selection = x11::TSelection::Clipboard;
    std::chrono::milliseconds bound{0};
  };
  // The mutex guards next and quit. There is room for one job, so a newer one replaces a job not
  // yet started. wanted is atomic because the worker reads it without the lock while a job runs.
  struct TLane {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<TJob> next;
    bool quit = false;
    std::atomic<std::uint64_t> wanted{0};  // the job still wanted; 0: none
    x11::TWaker waker;
    std::thread thread;
  };
  enum { kAsk, kRead, kLanes };
  std::array<TLane, kLanes> lanes;
  // Copied into each job as it is queued, so a change applies to later jobs and the workers never
  // read this field.
  std::chrono::milliseconds bound = kDefaultBound;

  // Where answers go; null once the reader is gone. Posting happens under
  // the lock, so none is posted after the reader's destructor took it.
  std::mutex postMutex;
  TClipboardReader *owner = nullptr;

  // Runs `call(owner)` on the reader's thread, if the reader is still there.
  template <class F>
  void Post(F call) {
    const std::lock_guard<std::mutex> lock(postMutex);
    if (owner == nullptr) return;
    // Qt drops calls still queued for a destroyed object, so target is alive whenever the call
    // runs.
    QMetaObject::invokeMethod(
        owner, [target = owner, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
  }
};

TClipboardReader::TClipboardReader(QObject *parent) : QObject(parent), m_shared(std::make_shared<TShared>()) {
  m_shared->owner = this;
}

// The order matters. Clearing owner first means a job that finishes now posts nothing. Then each
// lane is told to quit under its mutex, so that a worker about to sleep cannot miss it, and is
// woken both from the condition variable and from a wait on X11. The join comes last, because the
// threads use the shared state through a plain pointer.
TClipboardReader::~TClipboardReader() {
  {
    const std::lock_guard<std::mutex> lock(m_shared->postMutex);
    m_shared->owner = nullptr;
  }
  for (TShared::TLane &lane : m_shared->lanes) {
    {
      const std::lock_guard<std::mutex> lock(lane.mutex);
      lane.quit = true;
      lane.wanted = 0;
    }
    lane.wake.notify_one();
    lane.waker.Wake();
    // Ends at once: every wait looks at the waker.
    if (lane.thread.joinable()) lane.thread.join();
  }
}

void TClipboardReader::SetBound(std::chrono::milliseconds bound) { m_shared->bound = bound; }

bool TClipboardReader::WaitsOnOwner(QClipboard::Mode mode) {
  if (!OnX11()) return false;
  const QClipboard *clipboard = QGuiApplication::clipboard();
  return mode == QClipboard::Selection ? !clipboard->ownsSelection() : !clipboard->ownsClipboard();
}

std::optional<QClipboard::Mode> TClipboardReader::WaitingData(const QMimeData *data) {
  if (data == nullptr || !OnX11()) return std::nullopt;
  // Handing out the data object asks the server who owns the selection, not
  // the owner.
  for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection})
    if (WaitsOnOwner(mode) && data == QGuiApplication::clipboard()->mimeData(mode)) return mode;
  return std::nullopt;
}

std::optional<bool> TClipboardReader::HasTextNow() const {
  if (WaitsOnOwner(QClipboard::Clipboard)) return std::nullopt;
  const QMimeData *offered = QGuiApplication::clipboard()->mimeData();
  return offered != nullptr && offered->hasText();
}

// Starts the lanes that have no thread yet. It is called just before a job is queued, so no thread
// exists as long as Qt can answer by itself.
void TClipboardReader::StartWorker() {
  for (int which = 0; which < TShared::kLanes; ++which) {
    TShared::TLane &lane = m_shared->lanes[static_cast<size_t>(which)];
    if (lane.thread.joinable()) continue;
    // The thread holds the shared state, not the reader: it may outlive
    // neither, the destructor joins it.
    lane.thread = std::thread([shared = m_shared.get(), which] {
      TShared::TLane &me = shared->lanes[static_cast<size_t>(which)];
      x11::TSelectionReader reader(nullptr, me.waker);
      for (;;) {
        TShared::TJob job;
        {
          std::unique_lock<std::mutex> lock(me.mutex);
          me.wake.wait(lock, [&] { return me.quit || me.next.has_value(); });
          if (me.quit) return;
          job = *me.next;
          me.next.reset();
        }
        // Clears wakes left from before this job, which would otherwise disturb its waits. If a
        // wake for a newer job or for quitting is cleared too, nothing is lost: wanted has already
        // changed, and stop reports that.
        me.waker.Drain();
        const auto stop = [&me, id = job.id] { return me.wanted.load() != id; };
        if (which == TShared::kAsk) {
          bool offered = false;
          const x11::TOutcome outcome = reader.HasText(job.selection, job.bound, stop, offered);
          const bool answered = outcome == x11::TOutcome::Done;
          shared->Post([id = job.id, answered, offered](TClipboardReader *owner) {
            // Checked here, on the reader's thread, because a newer question may have been asked
            // after this answer was posted.
            if (owner->m_asking != id) return;
            owner->m_asking = 0;
            if (answered)
              Q_EMIT owner->HasTextAnswered(offered);
            else
              Q_EMIT owner->HasTextUnanswered();
          });
          continue;
        }
        auto last = Clock::now();
        const auto progress = [&](std::uint64_t received, std::uint64_t announced) {
          // last starts at the beginning of the job, so a read that takes under 50 ms reports no
          // progress.
          if (Clock::now() - last < kProgressEvery) return;
          last = Clock::now();
          shared->Post([id = job.id, received, announced](TClipboardReader *owner) {
            if (owner->m_reading == id)
              Q_EMIT owner->Progress(static_cast<qint64>(received), static_cast<qint64>(announced));
          });
        };
        // Shared, so that the queued call carries a pointer and not a copy of a long text.
        auto text = std::make_shared<TClipboardText>();
        x11::TTextKind kind = x11::TTextKind::Utf8;
        std::string bytes;
        x11::TOutcome outcome = reader.ReadText(job.selection, job.bound, stop, progress, bytes, kind);
        // Nobody waits for a cancelled read: m_reading was already reset or given to a newer
        // request.
        if (outcome == x11::TOutcome::Cancelled) continue;
        if (outcome == x11::TOutcome::Done) {
          TakeBytes(*text, bytes, kind);
          bytes = std::string();
          if (text->utf8.empty()) outcome = x11::TOutcome::NoText;
        }
        // Done also ends up as NoText here, but the failure is looked at only when the outcome is
        // not Done.
        const TClipboardFailure failure = outcome == x11::TOutcome::NoAnswer   ? TClipboardFailure::NoAnswer
                                          : outcome == x11::TOutcome::NoServer ? TClipboardFailure::NoServer
                                                                               : TClipboardFailure::NoText;
        shared->Post([id = job.id, outcome, failure, text](TClipboardReader *owner) {
          if (owner->m_reading != id) return;
          // Cleared before the signals, so that a handler sees Reading() false and can request
          // text again.
          owner->m_reading = 0;
          if (outcome == x11::TOutcome::Done)
            Q_EMIT owner->TextRead(*text);
          else
            Q_EMIT owner->Failed(failure);
        });
      }
    });
  }
}

void TClipboardReader::AskHasText() {
  if (const std::optional<bool> now = HasTextNow()) {
    // A question still open in the worker is left to run; its answer no longer matches m_asking
    // and is dropped.
    m_asking = 0;
    Q_EMIT HasTextAnswered(*now);
    return;
  }
  StartWorker();
  TShared::TLane &lane = m_shared->lanes[TShared::kAsk];
  // Both lanes draw from one counter. It is raised before use, so no job gets 0, which means none.
  m_asking = ++m_nextJob;
  {
    const std::lock_guard<std::mutex> lock(lane.mutex);
    lane.next = TShared::TJob{m_asking, x11::TSelection::Clipboard, m_shared->bound};
    // Set under the same lock as next: a worker that took the job while wanted still held the old
    // id would stop it at once.
    lane.wanted = m_asking;
  }
  lane.wake.notify_one();
  lane.waker.Wake();
}

void TClipboardReader::RequestText(QClipboard::Mode mode) {
  // Comes first so that an earlier read is dropped on the Qt route as well.
  Cancel();
  if (!WaitsOnOwner(mode)) {
    ReadFromQt(mode);
    return;
  }
  StartWorker();
  TShared::TLane &lane = m_shared->lanes[TShared::kRead];
  m_reading = ++m_nextJob;
  {
    const std::lock_guard<std::mutex> lock(lane.mutex);
    lane.next = TShared::TJob{m_reading,
                              mode == QClipboard::Selection ? x11::TSelection::Primary : x11::TSelection::Clipboard,
                              m_shared->bound};
    lane.wanted = m_reading;
  }
  lane.wake.notify_one();
  lane.waker.Wake();
}

void TClipboardReader::ReadFromQt(QClipboard::Mode mode) {
  const QMimeData *offered = QGuiApplication::clipboard()->mimeData(mode);
  TClipboardText text;
  text.fromQt = true;
  if (offered != nullptr && offered->hasText()) {
    text.qt = offered->text();
    // Qt reads text/plain as UTF-8 and makes each stray byte U+FFFD: such
    // bytes are read again, as a file's are.
    if (text.qt.contains(QChar::ReplacementCharacter)) {
      for (const QString &format : {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
        if (!offered->hasFormat(format)) continue;
        const QByteArray bytes = offered->data(format);
        // TakeBytes fills utf8 and does its own NUL cut, so clearing fromQt also skips the cut
        // below.
        text.fromQt = false;
        text.qt.clear();
        TakeBytes(text, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                  x11::TTextKind::Utf8);
        break;
      }
    }
    if (text.fromQt) {
      if (const qsizetype nul = text.qt.indexOf(QChar(0)); nul >= 0) {
        // Counted in code points, as Characters does for UTF-8, not in UTF-16 units: a letter and
        // an emoji before the NUL put it at index 3, but nulAt is 2.
        if (nul + 1 < text.qt.size()) text.nulAt = static_cast<std::uint64_t>(text.qt.left(nul).toUcs4().size());
        text.qt.truncate(nul);
      }
    }
  }
  if (text.Size() == 0) {
    Q_EMIT Failed(TClipboardFailure::NoText);
    return;
  }
  Q_EMIT TextRead(text);
}

// Resetting m_reading makes an answer already queued be ignored; resetting wanted stops the job
// itself, and the wake gets it out of a wait. A job still in next is not removed: it starts with
// stop already true.
void TClipboardReader::Cancel() {
  if (m_reading == 0) return;
  m_reading = 0;
  TShared::TLane &lane = m_shared->lanes[TShared::kRead];
  lane.wanted = 0;
  lane.waker.Wake();
}

QString TClipboardReader::Describe(TClipboardFailure failure) {
  switch (failure) {
    case TClipboardFailure::NoText:
      return {};
    case TClipboardFailure::NoAnswer:
      return QStringLiteral("Программа, которой принадлежит буфер обмена, не ответила за %1 с; текст не вставлен.")
          .arg(kDefaultBound.count() / 1000);
    case TClipboardFailure::NoServer:
      return QStringLiteral("Нет связи с X-сервером: буфер обмена не прочитан.");
  }
  return {};
}

}  // namespace vellumo
