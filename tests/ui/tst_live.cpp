// The output pane, kept up to date line by line after edits, against the whole
// input converted from scratch: a seeded script of real key presses, cursor
// moves, pastes, undo, redo and switch clicks, checked after every step.
#include "Conversion.h"
#include "LiveResult.h"
#include "OldOutputPane.h"
#include "Platform.h"
#include "fMain.h"

#include <QCheckBox>
#include <QMenu>
#include <QClipboard>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <set>
#include <string>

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
        TOldOutputPane *out = m_w.meOut;
        QScrollBar *bar = out->verticalScrollBar();
        if (out->IsView()) {
          // The view, by the mouse: a scroll, a click and a Shift+click (or
          // Ctrl+A), then Ctrl+C hands out the slice of the text selected.
          bar->setValue(bar->minimum() + static_cast<int>(m_rng.bounded(bar->maximum() - bar->minimum() + 1)));
          const QRect area = out->viewport()->rect();
          const auto point = [&] {
            return QPoint(static_cast<int>(m_rng.bounded(area.width())), static_cast<int>(m_rng.bounded(area.height())));
          };
          QString how;
          if (m_rng.bounded(4) == 0) {
            QTest::keyClick(out, Qt::Key_A, Qt::ControlModifier);
            how = QStringLiteral("Ctrl+A");
          } else {
            const QPoint a = point(), b = point();
            QTest::mouseClick(out->viewport(), Qt::LeftButton, Qt::NoModifier, a);
            QTest::mouseClick(out->viewport(), Qt::LeftButton, Qt::ShiftModifier, b);
            how = QStringLiteral("click (%1,%2), Shift+click (%3,%4)").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
          }
          QGuiApplication::clipboard()->clear();
          QTest::keyClick(out, Qt::Key_C, Qt::ControlModifier);
          const QString expected = ViewSlice();
          if (QGuiApplication::clipboard()->text() != expected)
            m_fault = QStringLiteral("view copy after %1: \"%2\", expected \"%3\"")
                          .arg(how, QGuiApplication::clipboard()->text(), expected);
          return QStringLiteral("select in the output's view: ") + how;
        }
        const int outChars = out->document()->characterCount() - 1;
        QTextCursor c(out->document());
        c.setPosition(static_cast<int>(m_rng.bounded(outChars + 1)));
        c.setPosition(static_cast<int>(m_rng.bounded(outChars + 1)), QTextCursor::KeepAnchor);
        out->setTextCursor(c);
        bar->setValue(bar->minimum() + static_cast<int>(m_rng.bounded(bar->maximum() - bar->minimum() + 1)));
        return QStringLiteral("select and scroll in the output");
      }
    }
  }

  // The part of the output's text that the view's selection covers, by its
  // rows: each row's place is its offset in the text, rows joined by CR LF
  // where a line ends and by nothing where a line goes on in a piece.
  QString ViewSlice() const {
    const TOldOutputPane *out = m_w.meOut;
    const QString text = QString::fromStdString(out->Text());
    const std::vector<QString> rows = out->Rows(0, out->RowCount());
    std::vector<qsizetype> starts;
    qsizetype at = 0;
    QTextBlock in = m_w.meIn->document()->begin();
    for (const QString &row : rows) {
      if (!starts.empty() && !(in.isValid() && ContinuesLine(in))) at += 2;
      starts.push_back(at);
      at += row.size();
      if (in.isValid()) in = in.next();
    }
    if (at != text.size())
      return QStringLiteral("(the rows hold %1 characters, the text %2)").arg(at).arg(text.size());
    const auto offset = [&](TOldOutputPane::TPlace p) { return starts[static_cast<size_t>(p.row)] + p.column; };
    const qsizetype a = offset(out->Anchor()), b = offset(out->Caret());
    return text.mid(std::min(a, b), std::abs(a - b));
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
    TOldOutputPane *out = m_w.meOut;
    const std::string before = out->Text();
    const QTextCursor cursorBefore = out->textCursor();
    const int scrollBefore = out->verticalScrollBar()->value();
    const TOldOutputPane::TPlace anchorBefore = out->Anchor(), caretBefore = out->Caret();
    QSignalSpy changes(out, &TMemo::Change);
    act();

    ++(out->IsView() ? m_viewSteps : m_documentSteps);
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
                                  out->verticalScrollBar()->value() != 0 || out->TopRow() != 0 ||
                                  out->HasSelection()))
      m_fault = QStringLiteral("the output's view or caret is not at the start");
    else if (actual == before && changes.count() != 0)
      m_fault = QStringLiteral("notified without a change");
    else if (actual == before && (out->textCursor().position() != cursorBefore.position() ||
                                  out->textCursor().anchor() != cursorBefore.anchor() ||
                                  out->verticalScrollBar()->value() != scrollBefore ||
                                  (out->IsView() && !(out->Anchor() == anchorBefore && out->Caret() == caretBefore))))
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

 public:
  // Steps after which the output was a view, and those after which it held
  // its text in the document.
  int m_viewSteps = 0;
  int m_documentSteps = 0;
};

// Two windows driven alike: one holds long lines in pieces of a few
// characters, the other as one block each. Every step is given in places of
// the text (a line break counts one), mapped to each pane's own positions;
// after it both inputs and both outputs must hold the same text, the output
// must be the input converted, and a selection copy must hand out the text.
class TTwinScript {
 public:
  TTwinScript(TfmMain &pieces, TfmMain &plain, quint32 seed) : m_p(pieces), m_q(plain), m_rng(seed) {}

  QString RandomLine(int pieces) {
    QString s;
    for (int i = 0; i < pieces; ++i) {
      const QString &piece = kPieces[m_rng.bounded(kPieces.size())];
      // Mostly long lines: few breaks.
      if (piece.contains(QLatin1Char('\n')) || piece.contains(QLatin1Char('\r'))) {
        if (m_rng.bounded(4) != 0) continue;
      }
      s += piece;
    }
    return s;
  }

  QString Run(int steps) {
    for (int i = 0; i < steps; ++i) {
      if (qEnvironmentVariableIsSet("TWIN_TRACE")) std::printf("before: %s\n", qPrintable(Blocks()));
      const QString what = Step();
      if (qEnvironmentVariableIsSet("TWIN_TRACE")) std::printf("%d %s\n", i, qPrintable(what));
      const std::string text = m_p.meIn->Text();
      if (m_undoing && text != m_q.meIn->Text()) {
        // A piece cut while typing ends Qt's run of merged key presses, so the
        // pane of pieces may undo in smaller steps; each must still bring
        // back a text it held. Both panes then start again from it.
        if (!m_history.contains(text)) return QStringLiteral("step %1 (%2): a text never held before").arg(i).arg(what);
        m_p.meIn->SetText(text);
        m_q.meIn->SetText(text);
        m_undone = false;
      }
      m_undone = m_undone || m_undoing;
      m_history.insert(text);
      const QString fault = Check();
      if (!fault.isEmpty()) return QStringLiteral("step %1 (%2): %3").arg(i).arg(what, fault);
    }
    return {};
  }

 private:
  // The pieces pane's blocks, for a failure message.
  QString Blocks() const {
    QString s;
    for (QTextBlock b = m_p.meIn->document()->begin(); b.isValid(); b = b.next())
      s += (ContinuesLine(b) ? QStringLiteral("[~") : QStringLiteral("[")) + b.text() + QStringLiteral("]");
    return s + QStringLiteral(" caret %1").arg(m_p.meIn->textCursor().position());
  }
  int Length() const { return m_q.meIn->document()->characterCount() - 1; }
  int RandomPlace() { return static_cast<int>(m_rng.bounded(Length() + 1)); }
  // A place at a cut between pieces when there is one, else anywhere.
  int CutPlace() {
    std::vector<int> cuts;
    int place = 0;
    for (QTextBlock b = m_p.meIn->document()->begin(); b.isValid(); b = b.next()) {
      if (b != m_p.meIn->document()->begin() && !ContinuesLine(b)) ++place;
      if (ContinuesLine(b)) cuts.push_back(place);
      place += b.length() - 1;
    }
    return cuts.empty() ? RandomPlace() : cuts[m_rng.bounded(static_cast<quint32>(cuts.size()))];
  }
  // The position of a place of the text in the pane of pieces: at a cut,
  // the end of one piece or the start of the next, either way.
  int PiecePosition(int place) {
    int at = 0;
    std::vector<int> found;
    for (QTextBlock b = m_p.meIn->document()->begin(); b.isValid(); b = b.next()) {
      if (b != m_p.meIn->document()->begin() && !ContinuesLine(b)) ++at;
      const int length = b.length() - 1;
      if (place >= at && place <= at + length) found.push_back(b.position() + place - at);
      at += length;
    }
    if (found.empty()) return m_p.meIn->document()->characterCount() - 1;
    return found[m_rng.bounded(static_cast<quint32>(found.size()))];
  }
  void Select(int anchorPlace, int place) {
    QTextCursor q(m_q.meIn->document());
    q.setPosition(anchorPlace);
    q.setPosition(place, QTextCursor::KeepAnchor);
    m_q.meIn->setTextCursor(q);
    QTextCursor p(m_p.meIn->document());
    const int anchor = PiecePosition(anchorPlace);
    p.setPosition(anchor);
    p.setPosition(place == anchorPlace ? anchor : PiecePosition(place), QTextCursor::KeepAnchor);
    m_p.meIn->setTextCursor(p);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}) {
    for (TfmMain *w : {&m_p, &m_q}) {
      QTest::sendKeyEvent(QTest::Press, w->meIn, key, text, modifiers);
      QTest::sendKeyEvent(QTest::Release, w->meIn, key, text, modifiers);
    }
    m_history.insert(m_p.meIn->Text());
  }
  void Type(const QString &text) {
    for (const QChar c : text) Key(Qt::Key_unknown, Qt::NoModifier, QString(c));
  }

  QString Step() {
    m_undoing = false;
    switch (m_rng.bounded(12)) {
      case 0: {
        const int at = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        Select(at, at);
        Type(QStringLiteral("h:/ "));
        return QStringLiteral("type at %1").arg(at);
      }
      case 1:
      case 2: {
        const int at = m_rng.bounded(3) ? CutPlace() : RandomPlace();
        Select(at, at);
        const bool back = m_rng.bounded(2) == 0;
        Key(back ? Qt::Key_Backspace : Qt::Key_Delete);
        return QStringLiteral("%1 at %2").arg(back ? QLatin1String("Backspace") : QLatin1String("Delete")).arg(at);
      }
      case 3: {
        const int at = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        Select(at, at);
        Key(Qt::Key_Return, m_rng.bounded(3) == 0 ? Qt::ShiftModifier : Qt::NoModifier, QStringLiteral("\r"));
        return QStringLiteral("Enter at %1").arg(at);
      }
      case 4: {
        const QString text = RandomLine(1 + m_rng.bounded(12));
        const int a = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        const int b = m_rng.bounded(2) ? a : std::clamp(a + static_cast<int>(m_rng.bounded(30)) - 15, 0, Length());
        Select(a, b);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        return QStringLiteral("paste %1 chars over %2..%3").arg(text.size()).arg(a).arg(b);
      }
      case 5: {
        const int a = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        const int b = m_rng.bounded(2) ? CutPlace() : std::clamp(a + static_cast<int>(m_rng.bounded(40)) - 20, 0, Length());
        Select(a, b);
        if (m_rng.bounded(2))
          Key(Qt::Key_Delete);
        else
          Type(QStringLiteral("z"));
        return QStringLiteral("replace selection %1..%2").arg(a).arg(b);
      }
      case 6:
        m_undoing = true;
        Key(Qt::Key_Z, Qt::ControlModifier);
        return QStringLiteral("undo");
      case 7: {
        m_undoing = true;
        const QKeyCombination redo = QKeySequence(QKeySequence::Redo)[0];
        Key(redo.key(), redo.keyboardModifiers());
        return QStringLiteral("redo");
      }
      case 8: {
        const int at = RandomPlace();
        Select(at, at);
        const bool home = m_rng.bounded(2) == 0;
        const bool shift = m_rng.bounded(2) == 0;
        Key(home ? Qt::Key_Home : Qt::Key_End, shift ? Qt::ShiftModifier : Qt::NoModifier);
        Type(QStringLiteral("<"));
        return QStringLiteral("%1%2 from %3, then type").arg(shift ? QLatin1String("Shift+") : QLatin1String(""),
                                                             home ? QLatin1String("Home") : QLatin1String("End")).arg(at);
      }
      case 9: {
        const int at = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        Select(at, at);
        const bool left = m_rng.bounded(2) == 0;
        const Qt::KeyboardModifiers shift = m_rng.bounded(2) ? Qt::ShiftModifier : Qt::NoModifier;
        const int times = 1 + static_cast<int>(m_rng.bounded(3));
        for (int i = 0; i < times; ++i) Key(left ? Qt::Key_Left : Qt::Key_Right, shift);
        Type(QStringLiteral("@"));
        return QStringLiteral("%1 x%2 from %3, then type").arg(left ? QLatin1String("Left") : QLatin1String("Right")).arg(times).arg(at);
      }
      case 10: {
        QCheckBox *const p[] = {m_p.cbMail, m_p.cbLink, m_p.cbHardSpace};
        QCheckBox *const q[] = {m_q.cbMail, m_q.cbLink, m_q.cbHardSpace};
        const quint32 i = m_rng.bounded(3);
        p[i]->click();
        q[i]->click();
        return QStringLiteral("click %1").arg(p[i]->objectName());
      }
      default: {
        const int a = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        const int b = m_rng.bounded(2) ? CutPlace() : RandomPlace();
        Select(a, b);
        Key(Qt::Key_C, Qt::ControlModifier);
        m_copied = QGuiApplication::clipboard()->text();
        // Nothing selected: nothing copied.
        if (a != b) m_copyFrom = std::min(a, b);
        m_copyTo = std::max(a, b);
        return QStringLiteral("copy %1..%2").arg(a).arg(b);
      }
    }
  }

  QString Check() {
    const std::string in = m_p.meIn->Text();
    if (in != m_q.meIn->Text())
      return QStringLiteral("inputs differ: pieces \"%1\", lines \"%2\"; blocks %3")
          .arg(QString::fromStdString(in), QString::fromStdString(m_q.meIn->Text()), Blocks());
    const std::string out = m_p.meOut->Text();
    if (out != ConvertText(in, OptionsOf(m_p)))
      return QStringLiteral("output \"%1\" is not the input converted").arg(QString::fromStdString(out));
    if (out != m_q.meOut->Text()) return QStringLiteral("outputs differ");
    if (!m_p.meIn->MarksAgree()) return QStringLiteral("the marks of the pieces disagree");
    if (m_copyFrom >= 0) {
      QString expected = m_q.meIn->document()->toRawText().mid(m_copyFrom, m_copyTo - m_copyFrom);
      expected.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
      m_copyFrom = -1;
      if (m_copied != expected) return QStringLiteral("copied \"%1\", expected \"%2\"").arg(m_copied, expected);
    }
    // Whatever the edits, no piece grows past twice the size. Undo may bring
    // back a piece as it was before it was cut: the cut was its own step.
    for (QTextBlock b = m_p.meIn->document()->begin(); b.isValid() && !m_undone; b = b.next())
      if (b.length() - 1 > 2 * m_p.meIn->PieceSize()) return QStringLiteral("a piece of %1 characters").arg(b.length() - 1);
    return {};
  }

  TfmMain &m_p;
  TfmMain &m_q;
  QRandomGenerator m_rng;
  QString m_copied;
  bool m_undoing = false;
  bool m_undone = false;  // since the text was last set
  std::set<std::string> m_history;
  int m_copyFrom = -1;
  int m_copyTo = -1;
};

}  // namespace

class TLiveTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void differential_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("viewFrom");
    QTest::addColumn<int>("pieceSize");
    for (quint32 seed = 1; seed <= 16; ++seed) QTest::addRow("seed %u", seed) << seed << 0 << 0;
    // The output becomes a view from 40 characters on and gives way below
    // 30: the random texts go to and fro across both; with lines in pieces
    // of five characters, links and runs of spaces go across cuts.
    for (quint32 seed = 1; seed <= 16; ++seed) QTest::addRow("seed %u, view from 40 characters", seed) << seed << 40 << 0;
    for (quint32 seed = 1; seed <= 16; ++seed)
      QTest::addRow("seed %u, view from 40 characters, pieces of 5", seed) << seed << 40 << 5;
    for (quint32 seed = 1; seed <= 16; ++seed)
      QTest::addRow("seed %u, pieces of 5", seed) << seed << 0 << 5;
  }

  // Small texts, many steps: every edit near every boundary.
  void differential() {
    QFETCH(quint32, seed);
    QFETCH(int, viewFrom);
    QFETCH(int, pieceSize);
    TfmMain w;
    if (viewFrom > 0) w.meOut->SetViewThreshold(viewFrom);
    if (pieceSize > 0) w.meIn->SetPieceSize(pieceSize);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TScript script(w, seed);
    w.meIn->SetText(script.RandomText(static_cast<int>(seed % 7) * 3).toStdString());
    const QString fault = script.Run(150);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (viewFrom > 0) QVERIFY(script.m_viewSteps > 0);
  }

  // Long lines held in pieces of a few characters against the same edits on
  // one block per line.
  void pieces_data() {
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 40; ++seed) QTest::addRow("seed %u", seed) << seed;
  }
  void pieces() {
    QFETCH(quint32, seed);
    TfmMain p, q;
    for (TfmMain *w : {&p, &q}) {
      // Home and End then mean the line's start and end in both.
      w->meIn->setLineWrapMode(QPlainTextEdit::NoWrap);
      w->show();
      QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    p.meIn->SetPieceSize(5 + static_cast<int>(seed % 4));
    q.meIn->SetPieceSize(0);
    TTwinScript script(p, q, seed);
    const std::string text = script.RandomLine(10 + static_cast<int>(seed % 5) * 6).toStdString();
    p.meIn->SetText(text);
    q.meIn->SetText(text);
    QVERIFY(p.meIn->document()->blockCount() > q.meIn->document()->blockCount() || text.size() < 10);
    const QString fault = script.Run(200);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

  // The editing keys at the cuts between pieces of four characters: what
  // they do to the text, and that one undo brings the text back.
  void pieceKeys_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expected");
    // "abcdefghijkl" is held as [abcd][efgh][ijkl]: positions 0-4, 5-9, 10-14.
    const auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list, const QString &typed = {}) {
      QTestEventList events;
      for (const auto &[key, modifiers] : list) events.addKeyClick(key, modifiers);
      if (!typed.isEmpty()) events.addKeyClicks(typed);
      return events;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::addRow("Backspace at a piece's start") << 5 << 5 << keys({{Qt::Key_Backspace, none}}) << "abcefghijkl";
    QTest::addRow("Delete at a piece's end") << 4 << 4 << keys({{Qt::Key_Delete, none}}) << "abcdfghijkl";
    QTest::addRow("Home from the third piece") << 12 << 12 << keys({{Qt::Key_Home, none}}, "X") << "Xabcdefghijkl";
    QTest::addRow("End from the first piece") << 1 << 1 << keys({{Qt::Key_End, none}}, "X") << "abcdefghijklX";
    QTest::addRow("Shift+Home selects to the line's start") << 12 << 12 << keys({{Qt::Key_Home, Qt::ShiftModifier}}, "X") << "Xkl";
    QTest::addRow("Enter inside a piece") << 6 << 6 << keys({{Qt::Key_Return, none}}) << "abcde\r\nfghijkl";
    QTest::addRow("Enter at a piece's start") << 5 << 5 << keys({{Qt::Key_Return, none}}) << "abcd\r\nefghijkl";
    QTest::addRow("Enter at a piece's end") << 4 << 4 << keys({{Qt::Key_Return, none}}) << "abcd\r\nefghijkl";
    QTest::addRow("Right over a cut") << 4 << 4 << keys({{Qt::Key_Right, none}}, "X") << "abcdeXfghijkl";
    QTest::addRow("Left over a cut") << 5 << 5 << keys({{Qt::Key_Left, none}}, "X") << "abcXdefghijkl";
    QTest::addRow("selection from a piece's start deleted") << 5 << 12 << keys({{Qt::Key_Delete, none}}) << "abcdkl";
    QTest::addRow("selection to a piece's start deleted") << 2 << 10 << keys({{Qt::Key_Delete, none}}) << "abijkl";
    QTest::addRow("selection over two cuts typed over") << 3 << 11 << keys({}, "Z") << "abcZjkl";
    QTest::addRow("whole text typed over") << 0 << 14 << keys({}, "Z") << "Z";
  }
  void pieceKeys() {
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expected);
    TfmMain w;
    w.meIn->SetPieceSize(4);
    w.meIn->SetText("abcdefghijkl");
    QCOMPARE(w.meIn->document()->blockCount(), 3);
    QTextCursor c(w.meIn->document());
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    QSignalSpy changes(w.meIn, &TMemo::Change);
    keys.simulate(w.meIn);
    QCOMPARE(QString::fromStdString(w.meIn->Text()), expected);
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
    // One change, one notification, whatever the pieces did.
    QCOMPARE(changes.count(), 1);
    // Undo, as often as keys were typed, brings the text back.
    while (w.meIn->document()->availableUndoSteps() > 0) QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("abcdefghijkl"));
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
  }

  // The context menu's Cut and Delete of a selection from a piece's start
  // into the next line, whose block would lend its marks: the text loses
  // just the selection, the marks agree, and one undo brings all back.
  void contextMenuRemovesAcrossPieces_data() {
    QTest::addColumn<QString>("action");
    QTest::addRow("Cut") << QStringLiteral("edit-cut");
    QTest::addRow("Delete") << QStringLiteral("edit-delete");
  }
  void contextMenuRemovesAcrossPieces() {
    QFETCH(QString, action);
    TfmMain w;
    w.meIn->SetPieceSize(4);
    w.meIn->SetText("abcdefghijkl\r\nmnop");
    QTextCursor c(w.meIn->document());
    c.setPosition(5);
    c.setPosition(17, QTextCursor::KeepAnchor);
    w.meIn->setTextCursor(c);
    std::unique_ptr<QMenu> menu(w.meIn->ContextMenu(QPoint(1, 1)));
    QAction *chosen = menu->findChild<QAction *>(action);
    QVERIFY(chosen != nullptr);
    chosen->trigger();
    QCOMPARE(w.meIn->Text(), std::string("abcdop"));
    QVERIFY(w.meIn->MarksAgree());
    if (action == QLatin1String("edit-cut")) QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("efghijkl\r\nmn"));
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
    QTest::keyClick(w.meIn, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.meIn->Text(), std::string("abcdefghijkl\r\nmnop"));
    QVERIFY(w.meIn->MarksAgree());
  }

  // Text in pieces hands out the exact text: Text(), a selection copy
  // across cuts, Copy of the output; no-break spaces and line ends kept.
  void piecesHandOutTheText() {
    TfmMain w;
    w.meIn->SetPieceSize(4);
    const QString nbsp(QChar(0xA0));
    const QString text = QStringLiteral("  a<b>") + nbsp + QStringLiteral("http://x.y\r\n") + nbsp + QStringLiteral("  я@z");
    w.meIn->SetText(text.toStdString());
    QVERIFY(w.meIn->document()->blockCount() > 2);
    QCOMPARE(QString::fromStdString(w.meIn->Text()), text);
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(text.toStdString(), OptionsOf(w))));
    // The same text set again: nothing happens.
    QSignalSpy changes(w.meIn, &TMemo::Change);
    w.meIn->SetText(text.toStdString());
    QCOMPARE(changes.count(), 0);
    w.meIn->selectAll();
    QTest::keyClick(w.meIn, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    w.meOut->selectAll();
    QTest::keyClick(w.meOut, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(w.meOut->Text()));
    w.acCopy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(w.meOut->Text()));
    // Pasting a long line brings it in as pieces, and it is the same text.
    QGuiApplication::clipboard()->setText(text + text);
    QTextCursor c(w.meIn->document());
    c.setPosition(3);
    w.meIn->setTextCursor(c);
    QTest::keyClick(w.meIn, Qt::Key_V, Qt::ControlModifier);
    const QString pasted = text.left(3) + text + text + text.mid(3);
    QCOMPARE(QString::fromStdString(w.meIn->Text()), pasted);
    for (QTextBlock b = w.meIn->document()->begin(); b.isValid(); b = b.next()) QVERIFY(b.length() - 1 <= 8);
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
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

  // The output's view of a text in pieces (four characters, links and runs
  // of spaces across cuts): its rows are the blocks the document would hold,
  // Text() is the whole input converted, and a selection copy hands out the
  // exact slice, across lines and cuts, U+00A0 kept.
  void viewHandsOutTheText_data() {
    QTest::addColumn<int>("anchorRow");
    QTest::addColumn<int>("anchorColumn");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addRow("inside a row") << 0 << 1 << 0 << 3;
    QTest::addRow("across a cut") << 0 << 2 << 1 << 2;
    QTest::addRow("backwards across cuts") << 3 << 1 << 0 << 4;
    QTest::addRow("across a line break") << 1 << 1 << 5 << 2;
    QTest::addRow("from the start to past the end") << 0 << 0 << 99 << 99;
    QTest::addRow("nothing") << 2 << 2 << 2 << 2;
  }
  void viewHandsOutTheText() {
    QFETCH(int, anchorRow);
    QFETCH(int, anchorColumn);
    QFETCH(int, row);
    QFETCH(int, column);
    const QString nbsp(QChar(0xA0));
    const QString text = QStringLiteral("  a<b>") + nbsp + QStringLiteral("http://x.y  z@w\r\n") + nbsp +
                         QStringLiteral("   я&HTTPS://q\r\n\r\nftp://f");
    TfmMain view, document;
    for (TfmMain *w : {&view, &document}) {
      w->meIn->SetPieceSize(4);
      w->show();
      QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    view.meOut->SetViewThreshold(10);
    view.meIn->SetText(text.toStdString());
    document.meIn->SetText(text.toStdString());
    QVERIFY(view.meOut->IsView());
    QVERIFY(view.meOut->document()->isEmpty());
    QVERIFY(!document.meOut->IsView());
    const std::string converted = ConvertText(text.toStdString(), OptionsOf(view));
    QCOMPARE(QString::fromStdString(view.meOut->Text()), QString::fromStdString(converted));
    // The rows are the document road's blocks, merged runs spread alike.
    std::vector<QString> blocks;
    for (QTextBlock b = document.meOut->document()->begin(); b.isValid(); b = b.next()) blocks.push_back(b.text());
    QCOMPARE(view.meOut->RowCount(), static_cast<int>(blocks.size()));
    QCOMPARE(view.meOut->Rows(0, view.meOut->RowCount()), blocks);
    QVERIFY(!view.meOut->viewport()->grab().isNull());  // painted by rows

    // The slice of the text: rows joined, CR LF only where a line ends.
    const auto offset = [&](TOldOutputPane::TPlace p) {
      qsizetype at = 0;
      p.row = std::min(p.row, static_cast<int>(blocks.size()) - 1);
      QTextBlock in = view.meIn->document()->begin();
      for (int i = 0; i < p.row; ++i, in = in.next()) {
        at += blocks[static_cast<size_t>(i)].size();
        if (!in.next().isValid() || !ContinuesLine(in.next())) at += 2;
      }
      return at + std::min<qsizetype>(p.column, blocks[static_cast<size_t>(p.row)].size());
    };
    const TOldOutputPane::TPlace anchor{anchorRow, anchorColumn}, caret{row, column};
    view.meOut->Select(anchor, caret);
    const qsizetype a = offset(anchor), b = offset(caret);
    const QString expected = QString::fromStdString(converted).mid(std::min(a, b), std::abs(a - b));
    QCOMPARE(view.meOut->SelectedText(), expected);
    view.meOut->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(view.meOut, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected.isEmpty() ? QStringLiteral("before") : expected);
    if (!expected.isEmpty())
      QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});

    // Ctrl+A, and the context menu's Select All and Copy, take all of it.
    QTest::keyClick(view.meOut, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.meOut, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(converted));
    view.meOut->Select({}, {});
    std::unique_ptr<QMenu> menu(view.meOut->ContextMenu(QPoint(1, 1)));
    QAction *copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
    QAction *all = menu->findChild<QAction *>(QStringLiteral("select-all"));
    QVERIFY(copy != nullptr && all != nullptr);
    QVERIFY(!copy->isEnabled());
    all->trigger();
    menu.reset(view.meOut->ContextMenu(QPoint(1, 1)));
    copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
    QVERIFY(copy->isEnabled());
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(converted));
    QVERIFY(menu->actions().contains(view.acSave));
    view.acCopy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(converted));
  }

  // A switch click on the view: the output changes exactly when the whole
  // conversion says so, found without converting the text; then Change
  // fires and view and selection go to the start, else nothing moves.
  void viewSwitches_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("switchName");
    QTest::addColumn<bool>("changes");
    const QString lines = QStringLiteral("plain line\r\n").repeated(60);
    QTest::addRow("Mail, no @") << lines << "cbMail" << false;
    QTest::addRow("Mail, an @ far down") << lines + QStringLiteral("a@b\r\n") << "cbMail" << true;
    QTest::addRow("Link, no scheme") << lines + QStringLiteral("http:/x ftp:// ://\r\n") << "cbLink" << true;
    QTest::addRow("Link, a colon and slashes only") << lines + QStringLiteral("htt://x ftp:/ ://\r\n") << "cbLink" << false;
    QTest::addRow("Link, a scheme cut into pieces") << lines + QStringLiteral("abcdefgHtTpS://x\r\n") << "cbLink" << true;
    QTest::addRow("HardSpace, lines ended, none indented") << lines << "cbHardSpace" << false;
    QTest::addRow("HardSpace, an indented line") << lines + QStringLiteral(" x\r\n") << "cbHardSpace" << true;
    QTest::addRow("HardSpace, a space after an empty line") << lines + QStringLiteral("\r\n \r\n") << "cbHardSpace" << true;
    QTest::addRow("HardSpace, a last line without a break") << lines + QStringLiteral("x") << "cbHardSpace" << true;
  }
  void viewSwitches() {
    QFETCH(QString, input);
    QFETCH(QString, switchName);
    QFETCH(bool, changes);
    TfmMain w;
    w.meIn->SetPieceSize(5);
    w.meOut->SetViewThreshold(100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->SetText(input.toStdString());
    QVERIFY(w.meOut->IsView());
    auto *box = w.findChild<QCheckBox *>(switchName);
    const std::string before = w.meOut->Text();
    QCOMPARE(before != ConvertText(input.toStdString(), [&] {
      TConvertOptions o = OptionsOf(w);
      if (box == w.cbMail) o.Mail = !o.Mail;
      if (box == w.cbLink) o.Link = !o.Link;
      if (box == w.cbHardSpace) o.HardSpace = !o.HardSpace;
      return o;
    }()), changes);

    QScrollBar *bar = w.meOut->verticalScrollBar();
    QVERIFY(bar->maximum() > 10);
    w.meOut->setFocus();
    QTest::keyClick(w.meOut, Qt::Key_PageDown);
    QTest::keyClick(w.meOut, Qt::Key_Down);
    const int top = w.meOut->TopRow();
    QVERIFY(top > 1);
    QCOMPARE(bar->value(), top);
    w.meOut->Select({top, 1}, {top + 2, 3});
    QSignalSpy outChanges(w.meOut, &TMemo::Change);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(w.meOut->Text()), QString::fromStdString(ConvertText(w.meIn->Text(), OptionsOf(w))));
    QCOMPARE(outChanges.count(), changes ? 1 : 0);
    QCOMPARE(w.meOut->TopRow(), changes ? 0 : top);
    QCOMPARE(bar->value(), changes ? 0 : top);
    QCOMPARE(w.meOut->HasSelection(), !changes);
  }

  // The view at its start is painted again only when the rows it shows may
  // have changed: not for an edit further down, but for one among them, a
  // switch that changes them (right after an edit further down too), or an
  // edit further down while it is scrolled or has a selection (it goes back
  // to the start).
  void viewRepaintsWhatItShows_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("painted");
    QTest::newRow("edit further down") << "below" << false;
    QTest::newRow("edit among the rows shown") << "top" << true;
    QTest::newRow("switch after an edit further down") << "switch" << true;
    QTest::newRow("edit further down, view scrolled") << "scrolled" << true;
    QTest::newRow("edit further down, a selection") << "selected" << true;
  }
  void viewRepaintsWhatItShows() {
    QFETCH(QString, step);
    QFETCH(bool, painted);
    TfmMain w;
    w.meOut->SetViewThreshold(100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QString lines;
    for (int i = 0; i < 200; ++i) lines += QStringLiteral("line %1 me@example.org\n").arg(i);
    w.meIn->SetText(lines.toStdString());
    QVERIFY(w.meOut->IsView());
    struct TPaints : QObject {
      int count = 0;
      bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
      }
    } paints;
    if (step == QLatin1String("scrolled")) {
      w.meOut->setFocus();
      QTest::keyClick(w.meOut, Qt::Key_Down);
      QCOMPARE(w.meOut->TopRow(), 1);
    }
    if (step == QLatin1String("selected")) w.meOut->Select({0, 1}, {0, 3});
    w.meIn->setFocus();
    // The first paint sets the scroll range from the widest row, and that
    // paints again.
    QTest::qWait(50);
    w.meOut->viewport()->installEventFilter(&paints);
    QSignalSpy outChanges(w.meOut, &TMemo::Change);
    // Past the rows shown, or the first row.
    QTextCursor at(w.meIn->document());
    at.setPosition(w.meIn->document()->findBlockByNumber(step == QLatin1String("top") ? 0 : 150).position());
    w.meIn->setTextCursor(at);
    QTest::keyClicks(w.meIn, "x");
    QCOMPARE(outChanges.count(), 1);
    if (step == QLatin1String("switch")) {
      QCoreApplication::processEvents();
      paints.count = 0;
      w.cbMail->click();
      QCOMPARE(outChanges.count(), 2);
    }
    QCoreApplication::processEvents();
    QCOMPARE(paints.count > 0, painted);
    QCOMPARE(w.meOut->TopRow(), 0);
    QVERIFY(!w.meOut->HasSelection());
    QCOMPARE(w.meOut->Text(), ConvertText(w.meIn->Text(), OptionsOf(w)));
  }

  // Typing past the size where the output becomes a view, and deleting back
  // below where it gives way: each step changes the output once, and it is
  // the input converted, shown by the view or held in the document.
  void viewComesAndGoes() {
    TfmMain w;
    w.meOut->SetViewThreshold(20);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.meIn->setFocus();
    QSignalSpy outChanges(w.meOut, &TMemo::Change);
    std::string shown;
    // A line break typed at the end changes nothing: HardSpace ends the last
    // line with one anyway.
    const auto check = [&](bool view, int step) {
      const std::string expected = ConvertText(w.meIn->Text(), OptionsOf(w));
      const QString where = QStringLiteral("step %1").arg(step);
      QVERIFY2(w.meOut->IsView() == view, qPrintable(where));
      QCOMPARE(w.meOut->Text(), expected);
      QVERIFY2(w.meOut->document()->isEmpty() == (view || expected.empty()), qPrintable(where));
      QVERIFY2(outChanges.count() == (expected != shown ? 1 : 0), qPrintable(where));
      QVERIFY2(w.meOut->TopRow() == 0, qPrintable(where));
      shown = expected;
      outChanges.clear();
    };
    for (int i = 0; i < 22; ++i) {
      QTest::keyClick(w.meIn, i % 7 == 6 ? Qt::Key_Return : Qt::Key_A, Qt::NoModifier);
      check(i >= 19, i);
      if (QTest::currentTestFailed()) return;
    }
    // Below 20 the view stays, down to 15 characters.
    for (int i = 22; i > 10; --i) {
      QTest::keyClick(w.meIn, Qt::Key_Backspace);
      check(i - 1 >= 15, i);
      if (QTest::currentTestFailed()) return;
    }
    QVERIFY(w.acCopy->isEnabled());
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
