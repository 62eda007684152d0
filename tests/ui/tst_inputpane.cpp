// The input pane over its text store, driven by events: the standard keys
// with the caret and selection each leaves, typing and its undo steps, the
// line-break and NUL rules of what comes in, input methods, the mouse,
// drag and drop, and the accessible interface.
#include "InputPane.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

namespace vellumo::test {

namespace {

QString Utf8(const std::string &s) { return QString::fromStdString(s); }

// The selection as "text with [ and ] around it", | for the caret alone,
// so that a table row shows what a key left at a glance.
QString Marked(const TInputPane &pane) {
  std::string text = pane.Lines().LineCount() > 0 ? pane.Text() : std::string();
  // Work on LF text: places are offsets of the store.
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  const std::uint64_t a = pane.Lines().OffsetOf(pane.Anchor());
  const std::uint64_t c = pane.Lines().OffsetOf(pane.Caret());
  if (a == c) return Utf8(plain.insert(c, "|"));
  const std::uint64_t from = std::min(a, c);
  const std::uint64_t to = std::max(a, c);
  plain.insert(to, c == to ? "]" : ">");
  plain.insert(from, c == from ? "[" : "<");
  return Utf8(plain);
}

void Press(QWidget *w, QKeySequence sequence) {
  const QKeyCombination k = sequence[0];
  QTest::keyClick(w, k.key(), k.keyboardModifiers());
}

}  // namespace

class TstInputPane : public QObject {
  Q_OBJECT

 private:
  void Show(TInputPane &pane) {
    // Fixed pitch, so that a move up or down keeps the column.
    pane.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pane.resize(400, 120);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setFocus();
  }

 private Q_SLOTS:
  // Each standard key from the same start: the caret and selection left.
  // Marks: | the caret, [..] a selection with the caret at the [ or ] end,
  // < and > its other end.
  void standardKeys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("caret");  // offset in the LF text
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("left");
    using K = QKeySequence;
    const QString two = QStringLiteral("alpha beta\ngamma");
    QTest::newRow("right") << two << 0 << K(K::MoveToNextChar) << QStringLiteral("a|lpha beta\ngamma");
    QTest::newRow("right at line end") << two << 10 << K(K::MoveToNextChar) << QStringLiteral("alpha beta\n|gamma");
    QTest::newRow("left at line start") << two << 11 << K(K::MoveToPreviousChar) << QStringLiteral("alpha beta|\ngamma");
    QTest::newRow("next word") << two << 0 << K(K::MoveToNextWord) << QStringLiteral("alpha |beta\ngamma");
    QTest::newRow("previous word") << two << 9 << K(K::MoveToPreviousWord) << QStringLiteral("alpha |beta\ngamma");
    QTest::newRow("down") << two << 2 << K(K::MoveToNextLine) << QStringLiteral("alpha beta\nga|mma");
    QTest::newRow("up") << two << 13 << K(K::MoveToPreviousLine) << QStringLiteral("al|pha beta\ngamma");
    QTest::newRow("home") << two << 14 << K(K::MoveToStartOfLine) << QStringLiteral("alpha beta\n|gamma");
    QTest::newRow("end") << two << 1 << K(K::MoveToEndOfLine) << QStringLiteral("alpha beta|\ngamma");
    QTest::newRow("document end") << two << 1 << K(K::MoveToEndOfDocument) << QStringLiteral("alpha beta\ngamma|");
    QTest::newRow("document start") << two << 14 << K(K::MoveToStartOfDocument) << QStringLiteral("|alpha beta\ngamma");
    QTest::newRow("select right") << two << 0 << K(K::SelectNextChar) << QStringLiteral("<a]lpha beta\ngamma");
    QTest::newRow("select word") << two << 0 << K(K::SelectNextWord) << QStringLiteral("<alpha ]beta\ngamma");
    QTest::newRow("select to end") << two << 6 << K(K::SelectEndOfLine) << QStringLiteral("alpha <beta]\ngamma");
    QTest::newRow("select down") << two << 6 << K(K::SelectNextLine) << QStringLiteral("alpha <beta\ngamma]");
    QTest::newRow("select home") << two << 14 << K(K::SelectStartOfLine) << QStringLiteral("alpha beta\n[gam>ma");
    QTest::newRow("select all") << two << 3 << K(K::SelectAll) << QStringLiteral("<alpha beta\ngamma]");
    QTest::newRow("backspace joins") << two << 11 << K(Qt::Key_Backspace) << QStringLiteral("alpha beta|gamma");
    QTest::newRow("delete joins") << two << 10 << K(K::Delete) << QStringLiteral("alpha beta|gamma");
    QTest::newRow("delete word") << two << 6 << K(K::DeleteEndOfWord) << QStringLiteral("alpha |\ngamma");
    QTest::newRow("backspace word") << two << 10 << K(K::DeleteStartOfWord) << QStringLiteral("alpha |\ngamma");
    QTest::newRow("return") << two << 5 << K(Qt::Key_Return) << QStringLiteral("alpha\n| beta\ngamma");
    QTest::newRow("shift return") << two << 5 << K(Qt::SHIFT | Qt::Key_Return) << QStringLiteral("alpha\n| beta\ngamma");
    // A letter and its combining accent, a pair of surrogates: a step is
    // the whole character; Backspace takes the accent first.
    const QString marks = QStringLiteral("e\u0301\U0001F600x");
    QTest::newRow("right over accent") << marks << 0 << K(K::MoveToNextChar) << QStringLiteral("e\u0301|\U0001F600x");
    QTest::newRow("right over pair") << marks << 3 << K(K::MoveToNextChar) << QStringLiteral("e\u0301\U0001F600|x");
    QTest::newRow("backspace accent") << marks << 3 << K(Qt::Key_Backspace) << QStringLiteral("e|\U0001F600x");
    QTest::newRow("backspace pair") << marks << 7 << K(Qt::Key_Backspace) << QStringLiteral("e\u0301|x");
  }
  void standardKeys() {
    QFETCH(QString, start);
    QFETCH(int, caret);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, left);
    TInputPane pane;
    Show(pane);
    pane.SetText(start.toStdString());
    const TPlace place = pane.Lines().PlaceOf(static_cast<std::uint64_t>(caret));
    pane.Select(place, place);
    Press(&pane, keys);
    QCOMPARE(Marked(pane), left);
  }

  // Ctrl+Y redoes besides the platform's own Redo; a run of typing is one
  // undo step, a paste another, and undo brings back the selection.
  void undoSteps() {
    TInputPane pane;
    Show(pane);
    pane.SetText("start");
    QTest::keyClick(&pane, Qt::Key_End);
    QTest::keyClicks(&pane, " one");
    QTest::keyClick(&pane, Qt::Key_Left);  // ends the run
    QTest::keyClicks(&pane, "X");
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start onXe"));
    Press(&pane, QKeySequence::Undo);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start one"));
    Press(&pane, QKeySequence::Undo);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start"));
    QTest::keyClick(&pane, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start one"));
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start onXe"));
    // Type over a selection, undo: the selection is back.
    pane.Select({0, 0}, {0, 5});
    QTest::keyClicks(&pane, "go");
    Press(&pane, QKeySequence::Undo);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("start onXe"));
    QCOMPARE(pane.Anchor(), (TPlace{0, 0}));
    QCOMPARE(pane.Caret(), (TPlace{0, 5}));
  }

  // What comes in: a NUL ends it in any format, only CR, LF and CR LF end a
  // line, and U+00A0 and U+2028 stay what they are; Text() hands out CR LF.
  void incomingText_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("nul first, utf-8 only") << QStringLiteral("text/plain;charset=utf-8") << QByteArray("\0abc", 4)
                                           << QByteArray("");
    QTest::newRow("nul inside") << QStringLiteral("text/plain") << QByteArray("ab\0cd", 5) << QByteArray("ab");
    QTest::newRow("breaks") << QStringLiteral("text/plain") << QByteArray("a\rb\nc\r\nd\n\re")
                            << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne");
    QTest::newRow("separators stay") << QStringLiteral("text/plain")
                                     << QByteArray("a\u2028b\u2029c\uFDD0\uFDD1\u00A0d")
                                     << QByteArray("a\u2028b\u2029c\uFDD0\uFDD1\u00A0d");
  }
  void incomingText() {
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    TInputPane pane;
    Show(pane);
    auto *mime = new QMimeData;
    mime->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
    Press(&pane, QKeySequence::Paste);
    QCOMPARE(QByteArray::fromStdString(pane.Text()), text);
    QCOMPARE(pane.Lines().LineCount(), text.count("\r\n") + 1);
    pane.SetText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QCOMPARE(QByteArray::fromStdString(pane.Text()), text);
  }

  // SetText: nothing when equal (no notification, caret stays); otherwise
  // caret and view to the start and Change once.
  void setTextRule() {
    TInputPane pane;
    Show(pane);
    QSignalSpy changes(&pane, &TInputPane::Change);
    pane.SetText("a\nb");
    QCOMPARE(changes.count(), 1);
    pane.Select({1, 1}, {1, 1});
    pane.SetText("a\r\nb");
    QCOMPARE(changes.count(), 1);
    QCOMPARE(pane.Caret(), (TPlace{1, 1}));
    pane.SetText("a\r\nbc");
    QCOMPARE(changes.count(), 2);
    QCOMPARE(pane.Caret(), TPlace{});
    QCOMPARE(pane.TopPlace(), TPlace{});
  }

  // An input method's pre-edit is shown at the caret but is not text; the
  // commit is, as one typing step; read-only, nothing goes in.
  void inputMethod() {
    TInputPane pane;
    Show(pane);
    pane.SetText("ab");
    pane.Select({0, 1}, {0, 1});
    QSignalSpy changes(&pane, &TInputPane::Change);
    QInputMethodEvent preedit(QStringLiteral("пр"), {});
    QCoreApplication::sendEvent(&pane, &preedit);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("ab"));
    QCOMPARE(changes.count(), 0);
    const QRect before = *pane.PlaceRect(pane.Caret());
    QVERIFY(pane.inputMethodQuery(Qt::ImCursorRectangle).toRect().x() > before.x());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("при"));
    QCoreApplication::sendEvent(&pane, &commit);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("aприb"));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(pane.Caret(), (TPlace{0, 7}));
    // A commit that replaces the letter before the caret.
    QInputMethodEvent replace;
    replace.setCommitString(QStringLiteral("Й"), -1, 1);
    QCoreApplication::sendEvent(&pane, &replace);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("aпрЙb"));
    pane.setReadOnly(true);
    QInputMethodEvent refused;
    refused.setCommitString(QStringLiteral("x"));
    QCoreApplication::sendEvent(&pane, &refused);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("aпрЙb"));
    QCOMPARE(pane.inputMethodQuery(Qt::ImEnabled).toBool(), false);
  }

  // Double click selects a word, a third click the line; read-only refuses
  // keys but still moves and copies.
  void mouseAndReadOnly() {
    TInputPane pane;
    Show(pane);
    pane.SetText("first words here\nsecond");
    const QRect at = *pane.PlaceRect(TPlace{0, 8});
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(QByteArray(pane.SelectedBytes()), QByteArray("words"));
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(QByteArray(pane.SelectedBytes()), QByteArray("first words here\r\n"));
    pane.setReadOnly(true);
    QTest::keyClicks(&pane, "zz");
    QTest::keyClick(&pane, Qt::Key_Backspace);
    Press(&pane, QKeySequence::Undo);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("first words here\r\nsecond"));
    Press(&pane, QKeySequence::MoveToEndOfDocument);
    QCOMPARE(pane.Caret(), (TPlace{1, 6}));
  }

  // A 10 MB line: typing in its middle and moving about lay out only a few
  // segments, and the text stays exact.
  void longLineEdits() {
    TInputPane pane;
    Show(pane);
    std::string line;
    while (line.size() < (std::size_t{10} << 20)) line += "abc def жж ";
    pane.SetText(line);
    const TPlace middle = pane.Lines().PlaceOf(line.size() / 2);
    pane.Select(middle, middle);
    const std::int64_t before = pane.LayoutsMade();
    QTest::keyClicks(&pane, "XY");
    Press(&pane, QKeySequence::MoveToEndOfLine);
    Press(&pane, QKeySequence::SelectStartOfLine);
    Press(&pane, QKeySequence::MoveToNextWord);
    QVERIFY(pane.LayoutsMade() - before < 40);
    std::string expected = line;
    expected.insert(static_cast<std::size_t>(pane.Lines().OffsetOf(middle)), "XY");
    QVERIFY(pane.Text() == expected);
    Press(&pane, QKeySequence::Undo);
    QVERIFY(pane.Text() == line);
  }

  // Text dropped goes in where it was dropped, as one undo step.
  void dropOfText() {
    TInputPane pane;
    Show(pane);
    pane.SetText("one two three");
    pane.Select({0, 0}, {0, 4});
    QMimeData mime;
    mime.setText(QStringLiteral("one "));
    const QPoint end = pane.PlaceRect(TPlace{0, 13})->center() + QPoint(2, 0);
    QDropEvent drop(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QCoreApplication::sendEvent(pane.viewport(), &drop);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("one two threeone "));
    Press(&pane, QKeySequence::Undo);
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("one two three"));
  }

  // A screen reader reads the text, the caret and the selection, and may
  // edit the input; offsets count UTF-16 units with LF breaks.
  void accessibleInterface() {
    TInputPane pane;
    Show(pane);
    pane.SetText("ab\r\nжy\U0001F600z");
    pane.Select({1, 0}, {1, 3});
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pane);
    QVERIFY(accessible != nullptr);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text != nullptr);
    QCOMPARE(text->characterCount(), 8);
    QCOMPARE(text->text(0, 8), QStringLiteral("ab\nжy\U0001F600z"));
    QCOMPARE(text->cursorPosition(), 5);
    QCOMPARE(text->selectionCount(), 1);
    int from = -1, to = -1;
    text->selection(0, &from, &to);
    QCOMPARE(from, 3);
    QCOMPARE(to, 5);
    text->setCursorPosition(7);
    QCOMPARE(pane.Caret(), (TPlace{1, 7}));
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    QVERIFY(editable != nullptr);
    editable->replaceText(0, 2, QStringLiteral("Q"));
    QCOMPARE(Utf8(pane.Text()), QStringLiteral("Q\r\nжy\U0001F600z"));
    QVERIFY(accessible->state().editable);
    pane.setReadOnly(true);
    QVERIFY(accessible->state().readOnly);
  }
};

}  // namespace vellumo::test

int main(int argc, char **argv) {
  vellumo::TApplication app(argc, argv);
  vellumo::test::TstInputPane test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_inputpane.moc"
