// The output pane over the input pane: after every edit, undo, redo and
// switch click, what the pane shows, hands out and exports is ConvertText of
// the input's text; a switch click moves the view exactly when it changes
// the output. Copy's and Save's work off the GUI thread: the bytes, cancel,
// a failed write.
#include "ConvertedReader.h"
#include "InputPane.h"
#include "OutputExport.h"
#include "OutputPane.h"
#include "UiTest.h"

#include <QScrollBar>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <random>

using namespace vellumo;
using vellumo::test::ReadFile;
using vellumo::test::Utf8;
namespace fs = std::filesystem;

namespace {

TConvertOptions SwitchSet(unsigned bits) {
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

// Lines of every kind: indented, with references, links, quotes and a mail
// address, empty ones; at least `bytes` of them.
std::string Lines(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += i % 5 == 0 ? "\n" : "  текст & <b> 'http://a@b' " + std::to_string(i) + "\n";
  return text;
}

std::string LongLine(std::size_t bytes) {
  std::string line;
  for (int i = 0; line.size() < bytes; ++i) line += i % 3 == 0 ? "HTTPS://x.y/" : i % 3 == 1 ? " a@b  <&> " : "\"q\" ";
  return line;
}

struct TPanes {
  TInputPane in;
  TOutputPane out;
  TPanes() {
    in.resize(400, 200);
    out.resize(400, 200);
    out.SetInput(&in);
  }
  // The whole output as the view hands out a selection of all of it, read
  // through the lines it lays out.
  std::string Shown() {
    out.SelectAll();
    const QByteArray bytes = out.SelectedBytes();
    return bytes.toStdString();
  }
};

}  // namespace

class TestOutputPane : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Random edits through the input pane (typing, removals across lines,
  // replacements, undo and redo) and switch clicks: after each, Text(), the
  // lines shown and a selection handed out as another program reads it are
  // ConvertText of the input; the pane is empty exactly when the output is.
  void followsTheInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("steps");
    QTest::newRow("short lines") << "short" << 400;
    QTest::newRow("one long line") << "long" << 150;
    QTest::newRow("10 MB") << "big" << 25;
  }
  void followsTheInput() {
    QFETCH(QString, kind);
    QFETCH(int, steps);
    TPanes p;
    const std::string start = kind == QLatin1String("short") ? "a <b>\n  c http://d\n\ne@f"
                              : kind == QLatin1String("long") ? LongLine(std::size_t{300} << 10)
                                                              : Lines(std::size_t{10} << 20);
    p.in.SetText(start);
    std::mt19937 random(3);
    static const char *const kTyped[] = {"x", " ", "\n", "http://", "<&>", "@", "'\"", "  ", "\r\n", "ftp:", "//"};
    for (int step = 0; step < steps; ++step) {
      const std::uint64_t size = p.in.Store().Size();
      switch (random() % 8) {
        case 0:
          p.out.SetOptions(SwitchSet(random() % 16));
          break;
        case 1:
          p.in.Undo();
          break;
        case 2:
          p.in.Redo();
          break;
        default: {
          const std::uint64_t at = size == 0 ? 0 : random() % (size + 1);
          const std::uint64_t length = random() % 3 == 0 ? std::min<std::uint64_t>(size - at, random() % 40) : 0;
          p.in.Select(p.in.Lines().PlaceOf(at), p.in.Lines().PlaceOf(at + length));
          if (random() % 4 == 0)
            p.in.DeleteSelection();
          else
            p.in.InsertText(kTyped[random() % std::size(kTyped)], random() % 2 == 0);
        }
      }
      const std::string expected = ConvertText(p.in.Text(), p.out.Options());
      QCOMPARE(p.out.Empty(), expected.empty());
      // The whole of 10 MB is read back now and then only.
      if (kind == QLatin1String("big") && step % 8 != 0) {
        const std::int64_t line = p.out.Caret().line;
        QCOMPARE(p.out.Lines().Line(line), TConvertedLines(p.in.Store().Snapshot(), p.out.Options()).Line(line));
        continue;
      }
      QCOMPARE(Utf8(p.out.Text()), Utf8(expected));
      QCOMPARE(Utf8(p.Shown()), Utf8(expected));
      const TLineSource &source = *p.out.Source();
      const std::int64_t last = source.LineCount() - 1;
      const std::function<QByteArray()> reader = source.RangeReader({}, {last, source.LineLength(last)});
      QVERIFY(reader().toStdString() == expected);
    }
  }

  // A selection is handed out as it was when made: edits and switch clicks
  // after it do not change what another program reads later.
  void selectionReadLaterIsAsItWas() {
    TPanes p;
    p.in.SetText("one @\n  two http://x\nthree");
    p.out.Select({1, 0}, {2, 3});
    const std::string expected = "&nbsp;&nbsp;two http&#58;//x\r\nthr";
    const std::function<QByteArray()> reader = p.out.Source()->RangeReader(p.out.Selection().first, p.out.Selection().second);
    p.in.Select({0, 0}, {0, 0});
    p.in.InsertText("new line\n");
    p.out.SetOptions(SwitchSet(0));
    QCOMPARE(reader().toStdString(), expected);
  }

  // A switch click changes the output exactly when the whole conversion
  // says so: then Change fires once and view and selection go to the
  // start; otherwise nothing moves.
  void switchMovesTheViewOnlyWhenTheOutputChanges_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<unsigned>("flip");  // the switch's bit in SwitchSet
    QTest::addColumn<bool>("changes");
    QTest::newRow("Mail, no @") << "" << 1u << false;
    QTest::newRow("Mail, an @ far down") << "a@b\n" << 1u << true;
    QTest::newRow("Link, a scheme") << "see HTTPS://x\n" << 2u << true;
    QTest::newRow("Link, a colon and slashes only") << "htt://x ftp:/ ://\n" << 2u << false;
    QTest::newRow("HardSpace, lines ended, none indented") << "" << 4u << false;
    QTest::newRow("HardSpace, an indented line") << " x\n" << 4u << true;
    QTest::newRow("HardSpace, a space after an empty line") << "\n \n" << 4u << true;
    QTest::newRow("HardSpace, a last line without a break") << "x" << 4u << true;
    QTest::newRow("Quotes, none") << "" << 8u << false;
    QTest::newRow("Quotes, an apostrophe") << "it's\n" << 8u << true;
  }
  void switchMovesTheViewOnlyWhenTheOutputChanges() {
    QFETCH(QString, tail);
    QFETCH(unsigned, flip);
    QFETCH(bool, changes);
    TPanes p;
    p.out.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.out));
    std::string text;
    for (int i = 0; i < 200; ++i) text += "plain line " + std::to_string(i) + "\n";
    p.in.SetText(text + tail.toStdString());
    const TConvertOptions before = p.out.Options();
    const TConvertOptions after = SwitchSet(flip ^ (unsigned{before.Mail} | unsigned{before.Link} << 1 |
                                                    unsigned{before.HardSpace} << 2 | unsigned{before.Quotes} << 3));
    QCOMPARE(ConvertText(p.in.Text(), before) != ConvertText(p.in.Text(), after), changes);
    p.out.ScrollRows(50);
    p.out.Select({60, 1}, {62, 3});
    const TPlace top = p.out.TopPlace();
    QVERIFY(top.line > 10);
    const int bar = p.out.verticalScrollBar()->value();
    QSignalSpy outChanges(&p.out, &TOutputPane::Change);
    QCOMPARE(p.out.SetOptions(after), changes);
    QCOMPARE(Utf8(p.out.Text()), Utf8(ConvertText(p.in.Text(), after)));
    QCOMPARE(outChanges.count(), changes ? 1 : 0);
    QCOMPARE(p.out.TopPlace(), changes ? TPlace{} : top);
    QCOMPARE(p.out.verticalScrollBar()->value(), changes ? 0 : bar);
    QCOMPARE(p.out.HasSelection(), !changes);
  }

  // A text set whole (a load, a paste over everything) is shown from its
  // start; an edit elsewhere leaves the view where it is.
  void wholeNewTextIsShownFromItsStart() {
    TPanes p;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    p.in.SetText(text);
    p.out.ScrollRows(100);
    const TPlace top = p.out.TopPlace();
    QVERIFY(top.line > 50);
    p.in.Select({280, 0}, {280, 0});
    p.in.InsertText("typed");
    QCOMPARE(p.out.TopPlace(), top);
    QSignalSpy outChanges(&p.out, &TOutputPane::Change);
    p.in.SetText(text + "more\n");
    QCOMPARE(p.out.TopPlace(), TPlace{});
    QCOMPARE(outChanges.count(), 1);
  }

  // The export's bytes, through each target: the clipboard's buffer and a
  // file, at every size from nothing to megabytes, under two switch sets.
  void exportGivesTheConversion_data() {
    QTest::addColumn<int>("bytes");
    QTest::newRow("empty") << 0;
    QTest::newRow("short") << 100;
    QTest::newRow("megabytes") << (3 << 20);
  }
  void exportGivesTheConversion() {
    QFETCH(int, bytes);
    const TTextSnapshot input = TTextSnapshot::FromText(Lines(static_cast<std::size_t>(bytes)).substr(0, static_cast<std::size_t>(bytes)));
    for (const TConvertOptions &options : {TConvertOptions{}, SwitchSet(0)}) {
      const std::string expected = ConvertText(TextCrLf(input), options);
      auto copied = std::make_shared<QByteArray>();
      {
        TOutputExport job(input, options, [&] { return std::make_unique<TBytesTarget>(copied); });
        QVERIFY(job.WaitFor(std::chrono::seconds(60)));
        QVERIFY(job.Finished());
        QVERIFY(!job.Cancel());  // too late: the bytes are there
        QCOMPARE(job.Permille(), 1000);
      }
      QVERIFY(copied->toStdString() == expected);
      const fs::path file = fs::temp_directory_path() / "vellumo_tst_outputpane.html";
      std::ofstream(file, std::ios::binary) << "old";
      {
        TOutputExport job(input, options, [&] { return std::make_unique<TFileTarget>(file); });
        QVERIFY(job.WaitFor(std::chrono::seconds(60)));
        QVERIFY(job.Finished());
      }
      QVERIFY(ReadFile(file) == expected);
      fs::remove(file);
    }
  }

  // Cancelled before it ends, a Save leaves the old file as it was and no
  // file beside it; a file that cannot be written is an error, the old
  // one kept.
  void cancelAndFailureLeaveTheFile() {
    const TTextSnapshot input = TTextSnapshot::FromText(Lines(std::size_t{40} << 20));
    const fs::path folder = fs::temp_directory_path() / "vellumo_tst_outputpane_dir";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "out.html";
    std::ofstream(file, std::ios::binary) << "old";
    {
      TOutputExport job(input, TConvertOptions{}, [&] { return std::make_unique<TFileTarget>(file); });
      QVERIFY(job.Cancel());
      QVERIFY(job.WaitFor(std::chrono::seconds(60)));
      QVERIFY(!job.Finished());
    }
    QCOMPARE(ReadFile(file), std::string("old"));
    QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    {
      TOutputExport job(input, TConvertOptions{}, [&] { return std::make_unique<TFileTarget>(folder / "no" / "such.html"); });
      QVERIFY(job.WaitFor(std::chrono::seconds(60)));
      QVERIFY_THROWS_EXCEPTION(TFileError, job.Finished());
    }
    QCOMPARE(ReadFile(file), std::string("old"));
    fs::remove_all(folder);
  }
};

VELLUMO_TEST_MAIN(TestOutputPane)
#include "tst_outputpane.moc"
