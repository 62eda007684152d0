/*
 * Edits the UTF-8 text kept in m_store: typing, pastes, drops, input methods, undo and replacing
 * the whole text. Most user edits go through InsertText, which cleans the text, and Replace, which
 * changes the store, tells the view through Changed, sets the caret, records an undo step and
 * emits Edited, then Change. Undo, Redo and a move within the pane go through the same stages
 * themselves, since one step may hold several edits. m_readOnly bars the user's edits, but not
 * SetText or SetSnapshot. m_editing marks caret moves that belong to an edit, so that they do not
 * end a typing run.
 */
#include "InputPane.h"

#include "ClipboardReader.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>

#include <algorithm>
#include <cstring>

namespace vellumo {

namespace {

// Cleans `in` into `out` (room for in.size() bytes): LF for CR LF and a lone
// CR; `afterCr` carries a CR at the end of the last piece to the next.
std::size_t CleanPiece(std::string_view in, char *out, bool &afterCr) {
  std::size_t n = 0;
  std::size_t i = 0;
  // The CR that ended the last piece has already been written as LF, so an LF in front here is the
  // rest of the same line end. For the pieces "a\r" and "\nb" the output is "a\n" and then "b".
  if (afterCr && !in.empty() && in.front() == '\n') i = 1;
  afterCr = false;
  while (i < in.size()) {
    const void *cr = std::memchr(in.data() + i, '\r', in.size() - i);
    const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - in.data()) : in.size();
    std::memcpy(out + n, in.data() + i, stop - i);
    n += stop - i;
    if (stop == in.size()) break;
    // One LF is written for one or two bytes read, so the output never outgrows the input and
    // `out` needs no more room than in.size().
    out[n++] = '\n';
    i = stop + 1;
    if (i == in.size())
      afterCr = true;
    else if (in[i] == '\n')
      ++i;
  }
  return n;
}

// The captions are looked up among Qt's own translations for its text panes, so `text` must match
// Qt's source string exactly, ampersand included. What follows the tab is only shown as the
// shortcut; the keys themselves are handled in EditKey.
QString Stock(const char *text, std::optional<QKeySequence::StandardKey> key = std::nullopt) {
  QString caption = QCoreApplication::translate("QWidgetTextControl", text);
  if (key) caption += u'\t' + QKeySequence(*key).toString(QKeySequence::NativeText);
  return caption;
}

}  // namespace

// The buffer starts at the input's size, the most CleanPiece can write, and is cut to what was
// written.
std::string CleanInput(std::string_view utf8) {
  utf8 = CutAtNul(utf8);
  std::string out(utf8.size(), '\0');
  bool afterCr = false;
  out.resize(CleanPiece(utf8, out.data(), afterCr));
  return out;
}

// Gives the same text as CleanInput, but a text over 1 MiB is cleaned piece by piece, so no second
// full-size flat copy is made on the way. A piece may end inside a character: CleanPiece looks
// only for CR and LF bytes, which never occur within a longer UTF-8 sequence.
TTextSnapshot CleanSnapshot(std::string_view utf8) {
  utf8 = CutAtNul(utf8);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (utf8.size() <= kPiece) return TTextSnapshot::FromText(CleanInput(utf8));
  TTextBuilder builder;
  std::string buffer(kPiece, '\0');
  // Lives across the pieces: a CR LF split by a piece's end would otherwise become two line
  // breaks.
  bool afterCr = false;
  for (std::size_t at = 0; at < utf8.size(); at += kPiece) {
    const std::size_t n = CleanPiece(utf8.substr(at, kPiece), buffer.data(), afterCr);
    builder.Append(std::string_view(buffer.data(), n));
  }
  return builder.Finish();
}

TInputPane::TInputPane(QWidget *parent) : TTextView(parent) {
  m_readOnly = false;
  SetSource(&m_lines);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // A typing run ends where the caret moves by other means than typing.
  connect(this, &TTextView::CaretMoved, this, [this] {
    if (!m_editing) m_history.CloseRun();
  });
}

TInputPane::~TInputPane() = default;

std::string TInputPane::Text() const { return TextCrLf(m_store.Snapshot()); }

void TInputPane::SetText(std::string_view utf8, bool undoable) {
  const std::string clean = CleanInput(utf8);
  // The cleaned text is compared, as the store holds LF line ends: the same text with CR LF is no
  // change, and leaves the caret and the undo history alone.
  if (m_store.Snapshot().Size() == clean.size() && m_store.Snapshot().Equals(clean)) return;
  SetSnapshot(TTextSnapshot::FromText(clean), undoable);
}

namespace {

// The two snapshots may be cut into chunks at different places, so for each chunk of `a` the same
// range of `b` is read into a buffer and compared. The sizes are compared first, which keeps those
// reads within `b`.
bool SameText(const TTextSnapshot &a, const TTextSnapshot &b) {
  if (a.Size() != b.Size()) return false;
  std::uint64_t at = 0;
  std::string other;
  return a.ForEachChunk([&](std::string_view chunk) {
    other.resize(chunk.size());
    b.Read(at, chunk.size(), other.data());
    at += chunk.size();
    return std::memcmp(other.data(), chunk.data(), chunk.size()) == 0;
  });
}

}  // namespace

// Takes the text as it is, without cleaning: the caller passes one with LF line ends and no NUL,
// as CleanSnapshot makes. An equal text changes nothing and emits nothing, and the undo history
// stays even when `undoable` is false.
void TInputPane::SetSnapshot(const TTextSnapshot &text, bool undoable) {
  if (SameText(m_store.Snapshot(), text)) return;
  SetPreedit({}, {});
  const TTextEdit edit = m_store.Assign(text);
  if (undoable) {
    TEditStep step;
    step.anchorBefore = m_lines.OffsetOf(Anchor());
    step.caretBefore = m_lines.OffsetOf(Caret());
    step.edits.push_back(edit);
    m_history.Push(std::move(step));
    // Typing that follows must not join this step, or one undo would take back both the typing and
    // the new text.
    m_history.CloseRun();
  } else {
    // The records no longer fit the text.
    m_history.Clear();
  }
  {
    const QScopedValueRollback editing(m_editing, true);
    Changed(edit, false);
    ShowStart();
  }
  Q_EMIT Edited(edit);
  Q_EMIT Change();
}

void TInputPane::Changed(const TTextEdit &edit, bool reverted) {
  const TTextSnapshot &removed = reverted ? edit.Inserted : edit.Removed;
  const TTextSnapshot &inserted = reverted ? edit.Removed : edit.Inserted;
  const TTextSnapshot &text = m_store.Snapshot();
  const std::uint64_t first = text.LineOfOffset(edit.Offset);
  LinesChanged(static_cast<std::int64_t>(first), static_cast<std::int64_t>(removed.BreakCount() + 1),
               static_cast<std::int64_t>(inserted.BreakCount() + 1),
               static_cast<std::int64_t>(edit.Offset - text.LineStart(first)));
}

// Offsets are turned into places by the text as it is now, so after an edit this comes after the
// store has changed and Changed has run.
void TInputPane::Restore(std::uint64_t anchor, std::uint64_t caret) {
  Select(m_lines.PlaceOf(anchor), m_lines.PlaceOf(caret));
}

// The anchor and caret are taken as offsets before the store changes, since their places may mean
// nothing in the new text. Afterwards the caret stands behind the new text with nothing selected:
// 5 bytes put over 3 at offset 10 leave it at 15.
void TInputPane::Replace(std::uint64_t offset, std::uint64_t length, const TTextSnapshot &text, bool typing) {
  TEditStep step;
  step.anchorBefore = m_lines.OffsetOf(Anchor());
  step.caretBefore = m_lines.OffsetOf(Caret());
  // Text put over the same text (a paste of what was selected) changes
  // nothing: no step, no notification.
  if (length == text.Size() && SameText(m_store.Snapshot().Slice(offset, length), text)) {
    // The caret still goes behind the text, as after any other paste. m_editing is not set here,
    // so this move ends a typing run.
    Restore(offset + text.Size(), offset + text.Size());
    return;
  }
  const TTextEdit edit = m_store.Replace(offset, length, text);
  if (edit.Empty()) return;
  step.edits.push_back(edit);
  step.anchorAfter = step.caretAfter = offset + text.Size();
  step.typing = typing;
  {
    // Without the flag, the caret move below would reach the CaretMoved handler and end the typing
    // run at every letter.
    const QScopedValueRollback editing(m_editing, true);
    Changed(edit, false);
    Restore(step.anchorAfter, step.caretAfter);
  }
  // The step is recorded before the signals, so a slot that looks at the undo history finds this
  // edit in it.
  m_history.Push(std::move(step));
  Q_EMIT Edited(edit);
  Q_EMIT Change();
}

// Puts the text in place of the selection, or at the caret when nothing is selected. An empty text
// with a selection deletes it, which is how the deleting keys work: they select what is to go and
// call this with nothing.
void TInputPane::InsertText(std::string_view utf8, bool typing) {
  if (m_readOnly) return;
  const auto [from, to] = Selection();
  const std::uint64_t a = m_lines.OffsetOf(from);
  const std::uint64_t b = m_lines.OffsetOf(to);
  const std::string clean = CleanInput(utf8);
  if (clean.empty() && a == b) return;
  Replace(a, b - a, TTextSnapshot::FromText(clean), typing);
}

void TInputPane::DeleteSelection() {
  if (m_readOnly || !HasSelection()) return;
  InsertText({});
}

void TInputPane::Cut() {
  if (m_readOnly || !HasSelection()) return;
  // The copy is taken first, as deleting leaves no selection to copy.
  CopySelection();
  DeleteSelection();
}

void TInputPane::Undo() {
  if (m_readOnly) return;
  const TEditStep *step = m_history.Undo();
  if (step == nullptr) return;
  {
    const QScopedValueRollback editing(m_editing, true);
    // Last edit first: each offset counts in the text that the edits before it had left. In a move
    // within the pane, the second edit's offset is only right once the first has been made.
    for (auto it = step->edits.rbegin(); it != step->edits.rend(); ++it) {
      m_store.Revert(*it);
      Changed(*it, true);
      // Each edit is told with the store as that edit left it.
      Q_EMIT Edited(TTextEdit{it->Offset, it->Inserted, it->Removed});
    }
    Restore(step->anchorBefore, step->caretBefore);
  }
  Q_EMIT Change();
}

void TInputPane::Redo() {
  if (m_readOnly) return;
  const TEditStep *step = m_history.Redo();
  if (step == nullptr) return;
  {
    const QScopedValueRollback editing(m_editing, true);
    // In the order they were first made, the reverse of Undo, so that each offset meets the text
    // it was recorded for.
    for (const TTextEdit &edit : step->edits) {
      m_store.Apply(edit);
      Changed(edit, false);
      Q_EMIT Edited(edit);
    }
    Restore(step->anchorAfter, step->caretAfter);
  }
  Q_EMIT Change();
}

void TInputPane::Record(TEditStep step) { m_history.Push(std::move(step)); }

void TInputPane::setReadOnly(bool readOnly) {
  if (m_readOnly == readOnly) return;
  m_readOnly = readOnly;
  if (readOnly) SetPreedit({}, {});
  // Makes the platform ask again through inputMethodQuery, which answers from m_readOnly; the flag
  // must therefore be set by now.
  QGuiApplication::inputMethod()->update(Qt::ImEnabled);
}

// --- Keys ---

TPlace TInputPane::UnitsFromCaret(int units) const {
  // Qt counts in UTF-16 units while the line is UTF-8, so the walk goes character by character,
  // counting two units for one of four bytes. The result stays within the caret's line, stopping
  // at its start or end when there are too few characters.
  const TPlace caret = Caret();
  const std::int64_t length = m_lines.LineLength(caret.line);
  // Input methods count within a few words of the caret: a window of the
  // line around it is enough.
  const std::int64_t from = std::max<std::int64_t>(0, caret.byte - 4 * std::abs(units) - 4);
  // A UTF-16 unit takes at most three bytes of UTF-8, so four for each is enough; the four more
  // leave room for a whole character at the edge.
  const std::int64_t to = std::min<std::int64_t>(length, caret.byte + 4 * std::abs(units) + 4);
  const std::string bytes = m_lines.LineBytes(caret.line, from, to);
  std::int64_t at = caret.byte - from;
  // Bytes of the form 10xxxxxx continue a character; any other byte begins one.
  const auto lead = [&](std::int64_t i) { return (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0xC0) != 0x80; };
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (; units > 0 && at < size; --units) {
    const bool four = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]) >= 0xF0;
    do ++at; while (at < size && !lead(at));
    if (four) --units;
  }
  for (; units < 0 && at > 0; ++units) {
    do --at; while (at > 0 && !lead(at));
    // A first byte of 0xF0 or more means four bytes, a surrogate pair in UTF-16, so it uses up a
    // second unit. With the caret behind "é😀" at byte 6, -2 units lead to byte 2 and -3 units to
    // byte 0.
    if (static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]) >= 0xF0) ++units;
  }
  return {caret.line, from + at};
}

// Returns true when the key is dealt with here, even if it changed nothing; false hands it to
// TTextView, which has the keys that do not edit. Undo and Redo come first and check m_readOnly
// themselves.
bool TInputPane::EditKey(QKeyEvent *event) {
  const bool redo = event->matches(QKeySequence::Redo) ||
                    (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier);
  if (event->matches(QKeySequence::Undo)) {
    Undo();
    return true;
  }
  if (redo) {
    Redo();
    return true;
  }
  const bool editing = event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste) ||
                       event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord) ||
                       event->matches(QKeySequence::DeleteStartOfWord) ||
                       event->matches(QKeySequence::InsertParagraphSeparator) ||
                       event->matches(QKeySequence::InsertLineSeparator) ||
                       (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier));
  const QString text = event->text();
  // Text that comes with Control or Meta is a shortcut, not typing. So is text with Alt, unless
  // the group switch is held, which on some layouts is how ordinary characters are typed.
  const bool typed = !text.isEmpty() && text.front().isPrint() &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                     (!(event->modifiers() & Qt::AltModifier) || (event->modifiers() & Qt::GroupSwitchModifier) ||
                      (event->modifiers() & Qt::ControlModifier));
  if (!editing && !typed) return false;
  // While the text is about to be replaced, keys are refused: what they
  // typed would be lost.
  if (m_readOnly) return true;
  if (event->matches(QKeySequence::Cut)) {
    Cut();
  } else if (event->matches(QKeySequence::Paste)) {
    Paste(QClipboard::Clipboard);
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
             event->matches(QKeySequence::InsertLineSeparator)) {
    InsertText("\n");
  } else if (HasSelection() && !typed) {
    // Any deleting key removes just the selection when there is one. The branches below can thus
    // count on an empty selection, and use Select to mark what they remove. Typed text skips this,
    // as InsertText replaces the selection anyway.
    DeleteSelection();
  } else if (event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord)) {
    const bool forward = event->matches(QKeySequence::DeleteEndOfWord);
    const std::optional<TPlace> to =
        Moved(Caret(), forward ? QKeySequence::MoveToNextWord : QKeySequence::MoveToPreviousWord);
    if (to && *to != Caret()) {
      Select(Caret(), *to);
      InsertText({});
    }
  } else if (event->key() == Qt::Key_Backspace) {
    // One character back, as Qt's panes delete: a code point, not a whole
    // cluster (a letter keeps its accent removed first).
    const TPlace caret = Caret();
    // At the very start there is no line before this one to join; the key is still taken.
    if (caret == TPlace{}) return true;
    TPlace from = caret;
    if (caret.byte == 0) {
      // From the end of the previous line to the start of this one lies just the line break, so
      // deleting it joins the two lines.
      from = {caret.line - 1, m_lines.LineLength(caret.line - 1)};
    } else {
      from = UnitsFromCaret(-1);
    }
    Select(from, caret);
    InsertText({}, /*typing=*/true);
  } else if (event->matches(QKeySequence::Delete)) {
    const std::optional<TPlace> to = Moved(Caret(), QKeySequence::MoveToNextChar);
    if (to && *to != Caret()) {
      Select(Caret(), *to);
      InsertText({});
    }
  } else {
    const QByteArray bytes = text.toUtf8();
    InsertText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())), /*typing=*/true);
  }
  return true;
}

void TInputPane::keyPressEvent(QKeyEvent *event) {
  Guarded(this, [&] {
    if (EditKey(event)) {
      event->accept();
      return;
    }
    TTextView::keyPressEvent(event);
  });
}

// --- Clipboard, drag and drop ---

void TInputPane::Paste(QClipboard::Mode mode) {
  if (m_readOnly) return;
  // A clipboard that can be read without waiting is inserted before this returns; otherwise
  // ReadClipboard only starts the read, and the text arrives later by signal.
  if (!TClipboardReader::WaitsOnOwner(mode)) {
    InsertMime(QGuiApplication::clipboard()->mimeData(mode));
    return;
  }
  ReadClipboard(mode);
}

// The reader is made at the first read that has to wait, so until then the pointer is null.
bool TInputPane::ReadingClipboard() const { return m_clipReader != nullptr && m_clipReader->Reading(); }

void TInputPane::CancelPaste() {
  if (m_clipReader != nullptr) m_clipReader->Cancel();
}

void TInputPane::ReadClipboard(QClipboard::Mode mode) {
  // The connections are made once, together with the reader. Made at every paste, they would
  // insert the text once for each paste so far.
  if (m_clipReader == nullptr) {
    m_clipReader = new TClipboardReader(this);
    // Progress is told in thousandths: 512 bytes of 2048 give 250. Nothing is told while no size
    // is known, and the value is held at 1000 if more arrives than was announced.
    connect(m_clipReader, &TClipboardReader::Progress, this, [this](qint64 received, qint64 announced) {
      if (announced > 0)
        Q_EMIT ReplaceProgress(static_cast<int>(std::min<qint64>(received * 1000 / announced, 1000)));
    });
    connect(m_clipReader, &TClipboardReader::Failed, this,
            [this](TClipboardFailure failure) { Q_EMIT ReplaceDone(TClipboardReader::Describe(failure)); });
    connect(m_clipReader, &TClipboardReader::TextRead, this, [this](const TClipboardText &text) {
      // The window lets the pane be edited again, then the text goes in.
      Q_EMIT ReplaceDone(QString());
      // ReplaceDone has to come before this: InsertText silently drops the text while the pane is
      // read-only. The text replaces what is selected now, not what was selected when the paste
      // began.
      Guarded(this, [&] {
        if (text.fromQt) {
          const QByteArray bytes = text.qt.toUtf8();
          InsertText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
        } else {
          InsertText(text.utf8);
        }
        if (text.nulAt) Q_EMIT PasteCut(*text.nulAt);
      });
    });
  }
  // Announced before the request, so that a failure or text told during the request itself still
  // comes after the beginning.
  Q_EMIT ReplaceBegun(/*pasting=*/true);
  m_clipReader->RequestText(mode);
}

void TInputPane::InsertMime(const QMimeData *source) {
  if (source == nullptr || !source->hasText()) return;
  // Whatever the format, a NUL ends the text (InsertText cleans it).
  const QString text = source->text();
  const QByteArray bytes = text.toUtf8();
  InsertText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
  // A NUL that is the last character cut nothing worth a word.
  const qsizetype nul = text.indexOf(QChar(0));
  // The NUL is looked for in the source text, as InsertText cuts only its own copy. The place is
  // told in characters, not UTF-16 units: in "a😀", a NUL, "b" it is at index 3, but 2 characters
  // come before it.
  if (nul >= 0 && nul + 1 < text.size())
    Q_EMIT PasteCut(static_cast<std::uint64_t>(text.left(nul).toUcs4().size()));
}

void TInputPane::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() && !m_readOnly) {
    Guarded(this, [&] {
      const TPlace place = PlaceAt(event->position().toPoint());
      // The caret goes to the pointer first, so the text goes in there and not over the selection.
      Select(place, place);
      Paste(QClipboard::Selection);
    });
    event->accept();
    return;
  }
  TTextView::mouseReleaseEvent(event);
}

// exec returns only when the drag is over, so a drop on this pane runs dropEvent meanwhile;
// m_ownDrag tells it whose text it is, and m_droppedHere tells this method that the drop was
// handled there. The offsets fit only the text they were taken from: if the store's revision has
// changed by the end, nothing is removed.
void TInputPane::StartDrag() {
  const auto [from, to] = Selection();
  const std::uint64_t a = m_lines.OffsetOf(from);
  const std::uint64_t b = m_lines.OffsetOf(to);
  const std::uint64_t revision = m_store.Revision();
  m_ownDrag = true;
  m_droppedHere = false;
  auto *drag = new QDrag(this);
  drag->setMimeData(SelectionMime());
  const Qt::DropAction action = drag->exec(m_readOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction,
                                           m_readOnly ? Qt::CopyAction : Qt::MoveAction);
  m_ownDrag = false;
  // Moved out to another program or pane: the text leaves this one.
  if (action == Qt::MoveAction && !m_droppedHere && !m_readOnly && m_store.Revision() == revision)
    Guarded(this, [&] { Replace(a, b - a, TTextSnapshot(), false); });
}

// A file is accepted even while the pane is read-only, as dropping one only emits FileDropped and
// does not edit the text here.
void TInputPane::dragEnterEvent(QDragEnterEvent *event) {
  if (FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
  } else if (!m_readOnly && event->mimeData()->hasText()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TInputPane::dragMoveEvent(QDragMoveEvent *event) {
  if (FirstLocalFile(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  if (m_readOnly || !event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  m_dropAt = PlaceAt(event->position().toPoint());
  // A drag within the pane moves the text unless Control is held; other drags keep the action
  // proposed for them.
  if (m_ownDrag && (event->modifiers() & Qt::ControlModifier) == 0) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->acceptProposedAction();
  }
  viewport()->update();
}

void TInputPane::dragLeaveEvent(QDragLeaveEvent *event) {
  m_dropAt.reset();
  viewport()->update();
  TTextView::dragLeaveEvent(event);
}

void TInputPane::dropEvent(QDropEvent *event) {
  m_dropAt.reset();
  Guarded(this, [&] {
    if (const std::optional<std::filesystem::path> file = FirstLocalFile(event->mimeData())) {
      event->acceptProposedAction();
      Q_EMIT FileDropped(*file);
      return;
    }
    if (m_readOnly || !event->mimeData()->hasText()) {
      event->ignore();
      return;
    }
    const TPlace place = PlaceAt(event->position().toPoint());
    const auto [from, to] = Selection();
    const bool moving = m_ownDrag && event->dropAction() == Qt::MoveAction;
    // Set before the return for a drop onto itself: StartDrag would otherwise take that move for
    // one to another program and delete the text.
    if (m_ownDrag) m_droppedHere = true;
    event->acceptProposedAction();
    if (m_ownDrag && from <= place && place <= to) return;  // onto itself: nothing changes
    if (!moving) {
      Select(place, place);
      InsertMime(event->mimeData());
      return;
    }
    // A move within the pane: one undo step of two edits.
    const std::uint64_t a = m_lines.OffsetOf(from);
    const std::uint64_t b = m_lines.OffsetOf(to);
    std::uint64_t at = m_lines.OffsetOf(place);
    // Taken before the removal, while the offsets still point at the text being moved.
    const TTextSnapshot moved = m_store.Snapshot().Slice(a, b - a);
    TEditStep step;
    step.anchorBefore = m_lines.OffsetOf(Anchor());
    step.caretBefore = m_lines.OffsetOf(Caret());
    {
      const QScopedValueRollback editing(m_editing, true);
      step.edits.push_back(m_store.Remove(a, b - a));
      Changed(step.edits.back(), false);
      Q_EMIT Edited(step.edits.back());
      // The place was measured before the text was taken out, so one behind it shifts back by that
      // length. Moving "ab" in "abcdef" to offset 4 inserts at 2 of "cdef", giving "cdabef". A
      // place before the text stays as it is.
      if (at > b) at -= b - a;
      step.edits.push_back(m_store.Replace(at, 0, moved));
      Changed(step.edits.back(), false);
      Q_EMIT Edited(step.edits.back());
      step.anchorAfter = at;
      step.caretAfter = at + moved.Size();
      Restore(step.anchorAfter, step.caretAfter);
    }
    Record(std::move(step));
    Q_EMIT Change();
  });
}

// --- Input methods ---

void TInputPane::inputMethodEvent(QInputMethodEvent *event) {
  Guarded(this, [&] {
    if (m_readOnly) {
      event->ignore();
      return;
    }
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
      // The text being composed goes first, since the places and the insertion below concern only
      // the stored text; what is still being composed is set again afterwards.
      SetPreedit({}, {});
      if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        const TPlace from = UnitsFromCaret(event->replacementStart());
        // Both ends are counted from the caret, so both are found before Select moves it. A start
        // of -2 with length 2 replaces the two units before the caret.
        const TPlace to = UnitsFromCaret(event->replacementStart() + event->replacementLength());
        Select(from, to);
      }
      const QByteArray bytes = event->commitString().toUtf8();
      InsertText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())), /*typing=*/true);
    }
    SetPreedit(event->preeditString(), event->attributes());
    event->accept();
  });
}

QVariant TInputPane::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return !m_readOnly;
  if (query == Qt::ImReadOnly) return m_readOnly;
  return TTextView::inputMethodQuery(query);
}

// --- The menu ---

QMenu *TInputPane::ContextMenu(const QPoint &) {
  auto *menu = new QMenu(this);
  const auto add = [&](const char *text, std::optional<QKeySequence::StandardKey> key, const char *name,
                       bool enabled, auto slot) {
    QAction *action = menu->addAction(Stock(text, key));
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, slot] { Guarded(this, [&] { (this->*slot)(); }); });
    return action;
  };
  // The entries are enabled or disabled once, when the menu is built. The editing slots check
  // m_readOnly again, so a pane that turns read-only while the menu is open is not edited from it.
  const bool editable = !m_readOnly;
  add("&Undo", QKeySequence::Undo, "edit-undo", editable && CanUndo(), &TInputPane::Undo);
  add("&Redo", QKeySequence::Redo, "edit-redo", editable && CanRedo(), &TInputPane::Redo);
  menu->addSeparator();
  add("Cu&t", QKeySequence::Cut, "edit-cut", editable && HasSelection(), &TInputPane::Cut);
  add("&Copy", QKeySequence::Copy, "edit-copy", HasSelection(), &TInputPane::CopySelection);
  // Asking another program's clipboard would wait on it: then Paste is
  // offered, and finds out when chosen.
  const QMimeData *onOffer =
      TClipboardReader::WaitsOnOwner(QClipboard::Clipboard) ? nullptr : QGuiApplication::clipboard()->mimeData();
  // No value means that it is not known whether there is text; Paste is then enabled like one
  // known to have text.
  const std::optional<bool> offered = TClipboardReader::WaitsOnOwner(QClipboard::Clipboard)
                                          ? std::nullopt
                                          : std::optional<bool>(onOffer != nullptr && onOffer->hasText());
  QAction *paste = menu->addAction(Stock("&Paste", QKeySequence::Paste));
  paste->setObjectName(QStringLiteral("edit-paste"));
  paste->setEnabled(editable && offered.value_or(true));
  // Connected by hand because Paste takes an argument, while `add` calls its slot with none.
  connect(paste, &QAction::triggered, this, [this] { Guarded(this, [&] { Paste(QClipboard::Clipboard); }); });
  add("Delete", std::nullopt, "edit-delete", editable && HasSelection(), &TInputPane::DeleteSelection);
  menu->addSeparator();
  add("Select All", QKeySequence::SelectAll, "select-all", true, &TInputPane::SelectAll);
  AppendMenuActions(menu);
  return menu;
}

}  // namespace vellumo
