// The input pane: a text view that edits its own text store.
//
// The store holds the text as UTF-8 with LF breaks: whatever comes in (keys,
// a paste, a drop, an input method, a file) is cut at a NUL and has its CR
// LF and lone CR made LF, so only CR, LF and CR LF ever end a line. Text()
// hands the text out with CR LF breaks, U+00A0 and every other character as
// they are. Every change is one store edit (or a few, for a move by drag)
// and one undo step, and costs the same at any size: a load, a paste, a
// type-over of everything and their undo are a few tree nodes each.
#pragma once

#include "EditHistory.h"
#include "StoreLines.h"
#include "TextStore.h"
#include "TextView.h"

#include <QClipboard>

#include <filesystem>
#include <string>
#include <string_view>

class QMimeData;

namespace vellumo {

class TClipboardReader;

// Text from outside as the store takes it: cut at a NUL, LF breaks.
std::string CleanInput(std::string_view utf8);
// The same built into a snapshot in chunks (a file, off the GUI thread).
TTextSnapshot CleanSnapshot(std::string_view utf8);

class TInputPane : public TTextView {
  Q_OBJECT
 public:
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  explicit TInputPane(QWidget *parent = nullptr);
  ~TInputPane() override;

  const TTextStore &Store() const { return m_store; }
  const TStoreLines &Lines() const { return m_lines; }

  // The whole text, CR LF breaks.
  std::string Text() const;
  // Replaces the whole text by `utf8` cleaned: when that equals the text
  // nothing happens (view, caret, selection stay, no notification);
  // otherwise view and caret go to the start and Change fires once. An
  // undoable replacement is one undo step.
  void SetText(std::string_view utf8, bool undoable = false);
  // The same for a text already cleaned (CleanSnapshot): O(log n) but for
  // the comparison.
  void SetSnapshot(const TTextSnapshot &text, bool undoable);

  // Replaces the selection by `utf8` (cleaned), as one undo step; the
  // caret ends after it. `typing`: joins a run of typing.
  void InsertText(std::string_view utf8, bool typing = false);
  void DeleteSelection();
  void Cut();
  // Pastes the clipboard's or the primary selection's text at the caret.
  void Paste(QClipboard::Mode mode = QClipboard::Clipboard);
  // A paste waiting on the clipboard's owner, and its cancel (nothing goes in).
  bool ReadingClipboard() const;
  void CancelPaste();

  void Undo();
  void Redo();
  bool CanUndo() const { return m_history.CanUndo(); }
  bool CanRedo() const { return m_history.CanRedo(); }

  void setReadOnly(bool readOnly) override;

  QMenu *ContextMenu(const QPoint &pos) override;

 Q_SIGNALS:
  // Once for every change of the text, after it.
  void Change();
  // The store's change behind it (the store already changed).
  void Edited(const vellumo::TTextEdit &edit);
  // A paste is waiting on the clipboard's owner: the window shows progress
  // and keeps the pane read-only until ReplaceDone (`error` empty unless
  // the read failed; then nothing was inserted).
  void ReplaceBegun(bool pasting);
  void ReplaceProgress(int permille);
  void ReplaceDone(const QString &error);
  // A local file was dropped on the pane; nothing was inserted.
  void FileDropped(const std::filesystem::path &file);
  // A NUL ended a pasted or dropped text that went on after it: only the
  // `characters` before it went in, and the user is to be told.
  void PasteCut(std::uint64_t characters);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void StartDrag() override;

 private:
  // The edits of one step made and recorded, the view told, Change fired.
  void Replace(std::uint64_t offset, std::uint64_t length, const TTextSnapshot &text, bool typing);
  void Record(TEditStep step);
  // Tells the view, the output and the window of a change of the store.
  void Changed(const TTextEdit &edit, bool reverted);
  void Restore(std::uint64_t anchor, std::uint64_t caret);
  void InsertMime(const QMimeData *source);
  bool EditKey(QKeyEvent *event);
  // The place `units` UTF-16 units from the caret (negative: before it)
  // inside the caret's line, as an input method counts.
  TPlace UnitsFromCaret(int units) const;
  void ReadClipboard(QClipboard::Mode mode);

  TTextStore m_store;
  TStoreLines m_lines{m_store};
  TEditHistory m_history;
  bool m_editing = false;  // the pane itself moves the caret
  bool m_ownDrag = false;  // a drag from this pane is under way
  bool m_droppedHere = false;  // ... and it was dropped back in it
  std::optional<TPlace> m_dropAt;
  TClipboardReader *m_clipReader = nullptr;
};

}  // namespace vellumo
