// The window's cost per edit, on the offscreen platform: each measure on the
// live road (only the touched lines converted again; from the view threshold
// on, the output's view, which converts only the lines it shows) beside the
// whole-text road (read the whole input, convert, set the whole output), in
// the same run. The document road (the output held converted in its document
// at any size, as before the view) is measured beside the view where they
// differ.
// Times are medians over repeated runs and include the event loop turn that
// lays out and paints the panes.
//
//   build/release/bench/window_bench            all measures
//   build/release/bench/window_bench --quick    1 MB only, fewer runs
//   build/release/bench/window_bench --huge     100 MB of short lines: view and
//                                               document road, once each
//   build/release/bench/window_bench --gaps     longest event-loop gaps only
//   build/release/bench/window_bench --idle     CPU time while idle with a short
//                                               text and with a 4 KB, a 1 MB and
//                                               a 10 MB line
//   build/release/bench/window_bench --long     loads, pastes and undo of 10 to
//                                               100 MB: built off the GUI thread
//                                               beside set at once, each in a
//                                               child process
//   build/release/bench/window_bench --view-edits  edits of 10 MB with the output
//                                               a view, beside the document road
//   build/release/bench/window_bench --append   10 and 100 MB appended to the
//                                               input in slices of 4000 lines
//   build/release/bench/window_bench --swaps    undo and redo of a 10 and 100 MB
//                                               load: the view's index kept
//                                               beside read again
//   build/release/bench/window_bench --partial  half of 100 MB deleted, typed over
//                                               and cut, with undo and redo, and
//                                               2 MB pasted into its middle: the
//                                               long road beside today's
//   build/release/bench/window_bench --drops    a quarter of 100 MB dragged and
//                                               dropped, middle-click pasted,
//                                               copied from the output,
//                                               typed over by an input method:
//                                               the long road beside Qt's own;
//                                               --drops NAME: that measure only
//   build/release/bench/window_bench --export   Copy, Save and Text() of 10 and
//                                               100 MB: read in chunks beside
//                                               the whole raw text, and Copy
//                                               and Save in parts beside one
//                                               reader, each size in a child
//                                               process
#include "Conversion.h"
#include "LiveResult.h"
#include "OldOutputPane.h"
#include "Platform.h"
#include "FileSaver.h"
#include "TextCodec.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QMimeData>
#include <QProcess>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace vellumo;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `prepare` is not timed, `act` is, with the event loop turn after it.
double Time(int runs, const std::function<void()> &prepare, const std::function<void()> &act) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    act();
    QCoreApplication::processEvents();
    times.push_back(Ms(Clock::now() - start));
  }
  return Median(times);
}

// Lines of 20 to 100 characters such as a pasted log or source file holds:
// indentation, links, mail addresses, markup and Cyrillic.
std::string MakeText(size_t bytes) {
  static const char *const pieces[] = {"    indented code();", " see http://example.org/x", "mail me@example.org",
                                       "<b>bold</b> & more", "текст на русском", "plain words here and there",
                                       "\tTabbed", "ftp://files.example.org/pub"};
  std::string text;
  text.reserve(bytes + 200);
  unsigned seed = 12345;
  while (text.size() < bytes) {
    const int parts = 1 + static_cast<int>((seed >> 16) % 4);
    for (int i = 0; i < parts; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % 8];
      text += ' ';
    }
    text += "\r\n";
  }
  return text;
}

// The peak resident size of this program since it started. The kernel's
// count in getrusage() keeps the peak of the process before exec, which for a
// child started by a large parent is the parent's size; the peak of the
// memory map (VmHWM) starts afresh.
long StatusKb(const char *field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    const QByteArray name(field);
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

long PeakRssKb() {
  const long peak = StatusKb("VmHWM:");
  if (peak >= 0) return peak;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The resident size now.
long RssKb() { return StatusKb("VmRSS:"); }

// Runs this benchmark again with `args` (a child measures one road in a
// fresh process) and gives the words it printed.
QStringList RunChild(const QStringList &args) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), args);
  p.waitForFinished(-1);
  return QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void Key(QWidget *w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
  QTest::sendKeyEvent(QTest::Press, w, key, text, modifiers);
  QTest::sendKeyEvent(QTest::Release, w, key, text, modifiers);
}

void MoveTo(TMemo *memo, int position, int anchor = -1) {
  QTextCursor c(memo->document());
  c.setPosition(anchor < 0 ? position : anchor);
  c.setPosition(position, QTextCursor::KeepAnchor);
  memo->setTextCursor(c);
}

int MiddleLineStart(TMemo *memo) {
  return memo->document()->findBlockByNumber(memo->document()->blockCount() / 2).position();
}

bool Consistent(const TfmMain &w) {
  TConvertOptions o;
  o.Mail = w.cbMail->isChecked();
  o.Link = w.cbLink->isChecked();
  o.HardSpace = w.cbHardSpace->isChecked();
  return w.meOut->Text() == ConvertText(w.meIn->Text(), o);
}

struct TRow {
  QString name;
  double live;
  double whole;
};

void Print(const std::vector<TRow> &rows) {
  std::printf("%-44s %12s %12s %9s\n", "measure", "live ms", "whole ms", "whole/live");
  for (const TRow &r : rows)
    std::printf("%-44s %12.2f %12.2f %9.1f\n", qPrintable(r.name), r.live, r.whole, r.whole / r.live);
  std::fflush(stdout);
}

// The edits of one text size, on one road; `document`: the output never
// becomes a view.
std::vector<double> Edits(const std::string &text, bool live, int runs, bool document = false) {
  TfmMain w;
  if (document || !live) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(text);
  w.LiveResult()->SetEnabled(live);
  TMemo *in = w.meIn;
  std::vector<double> r;
  const int mid = MiddleLineStart(in) + 7;
  r.push_back(Time(runs, [&] { MoveTo(in, mid); }, [&] { Key(in, Qt::Key_X, {}, QStringLiteral("x")); }));
  r.push_back(Time(runs, [&] { MoveTo(in, mid + 1); }, [&] { Key(in, Qt::Key_Backspace); }));
  r.push_back(Time(runs, [&] { MoveTo(in, mid); }, [&] { Key(in, Qt::Key_Return, {}, QStringLiteral("\r")); }));
  r.push_back(Time(runs, [&] { MoveTo(in, mid + 1); }, [&] { Key(in, Qt::Key_Backspace); }));
  // Ten lines selected and deleted; then undone and redone, one pair per run.
  const int from = MiddleLineStart(in);
  const int to = in->document()->findBlock(from).blockNumber() + 10;
  const int end = in->document()->findBlockByNumber(to).position() + 3;
  r.push_back(Time(runs, [&] { MoveTo(in, end, from); }, [&] {
    Key(in, Qt::Key_Delete);
  }));
  const QKeyCombination redo = QKeySequence(QKeySequence::Redo)[0];
  std::vector<double> undo, redone;
  for (int i = 0; i < runs; ++i) {
    undo.push_back(Time(1, nullptr, [&] { Key(in, Qt::Key_Z, Qt::ControlModifier); }));
    redone.push_back(Time(1, nullptr, [&] { Key(in, redo.key(), redo.keyboardModifiers()); }));
  }
  r.push_back(Median(undo));
  r.push_back(Median(redone));
  if (!Consistent(w)) std::printf("!! output differs from the whole input converted\n");
  return r;
}

// One line of `bytes` with no line break, such as minified markup.
std::string MakeLine(size_t bytes) {
  std::string line = MakeText(bytes);
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// Keystrokes in the middle of one long line, with the line held in pieces or
// in one block (pieces off: the road before pieces).
std::vector<double> LongLine(const std::string &line, bool pieces, int runs) {
  TfmMain w;
  w.meIn->SetPieceSize(pieces ? TMemo::kDefaultPieceSize : 0);
  // The road before pieces held the output in its document too.
  if (!pieces) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(line);
  QCoreApplication::processEvents();
  TMemo *in = w.meIn;
  // The middle of the text, shown, as where a user would type.
  const int mid = in->document()->characterCount() / 2;
  MoveTo(in, mid);
  in->ensureCursorVisible();
  QCoreApplication::processEvents();
  std::vector<double> r;
  r.push_back(Time(runs, [&] { MoveTo(in, mid); }, [&] { Key(in, Qt::Key_X, {}, QStringLiteral("x")); }));
  r.push_back(Time(runs, [&] { MoveTo(in, mid + 1); }, [&] { Key(in, Qt::Key_Backspace); }));
  r.push_back(Time(runs, [&] { MoveTo(in, mid); }, [&] { Key(in, Qt::Key_Return, {}, QStringLiteral("\r")); }));
  r.push_back(Time(runs, nullptr, [&] { Key(in, Qt::Key_Z, Qt::ControlModifier); }));
  r.push_back(Time(std::min(runs, 5), nullptr, [&] { w.cbMail->click(); }));
  if (!Consistent(w)) std::printf("!! output differs from the whole input converted\n");
  return r;
}

// CPU time over two seconds of an idle window whose input has the focus, so
// that its caret blinks.
double IdleCpu(const std::string &text, bool pieces) {
  TfmMain w;
  w.meIn->SetPieceSize(pieces ? TMemo::kDefaultPieceSize : 0);
  if (!pieces) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.activateWindow();
  (void)QTest::qWaitForWindowActive(&w);
  w.meIn->setFocus();
  w.meIn->SetText(text);
  MoveTo(w.meIn, w.meIn->document()->characterCount() / 2);
  w.meIn->ensureCursorVisible();
  // The text's first layout and paint, and the output's first rows, are
  // done before the idle time is measured. A plain event loop waits, not
  // QTest::qWait, which wakes every 10 ms and would count its own polling.
  const auto wait = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  wait(500);
  const double before = CpuMs();
  wait(2000);
  return CpuMs() - before;
}

// The longest time the event loop went without turning while `act` ran and
// until `done` said the work was over (or ten seconds passed): how long the
// window could not repaint.
double LongestGap(const std::function<void()> &act, const std::function<bool()> &done,
                  std::chrono::seconds limit = std::chrono::seconds(10)) {
  double longest = 0;
  auto last = Clock::now();
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longest = std::max(longest, Ms(now - last));
    last = now;
  });
  tick.start();
  QCoreApplication::processEvents();
  last = Clock::now();
  act();
  const auto start = Clock::now();
  // Waits for events (the tick wakes it): a busy loop here would take a core
  // from the work measured.
  while (!done() && Clock::now() - start < limit) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  longest = std::max(longest, Ms(Clock::now() - last));
  return longest;
}

// Longest event-loop gaps of the long operations on 10 MB.
void Gaps() {
  const std::string text = MakeText(10u << 20);
  const std::string line = MakeLine(10u << 20);
  const QString file = QDir::temp().filePath(QStringLiteral("vellumo_bench_load.txt"));
  {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  TfmMain w;
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  const double load = LongestGap([&] { w.LoadFile(PathFromName(file)); }, [&] { return !w.Loading(); });
  const double click = LongestGap([&] { w.cbMail->click(); }, [] { return true; });
  QGuiApplication::clipboard()->setText(QString::fromStdString("x" + text));
  const double paste = LongestGap([&] { w.acPaste->trigger(); }, [] { return true; });
  QGuiApplication::clipboard()->setText(QString::fromStdString(line));
  const double pasteLine = LongestGap([&] { w.acPaste->trigger(); }, [] { return true; });
  const double clickLine = LongestGap([&] { w.cbMail->click(); }, [] { return true; });
  QFile::remove(file);
  std::printf("longest event-loop gap, 10 MB: file loaded %.0f ms, switch click %.0f ms, Paste %.0f ms; "
              "one 10 MB line: Paste %.0f ms, switch click %.0f ms\n",
              load, click, paste, pasteLine, clickLine);
}

// Child process: 100 MB of short lines set into the input, switch clicks, a
// keystroke, the whole output taken (as Copy and Save take it), and the peak
// resident size; on the view or on the document road. The document road
// takes tens of seconds a click: one run of each there.
int HugeChild(bool document) {
  const std::string text = MakeText(100u << 20);
  TfmMain w;
  if (document) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  const double set = Time(1, nullptr, [&] { w.meIn->SetText(text); });
  const long afterSet = RssKb();
  const long peakSet = PeakRssKb();
  const int runs = document ? 1 : 5;
  const double click = Time(runs, nullptr, [&] { w.cbMail->click(); });
  const double same = Time(runs, nullptr, [&] { w.cbLink->click(); w.cbLink->click(); }) / 2;
  MoveTo(w.meIn, MiddleLineStart(w.meIn));
  const double key = Time(document ? 1 : 5, nullptr, [&] { Key(w.meIn, Qt::Key_X, {}, QStringLiteral("x")); });
  const long peakBeforeCopy = PeakRssKb();
  size_t bytes = 0;
  const double whole = Time(document ? 1 : 3, nullptr, [&] { bytes = w.meOut->Text().size(); });
  std::printf("%s %.0f %.1f %.1f %.2f %.0f %ld %ld %ld %ld %zu\n", document ? "document" : "view", set, click, same,
              key, whole, PeakRssKb() / 1024, afterSet / 1024, peakSet / 1024, peakBeforeCopy / 1024, bytes);
  return 0;
}

// Runs both children of --huge and prints them side by side.
void Huge() {
  struct TRun {
    double set = 0, click = 0, same = 0, key = 0, whole = 0;
    long rss = 0, afterSet = 0, peakSet = 0, peakBeforeCopy = 0;
  };
  const auto run = [](const QString &road) {
    const QStringList f = RunChild({QStringLiteral("--huge-child"), road});
    TRun r;
    if (f.size() >= 10) {
      r.afterSet = f[7].toLong();
      r.peakSet = f[8].toLong();
      r.peakBeforeCopy = f[9].toLong();
      r.set = f[1].toDouble();
      r.click = f[2].toDouble();
      r.same = f[3].toDouble();
      r.key = f[4].toDouble();
      r.whole = f[5].toDouble();
      r.rss = f[6].toLong();
    }
    return r;
  };
  const TRun view = run(QStringLiteral("view"));
  const TRun doc = run(QStringLiteral("document"));
  std::printf("100 MB of short lines          %12s %14s %9s\n", "view", "document road", "doc/view");
  const auto row = [](const char *name, double a, double b, const char *unit) {
    std::printf("%-30s %10.1f %s %12.1f %s %9.1f\n", name, a, unit, b, unit, b / a);
  };
  row("set the text", view.set, doc.set, "ms");
  row("switch click (output changes)", view.click, doc.click, "ms");
  row("switch click (output the same)", view.same, doc.same, "ms");
  row("keystroke", view.key, doc.key, "ms");
  row("whole output taken (Copy)", view.whole, doc.whole, "ms");
  row("peak RSS", static_cast<double>(view.rss), static_cast<double>(doc.rss), "MB");
  row("  peak while the text is set", static_cast<double>(view.peakSet), static_cast<double>(doc.peakSet), "MB");
  row("  resident once it is set", static_cast<double>(view.afterSet), static_cast<double>(doc.afterSet), "MB");
  row("  peak before Copy", static_cast<double>(view.peakBeforeCopy), static_cast<double>(doc.peakBeforeCopy), "MB");
  std::fflush(stdout);
}

// Child process: the peak resident size with 10 MB typed into.
int RssChild(const QString &road) {
  const bool live = road != QLatin1String("whole");
  const std::string text = MakeText(10u << 20);
  TfmMain w;
  if (road != QLatin1String("view")) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.LiveResult()->SetEnabled(live);
  w.meIn->SetText(text);
  QCoreApplication::processEvents();
  MoveTo(w.meIn, MiddleLineStart(w.meIn));
  for (int i = 0; i < 20; ++i) {
    Key(w.meIn, Qt::Key_X, {}, QStringLiteral("x"));
    QCoreApplication::processEvents();
  }
  std::printf("%ld\n", PeakRssKb());
  return 0;
}

double RssOf(const QString &road) {
  return RunChild({QStringLiteral("--rss"), road}).value(0).toDouble() / 1024.0;
}

double StartUp(const std::string *sample, int runs) {
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/sample.html");
  const bool existed = QFile::exists(path);
  if (sample != nullptr && !existed) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(sample->data(), static_cast<qint64>(sample->size()));
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto w = std::make_unique<TfmMain>();
    w->show();
    (void)QTest::qWaitForWindowExposed(w.get());
    QCoreApplication::processEvents();
    times.push_back(Ms(Clock::now() - start));
  }
  if (sample != nullptr && !existed) QFile::remove(path);
  return Median(times);
}

// Child process: one long operation on the input, on one road: "new" lays
// the text out off the GUI thread and fills a document shown empty in
// slices, "swap" builds the whole document off the GUI thread and swaps it
// in at once, "old" sets it at once (the limit for setting at once raised
// past any text). The output is left out ("input"),
// so that only the input's share shows, or kept ("both") with its road of
// the day. Prints the longest event-loop gap, the time until the text is in,
// and the peak resident size.
int LongChild(const QString &what, const QString &road, bool withOutput) {
  const size_t mb = what.endsWith(QLatin1String("100")) ? 100 : what.endsWith(QLatin1String("50")) ? 50 : 10;
  // "line...": one line, no break, as minified files come.
  const bool oneLine = what.startsWith(QLatin1String("line"));
  const std::string text = oneLine ? MakeLine(mb << 20) : MakeText(mb << 20);
  const QString file = QDir::temp().filePath(QStringLiteral("vellumo_bench_long.txt"));
  const bool start = what.startsWith(QLatin1String("start"));
  const bool deleting = what.startsWith(QLatin1String("delete")) || what.startsWith(QLatin1String("undodel"));
  if (what.startsWith(QLatin1String("load")) || oneLine || what.startsWith(QLatin1String("undo")) || deleting) {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  const QString sample = QCoreApplication::applicationDirPath() + QStringLiteral("/sample.html");
  if (start) {
    QFile f(sample);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  if (what.startsWith(QLatin1String("paste"))) QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  // "pastecaret": Ctrl+V in the middle of a 1 MB text, not over all of it.
  const bool atCaret = what.startsWith(QLatin1String("pastecaret"));
  const std::string around = atCaret ? MakeText(1u << 20) : std::string();
  int middleLine = 0;
  const auto begin = Clock::now();
  TfmMain w;
  const auto applyRoad = [&] {
    if (road == QLatin1String("old")) w.meIn->SetQuickLimit(SIZE_MAX);
    if (road == QLatin1String("swap")) w.meIn->SetSlicedFill(false);
    if (!withOutput) QObject::disconnect(w.meIn, &TMemo::Change, &w, &TfmMain::meInChange);
  };
  applyRoad();
  double shown = 0;
  double gap = 0;
  double in = 0;
  const std::chrono::seconds limit(180);
  if (start) {
    // From the window's making to its being shown, and the sample in.
    gap = LongestGap(
        [&] {
          w.show();
          (void)QTest::qWaitForWindowExposed(&w);
          shown = Ms(Clock::now() - begin);
        },
        [&] { return !w.Loading(); }, limit);
    in = Ms(Clock::now() - begin);
    QFile::remove(sample);
  } else {
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    if (what.startsWith(QLatin1String("undo")) || deleting) {
      w.LoadFile(PathFromName(file));
      while (w.Loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (deleting) {
      w.meIn->setFocus();
      Key(w.meIn, Qt::Key_A, Qt::ControlModifier);
      QCoreApplication::processEvents();
      if (what.startsWith(QLatin1String("undodel"))) {
        Key(w.meIn, Qt::Key_Delete);
        QCoreApplication::processEvents();
        // "undodelidle": the user pauses before Ctrl+Z, and the window is idle.
        if (what.startsWith(QLatin1String("undodelidle"))) QTest::qWait(15000);
      }
    }
    const auto from = Clock::now();
    if (atCaret) {
      w.meIn->SetText(around);
      w.meIn->setFocus();
      QTextCursor middle = w.meIn->textCursor();
      middleLine = w.meIn->document()->blockCount() / 2;
      middle.setPosition(w.meIn->document()->findBlockByNumber(middleLine).position());
      w.meIn->setTextCursor(middle);
      QCoreApplication::processEvents();
    }
    if (atCaret)
      gap = LongestGap([&] { Key(w.meIn, Qt::Key_V, Qt::ControlModifier); }, [&] { return !w.Loading(); }, limit);
    else if (what.startsWith(QLatin1String("delete")))
      gap = LongestGap([&] { Key(w.meIn, Qt::Key_Delete); }, [] { return true; }, limit);
    else if (what.startsWith(QLatin1String("load")) || oneLine)
      gap = LongestGap([&] { w.LoadFile(PathFromName(file)); }, [&] { return !w.Loading(); }, limit);
    else if (what.startsWith(QLatin1String("paste")))
      gap = LongestGap([&] { w.acPaste->trigger(); }, [&] { return !w.Loading(); }, limit);
    else
      gap = LongestGap([&] { Key(w.meIn, Qt::Key_Z, Qt::ControlModifier); }, [] { return true; }, limit);
    in = Ms(Clock::now() - from);
  }
  QFile::remove(file);
  // Before the check below, which holds the text several times over.
  const long peak = PeakRssKb() / 1024;
  bool right = false;
  if (atCaret) {
    // The first half of the lines, the text pasted, the rest.
    size_t half = 0;
    for (int lines = 0; lines < middleLine; ++lines) half = around.find('\n', half) + 1;
    right = w.meIn->Text() == NormalizeLineBreaks(around.substr(0, half) + text + around.substr(half));
  } else {
    right = what.startsWith(QLatin1String("delete")) || what == QLatin1String("undo100")
                ? w.meIn->Text().empty()
                : w.meIn->Text() == NormalizeLineBreaks(text);
  }
  std::printf("%.0f %.0f %.0f %ld %d\n", gap, in, shown, peak, right ? 1 : 0);
  return 0;
}

void Long() {
  struct TCase {
    const char *what;
    const char *name;
  };
  static const TCase cases[] = {{"load10", "load 10 MB file"},
                                {"load100", "load 100 MB file"},
                                {"line100", "load 100 MB file of one line"},
                                {"paste50", "Paste 50 MB"},
                                {"pastecaret50", "Ctrl+V of 50 MB into 1 MB"},
                                {"undo100", "Ctrl+Z of a 100 MB load"},
                                {"delete100", "Delete of all 100 MB (Ctrl+A)"},
                                {"undodel100", "Ctrl+Z of that Delete"},
                                {"undodelidle100", "the same after 15 s idle"},
                                {"start100", "start with a 100 MB sample.html"}};
  const auto run = [](const char *what, const char *road, bool output) {
    const QStringList f = RunChild({QStringLiteral("--long-child"), QLatin1String(what), QLatin1String(road),
                                    QLatin1String(output ? "both" : "input")});
    return f.size() == 5 ? f : QStringList{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"),
                                            QStringLiteral("?"), QStringLiteral("0")};
  };
  // Each column's median over `runs` runs of the child; the roads take turns,
  // so that a noisy spell of the machine falls on all of them.
  const auto medians = [&](const char *what, const std::vector<const char *> &roads, bool output, int runs) {
    std::vector<std::vector<QStringList>> all(roads.size());
    for (int i = 0; i < runs; ++i)
      for (size_t r = 0; r < roads.size(); ++r) all[r].push_back(run(what, roads[r], output));
    std::vector<QStringList> rows;
    for (const std::vector<QStringList> &results : all) {
      QStringList row;
      for (int column = 0; column < 4; ++column) {
        std::vector<double> values;
        for (const QStringList &f : results) values.push_back(f[column].toDouble());
        row << QString::number(Median(values), 'f', 0);
      }
      bool right = true;
      for (const QStringList &f : results) right = right && f[4] == QLatin1String("1");
      row << QLatin1String(right ? "1" : "0");
      rows.push_back(row);
    }
    return rows;
  };
  const auto print = [](const char *name, const char *road, const QStringList &f) {
    std::printf("%-34s %-6s %10s %10s %10s %9s%s\n", name, road, qPrintable(f[0]), qPrintable(f[1]),
                qPrintable(f[2]), qPrintable(f[3]), f[4] == QLatin1String("1") ? "" : "  !! wrong text");
    std::fflush(stdout);
  };
  std::printf("medians of 3 (set at once: 1 run)\n");
  std::printf("%-34s %-6s %10s %10s %10s %9s\n", "input side (output left out)", "road", "gap ms", "done ms",
              "shown ms", "peak MB");
  for (const TCase &c : cases) {
    const std::vector<const char *> roads = {"new", "swap"};
    const std::vector<QStringList> rows = medians(c.what, roads, false, 3);
    for (size_t r = 0; r < roads.size(); ++r) print(c.name, roads[r], rows[r]);
    print(c.name, "old", run(c.what, "old", false));
  }
  std::printf("\nwith the output of the day\n");
  for (const char *what : {"load10", "load100"}) {
    const std::vector<const char *> roads = {"new", "swap"};
    const std::vector<QStringList> rows = medians(what, roads, true, 3);
    for (size_t r = 0; r < roads.size(); ++r)
      print(what == std::string("load10") ? "load 10 MB file" : "load 100 MB file", roads[r], rows[r]);
  }
}

// Shows the window with `text` in the input, laid out, the input focused.
void ShowWithText(TfmMain &w, const std::string &text) {
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(text);
  QCoreApplication::processEvents();
  w.meIn->setFocus();
}

// Child process: 100 MB of short lines in the input, half of it selected
// ("tail": from the middle line to the end; "middle": the second and third
// quarters of the lines) and removed by Delete, typed over by a letter and
// cut by Ctrl+X, each followed by Ctrl+Z and Ctrl+Y and a Ctrl+Z that brings
// the text back for the next; or ("paste") Ctrl+V of 2 MB at the middle line.
// "old": today's road (the edits by Qt at once, the limit for that raised
// past any text; the paste reads the text around the caret at once on the
// window's thread); "new": the long road. Prints, per edit, the longest
// event-loop gaps of the edit (until it is over), its undo and its redo, the
// time until the edit was over, then the peak resident size and whether every
// text was right.
int PartialChild(const QString &what, const QString &road) {
  const std::string text = MakeText(100u << 20);
  const bool old = road == QLatin1String("old");
  TfmMain w;
  ShowWithText(w, text);
  TMemo *in = w.meIn;
  const int lines = in->document()->blockCount();
  const auto lineAt = [&](int line) {
    size_t at = 0;
    for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    return at;
  };
  const auto wait = [&] {
    while (w.Loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };
  const QKeyCombination redoKey = QKeySequence(QKeySequence::Redo)[0];
  const std::chrono::seconds limit(300);
  bool right = true;
  std::vector<double> out;
  if (what == QLatin1String("paste")) {
    const std::string pasted = MakeText(2u << 20);
    QGuiApplication::clipboard()->setText(QString::fromStdString(pasted));
    in->SetSlicedRead(!old);
    const int line = lines / 2;
    MoveTo(in, in->document()->findBlockByNumber(line).position());
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    out.push_back(LongestGap([&] { Key(in, Qt::Key_V, Qt::ControlModifier); }, [&] { return !w.Loading(); }, limit));
    out.push_back(Ms(Clock::now() - start));
    const long peak = PeakRssKb() / 1024;
    const size_t at = lineAt(line);
    right = in->Text() == NormalizeLineBreaks(text.substr(0, at) + pasted + text.substr(at));
    std::printf("%.0f %.0f %ld %d\n", out[0], out[1], peak, right ? 1 : 0);
    return 0;
  }
  if (old) in->SetQuickLimit(SIZE_MAX);
  const bool tail = what == QLatin1String("tail");
  const int firstLine = tail ? lines / 2 : lines / 4;
  const int endLine = tail ? lines : 3 * lines / 4;
  const size_t from = lineAt(firstLine);
  const size_t to = tail ? text.size() : lineAt(endLine);
  for (const int edit : {0, 1, 2}) {
    const int anchor = in->document()->findBlockByNumber(firstLine).position();
    const int position = tail ? in->document()->characterCount() - 1
                              : in->document()->findBlockByNumber(endLine).position();
    MoveTo(in, position, anchor);
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    out.push_back(LongestGap(
        [&] {
          if (edit == 0) Key(in, Qt::Key_Delete);
          else if (edit == 1) Key(in, Qt::Key_X, {}, QStringLiteral("x"));
          else Key(in, Qt::Key_X, Qt::ControlModifier);
        },
        [&] { return !w.Loading(); }, limit));
    out.push_back(Ms(Clock::now() - start));
    const std::string edited = text.substr(0, from) + (edit == 1 ? "x" : "") + text.substr(to);
    right = right && in->Text() == edited;
    if (edit == 2)
      right = right && QGuiApplication::clipboard()->text().toStdString() == text.substr(from, to - from);
    out.push_back(LongestGap([&] { Key(in, Qt::Key_Z, Qt::ControlModifier); }, [&] { return !w.Loading(); }, limit));
    right = right && in->Text() == text;
    out.push_back(LongestGap([&] { Key(in, redoKey.key(), redoKey.keyboardModifiers()); },
                             [&] { return !w.Loading(); }, limit));
    right = right && in->Text() == edited;
    Key(in, Qt::Key_Z, Qt::ControlModifier);
    wait();
    QCoreApplication::processEvents();
  }
  const long peak = PeakRssKb() / 1024;
  right = right && in->Text() == text && Consistent(w);
  for (const double v : out) std::printf("%.0f ", v);
  std::printf("%ld %d\n", peak, right ? 1 : 0);
  return 0;
}

void Partial() {
  const auto run = [](const char *what, const char *road) {
    return RunChild({QStringLiteral("--partial-child"), QLatin1String(what), QLatin1String(road)});
  };
  // Each value's median over the runs; the roads take turns.
  const auto medians = [](const std::vector<QStringList> &runs, int columns) {
    QStringList row;
    bool right = true;
    for (const QStringList &f : runs) right = right && f.size() == columns + 1 && f.back() == QLatin1String("1");
    for (int c = 0; c < columns; ++c) {
      std::vector<double> values;
      for (const QStringList &f : runs) values.push_back(f.value(c).toDouble());
      row << QString::number(Median(values), 'f', 0);
    }
    row << QLatin1String(right ? "1" : "0");
    return row;
  };
  const int runs = 3;
  std::printf("100 MB of short lines, half of it edited; medians of %d, roads in turn\n", runs);
  std::printf("%-36s %10s %10s %10s %10s\n", "longest gap ms (done ms)", "today", "long road", "today/long", "");
  static const char *const edits[] = {"Delete", "a letter typed over", "Ctrl+X"};
  for (const char *what : {"tail", "middle"}) {
    std::vector<QStringList> today, road;
    for (int i = 0; i < runs; ++i) {
      today.push_back(run(what, "old"));
      road.push_back(run(what, "new"));
    }
    const QStringList a = medians(today, 13), b = medians(road, 13);
    for (int e = 0; e < 3; ++e) {
      const QString name = QStringLiteral("%1 half: %2").arg(QLatin1String(what)).arg(QLatin1String(edits[e]));
      const int c = 4 * e;
      std::printf("%-36s %10s %10s %10.1f   (done %s / %s ms)\n", qPrintable(name), qPrintable(a[c]), qPrintable(b[c]),
                  a[c].toDouble() / std::max(1.0, b[c].toDouble()), qPrintable(a[c + 1]), qPrintable(b[c + 1]));
      std::printf("%-36s %10s %10s %10.1f\n", "  its Ctrl+Z", qPrintable(a[c + 2]), qPrintable(b[c + 2]),
                  a[c + 2].toDouble() / std::max(1.0, b[c + 2].toDouble()));
      std::printf("%-36s %10s %10s %10.1f\n", "  its Ctrl+Y", qPrintable(a[c + 3]), qPrintable(b[c + 3]),
                  a[c + 3].toDouble() / std::max(1.0, b[c + 3].toDouble()));
    }
    std::printf("%-36s %10s %10s%s\n", "  peak RSS MB", qPrintable(a[12]), qPrintable(b[12]),
                a[13] == QLatin1String("1") && b[13] == QLatin1String("1") ? "" : "  !! wrong text");
    std::fflush(stdout);
  }
  std::vector<QStringList> today, road;
  for (int i = 0; i < runs; ++i) {
    today.push_back(run("paste", "old"));
    road.push_back(run("paste", "new"));
  }
  const QStringList a = medians(today, 3), b = medians(road, 3);
  std::printf("%-36s %10s %10s %10.1f   (done %s / %s ms)\n", "Ctrl+V of 2 MB at the middle", qPrintable(a[0]),
              qPrintable(b[0]), a[0].toDouble() / std::max(1.0, b[0].toDouble()), qPrintable(a[1]), qPrintable(b[1]));
  std::printf("%-36s %10s %10s%s\n", "  peak RSS MB", qPrintable(a[2]), qPrintable(b[2]),
              a[3] == QLatin1String("1") && b[3] == QLatin1String("1") ? "" : "  !! wrong text");
  std::fflush(stdout);
}

// Qt's paste of the primary selection on a middle click: the caret goes to
// the click, the selection gone, then the selection's mime data goes in.
struct TMiddleClick : TMemo {
  static void Paste(TMemo *memo, int at, const QMimeData &mime) {
    QTextCursor c(memo->document());
    c.setPosition(at);
    memo->setTextCursor(c);
    (memo->*&TMiddleClick::insertFromMimeData)(&mime);
  }
};

// Child process: one long action on 100 MB of short lines, by the road
// given ("old": as Qt does it at once; "new": this program's), timed as the
// longest event-loop gap and the time to done. Prints "gap done right".
//   drop     a quarter of the text dragged and dropped a quarter further up
//   middle   the input's own lazy selection of that quarter pasted a quarter
//            further up, as a middle click pastes the primary selection
//   drag     the start of a drag of that quarter: its mime data made
//   asked    that quarter's bytes, as another program asks for them
//   outasked all of the output's view selected, its bytes asked for
//   outpart  a quarter of the output's view selected, its bytes asked for
//   outcopy  Ctrl+C of a quarter of the output's view
//   preedit  an input method's pre-edit typed over that quarter
//   resize   the window made wider
//   undo     Ctrl+Z of a 100 MB replacement after the window was made wider
int DropsChild(const QString &what, const QString &road) {
  const std::string text = MakeText(100u << 20);
  const bool old = road == QLatin1String("old");
  TfmMain w;
  ShowWithText(w, text);
  TMemo *in = w.meIn;
  const int lines = in->document()->blockCount();
  const int from = in->document()->findBlockByNumber(lines / 2).position();
  const int to = in->document()->findBlockByNumber(3 * lines / 4).position();
  const std::chrono::seconds limit(300);
  const auto idle = [&] { return !w.Loading(); };
  // The drop's place, a quarter up, shown; then the selection made without
  // scrolling away, and the place taken from the point it shows at.
  MoveTo(in, in->document()->findBlockByNumber(lines / 4).position());
  in->ensureCursorVisible();
  const int v = in->verticalScrollBar()->value();
  const QPoint where = in->cursorRect(in->textCursor()).center();
  MoveTo(in, to, from);
  in->verticalScrollBar()->setValue(v);
  QCoreApplication::processEvents();
  const int target = in->cursorForPosition(where).position();
  const QString all = QString::fromStdString(NormalizeLineBreaks(text)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  double gap = 0;
  auto start = Clock::now();
  bool right = true;
  if (what == QLatin1String("drag")) {
    std::unique_ptr<QMimeData> mime;
    gap = LongestGap(
        [&] {
          // Qt's drag began by making the selection's text; this program's
          // hands out a mime data that makes it when asked.
          if (old) {
            mime = std::make_unique<QMimeData>();
            mime->setText(in->SelectionText(in->textCursor()));
          } else {
            mime = std::make_unique<TSelectionMime>(in, in->textCursor());
          }
        },
        idle, limit);
  } else if (what == QLatin1String("drop")) {
    gap = LongestGap(
        [&] {
          if (old) {
            // Qt's drop of a move within the pane: the text taken from the
            // drag, the selection removed and the text inserted, at once.
            const QString moved = in->SelectionText(in->textCursor());
            QTextCursor c = in->textCursor();
            c.beginEditBlock();
            c.removeSelectedText();
            c.setPosition(target);
            c.insertText(moved);
            c.endEditBlock();
            return;
          }
          const TSelectionMime mime(in, in->textCursor());
          QDragEnterEvent enter(where, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(in->viewport(), &enter);
          QDropEvent drop(QPointF(where), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(in->viewport(), &drop);
        },
        idle, limit);
    const QString expected = all.left(target) + all.mid(from, to - from) + all.mid(target, from - target) + all.mid(to);
    right = in->Text() == NormalizeLineBreaks(expected.toStdString());
  } else if (what == QLatin1String("middle")) {
    // The primary selection as the input hands it out; a middle click puts
    // the caret at the click, then pastes it.
    const TSelectionMime primary(in, in->textCursor());
    gap = LongestGap(
        [&] {
          if (old) {
            // The text made at once, as the paste took it before.
            QMimeData made;
            made.setText(primary.text());
            TMiddleClick::Paste(in, target, made);
          } else {
            TMiddleClick::Paste(in, target, primary);
          }
        },
        idle, limit);
    const QString expected = all.left(target) + all.mid(from, to - from) + all.mid(target);
    right = in->Text() == NormalizeLineBreaks(expected.toStdString());
  } else if (what == QLatin1String("asked")) {
    // Another program asks for the primary selection (a middle click there):
    // its bytes made on the GUI thread, as Qt's clipboard asks for them.
    const TSelectionMime primary(in, in->textCursor());
    QByteArray bytes;
    gap = LongestGap(
        [&] {
          // Before: the selection's text made, then encoded.
          bytes = old ? in->SelectionText(in->textCursor()).toUtf8() : primary.data(QStringLiteral("text/plain"));
        },
        idle, limit);
    right = bytes.toStdString() == NormalizeLineBreaks(all.mid(from, to - from).toStdString());
  } else if (what == QLatin1String("outpart")) {
    // A quarter of the output's view: before, its text made at once.
    if (old) w.meOut->SetReadingParts(1);
    w.meOut->Select({lines / 2, 0}, {3 * lines / 4, 0});
    const std::unique_ptr<QMimeData> primary(w.meOut->PrimaryMime());
    QByteArray bytes;
    gap = LongestGap([&] { bytes = primary->data(QStringLiteral("text/plain")); }, idle, limit);
    right = bytes == w.meOut->SelectedText().toUtf8();
  } else if (what == QLatin1String("outasked")) {
    // The same for the whole output's view, selected with Select All.
    w.meOut->Select({}, {w.meOut->RowCount() - 1, std::numeric_limits<int>::max()});
    const std::unique_ptr<QMimeData> primary(w.meOut->PrimaryMime());
    QByteArray bytes;
    gap = LongestGap(
        [&] {
          // Before: the converted text made, then as UTF-16 and UTF-8 again.
          bytes = old ? QString::fromStdString(w.meOut->Text()).toUtf8() : primary->data(QStringLiteral("text/plain"));
        },
        idle, limit);
    right = w.meOut->IsView() && bytes.toStdString() == w.meOut->Text();
  } else if (what == QLatin1String("undo")) {
    // A second 100 MB replaces the first as one undo step; the window made
    // wider; then Ctrl+Z brings the first back, laid out at the old width.
    if (old) in->SetRelayoutBlocks(std::numeric_limits<int>::max());
    std::string second = text;
    second[0] = second[0] == 'x' ? 'y' : 'x';
    in->StartReplace(std::move(second), /*undoable=*/true, QThreadPool::globalInstance());
    const auto settled = [&] { return idle() && !in->Replacing() && in->WidthSettled(); };
    while (!settled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    w.resize(w.width() + 120, w.height());
    QCoreApplication::processEvents();
    while (!settled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    start = Clock::now();
    gap = LongestGap([&] { Key(in, Qt::Key_Z, Qt::ControlModifier); }, settled, limit);
    right = in->Text() == NormalizeLineBreaks(text);
  } else if (what == QLatin1String("resize")) {
    // The window made wider: each block of the input laid out anew, at once
    // by Qt, or off the GUI thread.
    if (old) in->SetRelayoutBlocks(std::numeric_limits<int>::max());
    gap = LongestGap([&] { w.resize(w.width() + 120, w.height()); }, [&] { return idle() && in->WidthSettled(); },
                     limit);
    right = in->document()->documentLayout()->documentSize().width() == in->viewport()->width();
  } else if (what == QLatin1String("outcopy")) {
    w.meOut->Select({lines / 2, 0}, {3 * lines / 4, 0});
    w.meOut->setFocus();
    QGuiApplication::clipboard()->clear();
    gap = LongestGap(
        [&] {
          if (old) {
            // The selection taken at once, as Ctrl+C of the view did.
            auto *mime = new QMimeData;
            mime->setText(w.meOut->SelectedText());
            QGuiApplication::clipboard()->setMimeData(mime);
          } else {
            Key(w.meOut, Qt::Key_C, Qt::ControlModifier);
          }
        },
        idle, limit);
    right = QGuiApplication::clipboard()->text() == w.meOut->SelectedText();
  } else {
    if (old) in->SetQuickLimit(SIZE_MAX);
    gap = LongestGap(
        [&] {
          QInputMethodEvent preedit(QStringLiteral("ж"), {});
          QApplication::sendEvent(in, &preedit);
        },
        idle, limit);
    right = in->Text() == NormalizeLineBreaks((all.left(from) + all.mid(to)).toStdString()) &&
            in->textCursor().block().layout()->preeditAreaText() == QStringLiteral("ж");
  }
  const double done = Ms(Clock::now() - start);
  right = right && Consistent(w);
  std::printf("%.0f %.0f %ld %d\n", gap, done, PeakRssKb() / 1024, right ? 1 : 0);
  return 0;
}

// `only`: the one measure of that name (empty: all).
void Drops(const QString &only) {
  const auto run = [](const char *what, const char *road) {
    return RunChild({QStringLiteral("--drops-child"), QLatin1String(what), QLatin1String(road)});
  };
  const int runs = 3;
  std::printf("100 MB of short lines, a quarter of it dragged, pasted, copied from the output or typed over by an input\n"
              "method; medians of %d, roads in turn\n",
              runs);
  std::printf("%-36s %10s %10s %10s   %s\n", "longest gap ms", "Qt at once", "long road", "ratio", "(done ms; peak RSS MB)");
  static const char *const names[][2] = {{"drag", "drag start: its mime data"},
                                         {"drop", "drag moved within the input"},
                                         {"middle", "own selection middle-click pasted"},
                                         {"asked", "selection's bytes asked by a program"},
                                         {"outasked", "output view's bytes asked, all of it"},
                                         {"outpart", "output view's bytes asked, a quarter"},
                                         {"outcopy", "Ctrl+C of the output's view"},
                                         {"preedit", "pre-edit over the selection"},
                                         {"resize", "the window made wider"},
                                         {"undo", "undo of 100 MB after a resize"}};
  for (const auto &name : names) {
    if (!only.isEmpty() && only != QLatin1String(name[0])) continue;
    std::vector<double> gap[2], done[2], rss[2];
    bool right = true;
    for (int i = 0; i < runs; ++i)
      for (int r = 0; r < 2; ++r) {
        const QStringList f = run(name[0], r == 0 ? "old" : "new");
        right = right && f.size() == 4 && f[3] == QLatin1String("1");
        gap[r].push_back(f.value(0).toDouble());
        done[r].push_back(f.value(1).toDouble());
        rss[r].push_back(f.value(2).toDouble());
      }
    const double a = Median(gap[0]), b = Median(gap[1]);
    std::printf("%-36s %10.0f %10.0f %10.1f   (%.0f / %.0f ms; %.0f / %.0f MB)%s\n", name[1], a, b, a / std::max(1.0, b),
                Median(done[0]), Median(done[1]), Median(rss[0]), Median(rss[1]), right ? "" : "  !! wrong result");
    std::fflush(stdout);
  }
}

// The whole text as Text() took it before it was read in chunks: the raw
// text as one QString, encoded whole, line breaks put right in a copy.
std::string RawWholeText(const TMemo *memo) {
  QString raw = memo->document()->toRawText();
  if (memo->MayHavePieces())
    for (QTextBlock block = memo->document()->begin().next(); block.isValid(); block = block.next())
      if (ContinuesLine(block)) raw[block.position() - 1] = QChar(0);
  const QByteArray utf8 = raw.toUtf8();
  raw.clear();
  std::string text;
  text.resize(static_cast<size_t>(utf8.size()));
  const char *src = utf8.constData();
  const char *const end = src + utf8.size();
  char *dst = text.data();
  while (src < end) {
    const char *hit = static_cast<const char *>(std::memchr(src, '\xE2', static_cast<size_t>(end - src)));
    const char *const stop = hit != nullptr ? hit : end;
    std::memcpy(dst, src, static_cast<size_t>(stop - src));
    dst += stop - src;
    src = stop;
    if (hit == nullptr) break;
    if (end - src >= 3 && src[1] == '\x80' && (src[2] == '\xA8' || src[2] == '\xA9')) {
      *dst++ = '\r';
      *dst++ = '\n';
      src += 3;
    } else {
      *dst++ = *src++;
    }
  }
  text.resize(static_cast<size_t>(dst - text.data()));
  if (memo->MayHavePieces()) std::erase(text, '\0');
  return text;
}

// Child process: Copy, Save and Text() of `mb` MB of short lines in the
// input (the output a view), old road (the whole raw text, converted whole,
// handed over as a QString) beside the new one (chunks, in slices), runs
// alternating. Prints medians and the longest event-loop gap of the new road.
int ExportChild(int mb) {
  const std::string text = MakeText(static_cast<size_t>(mb) << 20);
  TfmMain w;
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(text);
  QCoreApplication::processEvents();
  const QString file = QDir::temp().filePath(QStringLiteral("vellumo_bench_save.html"));
  w.OnAskSaveFile = [&] { return std::optional<std::filesystem::path>(PathFromName(file)); };
  const TConvertOptions options;
  const int runs = mb >= 100 ? 3 : 5;
  std::vector<double> oldCopy, newCopy, copyGap, oldSave, newSave, saveGap, oldIn, newIn, oldOut, newOut;
  // Copy and Save read by one reader, not in parts at once.
  std::vector<double> oneCopy, oneCopyGap, oneSave, oneSaveGap;
  const auto timed = [](const std::function<void()> &act) {
    const auto start = Clock::now();
    act();
    return Ms(Clock::now() - start);
  };
  // The new road: from the click until the work is over, and its longest gap.
  const auto sliced = [&](TAction *action, std::vector<double> &times, std::vector<double> &gaps) {
    const auto start = Clock::now();
    gaps.push_back(LongestGap([&] { action->trigger(); }, [&] { return !w.Exporting(); }, std::chrono::seconds(60)));
    times.push_back(Ms(Clock::now() - start));
  };
  const long peakAtStart = PeakRssKb();
  for (int i = 0; i < runs; ++i) {
    QGuiApplication::clipboard()->clear();
    sliced(w.acCopy, newCopy, copyGap);
    QGuiApplication::clipboard()->clear();
    sliced(w.acSave, newSave, saveGap);
    w.meOut->SetReadingParts(1);
    QGuiApplication::clipboard()->clear();
    sliced(w.acCopy, oneCopy, oneCopyGap);
    QGuiApplication::clipboard()->clear();
    sliced(w.acSave, oneSave, oneSaveGap);
    w.meOut->SetReadingParts(0);
    newIn.push_back(timed([&] { (void)w.meIn->Text(); }));
    newOut.push_back(timed([&] { (void)w.meOut->Text(); }));
  }
  const long peakNew = PeakRssKb();
  bool same = true;
  for (int i = 0; i < runs; ++i) {
    QGuiApplication::clipboard()->clear();
    oldCopy.push_back(timed([&] {
      QGuiApplication::clipboard()->setText(QString::fromStdString(ConvertText(RawWholeText(w.meIn), options)));
    }));
    QGuiApplication::clipboard()->clear();
    oldSave.push_back(timed([&] { SaveWholeFile(PathFromName(file), ConvertText(RawWholeText(w.meIn), options)); }));
    oldIn.push_back(timed([&] { (void)RawWholeText(w.meIn); }));
    oldOut.push_back(timed([&] { (void)ConvertText(RawWholeText(w.meIn), options); }));
  }
  const long peakOld = PeakRssKb();
  {
    const std::string expected = ConvertText(RawWholeText(w.meIn), options);
    same = w.meIn->Text() == RawWholeText(w.meIn) && w.meOut->Text() == expected;
    w.acCopy->trigger();
    while (w.Exporting()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    same = same && QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString() == expected;
  }
  QFile::remove(file);
  std::printf("%d %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %ld %ld %ld %d %.1f %.1f %.1f %.1f\n", mb,
              Median(oldCopy), Median(newCopy), Median(copyGap), Median(oldSave), Median(newSave), Median(saveGap),
              Median(oldIn), Median(newIn), Median(oldOut), Median(newOut), peakAtStart / 1024, peakNew / 1024,
              peakOld / 1024, same ? 1 : 0, Median(oneCopy), Median(oneCopyGap), Median(oneSave),
              Median(oneSaveGap));
  return 0;
}

// The edits of 10 MB of short lines with the output a view, alone: for a
// profiler, and beside the document road in the same run.
void ViewEdits() {
  static const char *const names[] = {"keystroke: insert in the middle", "keystroke: delete in the middle",
                                      "newline typed",                   "line joined (Backspace)",
                                      "10-line selection deleted",       "undo",
                                      "redo"};
  const std::string text = MakeText(10u << 20);
  const std::vector<double> view = Edits(text, true, 21);
  const std::vector<double> document = Edits(text, true, 21, /*document=*/true);
  std::printf("%-44s %12s %12s\n", "10 MB of short lines", "view ms", "document ms");
  for (size_t i = 0; i < view.size(); ++i) std::printf("%-44s %12.2f %12.2f\n", names[i], view[i], document[i]);
  std::fflush(stdout);
}

// For a profiler: newlines typed and joined again in the middle of 10 MB
// with the output a view, `pairs` times, little else.
void ViewEditsLoop(int pairs) {
  const std::string text = MakeText(10u << 20);
  TfmMain w;
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(text);
  QCoreApplication::processEvents();
  const int mid = MiddleLineStart(w.meIn) + 7;
  const auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    MoveTo(w.meIn, mid);
    Key(w.meIn, Qt::Key_Return, {}, QStringLiteral("\r"));
    QCoreApplication::processEvents();
    Key(w.meIn, Qt::Key_Backspace);
    QCoreApplication::processEvents();
  }
  std::printf("%.3f ms per pair\n", Ms(Clock::now() - start) / pairs);
}

// Child process: `mb` MB of short lines appended to an empty input in slices
// of 4000 lines at its end, as a load that fills a new document in slices
// does, an event-loop turn after each; the output a view from its threshold
// on, or (`document`) held in its document throughout. Prints the median and
// longest slice, the total, and how many blocks the view's index read.
int AppendChild(int mb, bool document) {
  const std::string text = MakeText(static_cast<size_t>(mb) << 20);
  std::vector<QString> slices;
  {
    const QString all = QString::fromStdString(NormalizeLineBreaks(text)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qsizetype from = 0;
    while (from < all.size()) {
      qsizetype to = from;
      for (int i = 0; i < 4000 && to >= 0 && to < all.size(); ++i) to = all.indexOf(QLatin1Char('\n'), to + 1);
      if (to < 0 || to >= all.size()) to = all.size();
      slices.push_back(all.mid(from, to - from));
      from = to;
    }
  }
  TfmMain w;
  if (document) w.meOut->SetViewThreshold(0);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  std::vector<double> times;
  const auto start = Clock::now();
  for (const QString &slice : slices) {
    const auto t0 = Clock::now();
    QTextCursor end(w.meIn->document());
    end.movePosition(QTextCursor::End);
    end.insertText(slice);
    QCoreApplication::processEvents();
    times.push_back(Ms(Clock::now() - t0));
  }
  const double total = Ms(Clock::now() - start);
  const double longest = *std::max_element(times.begin(), times.end());
  std::printf("%zu %.2f %.1f %.0f %lld %d %d\n", slices.size(), Median(times), longest, total,
              static_cast<long long>(w.meOut->IndexReads()), w.meIn->document()->blockCount(), Consistent(w) ? 1 : 0);
  return 0;
}

void Append() {
  std::printf("%-38s %8s %10s %10s %10s %16s\n", "appended in slices of 4000 lines", "slices", "median ms",
              "longest ms", "total ms", "index reads");
  for (const auto &[mb, document] : {std::pair{10, false}, std::pair{10, true}, std::pair{100, false}}) {
    const QStringList f =
        RunChild({QStringLiteral("--append-child"), QString::number(mb), QLatin1String(document ? "document" : "view")});
    if (f.size() < 7) {
      std::printf("%d MB: the child failed\n", mb);
      continue;
    }
    std::printf("%3d MB, output %-24s %8s %10s %10s %10s %8s of %7s%s\n", mb,
                document ? "held in its document" : "a view from 4 Mi chars", qPrintable(f[0]), qPrintable(f[1]),
                qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]), qPrintable(f[5]),
                f[6] == QLatin1String("1") ? "" : " !! output differs");
    std::fflush(stdout);
  }
}

// Child process: `mb` MB loaded from a file (a new document swapped in),
// then undo and redo three times each, the output a view; its index kept
// across the swaps or (`old`) read again after each. Prints the medians of
// the longest event-loop gap of undo and of redo.
int SwapsChild(int mb, bool old) {
  const std::string text = MakeText(static_cast<size_t>(mb) << 20);
  const QString file = QDir::temp().filePath(QStringLiteral("vellumo_bench_swaps.txt"));
  {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  TfmMain w;
  w.meOut->SetKeepIndexes(!old);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(MakeText(static_cast<size_t>(mb) << 19));  // half as long, so that it is a view too
  w.LoadFile(PathFromName(file));
  while (w.Loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QFile::remove(file);
  QCoreApplication::processEvents();
  std::vector<double> undo, redo;
  const QKeyCombination redoKey = QKeySequence(QKeySequence::Redo)[0];
  w.meIn->setFocus();
  for (int i = 0; i < 3; ++i) {
    undo.push_back(LongestGap([&] { Key(w.meIn, Qt::Key_Z, Qt::ControlModifier); }, [] { return true; }));
    redo.push_back(LongestGap([&] { Key(w.meIn, redoKey.key(), redoKey.keyboardModifiers()); }, [] { return true; }));
  }
  std::printf("%.1f %.1f %d\n", Median(undo), Median(redo), Consistent(w) && w.meOut->IsView() ? 1 : 0);
  return 0;
}

void Swaps() {
  std::printf("%-40s %14s %14s %9s\n", "longest gap, output a view", "read again ms", "kept ms", "ratio");
  for (const int mb : {10, 100}) {
    QStringList f[2];
    for (const bool old : {true, false}) {
      f[old ? 0 : 1] = RunChild({QStringLiteral("--swaps-child"), QString::number(mb), QLatin1String(old ? "old" : "new")});
    }
    if (f[0].size() < 3 || f[1].size() < 3) {
      std::printf("%d MB: a child failed\n", mb);
      continue;
    }
    for (int i = 0; i < 2; ++i)
      std::printf("%3d MB: %-32s %14s %14s %9.1f%s\n", mb, i == 0 ? "undo of a load (swap)" : "redo of a load (swap)",
                  qPrintable(f[0][i]), qPrintable(f[1][i]), f[0][i].toDouble() / f[1][i].toDouble(),
                  f[0][2] == QLatin1String("1") && f[1][2] == QLatin1String("1") ? "" : " !! output differs");
    std::fflush(stdout);
  }
}

void Export() {
  std::printf("%-34s %10s %10s %9s %14s\n", "Copy/Save/Text(), output a view", "old ms", "new ms", "old/new",
              "new: gap ms");
  for (const int mb : {10, 100}) {
    const QStringList f = RunChild({QStringLiteral("--export-child"), QString::number(mb)});
    if (f.size() < 19) {
      std::printf("%d MB: the child failed\n", mb);
      continue;
    }
    const auto row = [&](const char *what, int at, int gap) {
      std::printf("%3d MB %-27s %10s %10s %9.1f %14s\n", mb, what, qPrintable(f[at]), qPrintable(f[at + 1]),
                  f[at].toDouble() / f[at + 1].toDouble(), gap > 0 ? qPrintable(f[gap]) : "");
    };
    row("Copy (to the clipboard)", 1, 3);
    row("Save", 4, 6);
    // The same roads with one reader, beside the parts at once.
    const auto parts = [&](const char *what, int one, int oneGap, int now) {
      std::printf("%3d MB %-27s %10s %10s %9.1f %14s (one reader's gap)\n", mb, what, qPrintable(f[one]),
                  qPrintable(f[now]), f[one].toDouble() / f[now].toDouble(), qPrintable(f[oneGap]));
    };
    parts("Copy: one reader / parts", 15, 16, 2);
    parts("Save: one reader / parts", 17, 18, 5);
    std::printf("%3d MB %-27s %10s %10s %9.1f\n", mb, "meIn->Text()", qPrintable(f[7]), qPrintable(f[8]),
                f[7].toDouble() / f[8].toDouble());
    std::printf("%3d MB %-27s %10s %10s %9.1f\n", mb, "meOut->Text()", qPrintable(f[9]), qPrintable(f[10]),
                f[9].toDouble() / f[10].toDouble());
    std::printf("%3d MB peak RSS: %s MB with the text set, %s MB after the new roads, %s MB after the old; %s\n", mb,
                qPrintable(f[11]), qPrintable(f[12]), qPrintable(f[13]),
                f[14] == QLatin1String("1") ? "outputs equal" : "!! outputs differ");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() >= 3 && args[1] == QLatin1String("--rss")) return RssChild(args[2]);
  if (args.size() >= 3 && args[1] == QLatin1String("--huge-child")) return HugeChild(args[2] == QLatin1String("document"));
  if (args.size() >= 5 && args[1] == QLatin1String("--long-child"))
    return LongChild(args[2], args[3], args[4] == QLatin1String("both"));
  if (args.size() >= 2 && args[1] == QLatin1String("--huge")) {
    Huge();
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--long")) {
    Long();
    return 0;
  }
  if (args.size() >= 3 && args[1] == QLatin1String("--export-child")) return ExportChild(args[2].toInt());
  if (args.size() >= 3 && args[1] == QLatin1String("--view-edits-loop")) {
    ViewEditsLoop(args[2].toInt());
    return 0;
  }
  if (args.size() >= 4 && args[1] == QLatin1String("--append-child"))
    return AppendChild(args[2].toInt(), args[3] == QLatin1String("document"));
  if (args.size() >= 2 && args[1] == QLatin1String("--append")) {
    Append();
    return 0;
  }
  if (args.size() >= 4 && args[1] == QLatin1String("--swaps-child"))
    return SwapsChild(args[2].toInt(), args[3] == QLatin1String("old"));
  if (args.size() >= 4 && args[1] == QLatin1String("--partial-child")) return PartialChild(args[2], args[3]);
  if (args.size() >= 2 && args[1] == QLatin1String("--partial")) {
    Partial();
    return 0;
  }
  if (args.size() >= 4 && args[1] == QLatin1String("--drops-child")) return DropsChild(args[2], args[3]);
  if (args.size() >= 2 && args[1] == QLatin1String("--drops")) {
    Drops(args.value(2));
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--swaps")) {
    Swaps();
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--view-edits")) {
    ViewEdits();
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--export")) {
    Export();
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--gaps")) {
    Gaps();
    return 0;
  }
  if (args.size() >= 2 && args[1] == QLatin1String("--idle")) {
    // Taking turns, so that the machine's load falls on each alike.
    // One line of a piece's length, one block: what the block around the
    // caret costs to paint in any text with a paragraph that long.
    const std::string texts[] = {MakeText(1u << 10), MakeLine(TMemo::kDefaultPieceSize), MakeLine(1u << 20),
                                 MakeLine(10u << 20)};
    const char *const names[] = {"short text", "one 4 KB line", "one 1 MB line", "one 10 MB line"};
    constexpr int kTexts = 4;
    std::vector<double> runs[kTexts];
    for (int r = 0; r < 5; ++r)
      for (int k = 0; k < kTexts; ++k) runs[k].push_back(IdleCpu(texts[k], true));
    std::printf("CPU time while idle for 2 s, caret blinking, medians of 5:\n");
    for (int k = 0; k < kTexts; ++k) {
      std::sort(runs[k].begin(), runs[k].end());
      std::printf("  %-16s %6.1f ms (%.1f to %.1f)\n", names[k], runs[k][2], runs[k].front(), runs[k].back());
    }
    return 0;
  }
  const bool quick = args.contains(QStringLiteral("--quick"));

  static const char *const edits[] = {"keystroke: insert in the middle", "keystroke: delete in the middle",
                                      "newline typed",                   "line joined (Backspace)",
                                      "10-line selection deleted",       "undo",
                                      "redo"};
  std::vector<TRow> rows;
  std::vector<size_t> sizes = {1u << 20};
  if (!quick) sizes.push_back(10u << 20);
  for (const size_t size : sizes) {
    const std::string text = MakeText(size);
    const int mb = static_cast<int>(size >> 20);
    const std::vector<double> live = Edits(text, true, quick ? 5 : 21);
    const std::vector<double> whole = Edits(text, false, mb >= 10 ? 3 : 5);
    for (size_t i = 0; i < live.size(); ++i)
      rows.push_back({QStringLiteral("%1 MB: %2").arg(mb).arg(QLatin1String(edits[i])), live[i], whole[i]});
    if (size >= static_cast<size_t>(TOldOutputPane::kDefaultViewThreshold)) {
      // The output shown by the view above; here held in its document.
      const std::vector<double> document = Edits(text, true, quick ? 5 : 21, /*document=*/true);
      for (size_t i = 0; i < document.size(); ++i)
        rows.push_back({QStringLiteral("%1 MB, document road: %2").arg(mb).arg(QLatin1String(edits[i])), document[i],
                        whole[i]});
    }
  }

  // One long line: pieces against one block, in the same run.
  std::vector<TRow> lineRows;
  {
    static const char *const lineEdits[] = {"keystroke: insert in the middle", "keystroke: Backspace in the middle",
                                            "Enter in the middle", "undo", "switch click"};
    std::vector<size_t> lineSizes = {1u << 20};
    if (!quick) lineSizes.push_back(10u << 20);
    for (const size_t size : lineSizes) {
      const std::string line = MakeLine(size);
      const int mb = static_cast<int>(size >> 20);
      const std::vector<double> pieces = LongLine(line, true, quick ? 5 : 21);
      // One block of 10 MB costs seconds to half a minute per key: one run.
      const std::vector<double> block = LongLine(line, false, mb >= 10 ? 1 : 5);
      for (size_t i = 0; i < pieces.size(); ++i)
        lineRows.push_back({QStringLiteral("one %1 MB line: %2").arg(mb).arg(QLatin1String(lineEdits[i])), pieces[i],
                            block[i]});
    }
  }

  if (!quick) {
    // Whole-text replacements of 10 MB, against setting both panes once.
    const std::string a = MakeText(10u << 20);
    const std::string b = "x" + a;
    const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
    const QString outA = QString::fromStdString(ConvertText(a, {})), outB = QString::fromStdString(ConvertText(b, {}));
    TfmMain w;
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.meIn->SetText(a);
    int flip = 0;
    const double both = Time(3, nullptr, [&] {
      const QSignalBlocker quiet(w.meIn);
      ++flip;
      w.meIn->setPlainText(flip % 2 ? qb : qa);
      w.meOut->setPlainText(flip % 2 ? outB : outA);
    });
    w.meIn->SetText(a);
    const double click = Time(3, nullptr, [&] { w.cbMail->click(); });
    flip = 0;
    // A long Paste goes on after the trigger: timed to its end.
    const double paste = Time(3, [&] { QGuiApplication::clipboard()->setText(++flip % 2 ? qb : qa); },
                              [&] {
                                w.acPaste->trigger();
                                while (w.Loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
                              });
    if (!Consistent(w)) std::printf("!! output differs from the whole input converted\n");
    rows.push_back({QStringLiteral("10 MB: switch click (vs both panes set)"), click, both});
    rows.push_back({QStringLiteral("10 MB: Paste (vs both panes set)"), paste, both});
    // The switch click with the output held in its document.
    TfmMain d;
    d.meOut->SetViewThreshold(0);
    d.show();
    (void)QTest::qWaitForWindowExposed(&d);
    d.meIn->SetText(a);
    const double documentClick = Time(3, nullptr, [&] { d.cbMail->click(); });
    const double viewClick = Time(9, nullptr, [&] { w.cbMail->click(); });
    rows.push_back({QStringLiteral("10 MB: switch click, view (vs document road)"), viewClick, documentClick});
  }

  const std::string sample = MakeText(1u << 20);
  const double bare = StartUp(nullptr, quick ? 3 : 5);
  const double withSample = StartUp(&sample, quick ? 3 : 5);
  Print(rows);
  std::printf("\n");
  std::printf("%-44s %12s %12s %9s\n", "measure", "pieces ms", "one block ms", "block/pieces");
  for (const TRow &r : lineRows)
    std::printf("%-44s %12.2f %12.2f %9.1f\n", qPrintable(r.name), r.live, r.whole, r.whole / r.live);
  std::printf("\nstart-up to window shown: %.1f ms without a sample, %.1f ms with a 1 MB sample\n", bare,
              withSample);

  if (!quick) {
    std::printf("peak RSS with 10 MB typed into: view %.0f MB, document live road %.0f MB, whole-text road %.0f MB\n",
                RssOf(QStringLiteral("view")), RssOf(QStringLiteral("live")), RssOf(QStringLiteral("whole")));
  }

  if (!quick) Gaps();

  // Idle with the caret blinking in the input.
  {
    const std::string shortText = MakeText(1u << 10);
    const std::string line = MakeLine(quick ? 1u << 20 : 10u << 20);
    const char *const name = quick ? "1 MB" : "10 MB";
    std::printf("CPU time while idle for 2 s, caret blinking: short text %.1f ms; one %s line in pieces %.1f ms, in one block %.1f ms\n",
                IdleCpu(shortText, true), name, IdleCpu(line, true), IdleCpu(line, false));
  }

  // Idle: nothing happens for two seconds after start and edits.
  TfmMain w;
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.meIn->SetText(sample);
  Key(w.meIn, Qt::Key_X, {}, QStringLiteral("x"));
  QCoreApplication::processEvents();
  const double before = CpuMs();
  QTimer::singleShot(2000, &app, &QCoreApplication::quit);
  QCoreApplication::exec();
  std::printf("CPU time while idle for 2 s: %.1f ms\n", CpuMs() - before);
  return 0;
}
