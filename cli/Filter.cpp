#include "Filter.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <semaphore>
#include <signal.h>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "Decoding.h"
#include "FileIo.h"
#include "vellumo_version.h"

namespace vellumo::cli {
namespace {

constexpr std::string_view kHelp =
    "Использование: vellumo [ФАЙЛ]\n"
    "  или:  vellumo --convert [ПАРАМЕТР]... [ФАЙЛ|-]\n"
    "  или:  vellumo --help | --version\n"
    "Делает простой текст безопасным для вставки в HTML: «&», «<» и «>» пишутся\n"
    "ссылками на символы, а по выбору также «@», двоеточие ссылок и пробелы\n"
    "в начале строк.\n"
    "\n"
    "Без --convert открывает окно; ФАЙЛ, если указан, загружается в него вместо\n"
    "sample.html.\n"
    "\n"
    "С --convert окно не открывается: ФАЙЛ (или стандартный ввод, если ФАЙЛ\n"
    "не указан или равен «-») преобразуется в стандартный вывод, в UTF-8,\n"
    "байт в байт как при копировании из окна.\n"
    "\n"
    "      --convert             преобразовать без окна\n"
    "      --no-mail             не заменять «@» на «&#64;»\n"
    "      --no-link             не заменять двоеточие в «http://», «https://»\n"
    "                            и «ftp://» на «&#58;»\n"
    "      --no-hard-space       не заменять пробелы в начале строк на «&nbsp;»;\n"
    "                            без этого параметра каждая строка кончается CR LF\n"
    "      --encoding=КОДИРОВКА  как читать байты ввода: auto (по умолчанию),\n"
    "                            utf-8 или windows-1251\n"
    "  -o, --output=ФАЙЛ         записать результат в ФАЙЛ, а не в стандартный\n"
    "                            вывод; ФАЙЛ заменяется, только когда результат\n"
    "                            записан целиком\n"
    "      --help                показать эту справку и выйти\n"
    "      --version             показать версию и выйти\n"
    "\n"
    "Кодировка auto читает ввод как окно: UTF-16 с меткой порядка байтов; UTF-8\n"
    "(метка отбрасывается, редкие ошибочные байты читаются как символы\n"
    "Windows-1251); иначе Windows-1251. При utf-8 ошибочные байты тоже читаются\n"
    "как символы Windows-1251.\n"
    "Символ NUL завершает текст, как в окне. Если после него есть байты, они\n"
    "не преобразуются: сообщение называет смещение NUL, код выхода 1.\n"
    "\n"
    "Коды выхода: 0 — успех, 1 — ошибка файла или преобразования,\n"
    "2 — ошибка в командной строке.\n";

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string Quoted(std::string_view s) { return "«" + std::string(s) + "»"; }

std::string InputName(const std::string &path) {
  return path == "-" ? std::string("стандартный ввод") : Quoted(path);
}

std::string OutputName(const std::optional<std::string> &path) {
  return path ? Quoted(*path) : std::string("стандартный вывод");
}

int ReadFailed(const std::string &path, const TIoError &error) {
  Say("vellumo: не удалось прочитать " + InputName(path) + ": " + error.Describe() + "\n");
  return 1;
}

int WriteFailed(const std::optional<std::string> &path, const TIoError &error) {
  Say("vellumo: ошибка записи в " + OutputName(path) + ": " + error.Describe() + "\n");
  return 1;
}

int PrintToStdout(std::string_view text) {
  TOutputFile out;
  TIoError error;
  if (!out.Open({}, error) || !out.Write(text.data(), text.size(), error) || !out.Commit(error))
    return WriteFailed(std::nullopt, error);
  return 0;
}

TEncoding Fixed(TInputEncoding encoding) {
  return encoding == TInputEncoding::Windows1251 ? TEncoding::Windows1251 : TEncoding::Utf8;
}

// A second thread that runs jobs while the caller goes on: the back half of
// the file when deciding its encoding, then whole lines out of each block
// while the caller converts the rest, writes, and reads and decodes the next
// blocks. A few jobs may wait at once, each in its own place; the thread takes
// them oldest first. A job that the thread has not begun when the caller
// wants its result is done by the caller itself, so that on a busy machine
// the filter is never slower than one thread alone.
class TLane {
 public:
  static constexpr int kPlaces = 4;

  enum class TOutcome {
    WasDone,   // the thread had finished it before the caller asked
    Waited,    // the caller waited for the thread to finish it
    DoneHere,  // the thread had not begun it: the caller did it
  };

  // Fails (std::system_error) where no thread can be started.
  TLane() {
    // The signals that remove the temporary output are taken by the main
    // thread alone.
    sigset_t fatal, before;
    sigemptyset(&fatal);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&fatal, s);
    pthread_sigmask(SIG_BLOCK, &fatal, &before);
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  TLane(const TLane &) = delete;
  TLane &operator=(const TLane &) = delete;
  ~TLane() {
    for (int place = 0; place < kPlaces; ++place)
      if (Busy(place)) Wait(place);
    m_quit.store(true);
    m_wake.release();
    m_thread.join();
  }

  // `place` must not be busy.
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
  // Whether the thread has finished the job (Wait then returns at once).
  bool Done(int place) const { return m_jobs[place].state.load(std::memory_order_acquire) == kDone; }
  // The job's end, by whichever thread.
  TOutcome Wait(int place) {
    TJob &j = m_jobs[place];
    j.busy = false;
    int state = kPending;
    if (j.state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
      j.run();
      j.state.store(kDone, std::memory_order_relaxed);
      return TOutcome::DoneHere;
    }
    if (state == kDone) return TOutcome::WasDone;
    while ((state = j.state.load(std::memory_order_acquire)) != kDone) j.state.wait(state);
    return TOutcome::Waited;
  }

 private:
  static constexpr int kDone = 0;
  static constexpr int kPending = 1;
  static constexpr int kRunning = 2;

  struct TJob {
    std::function<void()> run;
    std::atomic<int> state{kDone};
    // When it was started: stored before the state turns pending, and read
    // by the thread while the caller may be starting the place anew.
    std::atomic<std::uint64_t> order{0};
    bool busy = false;        // the caller's own view
  };

  void Run() {
    for (;;) {
      // One wake-up per job started; jobs the caller took leave wake-ups
      // that find nothing to do.
      m_wake.acquire();
      if (m_quit.load()) return;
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
        if (oldest == nullptr) break;
        int state = kPending;
        if (!oldest->state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) continue;
        oldest->run();
        oldest->state.store(kDone, std::memory_order_release);
        oldest->state.notify_all();
      }
    }
  }

  std::counting_semaphore<> m_wake{0};
  std::atomic<bool> m_quit{false};
  TJob m_jobs[kPlaces];
  std::uint64_t m_started = 0;
  std::thread m_thread;
};

// Where a second thread may start checking a file's bytes near `middle`:
// a character boundary whatever comes before (see
// TEncodingDetector::Append). `size` (none found) when the bytes there
// cannot be read.
std::uint64_t BoundaryNear(const TInputFile &input, std::uint64_t middle, std::uint64_t size) {
  unsigned char bytes[16];
  TIoError error;
  const std::uint64_t from = middle - 3;
  const ssize_t n = input.ReadAt(reinterpret_cast<char *>(bytes), sizeof bytes, from, error);
  const auto continuation = [&](ssize_t i) { return (bytes[i] & 0xC0) == 0x80; };
  for (ssize_t i = 3; i < n; ++i)
    if (!continuation(i) || (continuation(i - 1) && continuation(i - 2) && continuation(i - 3)))
      return from + static_cast<std::uint64_t>(i);
  return size;
}

// Where to cut a text so that its front part is about `share` of it: just
// after a line feed, so that the back part starts a line. 0 when there is no
// line feed to cut after, or only at the very end.
std::size_t CutAfterLineFeed(std::string_view text, double share) {
  const auto at = static_cast<std::size_t>(static_cast<double>(text.size()) * share);
  const void *found = memrchr(text.data(), '\n', at);
  if (found == nullptr) found = std::memchr(text.data() + at, '\n', text.size() - at);
  if (found == nullptr) return 0;
  const std::size_t cut = static_cast<std::size_t>(static_cast<const char *>(found) - text.data()) + 1;
  return cut < text.size() ? cut : 0;
}

int Convert(const TCommandLine &line, const TFilterSettings &settings) {
  const std::size_t block = settings.BlockSize > 0 ? settings.BlockSize : 1;
  TIoError error;
  TInputFile input;
  if (!input.Open(line.Input, error)) return ReadFailed(line.Input, error);
  TOutputFile output;
  if (!output.Open(line.Output.value_or(std::string()), error)) return WriteFailed(line.Output, error);

  // The blocks in flight: each read and decoded into its own buffers and
  // converted into its own output, which is written once every block before
  // it is written. The lane may still be converting lines of a block while
  // the next ones are read, decoded and converted.
  constexpr int kInFlight = 3;
  const std::size_t decodedRoom = TDecoder::MaxOutput(block);
  // A block's output: the part before the lane's lines (finished in one go),
  // then the part after them.
  const std::size_t convertedRoom = TConverter::MaxOutput(decodedRoom) + 2 * TConverter::MaxOutput(0);
  struct TBlock {
    std::unique_ptr<char[]> raw, decoded, converted, laneConverted;
    std::size_t before = 0;  // bytes of `converted` that go before the lane's
    std::size_t after = 0;   // bytes of `converted`, after `before`, that follow them
    std::size_t lane = 0;    // bytes of `laneConverted`, written by the lane's job
    bool beforeWritten = false;
    bool inFlight = false;
  };
  TBlock blocks[kInFlight];
  for (TBlock &b : blocks) {
    b.raw.reset(new char[block]);
    b.decoded.reset(new char[decodedRoom]);
    b.converted.reset(new char[convertedRoom]);
    b.laneConverted.reset(new char[convertedRoom]);
  }
  std::string held;  // a pipe's bytes, when the input could be read only once
  bool fromHeld = false;
  // Every line is converted on its own (its leading spaces, its line end,
  // every pattern lie within it), so whole lines can be converted apart from
  // the rest, each run of them by a fresh converter. `front` continues the
  // text converted so far.
  TConverter front(line.Options);

  // The second thread, started for the first long block or file. Declared
  // after everything its jobs use, so that it is gone before they are.
  std::unique_ptr<TLane> lane;
  bool laneFailed = std::thread::hardware_concurrency() < 2;
  const auto startLane = [&] {
    if (!lane && !laneFailed) {
      try {
        lane = std::make_unique<TLane>();
      } catch (const std::system_error &) {
        laneFailed = true;
      }
    }
    return lane != nullptr;
  };

  TEncoding encoding = Fixed(line.Encoding);
  if (line.Encoding == TInputEncoding::Auto) {
    if (input.IsRegular()) {
      // Decide over the whole file first, with a block of memory per thread:
      // a long file is checked in two halves at once.
      const std::uint64_t size = input.Size();
      std::uint64_t middle = size;
      if (size / 2 >= std::max<std::uint64_t>(settings.SplitFrom, 16) && startLane())
        middle = BoundaryNear(input, size / 2, size);
      TEncodingDetector detector, backHalf;
      TIoError backError;
      bool backFailed = false;
      // However this block is left, the back half's job is over first.
      struct TJobOver {
        TLane *lane;
        ~TJobOver() {
          if (lane != nullptr && lane->Busy(0)) lane->Wait(0);
        }
      } jobOver{lane.get()};
      if (middle < size) {
        lane->Start(0, [&] {
          for (std::uint64_t at = middle;;) {
            const ssize_t n = input.ReadAt(blocks[1].raw.get(), block, at, backError);
            if (n <= 0) {
              backFailed = n < 0;
              return;
            }
            backHalf.Feed(std::string_view(blocks[1].raw.get(), static_cast<std::size_t>(n)));
            at += static_cast<std::uint64_t>(n);
          }
        });
      }
      for (std::uint64_t done = 0; done < middle;) {
        const ssize_t n = input.Read(blocks[0].raw.get(), static_cast<std::size_t>(std::min<std::uint64_t>(block, middle - done)), error);
        if (n < 0) return ReadFailed(line.Input, error);
        if (n == 0) break;
        detector.Feed(std::string_view(blocks[0].raw.get(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
      }
      if (middle < size) {
        lane->Wait(0);
        if (backFailed) return ReadFailed(line.Input, backError);
        detector.Append(backHalf);
      } else {
        // Read on to the end, wherever that now is.
        for (;;) {
          const ssize_t n = input.Read(blocks[0].raw.get(), block, error);
          if (n < 0) return ReadFailed(line.Input, error);
          if (n == 0) break;
          detector.Feed(std::string_view(blocks[0].raw.get(), static_cast<std::size_t>(n)));
        }
      }
      encoding = detector.Result();
      if (!input.Rewind(error)) return ReadFailed(line.Input, error);
    } else {
      // A pipe cannot be read twice: it is held whole.
      for (;;) {
        const std::size_t at = held.size();
        held.resize(at + block);
        const ssize_t n = input.Read(held.data() + at, block, error);
        if (n < 0) return ReadFailed(line.Input, error);
        held.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
      }
      encoding = DetectEncoding(held);
      fromHeld = true;
    }
  }
  std::string_view rest = held;
  // The next block of input: read into `buffer`, or a view of what is held.
  const auto next = [&](char *buffer, std::string_view &bytes) {
    if (fromHeld) {
      bytes = rest.substr(0, std::min(block, rest.size()));
      rest.remove_prefix(bytes.size());
      return true;
    }
    const ssize_t n = input.Read(buffer, block, error);
    if (n < 0) return false;
    bytes = std::string_view(buffer, static_cast<std::size_t>(n));
    return true;
  };

  TDecoder decoder(encoding, /*stopAtNul=*/true);

  // The share of a block's text converted here before the lane's lines,
  // moved towards the point where neither thread waits for the other.
  double share = 0.4;
  int oldest = 0;  // the block in flight that is written next
  int inFlight = 0;
  // Writes the oldest block; with `wait`, waits for its lane job (or does
  // it), else only if that job is done. False with `wait` false when it is
  // not; `failed` on a write error.
  bool failed = false;
  const auto writeOldest = [&](bool wait) {
    TBlock &b = blocks[oldest];
    if (!b.beforeWritten) {
      if (!output.Write(b.converted.get(), b.before, error)) return !(failed = true);
      b.beforeWritten = true;
    }
    if (lane && lane->Busy(oldest)) {
      if (!wait && !lane->Done(oldest)) return false;
      const bool wasDone = lane->Wait(oldest) == TLane::TOutcome::WasDone;
      share = std::clamp(share + (wasDone ? -1.0 : 1.0) / 64, 1.0 / 16, 15.0 / 16);
    }
    if (!output.Write(b.laneConverted.get(), b.lane, error) ||
        !output.Write(b.converted.get() + b.before, b.after, error))
      return !(failed = true);
    b.inFlight = false;
    oldest = (oldest + 1) % kInFlight;
    --inFlight;
    return true;
  };

  std::uint64_t total = 0;
  std::string_view bytes;
  for (int k = 0;; k = (k + 1) % kInFlight) {
    TBlock &b = blocks[k];
    if (b.inFlight && !writeOldest(true)) return WriteFailed(line.Output, error);
    if (!next(b.raw.get(), bytes)) return ReadFailed(line.Input, error);
    if (bytes.empty()) break;
    total += bytes.size();
    const std::string_view text = decoder.Decode(bytes, b.decoded.get());
    // The lane's lines: from just after a line feed near `share` of the
    // text to just after its last line feed.
    std::size_t from = 0, to = 0;
    if (text.size() >= settings.SplitFrom && !laneFailed) {
      from = CutAfterLineFeed(text, share);
      const void *last = memrchr(text.data(), '\n', text.size());
      to = last ? static_cast<std::size_t>(static_cast<const char *>(last) - text.data()) + 1 : 0;
      if (from == 0 || from >= to || !startLane()) from = to = 0;
    }
    b.lane = 0;
    if (from < to) {
      b.before = front.Feed(text.substr(0, from), b.converted.get());
      b.before += front.Finish(b.converted.get() + b.before);
      lane->Start(k, [&options = line.Options, &b, lines = text.substr(from, to - from)] {
        TConverter converter(options);
        b.lane = converter.Feed(lines, b.laneConverted.get());
        b.lane += converter.Finish(b.laneConverted.get() + b.lane);
      });
      front = TConverter(line.Options);
      b.after = front.Feed(text.substr(to), b.converted.get() + b.before);
    } else {
      b.before = front.Feed(text, b.converted.get());
      b.after = 0;
    }
    b.beforeWritten = false;
    b.inFlight = true;
    ++inFlight;
    // What is ready goes out now.
    while (inFlight > 0 && writeOldest(false)) {
    }
    if (failed) return WriteFailed(line.Output, error);
    if (decoder.Ended()) break;
  }
  while (inFlight > 0)
    if (!writeOldest(true)) return WriteFailed(line.Output, error);
  {
    TBlock &b = blocks[0];
    const std::size_t tail = decoder.Finish(b.decoded.get());
    std::size_t n = front.Feed(std::string_view(b.decoded.get(), tail), b.converted.get());
    n += front.Finish(b.converted.get() + n);
    if (!output.Write(b.converted.get(), n, error)) return WriteFailed(line.Output, error);
  }

  // Whether anything followed the NUL: what is already read, else one more read.
  bool leftOut = false;
  if (decoder.Ended()) {
    leftOut = total > decoder.TextEnd();
    if (!leftOut) {
      if (!next(blocks[0].raw.get(), bytes)) return ReadFailed(line.Input, error);
      leftOut = !bytes.empty();
    }
  }
  if (!output.Commit(error)) return WriteFailed(line.Output, error);
  if (leftOut) {
    Say("vellumo: " + InputName(line.Input) + ": символ NUL по смещению " +
        std::to_string(decoder.NulOffset()) +
        " завершает текст; байты после него не преобразованы\n");
    return 1;
  }
  return 0;
}

}  // namespace

int ReportUsageError(const std::string &error) {
  Say("vellumo: " + error + "\nПопробуйте «vellumo --help» для получения более подробного описания.\n");
  return 2;
}

int RunCommandLine(const TCommandLine &line, const TFilterSettings &settings) {
  // A closed pipe ends the program at once and quietly, as any filter, even
  // when the caller had SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  // The system's reasons in the user's language, where it has them.
  std::setlocale(LC_MESSAGES, "");
  switch (line.Mode) {
    case TCommandLine::TMode::Help: return PrintToStdout(kHelp);
    case TCommandLine::TMode::Version: return PrintToStdout("vellumo " VELLUMO_VERSION "\n");
    case TCommandLine::TMode::Usage: return ReportUsageError(line.Error);
    case TCommandLine::TMode::Convert: return Convert(line, settings);
    case TCommandLine::TMode::Window: break;
  }
  return ReportUsageError("окно не открывается из этого режима");
}

int CopyUnchanged(const std::string &inputPath, const TFilterSettings &settings) {
  std::signal(SIGPIPE, SIG_DFL);
  TIoError error;
  TInputFile input;
  if (!input.Open(inputPath, error)) return ReadFailed(inputPath, error);
  TOutputFile output;
  if (!output.Open({}, error)) return WriteFailed(std::nullopt, error);
  std::unique_ptr<char[]> raw(new char[settings.BlockSize]);
  for (;;) {
    const ssize_t n = input.Read(raw.get(), settings.BlockSize, error);
    if (n < 0) return ReadFailed(inputPath, error);
    if (n == 0) break;
    if (!output.Write(raw.get(), static_cast<std::size_t>(n), error)) return WriteFailed(std::nullopt, error);
  }
  return output.Commit(error) ? 0 : WriteFailed(std::nullopt, error);
}

}  // namespace vellumo::cli
