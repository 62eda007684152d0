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

// A second thread that runs one job at a time while the caller goes on: the
// back half of the file when deciding its encoding, then the back part of
// each block, cut at a line break, while the caller converts the front part,
// writes, and reads and decodes the next block. A job that the thread has not
// begun when the caller wants its result is done by the caller itself, so
// that on a busy machine the filter is never slower than one thread alone.
class TLane {
 public:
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
    if (m_busy) Wait();
    m_quit.store(true);
    m_wake.release();
    m_thread.join();
  }

  void Start(std::function<void()> job) {
    m_job = std::move(job);
    m_busy = true;
    m_state.store(kPending, std::memory_order_release);
    m_wake.release();
  }
  bool Busy() const { return m_busy; }
  // The job's end, by whichever thread.
  TOutcome Wait() {
    m_busy = false;
    int state = kPending;
    if (m_state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) {
      m_job();
      m_state.store(kDone, std::memory_order_relaxed);
      return TOutcome::DoneHere;
    }
    if (state == kDone) return TOutcome::WasDone;
    while ((state = m_state.load(std::memory_order_acquire)) != kDone) m_state.wait(state);
    return TOutcome::Waited;
  }

 private:
  static constexpr int kDone = 0;
  static constexpr int kPending = 1;
  static constexpr int kRunning = 2;

  void Run() {
    for (;;) {
      // One wake-up per job started; one whose job the caller took finds
      // nothing to do (or the next job, whose own wake-up then finds none).
      m_wake.acquire();
      if (m_quit.load()) return;
      int state = kPending;
      if (!m_state.compare_exchange_strong(state, kRunning, std::memory_order_acquire)) continue;
      m_job();
      m_state.store(kDone, std::memory_order_release);
      m_state.notify_one();
    }
  }

  std::counting_semaphore<> m_wake{0};
  std::atomic<int> m_state{kDone};
  std::atomic<bool> m_quit{false};
  bool m_busy = false;  // the caller's own view
  std::function<void()> m_job;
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

  // Two of each input buffer: the lane may still be converting from one
  // while the next block is read and decoded into the other.
  std::unique_ptr<char[]> raw[2] = {std::unique_ptr<char[]>(new char[block]),
                                    std::unique_ptr<char[]>(new char[block])};
  std::string held;  // a pipe's bytes, when the input could be read only once
  bool fromHeld = false;
  const std::size_t decodedRoom = TDecoder::MaxOutput(block);
  std::unique_ptr<char[]> decoded[2] = {std::unique_ptr<char[]>(new char[decodedRoom]),
                                        std::unique_ptr<char[]>(new char[decodedRoom])};
  // The front part of a block is converted and finished in one go.
  const std::size_t convertedRoom = TConverter::MaxOutput(decodedRoom) + TConverter::MaxOutput(0);
  std::unique_ptr<char[]> converted(new char[convertedRoom]);
  std::unique_ptr<char[]> laneConverted(new char[convertedRoom]);
  // Every line is converted on its own (its leading spaces, its line end,
  // every pattern lie within it), so a text cut just after a line feed
  // converts as its two parts one after the other. `front` continues the
  // text converted so far; the lane converts the back part of a block with a
  // fresh converter, which then continues the text.
  TConverter front(line.Options);
  TConverter back(line.Options);
  std::size_t backWritten = 0;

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
          if (lane != nullptr && lane->Busy()) lane->Wait();
        }
      } jobOver{lane.get()};
      if (middle < size) {
        lane->Start([&] {
          for (std::uint64_t at = middle;;) {
            const ssize_t n = input.ReadAt(raw[1].get(), block, at, backError);
            if (n <= 0) {
              backFailed = n < 0;
              return;
            }
            backHalf.Feed(std::string_view(raw[1].get(), static_cast<std::size_t>(n)));
            at += static_cast<std::uint64_t>(n);
          }
        });
      }
      for (std::uint64_t done = 0; done < middle;) {
        const ssize_t n = input.Read(raw[0].get(), static_cast<std::size_t>(std::min<std::uint64_t>(block, middle - done)), error);
        if (n < 0) return ReadFailed(line.Input, error);
        if (n == 0) break;
        detector.Feed(std::string_view(raw[0].get(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
      }
      if (middle < size) {
        lane->Wait();
        if (backFailed) return ReadFailed(line.Input, backError);
        detector.Append(backHalf);
      } else {
        // Read on to the end, wherever that now is.
        for (;;) {
          const ssize_t n = input.Read(raw[0].get(), block, error);
          if (n < 0) return ReadFailed(line.Input, error);
          if (n == 0) break;
          detector.Feed(std::string_view(raw[0].get(), static_cast<std::size_t>(n)));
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

  // The front part's share of a block, moved towards the point where neither
  // thread waits for the other.
  double share = 0.4;
  const auto collect = [&] {
    const bool wasDone = lane->Wait() == TLane::TOutcome::WasDone;
    share = std::clamp(share + (wasDone ? -1.0 : 1.0) / 64, 1.0 / 16, 15.0 / 16);
    std::swap(front, back);
    return output.Write(laneConverted.get(), backWritten, error);
  };

  std::uint64_t total = 0;
  std::string_view bytes;
  for (int k = 0;; k ^= 1) {
    if (!next(raw[k].get(), bytes)) return ReadFailed(line.Input, error);
    if (bytes.empty()) break;
    total += bytes.size();
    const std::string_view text = decoder.Decode(bytes, decoded[k].get());
    std::size_t cut = 0;
    if (text.size() >= settings.SplitFrom && !laneFailed) {
      cut = CutAfterLineFeed(text, share);
      if (cut > 0 && !startLane()) cut = 0;
    }
    if (lane && lane->Busy() && !collect()) return WriteFailed(line.Output, error);
    std::size_t n;
    if (cut > 0) {
      back = TConverter(line.Options);
      lane->Start([&back, &backWritten, piece = text.substr(cut), out = laneConverted.get()] {
        backWritten = back.Feed(piece, out);
      });
      n = front.Feed(text.substr(0, cut), converted.get());
      n += front.Finish(converted.get() + n);
    } else {
      n = front.Feed(text, converted.get());
    }
    if (!output.Write(converted.get(), n, error)) return WriteFailed(line.Output, error);
    if (decoder.Ended()) break;
  }
  if (lane && lane->Busy() && !collect()) return WriteFailed(line.Output, error);
  {
    const std::size_t tail = decoder.Finish(decoded[0].get());
    std::size_t n = front.Feed(std::string_view(decoded[0].get(), tail), converted.get());
    n += front.Finish(converted.get() + n);
    if (!output.Write(converted.get(), n, error)) return WriteFailed(line.Output, error);
  }

  // Whether anything followed the NUL: what is already read, else one more read.
  bool leftOut = false;
  if (decoder.Ended()) {
    leftOut = total > decoder.TextEnd();
    if (!leftOut) {
      if (!next(raw[0].get(), bytes)) return ReadFailed(line.Input, error);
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
