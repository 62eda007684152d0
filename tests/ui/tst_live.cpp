// The output pane, kept up to date line by line after edits, against the whole
// input converted from scratch: a seeded script of real key presses, cursor
// moves, pastes, undo, redo and switch clicks, checked after every step.
#include "Conversion.h"
#include "LiveResult.h"
#include "Platform.h"
#include "fMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

using namespace vellumo;

namespace {

TConvertOptions OptionsOf(const TfmMain &w) {
  TConvertOptions o;
  o.Mail = w.cbMail->isChecked();
  o.Link = w.cbLink->isChecked();
  o.HardSpace = w.cbHardSpace->isChecked();
  return o;
}

QString Shown(const std::string &s, size_t at) {
  const size_t from = at < 20 ? 0 : at - 20;
  return QString::fromStdString(s.substr(from, 40)).toHtmlEscaped().replace(QLatin1String("\r"), QLatin1String("\\r")).replace(QLatin1String("\n"), QLatin1String("\\n"));
}

// Pieces that the conversion treats specially, and the line breaks of every
// kind, so that random texts meet every rule and every boundary.
const QStringList kPieces = {
    QStringLiteral("http://a.b"), QStringLiteral("HTTPS://x"), QStringLiteral("ftp://f"),
    QStringLiteral("  lead"),     QStringLiteral(" "),         QStringLiteral("\tt"),
    QStringLiteral("x@y"),        QStringLiteral("<&>"),       QString(QChar(0xA0)) + QStringLiteral("nb"),
    QStringLiteral("\r\n"),       QStringLiteral("\r"),        QStringLiteral("\n"),
    QStringLiteral("\n\r"),       QStringLiteral("я"),         QStringLiteral("word"),
    QStringLiteral("http:/"),     QStringLiteral("/"),         QStringLiteral(":"),
};
const QString kTyped = QStringLiteral("a @:/htp<&s") + QChar(0xA0) + QStringLiteral("я");

// Drives the window like a user and checks it after each step.
class TScript {
 public:
  TScript(TfmMain &w, quint32 seed) : m_w(w), m_rng(seed) {}

  QString RandomText(int pieces) {
    QString s;
    for (int i = 0; i < pieces; ++i) s += kPieces[m_rng.bounded(kPieces.size())];
    return s;
  }

  // One random step; returns what it did, for the failure message.
  QString Step() {
    TMemo *in = m_w.meIn;
    const int chars = in->document()->characterCount() - 1;
    switch (m_rng.bounded(14)) {
      case 0:
      case 1: {
        const QString text = kTyped.mid(m_rng.bounded(kTyped.size()), 1 + m_rng.bounded(2)).left(2);
        MoveTo(RandomPosition());
        Type(text);
        return QStringLiteral("type '%1' at %2").arg(text).arg(in->textCursor().position());
      }
      case 2:
      case 3: {
        const int at = LineEdgePosition();
        MoveTo(at);
        const bool back = m_rng.bounded(2) == 0;
        Key(back ? Qt::Key_Backspace : Qt::Key_Delete);
        return QStringLiteral("%1 at %2").arg(back ? QLatin1String("Backspace") : QLatin1String("Delete")).arg(at);
      }
      case 4: {
        const int at = m_rng.bounded(2) ? LineEdgePosition() : RandomPosition();
        MoveTo(at);
        const bool shift = m_rng.bounded(3) == 0;
        Key(Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier, QStringLiteral("\r"));
        return QStringLiteral("%1Enter at %2").arg(shift ? QLatin1String("Shift+") : QLatin1String("")).arg(at);
      }
      case 5:
      case 6: {
        QString text = RandomText(1 + m_rng.bounded(5));
        if (m_rng.bounded(4) == 0) text += QChar(QChar::LineSeparator) + RandomText(1);
        if (m_rng.bounded(6) == 0) text += QChar(0) + RandomText(1);
        const int at = RandomPosition();
        MoveTo(at);
        Paste(text);
        return QStringLiteral("paste %1 chars at %2").arg(text.size()).arg(at);
      }
      case 7: {
        const int a = RandomPosition();
        const int b = std::clamp(a + static_cast<int>(m_rng.bounded(40)) - 20, 0, chars);
        Select(a, b);
        if (m_rng.bounded(2)) {
          Key(Qt::Key_Delete);
        } else {
          Type(QStringLiteral("z"));
        }
        return QStringLiteral("replace selection %1..%2").arg(a).arg(b);
      }
      case 8: {
        // The same text pasted over itself: the output must not change.
        const int a = RandomPosition();
        const int b = std::clamp(a + static_cast<int>(m_rng.bounded(30)), 0, chars);
        Select(a, b);
        QString same = in->textCursor().selectedText();
        same.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        Paste(same);
        return QStringLiteral("paste selection %1..%2 over itself").arg(a).arg(b);
      }
      case 9:
        Key(Qt::Key_Z, Qt::ControlModifier);
        return QStringLiteral("undo");
      case 10: {
        const QKeyCombination redo = QKeySequence(QKeySequence::Redo)[0];
        Key(redo.key(), redo.keyboardModifiers());
        return QStringLiteral("redo");
      }
      case 11: {
        QCheckBox *boxes[] = {m_w.cbMail, m_w.cbLink, m_w.cbHardSpace};
        QCheckBox *box = boxes[m_rng.bounded(3)];
        Event([box] { box->click(); });
        return QStringLiteral("click %1").arg(box->objectName());
      }
      case 12: {
        // A link split and joined again by an edit inside it.
        const QString text = in->document()->toRawText();
        const qsizetype link = text.indexOf(QLatin1String("://"), RandomPosition());
        if (link < 0) return QStringLiteral("no link to split");
        MoveTo(static_cast<int>(link) + 1);
        Key(Qt::Key_Backspace);
        Type(m_rng.bounded(2) ? QStringLiteral(":") : QStringLiteral(" :"));
        return QStringLiteral("split link at %1").arg(link);
      }
      default: {
        // Somewhere to read in the output: it must stay unless the output changes.
        TMemo *out = m_w.meOut;
        const int outChars = out->document()->characterCount() - 1;
        QTextCursor c(out->document());
        c.setPosition(static_cast<int>(m_rng.bounded(outChars + 1)));
        c.setPosition(static_cast<int>(m_rng.bounded(outChars + 1)), QTextCursor::KeepAnchor);
        out->setTextCursor(c);
        QScrollBar *bar = out->verticalScrollBar();
        bar->setValue(bar->minimum() + static_cast<int>(m_rng.bounded(bar->maximum() - bar->minimum() + 1)));
        return QStringLiteral("select and scroll in the output");
      }
    }
  }

  // Runs `steps` steps; returns an empty string or the first fault.
  QString Run(int steps) {
    for (int i = 0; i < steps && m_fault.isEmpty(); ++i) {
      const QString what = Step();
      if (!m_fault.isEmpty()) return QStringLiteral("step %1 (%2): %3").arg(i).arg(what, m_fault);
    }
    return m_fault;
  }

 private:
  // One event (a key press, a paste, a click), then the checks: the output is
  // the whole input converted, and it keeps or resets its view as the rule
  // for setting a pane's text says.
  template <class F>
  void Event(F &&act) {
    if (!m_fault.isEmpty()) return;
    TMemo *out = m_w.meOut;
    const std::string before = out->Text();
    const QTextCursor cursorBefore = out->textCursor();
    const int scrollBefore = out->verticalScrollBar()->value();
    QSignalSpy changes(out, &TMemo::Change);
    act();

    const std::string expected = ConvertText(m_w.meIn->Text(), OptionsOf(m_w));
    const std::string actual = out->Text();
    if (actual != expected) {
      size_t at = 0;
      while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
      m_fault = QStringLiteral("output differs at byte %1: shown \"%2\", expected \"%3\"")
                    .arg(at)
                    .arg(Shown(actual, at), Shown(expected, at));
      return;
    }
    const QString raw = m_w.meIn->document()->toRawText();
    if (raw.contains(QChar::LineSeparator) || raw.contains(QChar(0)))
      m_fault = QStringLiteral("the input holds a line separator or a NUL");
    else if (actual != before && changes.count() != 1)
      m_fault = QStringLiteral("%1 notifications").arg(changes.count());
    else if (actual != before && (out->textCursor().position() != 0 || out->textCursor().hasSelection() ||
                                  out->verticalScrollBar()->value() != 0))
      m_fault = QStringLiteral("the output's view or caret is not at the start");
    else if (actual == before && changes.count() != 0)
      m_fault = QStringLiteral("notified without a change");
    else if (actual == before && (out->textCursor().position() != cursorBefore.position() ||
                                  out->textCursor().anchor() != cursorBefore.anchor() ||
                                  out->verticalScrollBar()->value() != scrollBefore))
      m_fault = QStringLiteral("the output's view or selection moved without a change");
  }

  int RandomPosition() {
    return static_cast<int>(m_rng.bounded(m_w.meIn->document()->characterCount()));
  }
  // The start or the end of a random line.
  int LineEdgePosition() {
    const QTextDocument *doc = m_w.meIn->document();
    const QTextBlock b = doc->findBlockByNumber(static_cast<int>(m_rng.bounded(doc->blockCount())));
    return m_rng.bounded(2) ? b.position() : b.position() + b.length() - 1;
  }
  void MoveTo(int position) { Select(position, position); }
  void Select(int anchor, int position) {
    QTextCursor c(m_w.meIn->document());
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    m_w.meIn->setTextCursor(c);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    Event([&] {
      QTest::sendKeyEvent(QTest::Press, m_w.meIn, key, text, modifiers);
      QTest::sendKeyEvent(QTest::Release, m_w.meIn, key, text, modifiers);
    });
  }
  void Type(const QString &text) {
    for (const QChar c : text) Key(Qt::Key_unknown, Qt::NoModifier, QString(c));
  }
  void Paste(const QString &text) {
    QGuiApplication::clipboard()->setText(text);
    Key(Qt::Key_V, Qt::ControlModifier);
  }

  TfmMain &m_w;
  QRandomGenerator m_rng;
  QString m_fault;
};

}  // namespace

class TLiveTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void differential_data() {
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 16; ++seed) QTest::addRow("seed %u", seed) << seed;
  }

  // Small texts, many steps: every edit near every boundary.
  void differential() {
    QFETCH(quint32, seed);
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TScript script(w, seed);
    w.meIn->SetText(script.RandomText(static_cast<int>(seed % 7) * 3).toStdString());
    const QString fault = script.Run(150);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

  // A 1 MB text: an edit in the middle leaves the output's other lines alone
  // (the blocks keep a mark the whole-text road would drop), then a random run.
  void largeText() {
    TfmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TScript script(w, 99);
    QString text;
    while (text.size() < 1'000'000) text += script.RandomText(8);
    w.meIn->SetText(text.toStdString());
    QVERIFY(w.LiveResult()->Enabled());

    QTextDocument *out = w.meOut->document();
    out->firstBlock().setUserState(7);
    out->lastBlock().setUserState(7);
    QTextCursor c(w.meIn->document());
    c.setPosition(w.meIn->document()->characterCount() / 2);
    w.meIn->setTextCursor(c);
    QTest::keyClick(w.meIn, Qt::Key_Return);
    QTest::keyClicks(w.meIn, QStringLiteral("  <a>"));
    QTest::keyClick(w.meIn, Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(w.meOut->Text()),
             QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
    QCOMPARE(out->firstBlock().userState(), 7);
    QCOMPARE(out->lastBlock().userState(), 7);

    const QString fault = script.Run(40);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

  // The input never holds what would break a line inside a block or end the
  // text, whichever way it arrives; U+00A0 stays itself.
  void inputStaysOneBlockPerLine_data() {
    QTest::addColumn<QString>("paste");
    QTest::addColumn<bool>("shiftEnter");
    QTest::addColumn<QString>("expectedInput");
    const QString nbsp(QChar(0xA0));
    QTest::addRow("Shift+Enter") << QString() << true << QStringLiteral("ab\r\ncd");
    QTest::addRow("line separator") << QStringLiteral("1") + QChar(QChar::LineSeparator) + QStringLiteral(" 2")
                                    << false << QStringLiteral("ab1\r\n 2cd");
    QTest::addRow("paragraph separator") << QStringLiteral("1") + QChar(QChar::ParagraphSeparator) + QStringLiteral("2")
                                         << false << QStringLiteral("ab1\r\n2cd");
    QTest::addRow("NUL ends the pasted text") << QStringLiteral("1\r\n") + QChar(0) + QStringLiteral("2")
                                              << false << QStringLiteral("ab1\r\ncd");
    QTest::addRow("lone CR, lone LF") << QStringLiteral("\r \n") << false << QStringLiteral("ab\r\n \r\ncd");
    QTest::addRow("no-break space") << nbsp + QStringLiteral("x") << false << QStringLiteral("ab") + nbsp + QStringLiteral("xcd");
  }
  void inputStaysOneBlockPerLine() {
    QFETCH(QString, paste);
    QFETCH(bool, shiftEnter);
    QFETCH(QString, expectedInput);
    TfmMain w;
    w.meIn->SetText("abcd");
    QTextCursor c(w.meIn->document());
    c.setPosition(2);
    w.meIn->setTextCursor(c);
    if (shiftEnter) {
      QTest::keyClick(w.meIn, Qt::Key_Return, Qt::ShiftModifier);
    } else {
      QGuiApplication::clipboard()->setText(paste);
      QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(QString::fromStdString(w.meIn->Text()), expectedInput);
    QCOMPARE(w.meIn->document()->blockCount(), static_cast<int>(expectedInput.count(QLatin1String("\r\n"))) + 1);
    QCOMPARE(QString::fromStdString(w.meOut->Text()),
             QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
  }

  // Setting a text that holds a line separator: the rule compares with it as
  // given, the pane keeps it as a block break.
  void setTextMakesLineSeparatorABlockBreak() {
    TfmMain w;
    w.meIn->SetText("a\u2028b");
    QCOMPARE(w.meIn->document()->blockCount(), 2);
    QCOMPARE(QString::fromStdString(w.meIn->Text()), QStringLiteral("a\r\nb"));
    QSignalSpy changes(w.meIn, &TMemo::Change);
    w.meIn->SetText("a\r\nb");
    QCOMPARE(changes.count(), 0);
  }
};

int main(int argc, char **argv) {
  TApplication app(argc, argv);
  TLiveTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_live.moc"
