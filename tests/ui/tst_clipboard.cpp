// Paste and Copy: enabled states, shortcuts, whole-text copy and paste.
#include "Conversion.h"
#include "UiTest.h"
#include "InputPane.h"
#include "OutputPane.h"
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
    w.meOut->Select({0, 2}, {0, 5});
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
    w.meIn->Undo();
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
    QSignalSpy inChanges(w.meIn, &TInputPane::Change);
    w.bnPaste->click();
    QCOMPARE(inChanges.count(), 0);
    QCOMPARE(w.meIn->Text(), std::string("  typed"));
    QCOMPARE(w.meOut->Text(), std::string("&nbsp;&nbsp;typed\r\n"));
    QVERIFY(!w.meIn->CanUndo());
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
    test::PressKey(&w, Qt::Key_End, Qt::ControlModifier);
    clipboard()->setText(QString(QChar(0)) + QStringLiteral("lost"));
    test::PressKey(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("  ab"));
    QCOMPARE(w.meIn->Store().Snapshot().Text().find('\0'), std::string::npos);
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
    TTextView *pane = output ? static_cast<TTextView *>(w.meOut) : w.meIn;
    pane->setFocus();
    pane->Select({0, 1}, {1, 4});  // "\u00A0a\u00A0", the break, "\u00A0b "
    clipboard()->clear();
    test::PressKey(&w, Qt::Key_C, Qt::ControlModifier);
    const QString nbsp(QChar(0xA0));
    QCOMPARE(clipboard()->text(), nbsp + QStringLiteral("a") + nbsp + QStringLiteral("\r\n") + nbsp + QStringLiteral("b "));
    QCOMPARE(clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
  }

  // A selection of a pane, made with the keys, the mouse or Select All, is
  // handed out (as the primary one on X11; the offscreen platform has none,
  // so the mime data is taken directly) by a snapshot of the text: its text,
  // made only when asked, is what was selected, whatever the panes show
  // meanwhile (an edit, a switch, the window gone).
  void selectionHandedOutFromSnapshot_data() {
    QTest::addColumn<bool>("output");
    QTest::newRow("input pane") << false;
    QTest::newRow("output pane") << true;
  }
  void selectionHandedOutFromSnapshot() {
    QFETCH(bool, output);
    auto w = std::make_unique<TfmMain>();
    std::string text;
    for (int i = 0; i < 40; ++i) text += "  line " + std::to_string(i) + " a<b & c\xC2\xA0@d http://x\r\n";
    w->meIn->SetText(text);
    TTextView *pane = output ? static_cast<TTextView *>(w->meOut) : w->meIn;
    pane->Select({1, 2}, {30, 5});
    const QByteArray selected = pane->SelectedBytes();
    QVERIFY(selected.size() > 500);
    QVERIFY(selected.contains("\r\n"));
    QCOMPARE(selected.contains("&lt;"), output);
    std::unique_ptr<QMimeData> mime(pane->SelectionMime());
    pane->Select({5, 0}, {6, 0});  // another selection: the one handed out stays
    w->meIn->setFocus();
    w->meIn->Select({0, 0}, {0, 0});
    QTest::keyClick(w->meIn, Qt::Key_X);
    w->cbMail->click();
    QCOMPARE(mime->data(QStringLiteral("text/plain")), selected);
    QCOMPARE(mime->text(), QString::fromUtf8(selected));
    // All of it, as Ctrl+A selects it, is what Copy hands out.
    pane->SelectAll();
    std::unique_ptr<QMimeData> all(pane->SelectionMime());
    const std::string whole = output ? w->meOut->Text() : w->meIn->Text();
    w.reset();
    QCOMPARE(all->data(QStringLiteral("text/plain")), QByteArray::fromStdString(whole));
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
    QSignalSpy inChanges(w.meIn, &TInputPane::Change);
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
    test::PressKey(&w, Qt::Key_End, Qt::ControlModifier);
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
