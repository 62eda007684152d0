#include "Platform.h"

#include "TextAccessible.h"

#include <QAccessible>

#include "TextExport.h"

#include "ClipboardReader.h"

#include "Decoding.h"
#include "TextCodec.h"
#include "vellumo_version.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumo {

// --- application ------------------------------------------------------------

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("vellumo"));
  setApplicationDisplayName(QStringLiteral("Vellumo"));
  setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
  setDesktopFileName(QStringLiteral(VELLUMO_APP_ID));
  LoadRussianTranslations(*this);
  // The text panes are our own widgets: a screen reader reads them through this.
  QAccessible::installFactory(TextAccessibleFactory);
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
  // Handlers catch their own errors (Guarded); this only keeps an error from
  // somewhere else from ending the program.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    qCritical("Vellumo: %s", qUtf8Printable(DescribeCurrentException()));
    return false;
  }
}

void LoadRussianTranslations(QCoreApplication &app) {
  auto *translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

// --- errors -----------------------------------------------------------------

void ShowError(QWidget *parent, const QString &message) {
  // A window not shown yet (an error while it is created) would put the box
  // in a corner of the screen; without a parent it is centred.
  if (parent != nullptr && !parent->isVisible()) parent = nullptr;
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

QString DescribeCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    return QStringLiteral("Недостаточно памяти для выполнения операции.");
  } catch (const TFileError &e) {
    return QString::fromUtf8(e.what());
  } catch (const std::exception &e) {
    return QStringLiteral("Ошибка: %1").arg(QString::fromUtf8(e.what()));
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка.");
  }
}

// --- text pane --------------------------------------------------------------

namespace {

// Each block carries two marks: whether it goes on with the line of the block
// before it, and whether the block after it goes on with its line. They say
// the same about each break twice on purpose: when Qt removes text that spans
// blocks, the block that is left takes the format of one of them (the first,
// or the last when the removal began at a block's start), so one of its marks
// may be wrong; its untouched neighbours still know the truth.
constexpr int kContinuesProperty = QTextFormat::UserProperty + 1;
constexpr int kNextContinuesProperty = QTextFormat::UserProperty + 2;
constexpr int kMergedState = 1;

bool NextContinues(const QTextBlock &block) {
  return block.blockFormat().boolProperty(kNextContinuesProperty);
}

void SetMarks(const QTextCursor &cursor, const QTextBlock &block, bool continues, bool nextContinues) {
  const QTextBlockFormat format = block.blockFormat();
  if (format.boolProperty(kContinuesProperty) == continues &&
      format.boolProperty(kNextContinuesProperty) == nextContinues)
    return;
  QTextBlockFormat marks;
  marks.setProperty(kContinuesProperty, continues);
  marks.setProperty(kNextContinuesProperty, nextContinues);
  // Another cursor on the same document: its edit joins the same undo step.
  QTextCursor at(cursor);
  at.clearSelection();
  at.setPosition(block.position());
  at.mergeBlockFormat(marks);
}

bool AgreesWithNeighbours(const QTextBlock &block) {
  const QTextBlock before = block.previous();
  const QTextBlock after = block.next();
  return ContinuesLine(block) == (before.isValid() && NextContinues(before)) &&
         NextContinues(block) == (after.isValid() && ContinuesLine(after));
}

void MakeAgree(const QTextCursor &cursor, const QTextBlock &block) {
  const QTextBlock before = block.previous();
  const QTextBlock after = block.next();
  SetMarks(cursor, block, before.isValid() && NextContinues(before), after.isValid() && ContinuesLine(after));
}

// Breaks the block at the cursor: a line break, or a cut between pieces. The
// new block after the cursor gets the marks given.
void Break(QTextCursor &cursor, bool continues, bool nextContinues, bool merged) {
  const QTextBlock left = cursor.block();
  SetMarks(cursor, left, ContinuesLine(left), continues);
  QTextBlockFormat format;
  format.setProperty(kContinuesProperty, continues);
  format.setProperty(kNextContinuesProperty, nextContinues);
  cursor.insertBlock(format);
  cursor.block().setUserState(merged ? kMergedState : -1);
}

// Inserts text[from, to) at the cursor. The first line break is made by hand:
// Qt gives each new block the format of the one it starts from, which may be
// a piece's.
void InsertRun(QTextCursor &cursor, const QString &text, qsizetype from, qsizetype to) {
  const qsizetype newline = text.indexOf(QLatin1Char('\n'), from);
  if (newline < 0 || newline >= to) {
    cursor.insertText(text.mid(from, to - from));
    return;
  }
  cursor.insertText(text.mid(from, newline - from));
  Break(cursor, false, false, false);
  cursor.insertText(text.mid(newline + 1, to - newline - 1));
}

// The length of the longest line of a text with any line breaks.
qsizetype LongestLine(const QString &text) {
  qsizetype longest = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c == u'\n' || c == u'\r' || c == 0x2029) {
      longest = std::max(longest, i - start);
      start = i + 1;
    }
  }
  return std::max(longest, text.size() - start);
}

// Makes '\n' of each line break of a text whose breaks are all CR LF or
// U+2028, in place in one pass (QString::replace of CR LF takes time
// quadratic in the number of lines).
void ToNewlines(QString &text) {
  QChar *const data = text.data();
  const qsizetype size = text.size();
  qsizetype out = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = data[i];
    if (c == QLatin1Char('\r')) continue;
    data[out++] = c == QChar::LineSeparator ? QChar(u'\n') : c;
  }
  text.truncate(out);
}

// Where the breaks between pieces of a line stand in the document's raw
// text: a character of the document, not of the text.
std::vector<qsizetype> PieceBreaks(const QTextDocument *doc) {
  std::vector<qsizetype> cuts;
  for (QTextBlock block = doc->begin().next(); block.isValid(); block = block.next())
    if (ContinuesLine(block)) cuts.push_back(block.position() - 1);
  return cuts;
}

// A document's raw text as the text holds it: the breaks between pieces
// (`cuts`, ascending) taken out, '\n' for every line break.
void RawToPlain(QString &raw, const std::vector<qsizetype> &cuts) {
  for (const qsizetype cut : cuts) raw[cut] = QChar(0);
  if (!cuts.empty()) raw.remove(QChar(0));
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
}

// Lays `text` ('\n' breaks) out in pieces of `pieceSize` characters, cut
// where `cutRule` prefers.
TLaidText LayOutText(const QString &text, int pieceSize, const std::function<bool(QChar, QChar)> &cutRule) {
  TLaidText laid;
  laid.text = text;
  if (pieceSize <= 0) return laid;
  const qsizetype size = text.size();
  const qsizetype piece = pieceSize;
  for (qsizetype lineStart = 0; lineStart <= size;) {
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0) lineEnd = size;
    for (qsizetype from = lineStart; lineEnd - from > piece;) {
      // A good place near the size; never between the halves of a surrogate
      // pair.
      qsizetype at = from + piece;
      const qsizetype last = std::min(at + std::min<qsizetype>(64, piece / 2), lineEnd - 1);
      qsizetype found = -1;
      for (qsizetype p = at; p <= last && found < 0; ++p)
        if (!text[p - 1].isHighSurrogate() && (!cutRule || cutRule(text[p - 1], text[p]))) found = p;
      if (found < 0) found = text[at - 1].isHighSurrogate() ? at + 1 : at;
      if (found >= lineEnd) break;
      laid.cuts.push_back({found, false});
      from = found;
    }
    lineStart = lineEnd + 1;
  }
  return laid;
}

// A selection's text with its line breaks as CR LF: between blocks it holds
// U+2029, inside one U+2028 may stand. Made in one pass: QString::replace
// with a longer text moves the rest of the string once per 1024 matches,
// which for a selection of a million lines is seconds.
QString BreaksAsCrLf(QString text) {
  const auto isBreak = [](QChar c) { return c == QChar::ParagraphSeparator || c == QChar::LineSeparator; };
  const qsizetype breaks = std::count_if(text.cbegin(), text.cend(), isBreak);
  if (breaks == 0) return text;
  QString crlf(text.size() + breaks, Qt::Uninitialized);
  QChar *out = crlf.data();
  for (const QChar c : std::as_const(text)) {
    if (isBreak(c)) {
      *out++ = QLatin1Char('\r');
      *out++ = QLatin1Char('\n');
    } else {
      *out++ = c;
    }
  }
  return crlf;
}

}  // namespace

bool ContinuesLine(const QTextBlock &block) { return ContinuesLine(block.blockFormat()); }

bool ContinuesLine(const QTextFormat &blockFormat) { return blockFormat.boolProperty(kContinuesProperty); }

bool MergedBlock(const QTextBlock &block) { return block.userState() == kMergedState; }

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent), m_self(std::make_shared<TMemo *>(this)) {
  Adopt(document());
  m_contents = connect(document(), &QTextDocument::contentsChange, this, &TMemo::OnContentsChange);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (m_mending) return;
    if (m_replacing) {
      m_changeFrom = m_changeTo = -1;
      return;
    }
    MendPieces();
    Q_EMIT Change();
  });
}

std::string TMemo::Text() const {
  // Read block by block: the document's raw text would be built whole, then
  // encoded whole, each as large as the text or twice that.
  return WholeText(document(), m_mayHavePieces);
}

bool TMemo::SameText(const QString &text) const {
  // Compares with Text() block by block, without building it: a text that
  // differs usually does so in its first lines.
  const QStringView rest(text);
  qsizetype at = 0;
  const QLatin1String crlf("\r\n");
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin() && !(m_mayHavePieces && ContinuesLine(block))) {
      if (!rest.mid(at, 2).startsWith(crlf)) return false;
      at += 2;
    }
    const QString line = block.text();
    if (at + line.size() > rest.size()) return false;
    if (!line.contains(QChar::LineSeparator)) {
      if (rest.mid(at, line.size()) != line) return false;
      at += line.size();
      continue;
    }
    for (const QChar c : line) {
      if (c == QChar::LineSeparator) {
        if (!rest.mid(at, 2).startsWith(crlf)) return false;
        at += 2;
      } else {
        if (at >= rest.size() || rest[at] != c) return false;
        ++at;
      }
    }
  }
  return at == rest.size();
}

bool TMemo::SameLaidText(const TLaidText &laid, bool *sameLayout) const {
  const QStringView rest(laid.text);
  qsizetype at = 0;
  size_t cut = 0;
  bool layout = true;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin()) {
      if (ContinuesLine(block)) {
        if (cut < laid.cuts.size() && laid.cuts[cut].at == at) {
          layout = layout && laid.cuts[cut].merged == MergedBlock(block);
          ++cut;
        } else {
          layout = false;
        }
      } else {
        if (at >= rest.size() || rest[at] != QLatin1Char('\n')) return false;
        ++at;
      }
    }
    const QString line = block.text();
    if (at + line.size() > rest.size() || rest.mid(at, line.size()) != line) return false;
    at += line.size();
    // A cut inside the block, or before a line break.
    while (cut < laid.cuts.size() && laid.cuts[cut].at <= at && !(laid.cuts[cut].at == at && block.next().isValid() && ContinuesLine(block.next()))) {
      layout = false;
      ++cut;
    }
  }
  if (at != rest.size()) return false;
  *sameLayout = layout && cut == laid.cuts.size() && !ContinuesLine(document()->begin()) &&
                MergedBlock(document()->begin()) == laid.firstMerged;
  return true;
}

TLaidText TMemo::LayOut(const QString &text) const { return LayOutText(text, m_pieceSize, m_cutRule); }

void TMemo::InsertLaid(QTextCursor &cursor, const TLaidText &laid) {
  const QString &text = laid.text;
  qsizetype at = 0;
  for (size_t cut = 0;; ++cut) {
    const qsizetype stop = cut < laid.cuts.size() ? laid.cuts[cut].at : text.size();
    InsertRun(cursor, text, at, stop);
    if (cut == laid.cuts.size()) break;
    Break(cursor, true, false, laid.cuts[cut].merged);
    m_mayHavePieces = true;
    at = stop;
  }
  // The last block inserted ends where the text after the cursor begins.
  MakeAgree(cursor, cursor.block());
}

void TMemo::CutLongBlock(QTextCursor &cursor, QTextBlock block) {
  if (m_pieceSize <= 0 || block.length() - 1 <= 2 * m_pieceSize) return;
  const TLaidText laid = LayOut(block.text());
  const int start = block.position();
  // From the end, so that the places found stay where they are.
  for (auto cut = laid.cuts.rbegin(); cut != laid.cuts.rend(); ++cut) {
    cursor.setPosition(start + static_cast<int>(cut->at));
    Break(cursor, true, NextContinues(cursor.block()), false);
  }
  if (!laid.cuts.empty()) m_mayHavePieces = true;
}

void TMemo::InsertPlain(QTextCursor &cursor, const QString &text) {
  cursor.beginEditBlock();
  if (cursor.hasSelection()) {
    cursor.removeSelectedText();
    MakeAgree(cursor, cursor.block());
  }
  const int from = cursor.position();
  InsertLaid(cursor, LayOut(text));
  // The first and last lines joined text that was there: cut them if they
  // grew too long.
  const int to = cursor.position();
  QTextCursor other(cursor);
  CutLongBlock(other, document()->findBlock(to));
  CutLongBlock(other, document()->findBlock(from));
  cursor.endEditBlock();
}

void TMemo::MendPieces() {
  const int from = m_changeFrom;
  const int to = m_changeTo;
  m_changeFrom = m_changeTo = -1;
  if (from < 0) return;
  QTextDocument *doc = document();
  // Undo and redo bring back a state that was mended when it was made; a new
  // edit always leaves nothing to redo.
  if (doc->availableRedoSteps() > 0) return;
  const int last = doc->characterCount() - 1;
  const QTextBlock first = doc->findBlock(std::clamp(from, 0, last));
  const QTextBlock end = doc->findBlock(std::clamp(to, 0, last));
  const auto tooLong = [this](const QTextBlock &b) {
    return m_pieceSize > 0 && b.length() - 1 > 2 * m_pieceSize;
  };
  const bool cut = tooLong(first) || tooLong(end);
  if (!cut && (!m_mayHavePieces || (AgreesWithNeighbours(first) && AgreesWithNeighbours(end)))) return;
  const QScopedValueRollback<bool> mending(m_mending, true);
  QTextCursor cursor(doc);
  cursor.joinPreviousEditBlock();
  MakeAgree(cursor, first);
  if (end != first) MakeAgree(cursor, end);
  if (cut) {
    CutLongBlock(cursor, end);
    CutLongBlock(cursor, doc->findBlock(std::clamp(from, 0, last)));
  }
  cursor.endEditBlock();
  m_changeFrom = m_changeTo = -1;
}

bool TMemo::MarksAgree() const {
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
    if (!AgreesWithNeighbours(block)) return false;
  return true;
}

void TMemo::SetText(std::string_view utf8, bool undoable) {
  Settle();
  const std::string normalized = NormalizeLineBreaks(UpToNul(utf8));
  QString text = QString::fromStdString(normalized);
  // Text() is valid UTF-8; other bytes are never equal to it.
  if (IsValidUtf8(normalized) && SameText(text)) return;
  // A line separator is a line break of the text; the document keeps it as a
  // block break, so that each of its blocks is one line.
  ToNewlines(text);
  TLaidText laid = LayOut(text);
  if (laid.cuts.empty() && !m_mayHavePieces) {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    if (undoable) {
      QTextCursor cursor(document());
      cursor.beginEditBlock();
      cursor.select(QTextCursor::Document);
      cursor.insertText(text);
      cursor.endEditBlock();
    } else {
      setPlainText(text);
    }
  } else {
    ReplaceAll(laid, undoable);
  }
  RewindAndNotify();
}

void TMemo::ReplaceAll(const TLaidText &laid, bool undoable) {
  const QScopedValueRollback<bool> replacing(m_replacing, true);
  QTextDocument *doc = document();
  const bool undo = doc->isUndoRedoEnabled();
  // Undo keeps the old pieces; otherwise the new text alone tells.
  if (!undoable) {
    setPlainText(QString());
    doc->setUndoRedoEnabled(false);
    m_mayHavePieces = false;
  }
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  SetMarks(cursor, cursor.block(), false, false);
  cursor.block().setUserState(laid.firstMerged ? kMergedState : -1);
  InsertLaid(cursor, laid);
  cursor.endEditBlock();
  if (!undoable) doc->setUndoRedoEnabled(undo);
}

void TMemo::SetLaidText(const TLaidText &laid) {
  Settle();
  bool sameLayout = false;
  if (SameLaidText(laid, &sameLayout)) {
    if (sameLayout) return;
    // Same text: only the pieces change; what the user sees of it stays.
    const QTextCursor before = textCursor();
    const int anchor = before.anchor();
    const int position = before.position();
    const int h = horizontalScrollBar()->value();
    const int v = verticalScrollBar()->value();
    ReplaceAll(laid, false);
    QTextCursor after(document());
    after.setPosition(std::min(anchor, document()->characterCount() - 1));
    after.setPosition(std::min(position, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    setTextCursor(after);
    horizontalScrollBar()->setValue(h);
    verticalScrollBar()->setValue(v);
    return;
  }
  ReplaceAll(laid, false);
  RewindAndNotify();
}

QTextCursor TMemo::SelectBlocks(int first, int count) {
  QTextDocument *doc = document();
  const QTextBlock from = doc->findBlockByNumber(first);
  const QTextBlock to = doc->findBlockByNumber(first + count - 1);
  if (!from.isValid() || !to.isValid() || count < 1)
    throw std::out_of_range("TMemo::ReplaceBlocks: no such lines");
  QTextCursor cursor(doc);
  cursor.setPosition(from.position());
  cursor.setPosition(to.position() + to.length() - 1, QTextCursor::KeepAnchor);
  return cursor;
}

void TMemo::ReplaceBlocks(int first, int count, const QString &lines) {
  Settle();
  QTextCursor cursor = SelectBlocks(first, count);
  {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    cursor.beginEditBlock();
    if (lines.isEmpty())
      cursor.removeSelectedText();
    else
      cursor.insertText(lines);
    cursor.endEditBlock();
  }
  RewindAndNotify();
}

void TMemo::ReplaceBlocks(int first, int count, const TLaidText &blocks) {
  Settle();
  QTextCursor cursor = SelectBlocks(first, count);
  {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // The block left took the marks of one of the removed blocks.
    const QTextBlock before = cursor.block().previous();
    if (before.isValid()) SetMarks(cursor, before, ContinuesLine(before), blocks.firstSoft);
    SetMarks(cursor, cursor.block(), blocks.firstSoft, false);
    cursor.block().setUserState(blocks.firstMerged ? kMergedState : -1);
    InsertLaid(cursor, blocks);
    cursor.endEditBlock();
  }
  RewindAndNotify();
}

void TMemo::RewindAndNotify() {
  moveCursor(QTextCursor::Start);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  Q_EMIT Change();
}

void TMemo::OnContentsChange(int position, int removed, int added) {
  if (m_changeFrom < 0 || position < m_changeFrom) m_changeFrom = position;
  m_changeTo = std::max(m_changeTo, position + added);
  Q_EMIT ContentsChange(position, removed, added);
}

TMemo::~TMemo() {
  // The swap steps still held by the documents must not reach the pane.
  *m_self = nullptr;
  if (m_relayout != nullptr) {
    m_relayout->disconnect(this);
    m_relayout->waitForFinished();
  }
  DropReplace(/*restore=*/false);
}

// --- whole-text replacement off the GUI thread -------------------------------

namespace {

// Where the insertion of a text got to. The text goes in a chunk of whole
// lines at a time, decoded and laid out when its turn comes (so that the
// whole text is never held as UTF-16 beside the document's own copy); in a
// chunk, a run of text up to the next cut, or a cut, at a time.
struct TFillPlace {
  size_t from = 0;      // the UTF-8 bytes of the next chunk, or of this one
  size_t end = 0;       // where this chunk's bytes end (its line break, or the text's end)
  bool soft = false;    // the chunk ends inside a line, at a cut
  bool loaded = false;  // `laid` holds the chunk from `from` on
  bool over = false;    // all of the text is in
  int softBreaks = 0;   // breaks between pieces inserted so far
  TLaidText laid;
  size_t cut = 0;
  qsizetype at = 0;
};

}  // namespace

// What a replacement in flight shares with its worker.
struct TReplaceWork {
  // Set on the GUI thread before the work starts, then the worker's. The
  // text comes as UTF-8 or, if `utf16` is not null, in that.
  std::string utf8;
  QString utf16;
  // An insertion at the caret: `utf16` goes between these two, the text
  // before the selection and the text after it ('\n' breaks, no piece
  // breaks); the caret then ends after it.
  bool inserting = false;
  QString before;
  QString after;
  int pieceSize = 0;
  std::function<bool(QChar, QChar)> cutRule;
  QFont font;
  QTextOption option;
  // The pane's text as its document holds it, when the new text may equal
  // it, and where in it a break only separates pieces.
  std::optional<QString> old;
  std::vector<qsizetype> oldCuts;
  QThread *target = nullptr;
  // False: the worker makes the whole document, which then takes the old
  // one's place at once (see TMemo::SetSlicedFill).
  bool sliced = true;
  // UTF-8 bytes per chunk and characters per step (see below).
  size_t chunkBytes = 0;
  qsizetype stepChars = 0;

  std::atomic<bool> cancelled{false};
  std::atomic<int> permille{0};
  // Under the mutex: the document made, on the target thread, until the pane
  // takes it or drops it (whole-document road only).
  std::mutex mutex;
  QTextDocument *doc = nullptr;
  // Read once the worker is done: the text cleaned (UTF-8, CR LF breaks);
  // `fill` false when it equals the old one, or the work was cancelled or
  // failed (`error`).
  std::string text;
  bool valid = false;  // `text` is valid UTF-8
  bool fill = false;
  bool pieces = false;
  QString error;
  // Where the caret goes once the text is in, in the text's characters
  // ('\n' breaks, no piece breaks) and then in the document's; -1: none.
  qsizetype caretText = -1;
  int caretAt = -1;

  // An insertion's text around the selection, read from the document shown
  // a slice at a time on the GUI thread before the worker starts (see
  // TMemo::ReadSome): `readAt` is the next position to read; the selection
  // [selectionStart, selectionEnd) goes to `cutText` when `cutting` (as a
  // copy of the selection gives it, CR LF breaks), otherwise it is skipped.
  bool reading = false;
  QPointer<QTextDocument> readDoc;
  int readRevision = 0;
  int readAt = 0;
  int selectionStart = 0;
  int selectionEnd = 0;
  bool readPieces = false;
  bool cutting = false;
  // Only the selection is read, and goes to the clipboard: a copy.
  bool copying = false;
  QString cutText;
  // A drop of the selection at `dropAt` (a place of the document): the
  // selection is read ('\n' breaks, into `cutText`, then `utf16`) and goes
  // in at `dropIndex` of the text around it, the selection taken out of that
  // text when `moving`. `dropSplit`: how much of the part read that holds
  // the place was read when the reading reached it.
  bool dropping = false;
  bool moving = false;
  int dropAt = -1;
  qsizetype dropSplit = -1;
  qsizetype dropIndex = 0;

  // The GUI thread's, while the text goes into the document shown.
  QTextDocument *filling = nullptr;
  QPointer<QTextDocument> oldDoc;
  QTextCursor cursor;
  TFillPlace place;
};

namespace {

// UTF-8 bytes per chunk: a chunk ends at the last line break in reach (or
// the first after, for a longer line).
constexpr size_t kChunkBytes = size_t{1} << 17;
// Characters inserted in one step, between two looks at the clock or the
// cancel flag.
constexpr qsizetype kStepChars = qsizetype{1} << 15;
// How long the GUI thread inserts before it lets the window turn.
constexpr qint64 kFillSliceMs = 20;
// Thousandths of a sliced replacement that the worker's part counts for.
constexpr int kWorkerPermille = 100;

// Where the chunk of `text` from `from` on ends: before a line break, or at
// the end.
size_t ChunkEnd(const std::string &text, size_t from, size_t chunkBytes) {
  const size_t size = text.size();
  if (size - from <= chunkBytes) return size;
  // Only the chunk's own bytes are looked at backwards: a look past its
  // start would cross the whole of a long line each time.
  if (const void *newline = memrchr(text.data() + from, '\n', chunkBytes))
    return static_cast<size_t>(static_cast<const char *>(newline) - text.data());
  const size_t end = text.find('\n', from + chunkBytes);
  return end == std::string::npos ? size : end;
}

// True when no line break stands in the bytes [from, to) of `text`.
bool NoBreak(const std::string &text, size_t from, size_t to) {
  return std::memchr(text.data() + from, '\n', to - from) == nullptr;
}

// The chunk of `text` (clean UTF-8) from `from` to `end` as the document
// holds it. A line break never stands inside a UTF-8 sequence: the chunk
// decodes as it would in the whole text.
QString DecodeChunk(const std::string &text, size_t from, size_t end) {
  QString chunk = QString::fromUtf8(text.data() + from, static_cast<qsizetype>(end - from));
  ToNewlines(chunk);
  return chunk;
}

// Decodes and lays out the chunk of `text` from `place.from` on into
// `place`. A line far longer than a chunk comes a chunk's worth at a time:
// each ends at a cut that laying out the whole line makes too (where a cut
// falls depends only on where the piece before it began), so the pieces are
// those of the text set at once.
void LoadChunk(const TReplaceWork &work, const std::string &text, TFillPlace &place) {
  place.soft = false;
  if (work.pieceSize > 0 && work.valid && text.size() - place.from > 2 * work.chunkBytes &&
      NoBreak(text, place.from, place.from + 2 * work.chunkBytes)) {
    size_t stop = place.from + work.chunkBytes;
    while ((static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80) --stop;  // not inside a sequence
    TLaidText part = LayOutText(DecodeChunk(text, place.from, stop), work.pieceSize, work.cutRule);
    const qsizetype size = part.text.size();
    // The last cut whose search lay wholly inside the part, on its last line
    // (a line separator may have ended others).
    const qsizetype lineStart = part.text.lastIndexOf(QLatin1Char('\n')) + 1;
    const qsizetype reach = std::min<qsizetype>(64, work.pieceSize / 2);
    qsizetype previous = lineStart;
    size_t keep = 0;
    for (size_t i = 0; i < part.cuts.size(); ++i) {
      const qsizetype at = part.cuts[i].at;
      if (at < lineStart) continue;
      if (previous + work.pieceSize + reach > size - 1) break;
      keep = i + 1;
      previous = at;
    }
    if (keep > 0 && part.cuts[keep - 1].at >= lineStart) {
      const qsizetype at = part.cuts[keep - 1].at;
      part.cuts.resize(keep - 1);
      part.text.truncate(at);
      // No line break stands in these bytes: each '\n' was a line separator,
      // three bytes.
      place.end = place.from + static_cast<size_t>(QStringView(part.text).toUtf8().size() +
                                                   2 * part.text.count(QLatin1Char('\n')));
      place.soft = true;
      place.laid = std::move(part);
      return;
    }
  }
  place.end = ChunkEnd(text, place.from, work.chunkBytes);
  place.laid = LayOutText(DecodeChunk(text, place.from, place.end), work.pieceSize, work.cutRule);
}

// Inserts the next step of `text` at the cursor: a run of text up to the
// next cut, a cut, or the line break between two chunks. False when nothing
// was left to insert.
bool InsertStep(QTextCursor &cursor, const TReplaceWork &work, const std::string &text, TFillPlace &place,
                bool &pieces) {
  if (place.over) return false;
  if (!place.loaded) {
    LoadChunk(work, text, place);
    place.loaded = true;
    place.cut = 0;
    place.at = 0;
  }
  const TLaidText &laid = place.laid;
  const qsizetype size = laid.text.size();
  const qsizetype stop = place.cut < laid.cuts.size() ? laid.cuts[place.cut].at : size;
  if (place.at < stop) {
    // A step ends after a line break when there is one in reach.
    qsizetype end = std::min(stop, place.at + work.stepChars);
    if (end < stop) {
      const qsizetype newline = laid.text.lastIndexOf(QLatin1Char('\n'), end - 1);
      if (newline >= place.at)
        end = newline + 1;
      else if (laid.text[end - 1].isHighSurrogate())
        ++end;  // the pair stays whole
    }
    InsertRun(cursor, laid.text, place.at, end);
    place.at = end;
    return true;
  }
  if (place.cut < laid.cuts.size()) {
    Break(cursor, true, false, laid.cuts[place.cut].merged);
    pieces = true;
    ++place.softBreaks;
    ++place.cut;
    return true;
  }
  place.laid = TLaidText();
  place.loaded = false;
  if (place.end == text.size()) {
    place.over = true;
    return false;
  }
  if (place.soft) {
    place.from = place.end;
    Break(cursor, true, false, false);
    pieces = true;
    ++place.softBreaks;
  } else {
    place.from = place.end + 1;
    Break(cursor, false, false, false);
  }
  return true;
}

// Moves a replacement's progress on to `to`, never back: a later part of
// the work may begin below where an earlier one ended.
void Advance(std::atomic<int> &permille, int to) {
  int now = permille.load(std::memory_order_relaxed);
  while (now < to && !permille.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
  }
}

// How far the insertion got, in thousandths from `base` on.
int FillPermille(const TFillPlace &place, size_t size, int base) {
  return base + static_cast<int>(static_cast<double>(1000 - base) * static_cast<double>(place.from) /
                                 static_cast<double>(std::max<size_t>(size, 1)));
}

// Appends the characters [from, to) of the text that `parts` make one after
// another.
void AppendRange(QString &out, const std::vector<QStringView> &parts, qsizetype from, qsizetype to) {
  for (const QStringView part : parts) {
    const qsizetype start = std::max<qsizetype>(from, 0);
    const qsizetype end = std::min(to, part.size());
    if (start < end) out.append(part.sliced(start, end - start));
    from -= part.size();
    to -= part.size();
  }
}

// Cleans the text as SetText does and compares it with the old one, looking
// at the cancel flag in between; on the whole-document road it then inserts
// it into a new document, left in `work.doc`. Leaves `work.fill` false when
// the text equals the old one, the work was cancelled or failed
// (`work.error`).
void RunReplaceWork(TReplaceWork &work) {
  const auto cancelled = [&work] { return work.cancelled.load(std::memory_order_relaxed); };
  try {
    if (work.inserting) {
      // Line breaks as the document will hold them, in one pass, so that
      // the caret's place can be counted.
      QString &text = work.utf16;
      QChar *const data = text.data();
      const qsizetype size = text.size();
      qsizetype out = 0;
      for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char('\r')) {
          data[out++] = QLatin1Char('\n');
          if (i + 1 < size && data[i + 1] == QLatin1Char('\n')) ++i;
        } else {
          data[out++] = c == QChar::LineSeparator || c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
        }
      }
      text.truncate(out);
      QString whole;
      if (work.dropping) {
        // The text the selection is dropped into, and the selection in it at
        // its place.
        const std::vector<QStringView> parts =
            work.moving ? std::vector<QStringView>{work.before, work.after}
                        : std::vector<QStringView>{work.before, text, work.after};
        qsizetype around = 0;
        for (const QStringView part : parts) around += part.size();
        whole.reserve(around + text.size());
        AppendRange(whole, parts, 0, work.dropIndex);
        whole.append(text);
        AppendRange(whole, parts, work.dropIndex, around);
        work.caretText = work.dropIndex + text.size();
      } else {
        work.caretText = work.before.size() + text.size();
        whole.reserve(work.before.size() + text.size() + work.after.size());
        whole.append(work.before).append(text).append(work.after);
      }
      work.before = QString();
      work.after = QString();
      text = std::move(whole);
      if (cancelled()) return;
    }
    if (!work.utf16.isNull()) {
      work.utf8 = work.utf16.toStdString();
      work.utf16 = QString();
    }
    std::string text = NormalizeLineBreaks(UpToNul(work.utf8));
    std::string().swap(work.utf8);
    Advance(work.permille, 10);
    const bool valid = IsValidUtf8(text);
    work.valid = valid;
    if (cancelled()) return;
    if (work.old && valid) {
      // The old text with '\n' for its line breaks alone; other bytes than
      // valid UTF-8 never equal it. Compared a chunk at a time, as the text
      // will go in.
      QString old = std::move(*work.old);
      work.old.reset();
      RawToPlain(old, work.oldCuts);
      bool same = true;
      qsizetype oldAt = 0;
      for (size_t from = 0; same;) {
        const size_t end = ChunkEnd(text, from, work.chunkBytes);
        const QString chunk = DecodeChunk(text, from, end);
        const qsizetype after = oldAt + chunk.size();
        same = after <= old.size() && QStringView(old).sliced(oldAt, chunk.size()) == chunk &&
               (end == text.size() ? after == old.size() : after < old.size() && old[after] == u'\n');
        if (end == text.size() || cancelled()) break;
        oldAt = after + 1;
        from = end + 1;
      }
      if (same || cancelled()) return;
    }
    work.old.reset();
    Advance(work.permille, kWorkerPermille);
    if (work.sliced) {
      work.text = std::move(text);
      work.fill = true;
      return;
    }

    auto doc = std::make_unique<QTextDocument>();
    // The new text is one step; the document keeps no history of its making.
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(work.font);
    doc->setDefaultTextOption(work.option);
    QTextCursor cursor(doc.get());
    TFillPlace place;
    bool pieces = false;
    while (InsertStep(cursor, work, text, place, pieces)) {
      if (cancelled()) return;
      Advance(work.permille, FillPermille(place, text.size(), 50) * 9 / 10);
    }
    std::string().swap(text);
    work.pieces = pieces;
    // Made here rather than when the pane first lays the blocks out: a text
    // layout for each block, and the plain-text layout's look at every block.
    const int blocks = doc->blockCount();
    int count = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      block.layout();
      if (++count % 65536 == 0) {
        if (cancelled()) return;
        Advance(work.permille, 900 + static_cast<int>(100LL * count / blocks));
      }
    }
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    doc->setUndoRedoEnabled(true);
    work.permille = 1000;
    if (cancelled()) return;
    doc->moveToThread(work.target);
    const std::lock_guard<std::mutex> lock(work.mutex);
    if (!work.cancelled) {
      work.doc = doc.release();
      work.fill = true;
    }
  } catch (...) {
    work.fill = false;
    work.error = DescribeCurrentException();
  }
}

const char *const kPiecesProperty = "vellumoMayHavePieces";
const char *const kCaretProperty = "vellumoCaret";  // anchor, position, scroll x, scroll y
const char *const kWidthProperty = "vellumoWidth";  // the width the keeper laid it out at (see TMemo::Adopt)

}  // namespace

// The undo step of a replacement done by swapping documents. Both documents
// hold one: the new one's undo brings the old document back, and the old
// one's redo brings the new one back. Each then moves the other's step to
// the matching side of its stack, so that the two stacks stay in step. A step
// that goes (its stack cleared, or a later edit dropped what could be redone)
// takes the document that only it could bring back.
class TSwapStep : public QAbstractUndoItem {
 public:
  TSwapStep(std::shared_ptr<TMemo *> memo, QTextDocument *other, bool inNew)
      : m_memo(std::move(memo)), m_other(other), m_inNew(inNew) {}
  ~TSwapStep() override {
    TMemo *memo = *m_memo;
    if (memo != nullptr && m_other && m_other != memo->document() && m_other != memo->m_spared &&
        m_other->parent() == memo)
      memo->DisposeDocument(m_other);
  }
  void undo() override {
    if (m_inNew) Swap(/*undo=*/true);
  }
  void redo() override {
    if (!m_inNew) Swap(/*undo=*/false);
  }

 private:
  void Swap(bool undo) {
    TMemo *memo = *m_memo;
    if (memo == nullptr || !m_other) return;
    QTextDocument *other = m_other;
    memo->ShowDocument(other);
    {
      // The other stack moves the same way as this one: its step does nothing.
      const QScopedValueRollback<bool> replacing(memo->m_replacing, true);
      if (undo)
        other->undo();
      else
        other->redo();
    }
    Q_EMIT memo->Change();
  }
  std::shared_ptr<TMemo *> m_memo;
  QPointer<QTextDocument> m_other;
  bool m_inNew;
};

void TMemo::StartReplace(std::string utf8, bool undoable, QThreadPool *pool) {
  auto work = std::make_shared<TReplaceWork>();
  const size_t used = UpToNul(utf8).size();
  work->utf8 = std::move(utf8);
  // A character is 1 to 3 bytes of UTF-8, a line break (one character) 2.
  StartWork(std::move(work), used, 3, undoable, pool);
}

void TMemo::StartReplace(const QString &text, bool undoable, QThreadPool *pool) {
  auto work = std::make_shared<TReplaceWork>();
  const qsizetype nul = text.indexOf(QChar(0));
  work->utf16 = text;
  // A character is 1 or 2 UTF-16 units, as in the document; a line break
  // (one character) 1 or 2.
  StartWork(std::move(work), static_cast<size_t>(nul < 0 ? text.size() : nul), 2, undoable, pool);
}

void TMemo::StartWork(std::shared_ptr<TReplaceWork> work, size_t used, size_t perChar, bool undoable,
                      QThreadPool *pool) {
  Settle();
  CancelReplace();
  // The text can equal the old one only if its length is in reach; a break
  // between pieces is a character of the document, not of the text. An
  // insertion never leaves it equal.
  if (m_mayHavePieces && !work->inserting) work->oldCuts = PieceBreaks(document());
  const size_t chars = static_cast<size_t>(document()->characterCount() - 1) - work->oldCuts.size();
  if (!work->inserting && chars <= used && used <= perChar * chars + perChar)
    work->old = document()->toRawText();
  else
    work->oldCuts.clear();
  work->pieceSize = m_pieceSize;
  work->cutRule = m_cutRule;
  work->font = document()->defaultFont();
  work->option = document()->defaultTextOption();
  work->target = thread();
  work->sliced = m_slicedFill;
  work->stepChars = m_fillSlice > 0 ? m_fillSlice : kStepChars;
  work->chunkBytes = m_fillSlice > 0 ? 2 * static_cast<size_t>(m_fillSlice) : kChunkBytes;
  m_disposePool = pool;
  m_build = work;
  m_buildUndoable = undoable;
  auto *watcher = new QFutureWatcher<void>(this);
  m_buildWatcher = watcher;
  connect(watcher, &QFutureWatcher<void>::finished, this, &TMemo::FinishReplace);
  if (m_buildTicks == nullptr) {
    m_buildTicks = new QTimer(this);
    m_buildTicks->setInterval(50);
    connect(m_buildTicks, &QTimer::timeout, this, [this] {
      if (m_build) Q_EMIT ReplaceProgress(m_build->permille);
    });
  }
  m_buildTicks->start();
  const int permille = work->permille;
  watcher->setFuture(QtConcurrent::run(pool, [work] { RunReplaceWork(*work); }));
  // An edit's work goes on from where the reading of its text ended.
  Q_EMIT ReplaceProgress(permille);
}

void TMemo::CancelReplace() {
  if (ReadingClipboard()) m_clipReader->Cancel();
  DropReplace(/*restore=*/true);
}

bool TMemo::ReadingClipboard() const { return m_clipReader != nullptr && m_clipReader->Reading(); }

bool TMemo::PasteThroughReader(QClipboard::Mode mode) {
  if (isReadOnly() || !TClipboardReader::WaitsOnOwner(mode)) return false;
  if (m_clipReader == nullptr) {
    m_clipReader = new TClipboardReader(this);
    connect(m_clipReader, &TClipboardReader::Progress, this, [this](qint64 received, qint64 announced) {
      if (announced > 0) Q_EMIT ReplaceProgress(static_cast<int>(std::min<qint64>(received * 1000 / announced, 1000)));
    });
    connect(m_clipReader, &TClipboardReader::Failed, this,
            [this](TClipboardFailure failure) { Q_EMIT ReplaceDone(TClipboardReader::Describe(failure)); });
    connect(m_clipReader, &TClipboardReader::TextRead, this, [this](const TClipboardText &text) {
      // The window lets the pane be edited again, then the text goes in as
      // Qt's own paste would have put it.
      Q_EMIT ReplaceDone(QString());
      Guarded(this, [&] {
        QMimeData clean;
        clean.setText(text.ToQString());
        insertFromMimeData(&clean);
      });
    });
  }
  Q_EMIT ReplaceBegun(/*pasting=*/true);
  m_clipReader->RequestText(mode);
  return true;
}

bool TMemo::Reading() const { return m_build && m_build->reading; }

bool TMemo::Filling() const { return m_build && m_build->filling != nullptr; }

void TMemo::DropReplace(bool restore) {
  if (!m_build) return;
  if (m_composition) {
    m_composition.reset();
    if (*m_self != nullptr) QGuiApplication::inputMethod()->reset();
  }
  const std::shared_ptr<TReplaceWork> work = std::move(m_build);
  m_build.reset();
  {
    const std::lock_guard<std::mutex> lock(work->mutex);
    work->cancelled = true;
    delete std::exchange(work->doc, nullptr);
  }
  if (m_buildWatcher != nullptr) {
    m_buildWatcher->disconnect(this);
    m_buildWatcher->deleteLater();
    m_buildWatcher = nullptr;
  }
  if (m_buildTicks != nullptr) m_buildTicks->stop();
  if (m_fillTicks != nullptr) m_fillTicks->stop();
  if (m_readTicks != nullptr) m_readTicks->stop();
  if (work->filling == nullptr || !restore) return;
  // The old document comes back as it was left, caret and view included;
  // the one half filled goes.
  QTextDocument *doc = work->filling;
  work->cursor = QTextCursor();
  if (work->oldDoc) ShowDocument(work->oldDoc);
  if (doc != document()) DisposeDocument(doc);
}

void TMemo::FinishReplace() {
  const std::shared_ptr<TReplaceWork> work = m_build;
  m_buildWatcher->deleteLater();
  m_buildWatcher = nullptr;
  QTextDocument *doc = nullptr;
  {
    const std::lock_guard<std::mutex> lock(work->mutex);
    doc = std::exchange(work->doc, nullptr);
  }
  QString error = work->error;
  if (doc == nullptr && error.isEmpty() && work->fill) {
    try {
      StartFill();
      return;
    } catch (...) {
      DropReplace(/*restore=*/true);
      Q_EMIT ReplaceDone(DescribeCurrentException());
      return;
    }
  }
  m_build.reset();
  m_buildTicks->stop();
  if (doc != nullptr) {
    try {
      SwapIn(doc, work->pieces, m_buildUndoable);
      if (work->cutting) TakeCut(*work);
      RewindAndNotify();
    } catch (...) {
      error = DescribeCurrentException();
    }
  }
  if (!error.isEmpty() && m_composition) {
    m_composition.reset();
    QGuiApplication::inputMethod()->reset();
  }
  Q_EMIT ReplaceDone(error);
  // Once the window takes edits again.
  ResumeComposition();
}

void TMemo::StartFill() {
  TReplaceWork &work = *m_build;
  // Shown while still empty, the new document costs the pane nothing to lay
  // out; each slice appended later is laid out alone. It keeps no history of
  // its making, and tells nobody of it: the text is new once it is all in.
  auto *doc = new QTextDocument(this);
  doc->setUndoRedoEnabled(false);
  doc->setDefaultFont(document()->defaultFont());
  doc->setDefaultTextOption(document()->defaultTextOption());
  doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
  work.oldDoc = document();
  work.filling = doc;
  ShowDocument(doc);
  QObject::disconnect(m_contents);
  work.cursor = QTextCursor(doc);
  if (m_fillTicks == nullptr) {
    m_fillTicks = new QTimer(this);
    m_fillTicks->setInterval(0);
    connect(m_fillTicks, &QTimer::timeout, this, [this] { Guarded(this, [this] { FillSome(); }); });
  }
  m_fillTicks->start();
}

void TMemo::FillSome() {
  if (!m_build || m_build->filling == nullptr) {
    m_fillTicks->stop();
    return;
  }
  TReplaceWork &work = *m_build;
  if (document() != work.filling) {
    // Something else took the pane's place: the fill has nowhere to go.
    QTextDocument *doc = work.filling;
    DropReplace(/*restore=*/false);
    if (doc != document()) DisposeDocument(doc);
    Q_EMIT ReplaceDone(QString());
    return;
  }
  QElapsedTimer clock;
  clock.start();
  bool more = true;
  int from = 0;
  {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    from = work.cursor.position();
    work.cursor.beginEditBlock();
    bool pieces = work.pieces;
    for (;;) {
      more = InsertStep(work.cursor, work, work.text, work.place, pieces);
      // A step is a run of text or a piece break: the first to reach the
      // caret's place is a run, with the piece breaks before it counted.
      if (more && work.caretText >= 0 && work.caretAt < 0 &&
          work.cursor.position() - work.place.softBreaks >= work.caretText)
        work.caretAt = static_cast<int>(work.caretText) + work.place.softBreaks;
      if (!more || m_fillSlice > 0 || clock.elapsed() >= kFillSliceMs) break;
    }
    work.pieces = pieces;
    work.cursor.endEditBlock();
  }
  m_mayHavePieces = work.pieces;
  Q_EMIT Appended(from, work.cursor.position() - from);
  if (!more) {
    FinishFill();
    return;
  }
  Advance(work.permille, FillPermille(work.place, work.text.size(), kWorkerPermille));
  // Last: whoever is told may cancel the work.
  Q_EMIT ReplaceProgress(work.permille);
}

void TMemo::FinishFill() {
  const std::shared_ptr<TReplaceWork> work = std::move(m_build);
  m_build.reset();
  m_fillTicks->stop();
  m_buildTicks->stop();
  QTextDocument *doc = work->filling;
  QTextDocument *old = work->oldDoc;
  work->cursor = QTextCursor();
  m_contents = connect(doc, &QTextDocument::contentsChange, this, &TMemo::OnContentsChange);
  doc->setUndoRedoEnabled(true);
  m_mayHavePieces = work->pieces;
  if (old != nullptr) {
    if (m_buildUndoable && old->isUndoRedoEnabled()) {
      // As SwapIn: the old document's step first, which may drop what could
      // be redone there, and with it documents whose steps would bring the
      // old one back; the old one is not shown, so it is spared by name.
      const QScopedValueRollback<QTextDocument *> spared(m_spared, old);
      old->appendUndoItem(new TSwapStep(m_self, doc, /*inNew=*/false));
      doc->appendUndoItem(new TSwapStep(m_self, old, /*inNew=*/true));
    } else {
      DisposeDocument(old);
    }
  }
  if (work->cutting) TakeCut(*work);
  if (work->caretText >= 0) {
    QTextCursor caret(doc);
    caret.setPosition(std::clamp(work->caretAt, 0, doc->characterCount() - 1));
    setTextCursor(caret);
    ensureCursorVisible();
    Q_EMIT Change();
  } else {
    RewindAndNotify();
  }
  Q_EMIT ReplaceDone(QString());
  // Once the window takes edits again.
  ResumeComposition();
}

void TMemo::StartCopy() {
  auto work = std::make_shared<TReplaceWork>();
  work->copying = true;
  StartReading(std::move(work), /*cutting=*/true);
  Q_EMIT CopyBegun();
  Q_EMIT ReplaceProgress(0);
}

void TMemo::StartDrop(int at, bool moving) {
  auto work = std::make_shared<TReplaceWork>();
  work->inserting = true;
  work->dropping = true;
  work->moving = moving;
  work->dropAt = at;
  // The selection is read too, with the text around it.
  StartReading(std::move(work), /*cutting=*/true);
  Q_EMIT ReplaceBegun(/*pasting=*/true);
  Q_EMIT ReplaceProgress(0);
}

void TMemo::StartReading(std::shared_ptr<TReplaceWork> work, bool cutting) {
  Settle();
  const QTextCursor caret = textCursor();
  CancelReplace();
  work->reading = true;
  work->readDoc = document();
  work->readRevision = document()->revision();
  work->selectionStart = caret.selectionStart();
  work->selectionEnd = caret.selectionEnd();
  work->readPieces = m_mayHavePieces;
  work->cutting = cutting;
  if (!work->copying) {
    work->before.reserve(work->selectionStart);
    work->after.reserve(document()->characterCount() - 1 - work->selectionEnd);
  }
  if (cutting) work->cutText.reserve(work->selectionEnd - work->selectionStart);
  m_build = std::move(work);
  if (m_readTicks == nullptr) {
    m_readTicks = new QTimer(this);
    m_readTicks->setInterval(0);
    connect(m_readTicks, &QTimer::timeout, this, [this] {
      // A failure (no memory for the text read) ends the edit, which has
      // changed nothing yet; the window shows the error.
      try {
        ReadSome();
      } catch (...) {
        DropReplace(/*restore=*/true);
        Q_EMIT ReplaceDone(DescribeCurrentException());
      }
    });
  }
  m_readTicks->start();
}

void TMemo::StartInsert(const QString &text, bool cutting, bool pasting) {
  auto work = std::make_shared<TReplaceWork>();
  work->inserting = true;
  work->utf16 = text;
  const QTextCursor caret = textCursor();
  if (m_slicedRead || cutting) {
    // The text around the selection is read in slices (ReadSome): read at
    // once, a hundred megabytes hold up the window for a second.
    StartReading(std::move(work), cutting);
    Q_EMIT ReplaceBegun(pasting);
    Q_EMIT ReplaceProgress(0);
    return;
  }
  // The text around the selection as the text holds it: no piece breaks,
  // '\n' for line breaks.
  QString raw = document()->toRawText();
  qsizetype start = caret.selectionStart();
  qsizetype end = caret.selectionEnd();
  const std::vector<qsizetype> cuts = m_mayHavePieces ? PieceBreaks(document()) : std::vector<qsizetype>();
  // The selection's ends move back by the breaks before them.
  start -= std::lower_bound(cuts.begin(), cuts.end(), start) - cuts.begin();
  end -= std::lower_bound(cuts.begin(), cuts.end(), end) - cuts.begin();
  RawToPlain(raw, cuts);
  work->before = raw.left(start);
  work->after = raw.mid(end);
  raw = QString();
  StartInserting(std::move(work));
  Q_EMIT ReplaceBegun(pasting);
}

void TMemo::StartInserting(std::shared_ptr<TReplaceWork> work) {
  const size_t used = static_cast<size_t>(work->before.size() + work->utf16.size() + work->after.size());
  StartWork(std::move(work), used, 2, /*undoable=*/true,
            m_workPool != nullptr ? m_workPool : QThreadPool::globalInstance());
}

void TMemo::ReadSome() {
  if (!m_build || !m_build->reading) {
    m_readTicks->stop();
    return;
  }
  TReplaceWork &work = *m_build;
  QTextDocument *doc = document();
  if (doc != work.readDoc || doc->revision() != work.readRevision) {
    // The text changed under the reading: the edit no longer applies.
    DropReplace(/*restore=*/false);
    Q_EMIT ReplaceDone(QString());
    return;
  }
  const int length = doc->characterCount() - 1;
  // Characters read in one step; tests make the step small to see a reading
  // half done, and then take one step per slice.
  const int step = m_fillSlice > 0 ? m_fillSlice : 1 << 20;
  QElapsedTimer clock;
  clock.start();
  QTextCursor range(doc);
  // The part of the text read that holds the place of a drop.
  const auto dropPart = [&work]() -> const QString & {
    return work.dropAt <= work.selectionStart ? work.before
           : work.dropAt >= work.selectionEnd ? work.after
                                              : work.cutText;
  };
  while (work.readAt < length) {
    if (work.dropping && work.readAt == work.dropAt) work.dropSplit = dropPart().size();
    // Up to the selection's start or end, or the text's end; or a drop's
    // place.
    int stop = work.readAt < work.selectionStart ? work.selectionStart
               : work.readAt < work.selectionEnd ? work.selectionEnd
                                                 : length;
    if (work.dropping && work.readAt < work.dropAt) stop = std::min(stop, work.dropAt);
    const bool selected = work.readAt >= work.selectionStart && work.readAt < work.selectionEnd;
    if (selected ? !work.cutting : work.copying) {
      work.readAt = stop;
      continue;
    }
    const int to = std::min(stop, work.readAt + step);
    range.setPosition(work.readAt);
    range.setPosition(to, QTextCursor::KeepAnchor);
    QString chunk = range.selectedText();
    if (work.readPieces) {
      // A break before a block that goes on with the line is no character of
      // the text.
      bool any = false;
      for (QTextBlock block = doc->findBlock(work.readAt).next(); block.isValid() && block.position() <= to;
           block = block.next())
        if (ContinuesLine(block)) {
          chunk[block.position() - 1 - work.readAt] = QChar(0);
          any = true;
        }
      if (any) chunk.remove(QChar(0));
    }
    if (selected && !work.dropping) {
      // As a copy of the selection gives it (createMimeDataFromSelection).
      work.cutText.append(BreaksAsCrLf(std::move(chunk)));
    } else {
      chunk.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
      chunk.replace(QChar::LineSeparator, QLatin1Char('\n'));
      (selected ? work.cutText : work.readAt < work.selectionStart ? work.before : work.after).append(chunk);
    }
    work.readAt = to;
    if (m_fillSlice > 0 || clock.elapsed() >= kFillSliceMs) break;
  }
  if (work.readAt < length) {
    // A copy is all reading; an edit's reading is the first part of its work.
    Q_EMIT ReplaceProgress(
        work.copying ? static_cast<int>(1000 * static_cast<qint64>(std::max(work.readAt - work.selectionStart, 0)) /
                                        std::max(work.selectionEnd - work.selectionStart, 1))
                     : static_cast<int>(kWorkerPermille / 2 * static_cast<qint64>(work.readAt) / length));
    return;
  }
  m_readTicks->stop();
  work.reading = false;
  std::shared_ptr<TReplaceWork> read = std::move(m_build);
  m_build.reset();
  if (read->copying) {
    TakeCut(*read);
    Q_EMIT ReplaceDone(QString());
    return;
  }
  if (read->dropping) {
    if (read->dropSplit < 0) read->dropSplit = read->after.size();  // at the end
    const qsizetype selected = read->cutText.size();
    read->dropIndex = read->dropSplit;
    if (read->dropAt > read->selectionStart)
      read->dropIndex += read->before.size() + (read->dropAt >= read->selectionEnd && !read->moving ? selected : 0);
    read->utf16 = std::move(read->cutText);
    read->cutText = QString();
    read->cutting = false;
  }
  read->permille = kWorkerPermille / 2;
  StartInserting(std::move(read));
}

void TMemo::TakeCut(TReplaceWork &work) {
  auto *mime = new QMimeData;
  mime->setText(work.cutText);
  work.cutText = QString();
  QGuiApplication::clipboard()->setMimeData(mime);
}

void TMemo::SwapIn(QTextDocument *doc, bool pieces, bool undoable) {
  QTextDocument *old = document();
  doc->setParent(this);
  doc->setProperty(kPiecesProperty, pieces);
  undoable = undoable && old->isUndoRedoEnabled();
  // The old document's step first: it drops what could be redone there,
  // which may take documents with it, while the old one is still shown.
  if (undoable) old->appendUndoItem(new TSwapStep(m_self, doc, /*inNew=*/false));
  ShowDocument(doc);
  if (undoable)
    doc->appendUndoItem(new TSwapStep(m_self, old, /*inNew=*/true));
  else
    DisposeDocument(old);
}

bool TMemo::ReplaceSelectedLong(QKeyEvent *event) {
  const QTextCursor caret = textCursor();
  const int length = document()->characterCount() - 1;
  if (isReadOnly() || static_cast<size_t>(caret.selectionEnd() - caret.selectionStart()) <= m_quickLimit ||
      !document()->isUndoRedoEnabled())
    return false;
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  QString typed = event->text();
  const int key = event->key();
  const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                     !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (enter) typed = QStringLiteral("\n");
  const bool typing = enter || (!typed.isEmpty() && (typed.front().isPrint() || typed.front() == QLatin1Char('\t')) &&
                                !(modifiers & (Qt::ControlModifier | Qt::MetaModifier)));
  // With a selection, the keys that delete a word remove the selection.
  const bool removing =
      ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !(modifiers & ~Qt::ShiftModifier)) ||
      event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord);
  const bool cut = event->matches(QKeySequence::Cut);
  if (!typing && !removing && !cut) return false;
  if (cut || caret.selectionStart() != 0 || caret.selectionEnd() != length) {
    StartInsert(typing ? typed : QString(), cut, /*pasting=*/false);
    return true;
  }
  // All of it removed or typed over: the new text is at most a key's.
  auto doc = std::make_unique<QTextDocument>();
  doc->setUndoRedoEnabled(false);
  doc->setDefaultFont(document()->defaultFont());
  doc->setDefaultTextOption(document()->defaultTextOption());
  if (typing) QTextCursor(doc.get()).insertText(typed);
  doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
  doc->setUndoRedoEnabled(true);
  SwapIn(doc.release(), false, true);
  moveCursor(QTextCursor::End);
  Q_EMIT Change();
  return true;
}

void TMemo::RemoveSelectedLong(bool cut) {
  if (isReadOnly() || !document()->isUndoRedoEnabled()) return;
  StartInsert(QString(), cut, /*pasting=*/false);
}

bool TMemo::LongSelection() const {
  const QTextCursor caret = textCursor();
  return static_cast<size_t>(caret.selectionEnd() - caret.selectionStart()) > m_quickLimit;
}

void TMemo::Adopt(QTextDocument *doc) {
  if (m_keeper == nullptr) {
    m_keeper = new QPlainTextEdit(this);
    m_keeper->setObjectName(QStringLiteral("keeper"));
    m_keeper->hide();
    m_keeper->setFocusPolicy(Qt::NoFocus);
  }
  // The same wrapping as the pane's, or the keeper would change the
  // document's text option, which lays every block out again.
  m_keeper->setLineWrapMode(lineWrapMode());
  m_keeper->setWordWrapMode(wordWrapMode());
  // A hidden widget takes a size at once, without laying its children out.
  const int width = viewport()->width();
  m_keeper->viewport()->resize(width, viewport()->height());
  m_keeper->setDocument(doc);
  m_keeper->setDocument(nullptr);
  doc->setProperty(kWidthProperty, width);
}

void TMemo::DisposeDocument(QTextDocument *doc) {
  // Its undo steps may hold other documents: they go here, on this thread.
  doc->clearUndoRedoStacks();
  doc->setParent(nullptr);
  if (m_disposePool == nullptr) {
    delete doc;
    return;
  }
  // Freeing a large document takes as long as a good part of making it; it
  // belongs to no thread while the pool frees it.
  doc->moveToThread(nullptr);
  m_disposePool->start([doc] { delete doc; });
}

void TMemo::ShowDocument(QTextDocument *doc) {
  Settle();
  QTextDocument *old = document();
  const QTextCursor caret = textCursor();
  old->setProperty(kPiecesProperty, m_mayHavePieces);
  old->setProperty(kCaretProperty, QVariantList{caret.anchor(), caret.position(), horizontalScrollBar()->value(),
                                                verticalScrollBar()->value()});
  // The pane's text control deletes a document it owns when another is set.
  old->setParent(this);
  QObject::disconnect(m_contents);
  {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    // A new document, or one put aside while the pane's width changed.
    const QVariant laidAt = doc->property(kWidthProperty);
    const QSize size = viewport()->size();
    if (laidAt == QVariant(size.width())) {
      setDocument(doc);
    } else if (laidAt.isValid() && doc->blockCount() > m_relayoutBlocks) {
      // Shown as it was laid out, and laid out anew off the GUI thread (see
      // resizeEvent). Qt's view walks every block of a document given to it
      // when the view is wider than the document's layout: for that moment
      // the view is made no wider.
      {
        const QScopedValueRollback<bool> narrowed(m_narrowed, true);
        if (size.width() > laidAt.toInt()) viewport()->resize(laidAt.toInt(), size.height());
        setDocument(doc);
      }
      viewport()->resize(size);
      FollowWidthSoon();
    } else {
      Adopt(doc);
      setDocument(doc);
    }
  }
  m_contents = connect(doc, &QTextDocument::contentsChange, this, &TMemo::OnContentsChange);
  m_mayHavePieces = doc->property(kPiecesProperty).toBool();
  m_changeFrom = m_changeTo = -1;
  const QVariantList kept = doc->property(kCaretProperty).toList();
  if (kept.size() == 4) {
    const int last = doc->characterCount() - 1;
    QTextCursor back(doc);
    back.setPosition(std::clamp(kept[0].toInt(), 0, last));
    back.setPosition(std::clamp(kept[1].toInt(), 0, last), QTextCursor::KeepAnchor);
    setTextCursor(back);
    horizontalScrollBar()->setValue(kept[2].toInt());
    verticalScrollBar()->setValue(kept[3].toInt());
  }
}

bool TMemo::PieceKey(QKeyEvent *event) {
  QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  const bool editable = !isReadOnly();
  const auto lineStart = [](QTextBlock b) {
    while (ContinuesLine(b)) b = b.previous();
    return b.position();
  };
  const auto lineEnd = [](QTextBlock b) {
    while (b.next().isValid() && ContinuesLine(b.next())) b = b.next();
    return b.position() + b.length() - 1;
  };
  const bool inPieces = ContinuesLine(block) || (block.next().isValid() && ContinuesLine(block.next()));
  const int key = event->key();
  if (editable && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // Qt would give the new block the marks of the one it splits.
    InsertPlain(cursor, QStringLiteral("\n"));
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
  }
  // Text removed across blocks leaves a block with the marks of one of the
  // removed ones: removed here, and the marks put right in the same undo
  // step (Qt's own removal would be one step and the mend another).
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const bool acrossBlocks = cursor.hasSelection() && document()->findBlock(cursor.selectionStart()) !=
                                                         document()->findBlock(cursor.selectionEnd());
  const QString typed = event->text();
  const bool typing = !typed.isEmpty() && (typed.front().isPrint() || typed.front() == QLatin1Char('\t')) &&
                      !(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
  const bool removing = (key == Qt::Key_Backspace || key == Qt::Key_Delete) && !(modifiers & ~Qt::ShiftModifier);
  if (editable && acrossBlocks && (typing || removing || event->matches(QKeySequence::Cut))) {
    if (event->matches(QKeySequence::Cut)) QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
    InsertPlain(cursor, typing ? typed : QString());
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
  }
  // A line break removed: the line joined to the one before or after it may
  // go on in pieces.
  const bool joinsBefore = key == Qt::Key_Backspace && cursor.atBlockStart() && !ContinuesLine(block) &&
                           block.previous().isValid();
  const bool joinsAfter = event->matches(QKeySequence::Delete) && cursor.atBlockEnd() && block.next().isValid() &&
                          !ContinuesLine(block.next());
  if (editable && !cursor.hasSelection() && removing && (joinsBefore || joinsAfter)) {
    cursor.beginEditBlock();
    if (joinsBefore)
      cursor.deletePreviousChar();
    else
      cursor.deleteChar();
    MakeAgree(cursor, cursor.block());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
  }
  if (!inPieces) return false;
  if (editable && key == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier) &&
      !cursor.hasSelection() && cursor.atBlockStart() && ContinuesLine(block)) {
    // The character before is at the end of an earlier piece, past any
    // empty ones; or, when the line's first pieces are empty, the line break
    // before them.
    QTextBlock b = block;
    while (ContinuesLine(b)) {
      b = b.previous();
      if (b.length() > 1) break;
    }
    QTextCursor at(document());
    if (b.length() > 1) {
      at.setPosition(b.position() + b.length() - 1);
      at.deletePreviousChar();
      setTextCursor(at);
    } else if (b.previous().isValid()) {
      // The break removed leaves a block with the marks of one of the two.
      at.setPosition(b.position());
      at.beginEditBlock();
      at.deletePreviousChar();
      MakeAgree(at, at.block());
      at.endEditBlock();
    }
    ensureCursorVisible();
    return true;
  }
  if (editable && event->matches(QKeySequence::Delete) && !cursor.hasSelection() && cursor.atBlockEnd() &&
      block.next().isValid() && ContinuesLine(block.next())) {
    // The character after is at the start of a later piece, past any empty
    // ones; or, when the line's last pieces are empty, the line break after.
    QTextBlock b = block.next();
    while (b.length() == 1 && b.next().isValid() && ContinuesLine(b.next())) b = b.next();
    if (b.length() > 1 || b.next().isValid()) {
      QTextCursor at(document());
      at.setPosition(b.position());
      at.beginEditBlock();
      at.deleteChar();
      MakeAgree(at, at.block());
      at.endEditBlock();
    }
    return true;
  }
  const bool select = event->matches(QKeySequence::SelectStartOfLine) || event->matches(QKeySequence::SelectEndOfLine) ||
                      event->matches(QKeySequence::SelectNextChar) || event->matches(QKeySequence::SelectPreviousChar);
  const QTextCursor::MoveMode mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
  if (event->matches(QKeySequence::MoveToStartOfLine) || event->matches(QKeySequence::SelectStartOfLine)) {
    cursor.setPosition(lineStart(block), mode);
  } else if (event->matches(QKeySequence::MoveToEndOfLine) || event->matches(QKeySequence::SelectEndOfLine)) {
    cursor.setPosition(lineEnd(block), mode);
  } else if ((event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar)) &&
             cursor.atBlockEnd() && block.next().isValid() && ContinuesLine(block.next())) {
    // The break between pieces is no character: step over it and one more.
    QTextBlock b = block.next();
    while (b.length() == 1 && b.next().isValid() && ContinuesLine(b.next())) b = b.next();
    cursor.setPosition(b.position(), mode);
    cursor.movePosition(QTextCursor::NextCharacter, mode);
  } else if ((event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar)) &&
             cursor.atBlockStart() && ContinuesLine(block)) {
    QTextBlock b = block.previous();
    while (b.length() == 1 && ContinuesLine(b)) b = b.previous();
    cursor.setPosition(b.position() + b.length() - 1, mode);
    cursor.movePosition(QTextCursor::PreviousCharacter, mode);
  } else {
    return false;
  }
  setTextCursor(cursor);
  ensureCursorVisible();
  return true;
}

void TMemo::keyPressEvent(QKeyEvent *event) {
  if (event->matches(QKeySequence::Paste) && PasteThroughReader(QClipboard::Clipboard)) {
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Copy) && LongSelection() && !isReadOnly()) {
    StartCopy();
    event->accept();
    return;
  }
  // Any selection handed out here, but for a copy or a cut, is the primary one.
  const QScopedValueRollback selecting(
      m_selecting, !event->matches(QKeySequence::Copy) && !event->matches(QKeySequence::Cut));
  if (ReplaceSelectedLong(event)) {
    event->accept();
    return;
  }
  if (m_mayHavePieces && PieceKey(event)) {
    event->accept();
    return;
  }
  // Shift+Enter would put a line separator inside the block.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ShiftModifier)) {
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier,
                    event->text(), event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TMemo::insertFromMimeData(const QMimeData *source) {
  // Qt's own paste (the context menu's) of another program's clipboard:
  // read without waiting on it.
  if (const std::optional<QClipboard::Mode> waiting = TClipboardReader::WaitingData(source)) {
    if (!PasteThroughReader(*waiting)) QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  if (source == nullptr || !source->hasText()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  // This pane's own long selection pasted into it (X11's middle click while
  // the pane holds the primary selection): Qt has put the caret at the click,
  // which cleared the selection, and hands back the mime data the pane gave
  // out. Its text is not made here, which for a hundred megabytes would hold
  // up the window for seconds: the range is copied to the caret as a copying
  // drop copies it, read from the document in slices. A range on a document
  // the pane no longer shows is not this text's: its mime data says what it
  // holds, as for any paste.
  if (const auto *own = dynamic_cast<const TSelectionMime *>(source);
      own != nullptr && own->Memo() == this && !own->Selection().isNull() &&
      own->Selection().document() == document() &&
      static_cast<size_t>(own->Selection().selectionEnd() - own->Selection().selectionStart()) > m_quickLimit &&
      !m_ownDrop && !Replacing() && !isReadOnly() && document()->isUndoRedoEnabled()) {
    const QTextCursor click = textCursor();
    const int at = click.position();
    const int v = verticalScrollBar()->value();
    const int h = horizontalScrollBar()->value();
    // The drop reads the pane's selection; then the caret is at the click
    // again, where a cancel leaves it and undo brings it back, as for a paste.
    QTextCursor range(document());
    range.setPosition(own->Selection().anchor());
    range.setPosition(own->Selection().position(), QTextCursor::KeepAnchor);
    setTextCursor(range);
    StartDrop(at, /*moving=*/false);
    setTextCursor(click);
    verticalScrollBar()->setValue(v);
    horizontalScrollBar()->setValue(h);
    return;
  }
  // As SetText takes a text: cut at a NUL, every line break a block break
  // (the document makes CR LF, lone CR, lone LF and U+2029 blocks itself).
  QString text = source->text();
  if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) text.truncate(nul);
  // Nothing left (the text began with a NUL): nothing to insert. Handing Qt
  // an empty text would make it fall back to the source's other formats.
  if (text.isEmpty()) return;
  // A drag within this pane may be a move, whose removal of the selection Qt
  // has already made as a step of its own: it goes in at once, as before (a
  // long selection dragged does not come here, see dropEvent).
  if ((static_cast<size_t>(text.size()) > m_quickLimit || LongSelection()) && !m_ownDrop && !isReadOnly() &&
      document()->isUndoRedoEnabled()) {
    StartInsert(text, /*cutting=*/false, /*pasting=*/true);
    return;
  }
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  if (m_mayHavePieces || (m_pieceSize > 0 && LongestLine(text) > m_pieceSize)) {
    // Pieces: each break made as it must be, long lines cut.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QTextCursor cursor = textCursor();
    InsertPlain(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
    return;
  }
  QMimeData clean;
  clean.setText(text);
  QPlainTextEdit::insertFromMimeData(&clean);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event) {
  if (m_composition && Replacing()) {
    // The composition goes on while the selection is removed.
    m_composition->commit += event->commitString();
    m_composition->preedit = event->preeditString();
    m_composition->attributes = event->attributes();
    event->accept();
    return;
  }
  const bool committing = !event->commitString().isEmpty();
  const bool composing = !event->preeditString().isEmpty();
  if ((committing || composing) && event->replacementLength() == 0 && LongSelection() && !isReadOnly() &&
      document()->isUndoRedoEnabled()) {
    StartInsert(event->commitString(), /*cutting=*/false, /*pasting=*/false);
    if (composing) m_composition = TComposition{QString(), event->preeditString(), event->attributes()};
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void TMemo::ResumeComposition() {
  if (!m_composition) return;
  const TComposition composition = std::move(*m_composition);
  m_composition.reset();
  QInputMethodEvent resumed(composition.preedit, composition.attributes);
  resumed.setCommitString(composition.commit);
  QPlainTextEdit::inputMethodEvent(&resumed);
}

TSelectionMime::TSelectionMime(const TMemo *memo, QTextCursor selection)
    : m_memo(memo), m_selection(std::move(selection)) {}

QStringList TSelectionMime::formats() const { return {QStringLiteral("text/plain")}; }

bool TSelectionMime::hasFormat(const QString &mimeType) const { return mimeType == QLatin1String("text/plain"); }

QVariant TSelectionMime::retrieveData(const QString &mimeType, QMetaType type) const {
  // A selection on a document the pane no longer shows (a long edit put a
  // new one in its place and keeps the old one for undo) is still what the
  // user selected, and is read from there. Once that document is gone, the
  // cursor is null and there is nothing.
  if (mimeType != QLatin1String("text/plain") || m_memo.isNull() || m_selection.isNull()) return {};
  // Other programs ask for bytes, and the window stands still while they
  // are made: a selection this long (over the quick limit) is read straight
  // into them, a long one in parts at once, with no copy in UTF-16.
  if (type.id() == QMetaType::QByteArray) return m_memo->SelectionBytes(m_selection);
  return m_memo->SelectionText(m_selection);
}

QMimeData *TMemo::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  if (m_selecting && static_cast<size_t>(cursor.selectionEnd() - cursor.selectionStart()) > m_quickLimit)
    return new TSelectionMime(this, cursor);
  auto *mime = new QMimeData;
  mime->setText(SelectionText(cursor));
  return mime;
}

void TMemo::mousePressEvent(QMouseEvent *event) {
  m_dragFrom.reset();
  if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier) && LongSelection()) {
    const int at = cursorForPosition(event->position().toPoint()).position();
    const QTextCursor caret = textCursor();
    if (at >= caret.selectionStart() && at <= caret.selectionEnd()) {
      // A press on the selection: a drag may begin, or a release put the
      // caret there.
      m_dragFrom = event->position().toPoint();
      event->accept();
      return;
    }
  }
  QPlainTextEdit::mousePressEvent(event);
}

void TMemo::mouseMoveEvent(QMouseEvent *event) {
  if (m_dragFrom && (event->buttons() & Qt::LeftButton)) {
    if ((event->position().toPoint() - *m_dragFrom).manhattanLength() >= QApplication::startDragDistance()) {
      m_dragFrom.reset();
      Guarded(this, [this] { DragLongSelection(); });
    }
    event->accept();
    return;
  }
  QPlainTextEdit::mouseMoveEvent(event);
}

void TMemo::DragLongSelection() {
  const bool editable = !isReadOnly() && document()->isUndoRedoEnabled();
  const QTextCursor dragged = textCursor();
  const int revision = document()->revision();
  const QPointer<QTextDocument> doc = document();
  const QPointer<QDrag> drag = new QDrag(viewport());
  drag->setMimeData(new TSelectionMime(this, dragged));
  const Qt::DropAction action = drag->exec(editable ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction,
                                           editable ? Qt::MoveAction : Qt::CopyAction);
  // Moved out of the pane: the selection goes on the long road, if the text
  // is still the one dragged from (a drop here began an edit of its own).
  if (action != Qt::MoveAction || !editable || (drag && drag->target() == viewport())) return;
  if (doc != document() || document()->revision() != revision || Replacing()) return;
  setTextCursor(dragged);
  RemoveSelectedLong(/*cut=*/false);
}

void TMemo::mouseReleaseEvent(QMouseEvent *event) {
  if (m_dragFrom) {
    // A press on the selection with no drag: the caret goes there, as Qt
    // puts it.
    m_dragFrom.reset();
    setTextCursor(cursorForPosition(event->position().toPoint()));
    event->accept();
    return;
  }
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
      TClipboardReader::WaitsOnOwner(QClipboard::Selection) && !isReadOnly()) {
    // X11's paste of the primary selection, at the click.
    setTextCursor(cursorForPosition(event->position().toPoint()));
    PasteThroughReader(QClipboard::Selection);
    event->accept();
    return;
  }
  // A drag began on the press or a move; a release ends a selection.
  const QScopedValueRollback selecting(m_selecting, true);
  QPlainTextEdit::mouseReleaseEvent(event);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event) {
  const QScopedValueRollback selecting(m_selecting, true);
  QPlainTextEdit::mouseDoubleClickEvent(event);
}

QString TMemo::SelectionText(const QTextCursor &cursor) const {
  QString text = cursor.selectedText();
  // A document the pane no longer shows may hold pieces whatever the pane
  // holds now.
  const QTextDocument *doc = cursor.document();
  if (m_mayHavePieces || doc != document()) {
    // No line break between pieces: their breaks are dropped.
    const int start = cursor.selectionStart();
    for (QTextBlock block = doc->findBlock(start).next();
         block.isValid() && block.position() <= cursor.selectionEnd(); block = block.next())
      if (ContinuesLine(block)) text[block.position() - 1 - start] = QChar(0);
    text.remove(QChar(0));
  }
  return BreaksAsCrLf(std::move(text));
}

QByteArray TMemo::SelectionBytes(const QTextCursor &cursor) const {
  const QTextDocument *doc = cursor.document();
  return RangeText(doc, m_mayHavePieces || doc != document(), cursor.selectionStart(), cursor.selectionEnd());
}

QMenu *TMemo::ContextMenu(const QPoint &pos) {
  QMenu *menu = createStandardContextMenu(pos);
  if (LongSelection() && !isReadOnly()) {
    // Copy, Cut and Delete of a long selection go the long road, as their
    // keys do.
    for (QAction *action : menu->actions()) {
      if (action->objectName() == QLatin1String("edit-copy")) {
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this] { Guarded(this, [&] { StartCopy(); }); });
        continue;
      }
      const bool cut = action->objectName() == QLatin1String("edit-cut");
      if (!cut && action->objectName() != QLatin1String("edit-delete")) continue;
      disconnect(action, &QAction::triggered, nullptr, nullptr);
      connect(action, &QAction::triggered, this, [this, cut] { Guarded(this, [&] { RemoveSelectedLong(cut); }); });
    }
  }
  if (!m_menuActions.empty()) {
    menu->addSeparator();
    for (TAction *action : m_menuActions) {
      action->Update();
      menu->addAction(action);
    }
  }
  return menu;
}

void TMemo::resizeEvent(QResizeEvent *event) {
  // Nothing of the document may be touched while it is laid out elsewhere;
  // the width is looked at again when that ends. Made narrower for a moment
  // to show a document (see ShowDocument): nothing to do either.
  if (m_relayout != nullptr || m_narrowed) return;
  QTextDocument *doc = document();
  const QVariant laidAt = doc->property(kWidthProperty);
  if (laidAt.isValid() && laidAt != QVariant(viewport()->width())) {
    if (doc->blockCount() > m_relayoutBlocks) {
      // Qt's own handling with the width left as it was: the scroll bars
      // only. The walk waits until the size stays a moment.
      QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
      QPlainTextEdit::resizeEvent(&sameWidth);
      FollowWidthSoon();
      return;
    }
    // Before Qt's own handling, which then finds the document laid out at
    // this width already.
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    Adopt(doc);
  }
  QPlainTextEdit::resizeEvent(event);
}

// Where keys typed go while the pane is disabled for a relayout: a widget
// beside it, of no size, that takes the focus and keeps them.
class TMemo::TKeyHolder : public QWidget {
 public:
  explicit TKeyHolder(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
  }
  std::vector<std::unique_ptr<QKeyEvent>> keys;

 protected:
  void keyPressEvent(QKeyEvent *event) override {
    // Esc, which the pane leaves to the window, would close it there when
    // nothing can be cancelled; a relayout has nothing to cancel.
    if (event->key() == Qt::Key_Escape) return;
    keys.emplace_back(event->clone());
  }
};

namespace {

// Qt lets only its plain-text view set and read a plain-text layout's width
// and reach its private data (the members are private to it); they are
// called here through pointers to them, which an explicit instantiation may
// name.
using TSetTextWidth = void (QPlainTextDocumentLayout::*)(qreal);
TSetTextWidth SetTextWidthMember();
template <TSetTextWidth Member>
struct TSetTextWidthOpener {
  friend TSetTextWidth SetTextWidthMember() { return Member; }
};
template struct TSetTextWidthOpener<&QPlainTextDocumentLayout::setTextWidth>;

using TTextWidth = qreal (QPlainTextDocumentLayout::*)() const;
TTextWidth TextWidthMember();
template <TTextWidth Member>
struct TTextWidthOpener {
  friend TTextWidth TextWidthMember() { return Member; }
};
template struct TTextWidthOpener<&QPlainTextDocumentLayout::textWidth>;

using TPrivate = QPlainTextDocumentLayoutPrivate *(QPlainTextDocumentLayout::*)() const;
TPrivate PrivateMember();
template <TPrivate Member>
struct TPrivateOpener {
  friend TPrivate PrivateMember() { return Member; }
};
template struct TPrivateOpener<&QPlainTextDocumentLayout::priv>;

unsigned char *PrivateBytes(QPlainTextDocumentLayout *layout) {
  return reinterpret_cast<unsigned char *>((layout->*PrivateMember())());
}

qreal ReadReal(const unsigned char *at) {
  qreal value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void WriteReal(unsigned char *at, qreal value) { std::memcpy(at, &value, sizeof value); }

// Setting a width stores it twice, as the width and as the widest line so
// far, two numbers side by side in the layout's private data; nothing else
// stores it. Where they lie is found on a layout of an empty document,
// given two widths in turn: trusted only when exactly one place holds both,
// and writing two other numbers there is what the layout then reports as
// its width and its document's width. -1 when not found.
std::ptrdiff_t FindWidthPlace() {
  QTextDocument doc;
  auto *layout = new QPlainTextDocumentLayout(&doc);
  doc.setDocumentLayout(layout);
  unsigned char *data = PrivateBytes(layout);
  // The private data is an allocation of its own; nothing past it is read.
  const std::size_t size = malloc_usable_size(data);
  const auto holds = [&](std::size_t at, qreal width) {
    return ReadReal(data + at) == width && ReadReal(data + at + sizeof(qreal)) == width;
  };
  constexpr qreal kFirst = 1234567.25;
  constexpr qreal kSecond = 7654321.75;
  (layout->*SetTextWidthMember())(kFirst);
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at + 2 * sizeof(qreal) <= size; at += alignof(qreal))
    if (holds(at, kFirst)) places.push_back(at);
  (layout->*SetTextWidthMember())(kSecond);
  std::erase_if(places, [&](std::size_t at) { return !holds(at, kSecond); });
  if (places.size() != 1) return -1;
  const std::size_t at = places.front();
  WriteReal(data + at, kFirst);
  WriteReal(data + at + sizeof(qreal), kFirst + 1);
  if ((layout->*TextWidthMember())() != kFirst || layout->documentSize().width() != kFirst + 1) return -1;
  return static_cast<std::ptrdiff_t>(at);
}

// Found once, by whoever asks first.
std::ptrdiff_t WidthPlace() {
  static const std::ptrdiff_t place = FindWidthPlace();
  return place;
}

}  // namespace

bool SetLayoutWidth(QPlainTextDocumentLayout *layout, qreal width) {
  const std::ptrdiff_t place = WidthPlace();
  if (place < 0) {
    (layout->*SetTextWidthMember())(width);
    return false;
  }
  // What Qt's setting does, less the making of text layouts: the width and
  // the widest line are the new width, and every block has its lines
  // cleared and counts one line until laid out again.
  unsigned char *data = PrivateBytes(layout) + place;
  WriteReal(data, width);
  WriteReal(data + sizeof(qreal), width);
  for (QTextBlock block = layout->document()->firstBlock(); block.isValid(); block = block.next()) {
    block.clearLayout();
    block.setLineCount(block.isVisible() ? 1 : 0);
  }
  Q_EMIT layout->update();
  return true;
}

void TMemo::FollowWidthSoon() {
  if (m_followWidth == nullptr) {
    m_followWidth = new QTimer(this);
    m_followWidth->setSingleShot(true);
    m_followWidth->setInterval(150);
    connect(m_followWidth, &QTimer::timeout, this, &TMemo::FollowWidth);
  }
  m_followWidth->start();
}

void TMemo::FollowWidth() {
  if (m_relayout != nullptr) return;
  QTextDocument *doc = document();
  const int width = viewport()->width();
  if (doc->property(kWidthProperty) == QVariant(width)) return;
  if (m_build) {
    // A replacement reads or fills the document on this thread: after it.
    FollowWidthSoon();
    return;
  }
  if (doc->blockCount() > m_relayoutBlocks) {
    StartRelayout(width);
    return;
  }
  {
    const QScopedValueRollback<bool> replacing(m_replacing, true);
    Adopt(doc);
  }
  QResizeEvent same(size(), size());
  QPlainTextEdit::resizeEvent(&same);
  viewport()->update();
}

void TMemo::StartRelayout(int width) {
  auto *layout = qobject_cast<QPlainTextDocumentLayout *>(document()->documentLayout());
  m_relayoutShot = viewport()->grab();
  m_relayoutWidth = width;
  if (window()->focusWidget() == this && parentWidget() != nullptr) {
    if (m_keyHolder == nullptr) m_keyHolder = new TKeyHolder(parentWidget());
    m_keyHolder->move(geometry().topLeft());
    m_keyHolder->show();
    m_keyHolder->setFocus();
  }
  // Disabled, the pane has no focus, no caret blinking and takes no input:
  // none of Qt's handling of it looks at the blocks' layouts. The rest of
  // the program only reads the blocks' text, which the walk leaves alone.
  setEnabled(false);
  // The place of the width is looked for here, on the GUI thread, with a
  // document of its own, rather than by the walk's thread.
  (void)WidthPlace();
  m_relayout = new QFutureWatcher<void>(this);
  connect(m_relayout, &QFutureWatcher<void>::finished, this, &TMemo::EndRelayout);
  m_relayout->setFuture(QtConcurrent::run(m_workPool != nullptr ? m_workPool : QThreadPool::globalInstance(),
                                          [layout, width] { SetLayoutWidth(layout, width); }));
  Q_EMIT RelayoutBegun();
}

void TMemo::EndRelayout() {
  QFutureWatcher<void> *watcher = std::exchange(m_relayout, nullptr);
  watcher->disconnect(this);
  QString error;
  try {
    watcher->waitForFinished();
  } catch (...) {
    // Out of memory, most likely: the blocks the walk did not reach keep
    // their old wrapping until they are edited; the text is whole.
    error = DescribeCurrentException();
  }
  watcher->deleteLater();
  document()->setProperty(kWidthProperty, m_relayoutWidth);
  m_relayoutShot = QPixmap();
  setEnabled(true);
  // The scroll bars for the line counts the walk set.
  QResizeEvent same(size(), size());
  QPlainTextEdit::resizeEvent(&same);
  viewport()->update();
  if (m_keyHolder != nullptr && !m_keyHolder->isHidden()) {
    const bool focused = window()->focusWidget() == m_keyHolder;
    m_keyHolder->hide();
    if (focused) setFocus();
    // Posted, in order: this may run inside another change of the pane.
    for (std::unique_ptr<QKeyEvent> &key : std::exchange(m_keyHolder->keys, {}))
      QCoreApplication::postEvent(this, key.release());
  }
  Q_EMIT RelayoutDone();
  if (!error.isEmpty()) ShowError(this, error);
  // Resized again meanwhile.
  if (viewport()->width() != m_relayoutWidth) FollowWidthSoon();
}

bool TMemo::WidthSettled() const {
  return m_relayout == nullptr && document()->property(kWidthProperty) == QVariant(viewport()->width());
}

void TMemo::Settle() {
  if (m_relayout != nullptr) EndRelayout();
}

void TMemo::changeEvent(QEvent *event) {
  // Qt's handling of these changes the document's font or text option.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange ||
      event->type() == QEvent::LayoutDirectionChange)
    Settle();
  QPlainTextEdit::changeEvent(event);
}

void TMemo::paintEvent(QPaintEvent *event) {
  if (m_relayout == nullptr) {
    QPlainTextEdit::paintEvent(event);
    return;
  }
  // The document is being laid out elsewhere: its last picture.
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  painter.drawPixmap(0, 0, m_relayoutShot);
}

void TMemo::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = ContextMenu(event->pos());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

bool TMemo::canInsertFromMimeData(const QMimeData *source) const {
  // Asking another program's clipboard whether it holds text would wait on
  // it (the context menu asks): Paste is offered, and finds out when chosen.
  if (TClipboardReader::WaitingData(source)) return true;
  // Qt looks whether the text is empty, on every move of a drag over the
  // pane: a selection handed out only when asked would be made whole each
  // time. It is never empty.
  if (const auto *selection = dynamic_cast<const TSelectionMime *>(source)) return selection->hasText();
  return QPlainTextEdit::canInsertFromMimeData(source);
}

void TMemo::dragEnterEvent(QDragEnterEvent *event) {
  // A file is the window's business: it loads it, the pane inserts nothing.
  if (FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragEnterEvent(event);
}

void TMemo::dragMoveEvent(QDragMoveEvent *event) {
  if (FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragMoveEvent(event);
}

void TMemo::dropEvent(QDropEvent *event) {
  if (const std::optional<std::filesystem::path> file = FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
    Q_EMIT FileDropped(*file);
    return;
  }
  const auto *dragged = dynamic_cast<const TSelectionMime *>(event->mimeData());
  if (dragged != nullptr && dragged->Memo() == this && dragged->Selection().document() == document() &&
      dragged->Selection().selectionStart() == textCursor().selectionStart() &&
      dragged->Selection().selectionEnd() == textCursor().selectionEnd() && LongSelection() && !isReadOnly() &&
      document()->isUndoRedoEnabled()) {
    // Qt's drop marker goes, as it would on leaving.
    QDragLeaveEvent leave;
    QPlainTextEdit::dragLeaveEvent(&leave);
    const int at = cursorForPosition(event->position().toPoint()).position();
    const QTextCursor caret = textCursor();
    const bool moving = event->dropAction() == Qt::MoveAction;
    if (moving && at >= caret.selectionStart() && at <= caret.selectionEnd()) {
      event->ignore();
      return;
    }
    event->acceptProposedAction();
    Guarded(this, [&] { StartDrop(at, moving); });
    return;
  }
  // A move within this pane: Qt has removed the selection as a step of its
  // own before it inserts the text.
  const QScopedValueRollback<bool> own(m_ownDrop, event->source() == viewport());
  QPlainTextEdit::dropEvent(event);
}

// --- commands ---------------------------------------------------------------

TAction::TAction(const QString &caption, const QString &hint, const QKeySequence &shortcut,
                 QObject *parent)
    : QAction(caption, parent) {
  setToolTip(hint);
  setShortcut(shortcut);
  setShortcutContext(Qt::WindowShortcut);
  connect(this, &QAction::triggered, this, [this] {
    Update();
    if (isEnabled() && OnExecute) OnExecute();
  });
}

void TAction::Update() {
  if (OnUpdate) OnUpdate();
}

void TAction::ShowOn(QPushButton *button) {
  auto sync = [this, button] {
    button->setText(text());
    button->setToolTip(toolTip());
    button->setEnabled(isEnabled());
  };
  sync();
  connect(this, &QAction::changed, button, sync);
  connect(button, &QPushButton::clicked, this, &QAction::trigger);
}

void TActionList::UpdateAll() {
  for (TAction *action : m_actions) action->Update();
}

// --- anchored placement -----------------------------------------------------

TAnchors::TAnchors(QWidget *parent, QSize designSize)
    : QObject(parent), m_parent(parent), m_design(designSize) {
  parent->installEventFilter(this);
}

void TAnchors::Place(QWidget *child, QRect designRect, unsigned anchors) {
  m_placements.push_back({child, designRect, anchors});
  Apply(m_placements.back());
}

bool TAnchors::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_parent && event->type() == QEvent::Resize)
    for (const TPlacement &p : m_placements) Apply(p);
  return QObject::eventFilter(watched, event);
}

void TAnchors::Apply(const TPlacement &p) const {
  const int dw = m_parent->width() - m_design.width();
  const int dh = m_parent->height() - m_design.height();
  QRect r = p.design;
  // Anchored to both opposite edges: stretch; only to the far edge: move.
  if (p.anchors & akRight) {
    if (p.anchors & akLeft) r.setWidth(std::max(0, r.width() + dw));
    else r.moveLeft(r.left() + dw);
  }
  if (p.anchors & akBottom) {
    if (p.anchors & akTop) r.setHeight(std::max(0, r.height() + dh));
    else r.moveTop(r.top() + dh);
  }
  p.child->setGeometry(r);
}

// --- fonts ------------------------------------------------------------------

namespace {
QFont PixelFont(const QStringList &families, QFont::StyleHint hint) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPixelSize(11);
  return font;
}
}  // namespace

QFont WindowFont() {
  return PixelFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")},
                   QFont::SansSerif);
}

QFont PaneFont() {
  return PixelFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")},
                   QFont::Monospace);
}

// --- files ------------------------------------------------------------------

QString ShownPath(const std::filesystem::path &path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

std::filesystem::path PathFromName(const QString &name) {
  return std::filesystem::path(QFile::encodeName(name).toStdString());
}

std::optional<std::filesystem::path> FirstLocalFile(const QMimeData *data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl &url : data->urls()) {
    // A file on another host is not one this program can open by its path.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) continue;
    // The path as the URL carries it, percent escapes undone into bytes;
    // toLocalFile() would decode them as UTF-8 and lose other bytes.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty()) continue;
    return std::filesystem::path(bytes.toStdString());
  }
  return std::nullopt;
}

std::filesystem::path ProgramFolder() {
  // The kernel's link to the executable holds the bytes of its name;
  // QCoreApplication::applicationDirPath() would decode them as UTF-8.
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

std::vector<std::filesystem::path> SamplePlaces(const std::filesystem::path &programFolder,
                                                const char *xdgConfigHome, const char *home) {
  std::vector<std::filesystem::path> places;
  const std::filesystem::path name("sample.html");
  if (!programFolder.empty()) places.push_back(programFolder / name);
  // A relative or empty XDG_CONFIG_HOME is to be ignored, as if unset.
  std::filesystem::path config;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
    config = xdgConfigHome;
  else if (home != nullptr && home[0] == '/')
    config = std::filesystem::path(home) / ".config";
  if (!config.empty()) places.push_back(config / "vellumo" / name);
  return places;
}

}  // namespace vellumo
