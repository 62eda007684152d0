// Paste and Copy: enabled states, shortcuts, whole-text copy and paste.
#include "Conversion.h"
#include "UiTest.h"
#include "fMain.h"

#include <QClipboard>
#include <QCheckBox>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThreadPool>

#include <memory>
#include <string>
#include <utility>

using namespace vellumo;
using vellumo::test::Utf8;

namespace {
// Counts the key presses that reach a widget.
class TKeyCounter : public QObject {
 public:
  int presses = 0;
  QKeyCombination combo;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::KeyPress) {
      combo = static_cast<QKeyEvent *>(e)->keyCombination();
      if (combo == QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_V)) ++presses;
    }
    return false;
  }
};
}  // namespace

class TestClipboard : public QObject {
  Q_OBJECT
  QClipboard *clipboard() { return QGuiApplication::clipboard(); }

 private Q_SLOTS:
  void init() { clipboard()->clear(); }

  void commandsInOrder() {
    TfmMain w;
    QCOMPARE(w.alActions->Actions().size(), size_t(6));
    QCOMPARE(w.alActions->Actions()[0], w.acCopy);
    QCOMPARE(w.alActions->Actions()[1], w.acPaste);
    QCOMPARE(w.alActions->Actions()[2], w.acOpen);
    QCOMPARE(w.alActions->Actions()[3], w.acSave);
    QCOMPARE(w.alActions->Actions()[4], w.acDecode);
    QCOMPARE(w.alActions->Actions()[5], w.acQuotes);
    QCOMPARE(w.acCopy->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    QCOMPARE(w.acPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
    QCOMPARE(w.acOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(w.acSave->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(w.acCopy->text(), QStringLiteral("&Копировать"));
    QCOMPARE(w.acPaste->text(), QStringLiteral("Вст&авить"));
    QCOMPARE(w.acOpen->text(), QStringLiteral("Открыть…"));
    QCOMPARE(w.acSave->text(), QStringLiteral("Сохранить как…"));
  }

  void copyFollowsOutput() {
    TfmMain w;
    QVERIFY(!w.acCopy->isEnabled());
    QVERIFY(!w.bnCopy->isEnabled());
    w.meIn->SetText("\r\n");  // one empty line: the output is one CR LF
    QCOMPARE(w.meOut->Text(), std::string("\r\n"));
    QVERIFY(w.acCopy->isEnabled());
    QVERIFY(w.bnCopy->isEnabled());
    w.meIn->SetText("");
    QVERIFY(!w.bnCopy->isEnabled());
  }

  void pasteFollowsClipboard() {
    TfmMain w;
    QVERIFY(!w.acPaste->isEnabled());  // empty clipboard
    clipboard()->setText(QStringLiteral("x"));
    QVERIFY(w.acPaste->isEnabled());
    QVERIFY(w.bnPaste->isEnabled());
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    clipboard()->setImage(image);  // a picture only
    QVERIFY(!w.acPaste->isEnabled());
    QVERIFY(!w.bnPaste->isEnabled());
    // Text gone between the enabled state and the run (or an owner that did
    // not answer): the input is kept, not emptied.
    w.meIn->SetText("typed");
    w.acPasteExecute();
    QCOMPARE(w.meIn->Text(), std::string("typed"));

    // Copy puts text there, so Paste follows.
    w.bnCopy->click();
    QVERIFY(w.acPaste->isEnabled());
  }

  void copyTakesWholeOutputWithSelection() {
    TfmMain w;
    w.meIn->SetText("  <a>\nb\xC2\xA0@c");
    QTextCursor c = w.meOut->textCursor();
    c.setPosition(2);
    c.setPosition(5, QTextCursor::KeepAnchor);
    w.meOut->setTextCursor(c);
    w.bnCopy->click();
    const std::string expected = "&nbsp;&nbsp;&lt;a&gt;\r\nb\xC2\xA0&#64;c\r\n";
    QCOMPARE(Utf8(clipboard()->text().toStdString()), Utf8(expected));
    const QMimeData *offered = clipboard()->mimeData();
    QCOMPARE(offered->formats(), QStringList{QStringLiteral("text/plain")});
  }

  void pasteReplacesWholeInput() {
    TfmMain w;
    w.meIn->SetText("old text");
    clipboard()->setText(QStringLiteral("one\ntwo\n"));
    w.bnPaste->click();
    QCOMPARE(w.meIn->Text(), std::string("one\r\ntwo\r\n"));
    QCOMPARE(w.meOut->Text(), ConvertText("one\r\ntwo\r\n", {}));

    // Paste is one undo step: Ctrl+Z brings the typed text back, and the
    // output follows.
    w.meIn->undo();
    QCOMPARE(w.meIn->Text(), std::string("old text"));
    QCOMPARE(w.meOut->Text(), std::string("old text\r\n"));
  }

  void pasteStopsAtNul() {
    TfmMain w;
    clipboard()->setText(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"));
    w.bnPaste->click();
    QCOMPARE(w.meIn->Text(), std::string("ab"));
  }

  // Text bytes that are not valid UTF-8 (a program that offers Windows-1251
  // as text/plain) are read by the rule files follow, not as U+FFFD; valid
  // UTF-8 with one stray byte stays UTF-8.
  void pasteOfBytesThatAreNotUtf8_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Windows-1251 as text/plain")
        << "text/plain" << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0 <b>") << QStringLiteral("Привет, мир <b>");
    QTest::newRow("UTF-8 with a stray byte")
        << "text/plain" << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80 \xFF")
        << QStringLiteral("Привет, мир я");
  }
  void pasteOfBytesThatAreNotUtf8() {
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    TfmMain w;
    auto *offered = new QMimeData;
    offered->setData(format, bytes);
    clipboard()->setMimeData(offered);
    w.bnPaste->click();
    QCOMPARE(QString::fromStdString(w.meIn->Text()), expected);
  }

  // Regression: an owner that offers text but sends none (0 bytes, or a
  // request that timed out because it hung) emptied the input; so did a text
  // that a NUL ends at once.
  void pasteOfNoTextChangesNothing_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0 bytes of text") << QByteArray("");
    QTest::newRow("text starting with NUL") << QByteArray("\0after", 6);
  }
  void pasteOfNoTextChangesNothing() {
    QFETCH(QByteArray, bytes);
    TfmMain w;
    w.meIn->SetText("  typed");
    auto *offered = new QMimeData;
    offered->setData(QStringLiteral("text/plain"), bytes);
    clipboard()->setMimeData(offered);
    QVERIFY(w.acPaste->isEnabled());  // text is on offer
    QSignalSpy inChanges(w.meIn, &TMemo::Change);
    w.bnPaste->click();
    QCOMPARE(inChanges.count(), 0);
    QCOMPARE(w.meIn->Text(), std::string("  typed"));
    QCOMPARE(w.meOut->Text(), std::string("&nbsp;&nbsp;typed\r\n"));
    QVERIFY(!w.meIn->document()->isUndoAvailable());
  }

  // Regression: Ctrl+V of a text that begins with a NUL left the NUL in the
  // input, and the output (with leading spaces switched on) lost everything
  // after it.
  void ctrlVOfTextStartingWithNul() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->SetText("  ab");
    w.meIn->setFocus();
    w.meIn->moveCursor(QTextCursor::End);
    clipboard()->setText(QString(QChar(0)) + QStringLiteral("lost"));
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("  ab"));
    QVERIFY(!w.meIn->toPlainText().contains(QChar(0)));
    QCOMPARE(w.meOut->Text(), std::string("&nbsp;&nbsp;ab\r\n"));
    // A NUL further in still ends the inserted text there.
    clipboard()->setText(QStringLiteral("cd") + QChar(0) + QStringLiteral("lost"));
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("  abcd"));
  }

  // Regression: Ctrl+C of a selection turned U+00A0 into a plain space.
  void ctrlCOfSelectionKeepsText_data() {
    QTest::addColumn<bool>("output");
    QTest::newRow("input pane") << false;
    QTest::newRow("output pane") << true;
  }
  void ctrlCOfSelectionKeepsText() {
    QFETCH(bool, output);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.cbHardSpace->setChecked(false);
    w.meIn->SetText("x\xC2\xA0" "a\xC2\xA0\r\n\xC2\xA0" "b y");
    TMemo *pane = output ? w.meOut : w.meIn;
    pane->setFocus();
    QTextCursor c = pane->textCursor();
    c.setPosition(1);
    c.setPosition(8, QTextCursor::KeepAnchor);  // "\u00A0a\u00A0", the break, "\u00A0b "
    pane->setTextCursor(c);
    clipboard()->clear();
    test::PressKey(&w, Qt::Key_C, Qt::ControlModifier);
    const QString nbsp(QChar(0xA0));
    QCOMPARE(clipboard()->text(), nbsp + QStringLiteral("a") + nbsp + QStringLiteral("\r\n") + nbsp + QStringLiteral("b "));
    QCOMPARE(clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
  }

  // A selection of the output's view, made with the mouse or Select All, is
  // handed out as the primary one (X11; the offscreen platform has none, so
  // the mime data is taken directly). A short one holds its text, which
  // stays. A long one holds its places: its text, made when asked, is what
  // a copy of them gives, until the view shows another text (an edit, a
  // switch); then it is nothing rather than other rows' text.
  void viewSelectionHandedOutAsPrimary() {
    TfmMain w;
    w.meOut->SetViewThreshold(200);
    w.meOut->SetQuickLimit(100);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "  line " + std::to_string(i) + " a<b & c@d http://x\r\n";
    w.meIn->SetText(text);
    QVERIFY(w.meOut->IsView());

    w.meOut->Select({2, 3}, {3, 10});
    const QString small = w.meOut->SelectedText();
    QVERIFY(small.contains(QStringLiteral("&lt;")) && small.contains(QStringLiteral("\r\n")));
    std::unique_ptr<QMimeData> smallMime(w.meOut->PrimaryMime());
    QCOMPARE(smallMime->text(), small);

    const auto longMime = [&] {
      w.meOut->Select({1, 2}, {30, 5});
      const QString selected = w.meOut->SelectedText();
      std::unique_ptr<QMimeData> mime(w.meOut->PrimaryMime());
      w.meOut->Select({5, 0}, {6, 0});  // another selection: the places handed out stay
      return std::pair(selected, std::move(mime));
    };
    auto [edited, beforeEdit] = longMime();
    QVERIFY(edited.size() > 100);
    QCOMPARE(beforeEdit->text(), edited);
    QCOMPARE(QString::fromUtf8(beforeEdit->data(QStringLiteral("text/plain"))), edited);
    w.meIn->setFocus();
    QTest::keyClick(w.meIn, Qt::Key_X);
    QVERIFY(beforeEdit->text().isEmpty());

    auto [switched, beforeSwitch] = longMime();
    QCOMPARE(beforeSwitch->text(), switched);
    w.cbMail->click();
    QVERIFY(beforeSwitch->text().isEmpty());
    QCOMPARE(smallMime->text(), small);

    // All of it, as Ctrl+A selects it: read whole, as Copy reads it.
    w.meOut->Select({0, 0}, {w.meOut->RowCount() - 1, 0});
    std::unique_ptr<QMimeData> all(w.meOut->PrimaryMime());
    const std::string output = w.meOut->Text();
    QCOMPARE(all->data(QStringLiteral("text/plain")), QByteArray::fromStdString(output));
    QCOMPARE(all->text(), QString::fromStdString(output));
  }

  // A long selection of the view asked for as bytes is read in parts that
  // meet at starts of rows: the same bytes as its text, however many parts,
  // with lines in pieces, empty lines and a selection that starts and ends
  // inside a row.
  void viewSelectionBytesInParts_data() {
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("short lines") << 0;
    QTest::newRow("lines in pieces") << 8;
  }
  void viewSelectionBytesInParts() {
    QFETCH(int, pieceSize);
    TfmMain w;
    w.meOut->SetViewThreshold(200);
    w.meOut->SetQuickLimit(100);
    w.meIn->SetPieceSize(pieceSize);
    std::string text;
    for (int i = 0; i < 60; ++i)
      text += i % 4 == 3 ? std::string("\r\n") : "  line " + std::to_string(i) + " a<b & c@d http://x\r\n";
    w.meIn->SetText(text);
    QVERIFY(w.meOut->IsView());
    QCOMPARE(w.meIn->MayHavePieces(), pieceSize > 0);
    const int rows = w.meOut->RowCount();
    for (const auto &[from, to] : {std::pair{TOldOutputPane::TPlace{1, 2}, TOldOutputPane::TPlace{rows - 3, 5}},
                                   std::pair{TOldOutputPane::TPlace{0, 0}, TOldOutputPane::TPlace{rows - 2, 0}},
                                   std::pair{TOldOutputPane::TPlace{3, 0}, TOldOutputPane::TPlace{rows - 1, 0}}}) {
      w.meOut->Select(from, to);
      const QByteArray expected = w.meOut->SelectedText().toUtf8();
      for (const unsigned parts : {1u, 2u, 3u, 5u, 16u}) {
        w.meOut->SetReadingParts(parts);
        std::unique_ptr<QMimeData> mime(w.meOut->PrimaryMime());
        QCOMPARE(mime->data(QStringLiteral("text/plain")), expected);
      }
    }
  }

  // A long selection handed out as the primary one by its range alone: its
  // text, made when another program asks, is what a copy of the same range
  // gives at once (pieces joined, CR LF, U+00A0 kept); it follows edits
  // before the range, stays what was selected when a long edit puts a new
  // document in the pane's place (the old one kept for undo, its pieces
  // joined though the new text has none), and is nothing once the pane is
  // gone. Ctrl+C of a long selection still hands out the text itself.
  void longPrimarySelectionMadeWhenAsked() {
    auto *memo = new TMemo;
    memo->SetQuickLimit(20);
    memo->SetPieceSize(8);
    const std::string line = "a\xC2\xA0<b>" + std::string(40, 'x') + "&y";
    memo->SetText("head\r\n" + line + "\rlone\r\n  tail");
    QVERIFY(memo->MayHavePieces());
    memo->show();
    QVERIFY(QTest::qWaitForWindowExposed(memo));
    memo->setFocus();
    QTextCursor c = memo->textCursor();
    c.setPosition(2);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    memo->setTextCursor(c);
    const std::string text = memo->Text();
    const QString selected = Utf8(text.substr(2));

    TSelectionMime mime(memo, memo->textCursor());
    QVERIFY(mime.hasText());
    QCOMPARE(mime.text(), selected);
    QCOMPARE(QString::fromUtf8(mime.data(QStringLiteral("text/plain"))), selected);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(clipboard()->text(), selected);
    QVERIFY(dynamic_cast<const TSelectionMime *>(clipboard()->mimeData()) == nullptr);

    // As text, and as the bytes that other programs ask for.
    const auto handsOut = [&mime](const QString &expected) {
      QCOMPARE(mime.text(), expected);
      QCOMPARE(mime.data(QStringLiteral("text/plain")), expected.toUtf8());
    };
    QTextCursor front(memo->document());
    front.insertText(QStringLiteral("new "));
    handsOut(selected);
    memo->StartReplace(std::string("short"), /*undoable=*/true, QThreadPool::globalInstance());
    QTRY_VERIFY(!memo->Replacing());
    QCOMPARE(memo->Text(), std::string("short"));
    QVERIFY(!memo->MayHavePieces());
    handsOut(selected);
    delete memo;
    handsOut(QString());
  }

  void pasteOfEqualTextChangesNothing() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line\r\n";
    w.meIn->SetText(lines);
    clipboard()->setText(QString::fromStdString(lines));
    QScrollBar *bar = w.meOut->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    QSignalSpy inChanges(w.meIn, &TMemo::Change);
    w.bnPaste->click();
    QCOMPARE(inChanges.count(), 0);
    QCOMPARE(bar->value(), scrolled);
  }

  void shortcuts() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->setFocus();
    TKeyCounter counter;
    w.meIn->installEventFilter(&counter);

    // Disabled Paste: the key is not used up and reaches the focused pane.
    QVERIFY(!w.acPaste->isEnabled());
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(counter.presses, 1);
    QCOMPARE(w.meIn->Text(), std::string());

    clipboard()->setText(QStringLiteral("a@b"));
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(counter.presses, 1);  // used up by the command
    QCOMPARE(w.meIn->Text(), std::string("a@b"));

    clipboard()->clear();
    test::PressKey(&w, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(clipboard()->text(), QStringLiteral("a&#64;b\r\n"));

    // Ctrl+V without Alt is the pane's own paste at the caret, and the output
    // follows like any edit.
    clipboard()->setText(QStringLiteral("<"));
    w.meIn->moveCursor(QTextCursor::End);
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("a@b<"));
    QCOMPARE(w.meOut->Text(), std::string("a&#64;b&lt;\r\n"));
  }

  void buttonMnemonics() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.meIn->SetText("x");
    clipboard()->clear();
    test::PressKey(&w, Qt::Key(0x041A), Qt::AltModifier, QStringLiteral("к"));
    QTRY_COMPARE(clipboard()->text(), QStringLiteral("x\r\n"));  // after the animated press
    clipboard()->setText(QStringLiteral("y"));
    test::PressKey(&w, Qt::Key(0x0410), Qt::AltModifier, QStringLiteral("а"));
    QTRY_COMPARE(w.meIn->Text(), std::string("y"));
  }
};

VELLUMO_TEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
