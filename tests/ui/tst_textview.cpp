// The text view over a plain list of lines: it lays out only what it shows,
// scrolls by rows inside a long line, follows the scroll bar to the end, and
// moves and selects by the standard keys.
#include "LayoutCache.h"
#include "LineSource.h"
#include "TextView.h"

#include <QApplication>
#include <QScrollBar>
#include <QtTest>

#include <numeric>
#include <string>
#include <vector>

namespace vellumo::test {

// Lines held as they are; the measure is bytes with one for each break.
class TListSource : public TLineSource {
 public:
  explicit TListSource(std::vector<std::string> lines) : m_lines(std::move(lines)) { Index(); }
  std::int64_t LineCount() const override { return static_cast<std::int64_t>(m_lines.size()); }
  std::int64_t LineLength(std::int64_t line) const override {
    return static_cast<std::int64_t>(m_lines[static_cast<std::size_t>(line)].size());
  }
  std::string LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const override {
    const std::string &text = m_lines[static_cast<std::size_t>(line)];
    from = std::clamp<std::int64_t>(from, 0, LineLength(line));
    to = std::clamp<std::int64_t>(to, from, LineLength(line));
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  std::int64_t Extent() const override { return m_starts.back(); }
  std::int64_t ExtentOf(std::int64_t line) const override {
    return m_starts[static_cast<std::size_t>(std::min(line, LineCount()))];
  }
  std::int64_t LineOfExtent(std::int64_t extent) const override {
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end() - 1, extent);
    return std::max<std::int64_t>(0, (it - m_starts.begin()) - 1);
  }

 private:
  void Index() {
    m_starts.assign(1, 0);
    for (const std::string &line : m_lines) m_starts.push_back(m_starts.back() + LineLength(&line - m_lines.data()) + 1);
  }
  std::vector<std::string> m_lines;
  std::vector<std::int64_t> m_starts;
};

class TstTextView : public QObject {
  Q_OBJECT

 private:
  static void Show(TTextView &view) {
    view.resize(300, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QCoreApplication::processEvents();
  }
  static void Key(TTextView &view, QKeySequence::StandardKey key) {
    const QKeyCombination combination = QKeySequence(key)[0];
    QTest::keyClick(&view, combination.key(), combination.keyboardModifiers());
  }

 private Q_SLOTS:
  // Segments begin at character starts, whatever bytes stand at the nominal
  // place, and together they are the line.
  void segmentsCoverTheLine_data() {
    QTest::addColumn<QByteArray>("unit");
    QTest::newRow("ascii") << QByteArray("ab cd ");
    QTest::newRow("two bytes") << QByteArray("жы");
    QTest::newRow("three bytes") << QByteArray("€");
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("mixed") << QByteArray("a\xF0\x9F\x98\x80ж€");
    QTest::newRow("marks and joiners") << QByteArray("e\xCC\x81 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x");
  }
  void segmentsCoverTheLine() {
    QFETCH(QByteArray, unit);
    std::string line;
    while (line.size() < 3 * kSegmentBytes + 7) line += unit.toStdString();
    const TListSource source({line});
    const std::int64_t count = SegmentCount(source, 0);
    std::string joined;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t start = SegmentStart(source, 0, k);
      const std::int64_t end = k + 1 < count ? SegmentStart(source, 0, k + 1) : source.LineLength(0);
      QVERIFY(start < end);
      QVERIFY((static_cast<unsigned char>(line[static_cast<std::size_t>(start)]) & 0xC0) != 0x80);
      QCOMPARE(SegmentIndexOf(source, 0, start), k);
      QCOMPARE(SegmentIndexOf(source, 0, end - 1), k);
      joined += source.LineBytes(0, start, end);
    }
    QCOMPARE(joined, line);
  }

  // Each segment wraps on its own, so its start begins a row: a segment
  // cut through a word split the word over two rows, and one cut before a
  // combining mark drew the mark apart from its letter and let the caret
  // stop between them. The second segment of each line must begin at
  // `start`.
  void segmentCutSplitsNoWordNorCharacter_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("start");
    const auto repeat = [](const QByteArray &unit, qsizetype bytes) {
      QByteArray out;
      while (out.size() < bytes) out += unit;
      return out;
    };
    const qint64 k = kSegmentBytes;
    static_assert(kSegmentBytes % 10 != 0, "the nominal place must fall inside a word");
    QTest::newRow("word across the place") << repeat("abcdefghi ", 5 * k) << (k / 10 + 1) * 10;
    QTest::newRow("word after a tab") << repeat("abcdefghi\t", 5 * k) << (k / 10 + 1) * 10;
    QTest::newRow("combining mark at the place")
        << QByteArray(k - 1, 'q') + "e\xCC\x81" + QByteArray(3000, 'q') << k + 2;
    QTest::newRow("joined emoji at the place")
        << QByteArray(k - 4, 'q') + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" + QByteArray(3000, 'q')
        << k + 7;
    QTest::newRow("no break within reach") << QByteArray(3 * k, 'q') << k;
    QTest::newRow("inside a character, no break") << repeat("\xE2\x82\xAC", 5 * k) << k + (3 - k % 3) % 3;
  }
  void segmentCutSplitsNoWordNorCharacter() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, start);
    const TListSource source({line.toStdString()});
    QCOMPARE(SegmentStart(source, 0, 1), start);
    QCOMPARE(SegmentIndexOf(source, 0, start - 1), 0);
    QCOMPARE(SegmentIndexOf(source, 0, start), 1);
  }

  // A line of megabytes: the view lays out the few segments it shows, the
  // keys that move in it touch only the segments they cross, and the end
  // of the line is reached and shown.
  void longLineIsLaidOutOnlyWhereShown() {
    std::string line;
    while (line.size() < (std::size_t{4} << 20)) line += "word жж ";
    TListSource source({line});
    TTextView view;
    view.SetSource(&source);
    Show(view);
    const std::int64_t shown = view.LayoutsMade();
    // Counted in bytes of the line laid out, whatever a segment's size.
    QVERIFY(shown >= 1);
    QVERIFY(shown * kSegmentBytes <= 8192);
    Key(view, QKeySequence::MoveToEndOfDocument);
    QCOMPARE(view.Caret(), (TPlace{0, source.LineLength(0)}));
    QVERIFY(view.PlaceRect(view.Caret()).has_value());
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    Key(view, QKeySequence::SelectStartOfLine);
    const auto [from, to] = view.Selection();
    QCOMPARE(to, view.Caret() == to ? to : view.Anchor());
    QVERIFY(to.byte - from.byte > 0);
    QVERIFY(to.byte - from.byte < 200);
    QVERIFY((view.LayoutsMade() - shown) * kSegmentBytes <= 16384);
    // Back to the start, a row at a time across a segment's end.
    Key(view, QKeySequence::MoveToStartOfDocument);
    QCOMPARE(view.TopPlace(), TPlace{});
    for (int i = 0; i < 40; ++i) Key(view, QKeySequence::MoveToNextLine);
    QVERIFY(view.Caret().byte > 0);
    QVERIFY(view.PlaceRect(view.Caret()).has_value());
    QVERIFY(view.Cache().Size() * kSegmentBytes <= 32768);
  }

  // The scroll bar tracks the place: dragged to the end it shows the last
  // row; dragged half way, a place about half way through the text.
  void scrollBarFollowsThePlace() {
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) lines.push_back("line " + std::to_string(i));
    lines.push_back(std::string(50000, 'x'));
    TListSource source(lines);
    TTextView view;
    view.SetSource(&source);
    Show(view);
    QScrollBar *bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    QVERIFY(view.PlaceRect(TPlace{5000, source.LineLength(5000)}).has_value());
    bar->setValue(bar->maximum() / 4);
    QVERIFY(view.TopPlace().line > 1500);
    QVERIFY(view.TopPlace().line < 3500);
    bar->setValue(0);
    QCOMPARE(view.TopPlace(), TPlace{});
    // Stepping by rows inside the long line.
    bar->setValue(bar->maximum());
    const TPlace end = view.TopPlace();
    QCOMPARE(end.line, 5000);
    view.ScrollRows(-2);
    QCOMPARE(view.TopPlace().line, 5000);
    QVERIFY(view.TopPlace().byte < end.byte);
  }

  // A resize drops every layout and makes only those shown at the new width.
  void resizeLaysOutOnlyWhatIsShown() {
    std::vector<std::string> lines(200000, std::string("a short line of text"));
    TListSource source(lines);
    TTextView view;
    view.SetSource(&source);
    Show(view);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const TPlace top = view.TopPlace();
    const std::int64_t before = view.LayoutsMade();
    view.resize(120, 120);
    QCoreApplication::processEvents();
    QCOMPARE(view.TopPlace(), top);
    QVERIFY(view.LayoutsMade() - before < 40);
    QVERIFY(view.Cache().Size() < 80);
  }

  // Moves by character and word across lines, selection by Shift, and the
  // selected text with CR LF between lines.
  void movesAndSelection() {
    TListSource source({"one two", "жёлтый", ""});
    TTextView view;
    view.SetSource(&source);
    Show(view);
    Key(view, QKeySequence::MoveToNextWord);
    QCOMPARE(view.Caret(), (TPlace{0, 4}));
    Key(view, QKeySequence::SelectEndOfLine);
    QCOMPARE(view.Caret(), (TPlace{0, 7}));
    Key(view, QKeySequence::SelectNextChar);
    QCOMPARE(view.Caret(), (TPlace{1, 0}));
    Key(view, QKeySequence::SelectNextChar);
    QCOMPARE(view.Caret(), (TPlace{1, 2}));  // one Cyrillic letter: two bytes
    QCOMPARE(view.SelectedBytes(), QByteArray("two\r\nж"));
    // An arrow without Shift collapses the selection to its edge.
    Key(view, QKeySequence::MoveToPreviousChar);
    QCOMPARE(view.Caret(), (TPlace{0, 4}));
    QVERIFY(!view.HasSelection());
    Key(view, QKeySequence::SelectAll);
    QCOMPARE(view.SelectedBytes(), QByteArray("one two\r\nжёлтый\r\n"));
  }
};

}  // namespace vellumo::test

QTEST_MAIN(vellumo::test::TstTextView)
#include "tst_textview.moc"
