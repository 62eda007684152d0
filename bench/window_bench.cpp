// The window's costs on the offscreen platform, the real TfmMain driven by
// events: keystrokes and moves at every size, loads, pastes, undo and redo,
// switch clicks, resizes and Copy at 100 MB, and the peak memory through
// them. Times are medians over repeated runs and include the event-loop turn
// that lays out and paints the panes.
//
//   build/release/bench/window_bench            all measures
//   build/release/bench/window_bench --quick    fewer runs, 10 MB at most
//   build/release/bench/window_bench --huge     the 100 MB measures only
//   build/release/bench/window_bench --memory   peak RSS through load,
//                                               resize, Copy, Ctrl+A and a
//                                               letter, Ctrl+Z and Copy again,
//                                               and where the memory goes
#include "Actions.h"
#include "Application.h"
#include "Files.h"
#include "InputPane.h"
#include "OutputPane.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace vellumo;
using Clock = std::chrono::steady_clock;

namespace {

// Set once in main, before the first measure runs; Keystrokes, Huge and Memory read it to choose
// their sizes and numbers of runs.
bool g_quick = false;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so that sorting leaves the caller's figures in the order of the runs. For an even
// count it gives the upper of the two middle values: 1, 2, 3, 4 gives 3. With no figures it gives
// 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Lets the window lay out and paint what changed.
void Settle() {
  // The second call picks up events that the handlers of the first one posted and left waiting.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// Milliseconds of `act` and the event-loop turn after it, median of `runs`;
// `reset` runs untimed before each.
double Time(int runs, const std::function<void()> &act, const std::function<void()> &reset = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    // Without `reset` a run starts from what the run before left: a timed key then goes into a
    // text already one letter longer.
    if (reset) reset();
    // Work still pending from `reset` is finished before the clock starts; otherwise its layout
    // and painting would be charged to `act`.
    Settle();
    const auto start = Clock::now();
    act();
    Settle();
    times.push_back(Ms(Clock::now() - start));
  }
  return Median(times);
}

// The high-water mark of the process, which Linux gives in KiB. It does not fall when memory is
// freed, so a later reading includes the peaks of all the steps before it.
long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// What is resident now, unlike PeakRssMb. The value follows the six characters of "VmRSS:" in kB;
// stol skips the blanks before the number and stops at the unit. Gives 0 where the file or the
// line is absent.
long RssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return 0;
}

// Whole lines only, so the text may pass `bytes` by less than one line. A line is 67 bytes and the
// digits of its number, which the 100 spare bytes hold without a second allocation.
std::string ShortLines(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 100);
  for (int i = 0; text.size() < bytes; ++i)
    text += "  line " + std::to_string(i) + " <a href=\"http://example.org\">me@example.org</a> текст\n";
  return text;
}

// The same overshoot as ShortLines, by less than one 35-byte piece, but with no line break at all:
// the whole text is a single line that can wrap only within itself.
std::string OneLine(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 100);
  while (text.size() < bytes) text += "word http://a.b x@y <&> текст ";
  return text;
}

// A shown window with the focus in its input, and the ways to drive it. The constructor returns
// after the first layout and paint, so the cost of opening does not fall into the first measure.
struct TWindow {
  TfmMain w;
  TWindow() {
    w.resize(600, 470);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.meIn->setFocus();
    Settle();
  }
  // The events go straight to the input pane. A key that types needs its `text` as well, since the
  // key code alone carries no character.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    QTest::sendKeyEvent(QTest::Press, w.meIn, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, w.meIn, key, text, modifiers);
  }
  void Type(char c) { Key(Qt::Key_unknown, Qt::NoModifier, QString(QChar(c))); }
  // Finds the place of the middle byte and selects from it to itself, which leaves a bare caret
  // and drops an earlier selection.
  void CaretToMiddle() {
    const TPlace middle = w.meIn->Lines().PlaceOf(w.meIn->Store().Size() / 2);
    w.meIn->Select(middle, middle);
  }
  // Turns the event loop until Loading() is false. Call it after the action that starts the work:
  // with nothing loading it returns at once.
  void WaitIdle() {
    while (w.Loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

// The goal is only printed beside the figure; nothing compares the two, and the exit status does
// not depend on them.
void Row(const char *what, double ms, const char *goal) { std::printf("  %-52s %9.3f ms   (goal %s)\n", what, ms, goal); }

// --- keystrokes and moves -----------------------------------------------------

void Keystrokes() {
  std::printf("Keystrokes, medians of %d\n", g_quick ? 20 : 100);
  const int runs = g_quick ? 20 : 100;
  for (const std::size_t mb : {1, 10}) {
    // A new window for each size, so that undo records and cached layouts of the smaller text do
    // not weigh on the larger one.
    TWindow t;
    t.w.meIn->SetText(ShortLines(mb << 20));
    t.CaretToMiddle();
    Settle();
    char label[80];
    std::snprintf(label, sizeof label, "a key at %zu MB of short lines", mb);
    Row(label, Time(runs, [&] { t.Type('x'); }), "< 0.5 ms");
    std::snprintf(label, sizeof label, "Backspace at %zu MB of short lines", mb);
    // As many Backspaces as there were keys above, from the same caret: they take the typed
    // letters out again.
    Row(label, Time(runs, [&] { t.Key(Qt::Key_Backspace); }), "< 0.5 ms");
  }
  TWindow t;
  t.w.meIn->SetText(OneLine(10 << 20));
  t.CaretToMiddle();
  Settle();
  Row("a key in one 10 MB line", Time(runs, [&] { t.Type('x'); }), "< 1 ms");
  // The caret goes back before each run, since a second Home would find it already at its goal and
  // measure next to nothing. The moves to the end below need the same.
  Row("Home in one 10 MB line", Time(runs, [&] { t.Key(Qt::Key_Home); }, [&] { t.CaretToMiddle(); }), "< 5 ms");
  Row("End in one 10 MB line", Time(runs, [&] { t.Key(Qt::Key_End); }, [&] { t.CaretToMiddle(); }), "< 5 ms");
  // No reset here: each run goes on from where the last one stopped.
  Row("Ctrl+Right in one 10 MB line", Time(runs, [&] { t.Key(Qt::Key_Right, Qt::ControlModifier); }), "< 5 ms");
  Row("Shift+End in one 10 MB line",
      Time(runs, [&] { t.Key(Qt::Key_End, Qt::ShiftModifier); }, [&] { t.CaretToMiddle(); }), "< 5 ms");
  Row("Ctrl+End in one 10 MB line", Time(runs, [&] { t.Key(Qt::Key_End, Qt::ControlModifier); },
                                         [&] { t.CaretToMiddle(); }), "< 5 ms");
}

// --- 100 MB -------------------------------------------------------------------

void Huge() {
  const std::size_t size = g_quick ? (std::size_t{10} << 20) : (std::size_t{100} << 20);
  const int runs = g_quick ? 3 : 5;
  std::printf("%zu MB of short lines, medians of %d\n", size >> 20, runs);
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("sample.html")).toStdString();
  {
    // The inner block closes the stream, so the file is flushed and complete before the window
    // loads it.
    std::ofstream out(path, std::ios::binary);
    out << ShortLines(size);
  }
  TWindow t;
  // A load as the window makes it: read and decoded off the GUI thread,
  // then put in as one store edit, shown and editable.
  Row("load from a file until editable", Time(runs, [&] {
        // WaitIdle is inside the timed part, as LoadFile may return before the text is in. The
        // reset puts in a one-letter text, so each run replaces that and not the 100 MB of the run
        // before.
        t.w.LoadFile(path);
        t.WaitIdle();
      }, [&] { t.w.meIn->SetText("x"); }),
      "< 1000 ms");
  std::printf("  (the input holds %llu bytes in %llu lines, read-only: %d)\n",
              static_cast<unsigned long long>(t.w.meIn->Store().Size()),
              static_cast<unsigned long long>(t.w.meIn->Store().LineCount()), t.w.meIn->isReadOnly());
  {
    std::vector<double> undo, redo;
    // Relies on the last load being the newest undo record, so nothing may edit the text between
    // the load and this loop. Each round ends with the redo and leaves the whole text for the
    // next.
    for (int i = 0; i < runs; ++i) {
      Settle();
      auto start = Clock::now();
      t.Key(Qt::Key_Z, Qt::ControlModifier);
      Settle();
      undo.push_back(Ms(Clock::now() - start));
      start = Clock::now();
      t.Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
      Settle();
      redo.push_back(Ms(Clock::now() - start));
    }
    Row("undo of the load", Median(undo), "< 50 ms");
    Row("redo of the load", Median(redo), "< 50 ms");
  }
  {
    // Each run from the whole text: Ctrl+A and a letter, its undo, its
    // redo, then (untimed) back to the whole text.
    std::vector<double> typeOver, undo, redo;
    // Like Time, but adds one figure to a list of the caller's choice, so that three steps that
    // depend on each other can be timed in turn within one round.
    const auto once = [](std::vector<double> &into, const std::function<void()> &act) {
      Settle();
      const auto start = Clock::now();
      act();
      Settle();
      into.push_back(Ms(Clock::now() - start));
    };
    for (int i = 0; i < runs; ++i) {
      once(typeOver, [&] {
        t.Key(Qt::Key_A, Qt::ControlModifier);
        t.Type('q');
      });
      once(undo, [&] { t.Key(Qt::Key_Z, Qt::ControlModifier); });
      once(redo, [&] { t.Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); });
      t.Key(Qt::Key_Z, Qt::ControlModifier);
    }
    Row("Ctrl+A and a letter", Median(typeOver), "< 50 ms");
    Row("its Ctrl+Z", Median(undo), "< 50 ms");
    Row("its Ctrl+Shift+Z", Median(redo), "< 50 ms");
  }
  // To be compared with the byte count printed after the load: equal counts show that the undo
  // brought the text back.
  std::printf("  (after Ctrl+A, a letter and Ctrl+Z: %llu bytes)\n",
              static_cast<unsigned long long>(t.w.meIn->Store().Size()));
  t.CaretToMiddle();
  Row("a key in the middle", Time(runs * 10, [&] { t.Type('x'); }), "< 0.5 ms");
  // A multiple of four clicks is even, so each switch ends as it began and the measures after it
  // run with the same options.
  Row("switch click (HardSpace)", Time(runs * 4, [&] { t.w.cbHardSpace->click(); }), "< 5 ms");
  Row("switch click (Mail)", Time(runs * 4, [&] { t.w.cbMail->click(); }), "< 5 ms");
  // Starts at the width that TWindow sets, so the first run already changes it. Every run must, as
  // a resize to the same size would wrap nothing anew.
  int width = 600;
  Row("resize, new wrapping shown", Time(runs * 4, [&] {
        width = width == 600 ? 900 : 600;
        t.w.resize(width, 470);
      }), "< 50 ms");
  // Goes to the end, or to the middle when already there, so that each run moves the bar.
  Row("scroll bar dragged to the middle and the end", Time(runs * 4, [&] {
        QScrollBar *bar = t.w.meIn->verticalScrollBar();
        bar->setValue(bar->value() == bar->maximum() ? bar->maximum() / 2 : bar->maximum());
      }), "");
  const std::string half = ShortLines(size / 2);
  QGuiApplication::clipboard()->setText(QString::fromStdString(half));
  // The reset takes out the paste of the run before, or the text would grow by half its size each
  // time. The last paste is not undone, so the Copy below works on a text that still has it.
  Row("Ctrl+V of half the size at the caret", Time(runs, [&] {
        t.Key(Qt::Key_V, Qt::ControlModifier);
        t.WaitIdle();
      }, [&] { t.Key(Qt::Key_Z, Qt::ControlModifier); }), "< 500 ms");
  Row("Copy of the whole output", Time(runs, [&] {
        t.w.acCopy->trigger();
        t.WaitIdle();
      }), "");
}

// --- memory -------------------------------------------------------------------

void Memory() {
  const std::size_t size = g_quick ? (std::size_t{10} << 20) : (std::size_t{100} << 20);
  std::printf("Memory with %zu MB of short lines (RSS, MB)\n", size >> 20);
  // Taken after the application object exists and before the window does; printed at the end as
  // the share of the program and Qt.
  const long start = RssMb();
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("sample.html")).toStdString();
  {
    std::ofstream out(path, std::ios::binary);
    // This string is freed before the window opens, but the peak already counts it.
    out << ShortLines(size);
  }
  TWindow t;
  std::printf("  %-40s %6ld\n", "empty window", RssMb());
  t.w.LoadFile(path);
  t.WaitIdle();
  Settle();
  std::printf("  %-40s %6ld  (peak %ld)\n", "loaded", RssMb(), PeakRssMb());
  t.w.resize(900, 470);
  Settle();
  std::printf("  %-40s %6ld  (peak %ld)\n", "resized", RssMb(), PeakRssMb());
  t.w.acCopy->trigger();
  t.WaitIdle();
  // Another program reads the clipboard: the bytes are handed over.
  const qsizetype copied = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size();
  std::printf("  %-40s %6ld  (peak %ld, %lld bytes)\n", "Copy, read back", RssMb(), PeakRssMb(),
              static_cast<long long>(copied));
  t.Key(Qt::Key_A, Qt::ControlModifier);
  t.Type('q');
  Settle();
  std::printf("  %-40s %6ld  (peak %ld)\n", "Ctrl+A and a letter", RssMb(), PeakRssMb());
  t.Key(Qt::Key_Z, Qt::ControlModifier);
  Settle();
  t.w.acCopy->trigger();
  t.WaitIdle();
  (void)QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size();
  std::printf("  %-40s %6ld  (peak %ld)\n", "Ctrl+Z, Copy again", RssMb(), PeakRssMb());
  QGuiApplication::clipboard()->clear();
  Settle();
  const TTextSnapshot &text = t.w.meIn->Store().Snapshot();
  // MemoryUse includes the bytes of the text, so the store's overhead is the difference between
  // the first two figures.
  std::printf("  where it goes: store %.1f MB for %.1f MB of text (%llu lines), layouts cached %zu segments of "
              "%lld bytes (input) and %zu (output), the rest the program and Qt (%ld MB before the window)\n",
              static_cast<double>(text.MemoryUse()) / (1 << 20), static_cast<double>(text.Size()) / (1 << 20),
              static_cast<unsigned long long>(text.LineCount()), t.w.meIn->Cache().Size(),
              static_cast<long long>(t.w.meIn->Cache().Characters()), t.w.meOut->Cache().Size(), start);
  std::printf("  peak RSS through it all: %ld MB (goal <= 400)\n", PeakRssMb());
}

}  // namespace

int main(int argc, char **argv) {
  // Must come before the application object, which picks its platform plugin when it is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  g_quick = args.contains(QStringLiteral("--quick"));
  std::printf("window_bench (offscreen; the machine is shared, figures are noisy)\n");
  // Runs alone, even beside --huge: the peak belongs to the whole process, and other measures
  // before it would raise it.
  if (args.contains(QStringLiteral("--memory"))) {
    Memory();
    return 0;
  }
  if (!args.contains(QStringLiteral("--huge"))) Keystrokes();
  Huge();
  return 0;
}
