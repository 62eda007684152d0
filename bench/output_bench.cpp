// The output pane at 100 MB of short lines: a switch click, Copy and Save of
// the whole output, and the peak memory they reach, each road in a fresh
// process of its own (medians; the machine is shared, so compare the roads
// of one run, not figures of different runs).
//
//   output_bench [MB [LINE_MB]]      both roads side by side: MB of short lines
//                                    (default 100), one line of LINE_MB (10)
//   output_bench --child ROAD MB short|long   one road; prints its figures
//
// "window" is the program's window as it is (TfmMain); "panes" is the input
// and output panes on the text store with Copy and Save on a thread of their
// own (TOutputExport), without the rest of the window.
#include "Conversion.h"
#include "ConvertedReader.h"
#include "InputPane.h"
#include "OutputExport.h"
#include "OutputPane.h"
#include "Actions.h"
#include "Application.h"
#include "Files.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace vellumo;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its vector by value, so the sort leaves the caller's samples in order. {3, 1, 2} gives 2,
// {1, 2, 3, 10} gives 2.5 and an empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The key must include its colon, because the file is read word by word and compared whole. The
// number after it is in kB; -1 means the key was not found.
long StatusKb(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == key) {
      long kb = -1;
      status >> kb;
      return kb;
    }
  return -1;
}

// VmHWM is the highest resident size since the process began and does not fall when memory is
// freed, which is why each road needs its own process.
double PeakMb() { return static_cast<double>(StatusKb("VmHWM:")) / 1024.0; }

// Short lines such as a log or a source file holds, with an "@" in some, so
// that the Mail switch changes the output.
std::string MakeLongLine(std::size_t bytes) {
  std::string line;
  // Whole pieces are added until the size is reached, so the line may overshoot by part of one
  // piece.
  for (int i = 0; line.size() < bytes; ++i)
    line += i % 3 == 0 ? "see http://example.org/x " : i % 3 == 1 ? "mail me@example.org " : "<b>bold</b> & more ";
  return line;
}

// With `longLine`, one line of that many bytes.
std::string MakeText(std::size_t bytes, bool longLine = false) {
  if (longLine) return MakeLongLine(bytes);
  static const char *const pieces[] = {"    indented code();", " see http://example.org/x", "mail me@example.org",
                                       "<b>bold</b> & more", "текст на русском", "plain words here and there",
                                       "\tTabbed", "ftp://files.example.org/pub"};
  std::string text;
  // The last line can pass the target by at most 125 bytes: four 30-byte pieces, each with a
  // space, and the newline. 200 spare bytes therefore rule out a reallocation.
  text.reserve(bytes + 200);
  unsigned seed = 12345;
  while (text.size() < bytes) {
    // The fixed seed makes the same text in every process, so the roads are compared on equal
    // input. At the start 12345 >> 16 is 0, giving one part; the step below then makes the seed
    // 3554416254, whose upper half 54236 picks piece 4.
    const int parts = 1 + static_cast<int>((seed >> 16) % 4);
    for (int i = 0; i < parts; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % 8];
      text += ' ';
    }
    text += "\n";
  }
  return text;
}

// The longest time the event loop did not turn while `act` and the work it
// started ran, until `done`.
double LongestGap(const std::function<void()> &act, const std::function<bool()> &done) {
  double longest = 0;
  auto last = Clock::now();
  QTimer tick;
  // The 1 ms timer measures the gaps and also wakes the waiting loop below, so that `done` is
  // asked again even when no other event arrives.
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longest = std::max(longest, Ms(now - last));
    last = now;
  });
  tick.start();
  QCoreApplication::processEvents();
  // Restarted just before `act`, so that time spent inside `act` itself counts as a gap but the
  // event turn above does not.
  last = Clock::now();
  act();
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  // Counts the stretch since the last tick too, which no later tick would record.
  return std::max(longest, Ms(Clock::now() - last));
}

struct TFigures {
  std::vector<double> click, key, copy, copyGap, save, saveGap;
  double peakIn = 0, peakAfter = 0;
  bool same = true;
  void Print() const {
    // The order is a contract with main: eight figures in the order of its rows, then the flag as
    // the ninth field, parted by single spaces.
    std::printf("%.2f %.2f %.1f %.1f %.1f %.1f %.0f %.0f %d\n", Median(click), Median(key), Median(copy),
                Median(copyGap), Median(save), Median(saveGap), peakIn, peakAfter, same ? 1 : 0);
  }
};

const QString kFile = QDir::temp().filePath(QStringLiteral("vellumo_output_bench.html"));

int WindowChild(int mb, bool longLine) {
  // The cast comes before the shift because 2048 << 20 would overflow an int.
  std::string text = MakeText(static_cast<std::size_t>(mb) << 20, longLine);
  TFigures f;
  TfmMain w;
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(text);
  // Swapping with an empty string gives the storage back, which clear() need not do. The peak read
  // below still includes this copy, as it was alive during SetText.
  std::string().swap(text);
  QCoreApplication::processEvents();
  f.peakIn = PeakMb();
  // The count must stay even: ten clicks put the Mail switch back where it began, and the
  // comparison at the end uses default options.
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    w.cbMail->click();
    // repaint() paints at once, so the drawing falls inside the measured time; update() would
    // leave it to a later event.
    w.meOut->viewport()->repaint();
    f.click.push_back(Ms(Clock::now() - start));
  }
  w.meIn->setFocus();
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    QTest::keyClick(w.meIn, Qt::Key_A);
    w.meIn->viewport()->repaint();
    w.meOut->viewport()->repaint();
    f.key.push_back(Ms(Clock::now() - start));
  }
  // Answers the question for a file name with a fixed path, so Save runs unattended.
  w.OnAskSaveFile = [&] { return std::optional<std::filesystem::path>(PathFromName(kFile)); };
  for (int i = 0; i < 3; ++i) {
    QGuiApplication::clipboard()->clear();
    auto start = Clock::now();
    f.copyGap.push_back(LongestGap([&] { w.acCopy->trigger(); }, [&] { return !w.Exporting(); }));
    f.copy.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    f.saveGap.push_back(LongestGap([&] { w.acSave->trigger(); }, [&] { return !w.Exporting(); }));
    f.save.push_back(Ms(Clock::now() - start));
  }
  // Read before the comparison below, which builds further whole copies of the output and would
  // raise the peak.
  f.peakAfter = PeakMb();
  // The clipboard still holds the third Copy, since the Save after it does not clear it. The typed
  // letters are covered because the expected text comes from the pane's present input.
  f.same = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString() ==
           ConvertText(w.meIn->Text(), TConvertOptions{});
  f.Print();
  return 0;
}

int PanesChild(int mb, bool longLine) {
  std::string text = MakeText(static_cast<std::size_t>(mb) << 20, longLine);
  TFigures f;
  // Declared before the output pane, which keeps a link to it, so that it is destroyed after it.
  TInputPane in;
  TOutputPane out;
  out.resize(576, 169);
  out.SetInput(&in);
  out.show();
  (void)QTest::qWaitForWindowExposed(&out);
  in.SetText(text);
  std::string().swap(text);
  QCoreApplication::processEvents();
  f.peakIn = PeakMb();
  TConvertOptions options;
  for (int i = 0; i < 10; ++i) {
    options.Mail = !options.Mail;
    const auto start = Clock::now();
    out.SetOptions(options);
    out.viewport()->repaint();
    f.click.push_back(Ms(Clock::now() - start));
  }
  in.show();
  in.setFocus();
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    QTest::keyClick(&in, Qt::Key_A);
    in.viewport()->repaint();
    out.viewport()->repaint();
    f.key.push_back(Ms(Clock::now() - start));
  }
  const auto exported = [&](bool save, std::vector<double> &times, std::vector<double> &gaps) {
    auto bytes = std::make_shared<QByteArray>();
    // Lives outside the starting lambda so that the job outlasts it and can be polled. Declared
    // after `bytes`, it is also destroyed before the buffer its target fills.
    std::unique_ptr<TOutputExport> job;
    const auto start = Clock::now();
    gaps.push_back(LongestGap(
        [&] {
          job = std::make_unique<TOutputExport>(out.Input(), out.Options(), [&]() -> std::unique_ptr<TExportTarget> {
            if (save) return std::make_unique<TFileTarget>(PathFromName(kFile));
            return std::make_unique<TBytesTarget>(bytes);
          });
        },
        [&] {
          // Runs on every poll, but the clipboard step is reached only once, because returning
          // true ends the wait. That step counts in both the Copy time and its longest gap.
          if (!job->Ended()) return false;
          if (!save) {
            auto *mime = new QMimeData;
            mime->setData(QStringLiteral("text/plain"), *bytes);
            // The mime data shares the array's storage, so clearing drops only this reference; the
            // clipboard then takes ownership of the mime object.
            bytes->clear();
            QGuiApplication::clipboard()->setMimeData(mime);
          }
          return true;
        }));
    times.push_back(Ms(Clock::now() - start));
  };
  for (int i = 0; i < 3; ++i) {
    QGuiApplication::clipboard()->clear();
    exported(false, f.copy, f.copyGap);
    exported(true, f.save, f.saveGap);
  }
  f.peakAfter = PeakMb();
  f.same = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString() ==
           ConvertText(in.Text(), TConvertOptions{});
  f.Print();
  return 0;
}

QStringList RunChild(const QStringList &args) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), args);
  // -1 waits without a limit; the default of 30 seconds could cut off a large run.
  p.waitForFinished(-1);
  // Only standard output is read, so warnings on standard error cannot shift the fields. A child
  // that printed nothing yields one empty field, which main rejects as fewer than nine.
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

}  // namespace

int main(int argc, char **argv) {
  // Must come before the application object, which picks its platform plugin when constructed. A
  // value already set is kept, and the children inherit the result.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() >= 5 && args[1] == QLatin1String("--child")) {
    const bool longLine = args[4] == QLatin1String("long");
    return args[2] == QLatin1String("window") ? WindowChild(args[3].toInt(), longLine)
                                              : PanesChild(args[3].toInt(), longLine);
  }
  const int mb = args.size() >= 2 ? args[1].toInt() : 100;
  const int lineMb = args.size() >= 3 ? args[2].toInt() : 10;
  static const char *const rows[] = {"switch click + repaint, ms", "a letter typed + repaint, ms", "Copy, ms",
                                     "Copy, longest gap ms", "Save, ms", "Save, longest gap ms",
                                     "peak RSS with the text in, MB", "peak RSS after all, MB"};
  for (const bool longLine : {false, true}) {
    const QString size = QString::number(longLine ? lineMb : mb);
    const QString kind = QLatin1String(longLine ? "long" : "short");
    const QStringList window = RunChild({QStringLiteral("--child"), QStringLiteral("window"), size, kind});
    const QStringList panes = RunChild({QStringLiteral("--child"), QStringLiteral("panes"), size, kind});
    if (window.size() < 9 || panes.size() < 9) {
      std::printf("a child failed\n");
      return 1;
    }
    std::printf("%3s MB, %-25s %10s %14s %9s\n", qPrintable(size), longLine ? "one line" : "short lines", "window",
                "panes", "ratio");
    // The ratio is window over panes, so 300 against 150 prints 2.00 and values above 1 favour the
    // panes. The tiny floor avoids dividing by a figure that was rounded to zero.
    for (int i = 0; i < 8; ++i)
      std::printf("%-34s %10s %14s %9.2f\n", rows[i], qPrintable(window[i]), qPrintable(panes[i]),
                  window[i].toDouble() / std::max(1e-9, panes[i].toDouble()));
    std::printf("Copy as ConvertText gives it: window %s, panes %s\n\n",
                window[8] == QLatin1String("1") ? "yes" : "NO", panes[8] == QLatin1String("1") ? "yes" : "NO");
    // Shows the first table before the long-line children start, even when the output goes to a
    // pipe or file.
    std::fflush(stdout);
  }
  return 0;
}
