// The window driven by events only (mouse clicks at random places, keys,
// pastes, cuts, drops, undo and redo, switch clicks), checked after every
// step: the output is the whole input converted, it tells of a change once
// and only then, and what either pane hands out is the exact text. On short
// texts, on one long line, and on 10 MB.
#include "Conversion.h"
#include "InputPane.h"
#include "OutputPane.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <vector>

using namespace vellumo;

namespace {

// Reads the switches as they stand at the moment of the call, so Event calls it after the action.
// Quotes is not read here and keeps the default of TConvertOptions: the expected output is right
// only while the window converts with that default too.
TConvertOptions OptionsOf(const TfmMain &w) {
  TConvertOptions o;
  o.Mail = w.cbMail->isChecked();
  o.Link = w.cbLink->isChecked();
  o.HardSpace = w.cbHardSpace->isChecked();
  return o;
}

// Gives up to 40 bytes for a message, starting 20 before `at`: for at = 50, bytes 30 to 69. `at`
// must not be past the end, or substr throws. The cut counts bytes, so it can split a UTF-8
// character at either edge.
QString Shown(const std::string &s, size_t at) {
  const size_t from = at < 20 ? 0 : at - 20;
  return QString::fromStdString(s.substr(from, 40))
      .replace(QLatin1String("\r"), QLatin1String("\\r"))
      .replace(QLatin1String("\n"), QLatin1String("\\n"));
}

// The lines of a text with CR LF breaks.
std::vector<std::string> Lines(const std::string &text) {
  // Starting with one line makes an empty text one empty line, and "a\r\n" two lines, "a" and "".
  // A CR or LF on its own stays inside its line.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.emplace_back();
      ++i;
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

// What a selection from `from` to `to` of a text with these lines is.
std::string Slice(const std::vector<std::string> &lines, TPlace from, TPlace to) {
  // The anchor comes after the caret when a selection was made backwards. Both places must lie
  // within `lines`; the index below is not checked.
  if (to < from) std::swap(from, to);
  std::string out;
  for (std::int64_t l = from.line; l <= to.line; ++l) {
    const std::string &line = lines[static_cast<size_t>(l)];
    const size_t a = l == from.line ? static_cast<size_t>(from.byte) : 0;
    const size_t b = l == to.line ? static_cast<size_t>(to.byte) : line.size();
    // For the lines "ab", "cd", "ef", from {0, 1} to {2, 1} gives "b", CR LF, "cd", CR LF, "e":
    // only the first and last lines are cut, and no break follows the last.
    out += line.substr(a, b - a);
    if (l != to.line) out += "\r\n";
  }
  return out;
}

// Pieces that the conversion treats specially, and line breaks of every
// kind, so that random texts meet every rule and every boundary.
const QStringList kPieces = {
    QStringLiteral("http://a.b"), QStringLiteral("HTTPS://x"), QStringLiteral("ftp://f"),
    QStringLiteral("  lead"),     QStringLiteral(" "),         QStringLiteral("\tt"),
    QStringLiteral("x@y"),        QStringLiteral("<&>"),       QString(QChar(0xA0)) + QStringLiteral("nb"),
    QStringLiteral("\r\n"),       QStringLiteral("\r"),        QStringLiteral("\n"),
    QStringLiteral("\n\r"),       QStringLiteral("я"),         QStringLiteral("word"),
    QStringLiteral("http:/"),     QStringLiteral("/"),         QStringLiteral(":"),
    QString(QChar(0x2028)),       QStringLiteral("\U0001F600"), QStringLiteral("e\u0301"),
};
// Typed one or two characters at a time, so that schemes and addresses also come about, or break,
// letter by letter. Each character is a single QChar, so splitting the string never halves one.
const QString kTyped = QStringLiteral("a @:/htp<&s") + QChar(0xA0) + QStringLiteral("я");

// Plays random steps on a window and keeps the first fault found. All choices come from one seeded
// generator, so a seed repeats its script; adding, removing or reordering a draw changes what
// follows it for every seed.
class TScript {
 public:
  TScript(TfmMain &w, quint32 seed) : m_w(w), m_rng(seed) {}

  // Draws from the same generator as the steps, so a start text made here also decides which steps
  // follow.
  QString RandomText(int pieces) {
    QString s;
    for (int i = 0; i < pieces; ++i) s += kPieces[m_rng.bounded(kPieces.size())];
    return s;
  }

  // Returns an empty string when all steps pass. The step's name and the fault are put in by one
  // arg call, so a "%1" inside the fault is not taken for a placeholder.
  QString Run(int steps) {
    for (int i = 0; i < steps && m_fault.isEmpty(); ++i) {
      const QString what = Step();
      if (!m_fault.isEmpty()) return QStringLiteral("step %1 (%2): %3").arg(i).arg(what, m_fault);
    }
    return m_fault;
  }

 private:
  QPoint RandomPoint(QWidget *viewport) {
    return QPoint(static_cast<int>(m_rng.bounded(viewport->width())),
                  static_cast<int>(m_rng.bounded(viewport->height())));
  }
  // A random place in a pane: scrolled somewhere, then clicked.
  void ClickSomewhere(TTextView *pane, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A Shift+click extends the selection from the click before it; without scrolling in between,
    // it lands in the view that click left.
    if (modifiers == Qt::NoModifier) {
      QScrollBar *bar = pane->verticalScrollBar();
      // bounded leaves out its upper end, hence the + 1: the bottom can be reached, and a bar with
      // no range draws from 0 to 0.
      bar->setValue(bar->minimum() + static_cast<int>(m_rng.bounded(bar->maximum() - bar->minimum() + 1)));
    }
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, modifiers, RandomPoint(pane->viewport()));
  }

  QString Step() {
    TInputPane *in = m_w.meIn;
    // An earlier step may have left the focus in the output.
    in->setFocus();
    // Typing, pasting and selecting in the output take two of the 16 numbers each (14 and 15 fall
    // to default), the other steps one.
    switch (m_rng.bounded(16)) {
      case 0:
      case 1: {
        const QString text = kTyped.mid(m_rng.bounded(kTyped.size()), 1 + m_rng.bounded(2));
        ClickSomewhere(in);
        // Each character is an Event of its own, so the output is checked between the two letters
        // as well.
        for (const QChar c : text) Key(Qt::Key_unknown, Qt::NoModifier, QString(c));
        return QStringLiteral("type '%1'").arg(text);
      }
      case 2: {
        ClickSomewhere(in);
        const Qt::Key keys[] = {Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
        const Qt::Key move = keys[m_rng.bounded(6)];
        // With Shift, one time in three, the move selects, and the key after it has a selection to
        // remove.
        Key(move, m_rng.bounded(3) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
        const bool back = m_rng.bounded(2) == 0;
        Key(back ? Qt::Key_Backspace : Qt::Key_Delete);
        return QStringLiteral("move, %1").arg(back ? QLatin1String("Backspace") : QLatin1String("Delete"));
      }
      case 3: {
        ClickSomewhere(in);
        const bool shift = m_rng.bounded(3) == 0;
        Key(Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier, QStringLiteral("\r"));
        return QStringLiteral("Enter");
      }
      case 4:
      case 5: {
        QString text = RandomText(1 + m_rng.bounded(5));
        // One paste in six carries a NUL with more text behind it; Event reports a fault if the
        // NUL gets into the input.
        if (m_rng.bounded(6) == 0) text += QChar(0) + RandomText(1);
        ClickSomewhere(in);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        return QStringLiteral("paste %1 chars").arg(text.size());
      }
      case 6: {
        ClickSomewhere(in);
        ClickSomewhere(in, Qt::ShiftModifier);
        // Must come before the keys below, which replace the selection.
        CheckHandedOut(in, m_w.meIn->Text());
        switch (m_rng.bounded(3)) {
          case 0: Key(Qt::Key_Delete); break;
          case 1: Key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("z")); break;
          default: Key(Qt::Key_X, Qt::ControlModifier); break;
        }
        return QStringLiteral("replace a selection made by the mouse");
      }
      case 7: {
        // The same text pasted over itself: the output must not change.
        ClickSomewhere(in);
        ClickSomewhere(in, Qt::ShiftModifier);
        Key(Qt::Key_C, Qt::ControlModifier);
        // Event compares texts, not edits: when the output reads the same afterwards, a single
        // notification or a moved view is already a fault.
        Key(Qt::Key_V, Qt::ControlModifier);
        return QStringLiteral("paste a selection over itself");
      }
      case 8:
        Key(Qt::Key_Z, Qt::ControlModifier);
        return QStringLiteral("undo");
      case 9:
        if (m_rng.bounded(2))
          Key(Qt::Key_Y, Qt::ControlModifier);
        else
          Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        return QStringLiteral("redo");
      case 10: {
        QCheckBox *boxes[] = {m_w.cbMail, m_w.cbLink, m_w.cbHardSpace};
        QCheckBox *box = boxes[m_rng.bounded(3)];
        // The click goes through Event, so the expected text is made with the switch's new state.
        Event([box] { box->click(); });
        return QStringLiteral("click %1").arg(box->objectName());
      }
      case 11: {
        // Text dropped at a random place.
        const QString text = RandomText(1 + m_rng.bounded(3));
        const QPoint at = RandomPoint(in->viewport());
        // The events go straight to the viewport, with no real drag. sendEvent returns once they
        // are handled, so `mime` on the stack outlives their use.
        Event([&] {
          QMimeData mime;
          mime.setText(text);
          QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
          QCoreApplication::sendEvent(in->viewport(), &enter);
          QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
          QCoreApplication::sendEvent(in->viewport(), &drop);
        });
        return QStringLiteral("drop %1 chars").arg(text.size());
      }
      case 12: {
        // Replacing everything happens in about one step of 128, so that the text has time to grow
        // between.
        if (m_rng.bounded(8) != 0) return QStringLiteral("no type-over");
        Key(Qt::Key_A, Qt::ControlModifier);
        Key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("q"));
        return QStringLiteral("Ctrl+A and a letter");
      }
      case 13: {
        ClickSomewhere(in);
        const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home};
        Key(keys[m_rng.bounded(4)], Qt::ControlModifier | Qt::ShiftModifier);
        CheckHandedOut(in, m_w.meIn->Text());
        return QStringLiteral("select by keys");
      }
      default: {
        // Somewhere in the output, by the mouse or Ctrl+A: it hands out
        // the exact slice of its text.
        TOutputPane *out = m_w.meOut;
        out->setFocus();
        const std::string before = out->Text();
        if (m_rng.bounded(4) == 0) {
          // Neither this nor the clicks may go through Event or Key: Key sends to the input, and
          // Event takes a selection that moves while the output stays the same for a fault.
          QTest::keyClick(out, Qt::Key_A, Qt::ControlModifier);
        } else {
          ClickSomewhere(out);
          ClickSomewhere(out, Qt::ShiftModifier);
        }
        CheckHandedOut(out, before);
        return QStringLiteral("select in the output");
      }
    }
  }

  // Ctrl+C of the pane's selection hands out exactly that part of `text`.
  void CheckHandedOut(TTextView *pane, const std::string &text) {
    if (!m_fault.isEmpty()) return;
    const std::string expected = Slice(Lines(text), pane->Anchor(), pane->Caret());
    // With nothing selected there is nothing to compare.
    if (expected.empty()) return;
    // Otherwise text left by an earlier copy could pass for this one.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // The raw bytes are compared, not mime->text(), so a change in encoding or line breaks shows.
    // No data at all counts as empty and fails, as `expected` is not empty here.
    const QByteArray copied = mime != nullptr ? mime->data(QStringLiteral("text/plain")) : QByteArray();
    // The message shows the first 40 bytes of both; when they differ only further on, the two look
    // alike.
    if (copied.toStdString() != expected)
      m_fault = QStringLiteral("%1 handed out \"%2\", expected \"%3\"")
                    .arg(pane->objectName(), Shown(copied.toStdString(), 0), Shown(expected, 0));
  }

  // One event, then the checks.
  template <class F>
  void Event(F &&act) {
    // After a fault the action is not even performed, so the rest of the step leaves the window as
    // the fault left it.
    if (!m_fault.isEmpty()) return;
    TOutputPane *out = m_w.meOut;
    const std::string before = out->Text();
    const int scrollBefore = out->verticalScrollBar()->value();
    const TPlace anchorBefore = out->Anchor(), caretBefore = out->Caret();
    // Made anew for each event, so it counts the notifications of this action only.
    QSignalSpy changes(out, &TOutputPane::Change);
    act();
    const std::string input = m_w.meIn->Text();
    // Converts the whole input afresh, whatever way the pane came to its text. This cost per event
    // is why the long texts get fewer steps.
    const std::string expected = ConvertText(input, OptionsOf(m_w));
    const std::string actual = out->Text();
    if (actual != expected) {
      // If one text is the start of the other, `at` stops at the shorter one's end: 2 for "ab" and
      // "abc". It is thus never past the end of either, as Shown needs.
      size_t at = 0;
      while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
      m_fault = QStringLiteral("output differs at byte %1: shown \"%2\", expected \"%3\"")
                    .arg(at)
                    .arg(Shown(actual, at), Shown(expected, at));
    } else if (input.find('\0') != std::string::npos) {
      m_fault = QStringLiteral("the input holds a NUL");
    } else if (actual != before && changes.count() != 1) {
      // Reached with none as well as with two or more.
      m_fault = QStringLiteral("%1 notifications").arg(changes.count());
    } else if (actual == before && changes.count() != 0) {
      m_fault = QStringLiteral("notified without a change");
    } else if (actual == before && (out->verticalScrollBar()->value() != scrollBefore ||
                                    out->Anchor() != anchorBefore || out->Caret() != caretBefore)) {
      m_fault = QStringLiteral("the output's view or selection moved without a change");
    }
  }

  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    // Press and release make one Event, so a key may cause one notification in all, not one for
    // each half.
    Event([&] {
      QTest::sendKeyEvent(QTest::Press, m_w.meIn, key, text, modifiers);
      QTest::sendKeyEvent(QTest::Release, m_w.meIn, key, text, modifiers);
    });
  }

  TfmMain &m_w;
  QRandomGenerator m_rng;
  // Empty while all is well; the first fault stays, since Event and CheckHandedOut do nothing once
  // it is set.
  QString m_fault;
};

}  // namespace

class TestLive : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void differential_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<quint32>("seed");
    // An empty start stands for a random text, made in differential() from the row's seed.
    QTest::newRow("short texts 1") << QString() << 400 << 1u;
    QTest::newRow("short texts 2") << QString() << 400 << 2u;
    QTest::newRow("short texts 3") << QStringLiteral("  x@y http://a <&>\r\n\r\nя") << 400 << 3u;
    QString line;
    while (line.size() < 300000) line += QStringLiteral("word http://a.b x@y <&> я ");
    QTest::newRow("one long line") << line << 120 << 4u;
    QString many;
    while (many.size() < (10 << 20)) many += QStringLiteral("  line with http://x and a@b <&>\r\n");
    QTest::newRow("10 MB") << many << 25 << 5u;
  }

  void differential() {
    QFETCH(QString, start);
    QFETCH(int, steps);
    QFETCH(quint32, seed);
    TfmMain w;
    w.resize(600, 470);
    w.show();
    // The script clicks at points within the viewports, so the window must be laid out and on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TScript script(w, seed);
    // Set outside Event, so this first conversion is checked only with the script's first event.
    w.meIn->SetText(start.isEmpty() ? script.RandomText(12).toStdString() : start.toStdString());
    const QString fault = script.Run(steps);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

  // The input never holds what would end the text, and only CR, LF and
  // CR LF end its lines, whichever way a text arrives; U+00A0, U+2028 and
  // the like stay themselves, in the output too.
  void onlyCrAndLfEndLines_data() {
    QTest::addColumn<bool>("paste");
    QTest::newRow("set") << false;
    QTest::newRow("pasted") << true;
  }
  void onlyCrAndLfEndLines() {
    QFETCH(bool, paste);
    TfmMain w;
    w.cbHardSpace->setChecked(false);
    // QTextDocument uses U+2028, U+2029, U+FDD0 and U+FDD1 as marks of its own, and its plain text
    // turns them into line feeds and U+00A0 into a space; a text passed through it would fail
    // here. The NUL is appended apart from the literal.
    const QString text = QStringLiteral("a\u2028 b\u2029 c\uFDD0 d\uFDD1\u00A0e\r\nf") + QChar(0) + QStringLiteral("g");
    if (paste) {
      QGuiApplication::clipboard()->setText(text);
      w.meIn->setFocus();
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    } else {
      w.meIn->SetText(text.toStdString());
    }
    // The text ends before the NUL, so the "g" behind it is gone too.
    const std::string expected = QStringLiteral("a\u2028 b\u2029 c\uFDD0 d\uFDD1\u00A0e\r\nf").toStdString();
    QCOMPARE(w.meIn->Text(), expected);
    // The one CR LF makes two lines; any of the other characters taken for a break would make
    // more.
    QCOMPARE(w.meIn->Lines().LineCount(), 2);
    QCOMPARE(w.meOut->Text(), ConvertText(expected, OptionsOf(w)));
  }
};

int main(int argc, char **argv) {
  // Built before the tests run, as Qt needs an application object before any widget. qExec's count
  // of failures becomes the exit code.
  TApplication app(argc, argv);
  TestLive test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_live.moc"
