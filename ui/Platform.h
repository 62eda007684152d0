// The thin layer between the window and Qt: the application object, the text
// pane, commands, anchored placement, the error box, fonts and file names
// (FileLoader.h reads files, FileSaver.h saves them).
// The window code speaks only in these terms.
#pragma once

#include <QAction>
#include <QClipboard>
#include <QApplication>
#include <QFutureWatcher>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QMimeData;
class QPushButton;
class QTimer;

namespace vellumo {

class TAction;
class TClipboardReader;
struct TReplaceWork;

// The application object: title, version, Russian stock texts, and a backstop
// that logs an exception which escaped every handler instead of ending the run.
class TApplication : public QApplication {
 public:
  TApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

// Qt's own Russian translations, whatever the user's locale, so that stock
// texts (the panes' context menu, the error box's button) match the window.
void LoadRussianTranslations(QCoreApplication &app);

// Shows the error box: error icon, the application title, the message.
void ShowError(QWidget *parent, const QString &message);

// The message the error box shows for the exception in flight.
QString DescribeCurrentException();

// Runs a handler's body; an exception never leaves it: it is shown in the
// error box, and the program goes on.
template <class F>
void Guarded(QWidget *parent, F &&body) {
  try {
    body();
  } catch (...) {
    ShowError(parent, DescribeCurrentException());
  }
}

// A text as a pane lays it out in blocks: `text` holds '\n' at each line
// break; each cut is a place in `text` where the line goes on in a new block
// (a piece) without a break. A merged block's text is not the conversion of
// its own input piece alone (see TLiveResult); panes only keep the mark.
struct TLaidText {
  struct TCut {
    qsizetype at;
    bool merged;
  };
  QString text;
  std::vector<TCut> cuts;
  bool firstSoft = false;    // the first block goes on with the line before it
  bool firstMerged = false;
};

// True when the block goes on with the line of the block before it: the two
// are pieces of one line, and no line break stands between them.
bool ContinuesLine(const QTextBlock &block);
// The same told by a block's format, as QTextDocument::allFormats() gives it.
bool ContinuesLine(const QTextFormat &blockFormat);
// True when the output block's text was converted together with the block
// before it.
bool MergedBlock(const QTextBlock &block);

// Lays every block of `layout` out anew at `width` (its lines cleared, each
// to be laid out when next shown), as Qt's plain-text view does on a resize,
// but without making a text layout for each block that has none: Qt's own
// walk does, about 330 bytes a block, half a gigabyte for 100 MB of short
// lines. Nothing of the layout may be used elsewhere meanwhile. Returns
// false when this Qt's layout keeps its width where it could not be found:
// then Qt's own walk was taken.
bool SetLayoutWidth(QPlainTextDocumentLayout *layout, qreal width);

// A multi-line text pane whose text, seen from outside, is UTF-8 with CR LF
// line breaks. Its `Change` notification fires once for every change of the
// text: user edits, undo and redo, and whole-text replacement by SetText.
//
// Qt lays out and paints a block as a whole, so a line of megabytes in one
// block would cost seconds per key and a core while the caret blinks. A line
// longer than the piece size is held as several blocks (pieces), each after
// the first marked as going on with the line; Text(), a selection copy and
// the editing keys treat the pieces as the one line they are.
class TMemo;

// A selection of a pane handed out by its text only when asked for it: the
// text of the same range as the pane's cursor then tracks it (moved by
// edits before it), or nothing once the pane is gone.
class TSelectionMime : public QMimeData {
 public:
  TSelectionMime(const TMemo *memo, QTextCursor selection);
  const TMemo *Memo() const { return m_memo; }
  const QTextCursor &Selection() const { return m_selection; }
  QStringList formats() const override;
  bool hasFormat(const QString &mimeType) const override;

 protected:
  QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

 private:
  QPointer<const TMemo> m_memo;
  QTextCursor m_selection;
};

class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget *parent = nullptr);
  ~TMemo() override;

  // Characters per piece; 0: lines are never cut (the pane may still hold
  // pieces given by SetLaidText). A piece that grows past twice the size is
  // cut again. After typing, Qt keeps its own undo step for the keys, so the
  // cut is a step of its own: undoing it joins the pieces, the text stays.
  static constexpr int kDefaultPieceSize = 4096;
  void SetPieceSize(int chars) { m_pieceSize = chars; }
  int PieceSize() const { return m_pieceSize; }
  // Where a cut is preferred: a cut between `before` and `after` is good when
  // this says so. Without it any place is good.
  void SetCutRule(std::function<bool(QChar before, QChar after)> rule) { m_cutRule = std::move(rule); }
  // The text of `selection`, a cursor on this pane's document or on one it
  // showed before, as a copy hands it out (see createMimeDataFromSelection).
  QString SelectionText(const QTextCursor &selection) const;
  // The same text in UTF-8, read as Copy reads a document, with no copy of
  // it in UTF-16 on the way; a long one in parts at once (RangeText).
  QByteArray SelectionBytes(const QTextCursor &selection) const;
  // False while the pane holds no pieces and never held them since its text
  // was last set: every block is then a line.
  bool MayHavePieces() const { return m_mayHavePieces; }
  // True when every block's marks agree with its neighbours' (for tests).
  bool MarksAgree() const;

  // The whole text. Taken from the document's raw text, since the plain-text
  // view turns U+00A0 into a plain space. A pane that shows a text it does
  // not hold in its document (TOutputPane) gives that text.
  virtual std::string Text() const;

  // Replaces the whole text. Line breaks are normalised to CR LF and the text
  // is cut at a NUL. If that equals the current text nothing happens: the
  // view, caret and selection stay and no notification fires. Otherwise view
  // and caret go to the start and Change fires exactly once. An undoable
  // replacement is one step on the pane's undo stack.
  void SetText(std::string_view utf8, bool undoable = false);

  // Replaces the `count` lines (blocks) from line `first` on by `lines`, whose
  // lines are separated by '\n'; the rest of the text stays. As with SetText,
  // view and caret go to the start and Change fires exactly once. The caller
  // makes sure the text does change.
  void ReplaceBlocks(int first, int count, const QString &lines);
  // As ReplaceBlocks, with the blocks laid out as given.
  void ReplaceBlocks(int first, int count, const TLaidText &blocks);

  // As SetText, with the blocks laid out as given ('\n' breaks, no CR). When
  // the text is the same but laid out otherwise, the layout is taken while
  // view, caret and selection stay, and no notification fires.
  void SetLaidText(const TLaidText &laid);

  // Replaces the whole text as SetText does, without holding up the window:
  // the text is cleaned and laid out on `pool` while the pane stays as it
  // is; then a new, empty document takes the old one's place, and the text
  // goes into it on the GUI thread in slices short enough for the window to
  // repaint in between (the pane shows it arriving, read-only is the
  // caller's). ReplaceProgress tells how far the work got, ReplaceDone that
  // it is over (`error` empty unless it failed, then the text is kept);
  // Change fires once, when all of the text is in. CancelReplace drops the
  // work: text, caret, view and undo history are as they were. An undoable
  // replacement is one undo step: undoing it brings the old document back as
  // it was left, caret and view included, and redoing it the new one, both
  // without work proportional to the text.
  void StartReplace(std::string utf8, bool undoable, QThreadPool *pool);
  // The same for a text as Qt holds it: made UTF-8 off the GUI thread too.
  void StartReplace(const QString &text, bool undoable, QThreadPool *pool);
  bool Replacing() const { return m_build != nullptr; }
  // True while the text around a long edit of a selection is read (see
  // keyPressEvent), before the rest of its work.
  bool Reading() const;
  // Where the pane's own long work runs (a paste or drop at the caret, see
  // insertFromMimeData); Qt's global pool when not given.
  void SetWorkPool(QThreadPool *pool) { m_workPool = pool; }
  // Drops the replacement in flight, or the paste waiting for the
  // clipboard's text (see PasteThroughReader).
  void CancelReplace();
  // True while a paste waits for another program's clipboard text.
  bool ReadingClipboard() const;
  // False: the whole new document is made off the GUI thread and takes the
  // old one's place at once when done; the pane then lays out every block
  // in one go (for benchmarks, to compare).
  void SetSlicedFill(bool sliced) { m_slicedFill = sliced; }
  // False: a long edit of part of the text (see StartInsert) reads the text
  // around it at once, on the GUI thread, before the work starts (for
  // benchmarks, to compare).
  void SetSlicedRead(bool sliced) { m_slicedRead = sliced; }
  // True while the text of a replacement goes into the document shown.
  bool Filling() const;
  // Characters a slice of that inserts; 0: as many as a few tens of
  // milliseconds allow. Tests make it small to see a fill half done.
  void SetFillSlice(int chars) { m_fillSlice = chars; }

  // Texts up to this many bytes are set at once (SetText): below it the work
  // takes no noticeable time. Tests and benchmarks may change it.
  static constexpr size_t kDefaultQuickLimit = size_t{1} << 20;
  size_t QuickLimit() const { return m_quickLimit; }
  void SetQuickLimit(size_t bytes) { m_quickLimit = bytes; }

  // A document of more blocks than this is laid out at a new width off the
  // GUI thread (see resizeEvent); a smaller one at once. Tests lower it.
  static constexpr int kDefaultRelayoutBlocks = 65536;
  void SetRelayoutBlocks(int blocks) { m_relayoutBlocks = blocks; }
  // True while the document is laid out at a new width off the GUI thread.
  bool Relayouting() const { return m_relayout != nullptr; }
  // True when the document is laid out at the pane's width: no relayout in
  // flight or waiting.
  bool WidthSettled() const;

  // Commands shown below the pane's own ones in its context menu.
  void AddMenuAction(TAction *action) { m_menuActions.push_back(action); }
  // The context menu for a click at `pos`: the pane's own commands, then the
  // added ones, their enabled states brought up to date. The caller owns it.
  virtual QMenu *ContextMenu(const QPoint &pos);

 Q_SIGNALS:
  void Change();
  // The document shown changed as QTextDocument::contentsChange says; a
  // document swapped in by a replacement or its undo gives none.
  void ContentsChange(int position, int removed, int added);
  // A long replacement put `added` characters at `position`, the end of the
  // document it fills; that document tells nobody else of its making (see
  // StartReplace). Whoever indexes the text can follow it slice by slice.
  void Appended(int position, int added);
  // Thousandths of a replacement done (now and then, and after each slice
  // of text that went in), and its end (see StartReplace).
  void ReplaceProgress(int permille);
  void ReplaceDone(const QString &error);
  // The pane began a long replacement of its own (a paste or drop at the
  // caret, or a long selection edited, see keyPressEvent); ReplaceProgress
  // and ReplaceDone follow as for StartReplace. `pasting`: a paste or drop,
  // not an edit by a key or a command.
  void ReplaceBegun(bool pasting);
  // The pane began copying a long selection of its own (Ctrl+C or the
  // menu's Copy): the selection is read in slices, then goes to the
  // clipboard; ReplaceProgress and ReplaceDone follow. Cancelled, the
  // clipboard is left as it was.
  void CopyBegun();
  // A local file was dropped on the pane; the pane inserted nothing. Several
  // files: the first.
  void FileDropped(const std::filesystem::path &file);
  // The pane began laying its document out at a new width off the GUI
  // thread, and ended it (see resizeEvent).
  void RelayoutBegun();
  void RelayoutDone();

 protected:
  // The document holds one block per line or per piece, and nothing else
  // that breaks a line or ends the text: Shift+Enter makes a plain line
  // break, and text inserted from the clipboard or a drop is cleaned as
  // SetText cleans it. A text longer than QuickLimit goes in as a long
  // replacement would (see StartReplace): the whole new text, the one
  // around the caret with it, is made on the work pool and filled into a
  // new document in slices; it is one undo step, cancelling it leaves the
  // text, caret and selection as they were, and the caret ends after the
  // text inserted. So does any text, even none, that takes the place of a
  // selection longer than QuickLimit: Delete, Backspace, the keys that
  // delete a word, a key or Return typed over it, Cut (by key or the
  // context menu, whose Delete too), a paste, an input-method commit or the
  // start of a composition (see TComposition); Qt would remove such a
  // selection block by block for seconds. This pane's own selection longer
  // than QuickLimit pasted into it (X11's middle click hands back the
  // TSelectionMime it gave out) goes in as a copying drop would (see
  // dropEvent), its text never made whole on the GUI thread; the view stays.
  void keyPressEvent(QKeyEvent *event) override;
  void insertFromMimeData(const QMimeData *source) override;
  bool canInsertFromMimeData(const QMimeData *source) const override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  // A copy or drag of a selection hands out the text as it is: Qt's plain
  // text export would turn U+00A0 into a plain space. Line breaks come out
  // as CR LF, as in Text(). Where the system has a primary selection (X11),
  // Qt sets it on every change of a selection made by keys or mouse; one
  // longer than QuickLimit() is then handed out as a TSelectionMime, its
  // text made only when another program asks for it, so that extending a
  // selection over a big text does not copy the whole of it at every key.
  QMimeData *createMimeDataFromSelection() const override;
  // A selection longer than QuickLimit() dragged by the mouse is handed out
  // as a TSelectionMime: Qt's own drag would copy the whole of it before the
  // drag begins. Dropped in this pane, it is moved (or copied, as the drop
  // says) as one long edit (see dropEvent); moved out of it, it is removed
  // on the long road.
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  // A new width: the document is laid out anew by the keeper (see Adopt).
  // Qt walks every block for that in one call, seconds for a million of
  // them (and a text layout made for each block that has none). A document
  // of more than RelayoutBlocks() blocks is therefore laid out off the GUI
  // thread, once the size has stayed for a moment: meanwhile the pane keeps
  // the old layout, then, during the walk, shows its last picture, disabled
  // so that nothing of it touches the document; keys typed meanwhile are
  // held and go to the pane after. Whoever changes the document in that
  // time (SetText, a replacement, an undo swap) first waits for the walk.
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  // A change of font or direction waits for a relayout in flight.
  void changeEvent(QEvent *event) override;
  // Waits for a relayout in flight, so that the document may be changed.
  void Settle();
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  // A long selection of this pane dropped in it: instead of Qt removing it
  // and inserting it again at once, the text around it and it are read in
  // slices and the new text made and filled in as for a long paste (see
  // StartInsert): one undo step, progress, cancel leaving all as it was,
  // the caret after the text dropped. A move dropped inside the selection
  // changes nothing.
  void dropEvent(QDropEvent *event) override;

 private:
  bool SameText(const QString &text) const;
  bool SameLaidText(const TLaidText &laid, bool *sameLayout) const;
  // Replaces the whole text by `laid`, with undo or without.
  void ReplaceAll(const TLaidText &laid, bool undoable);
  // A cursor that selects lines (blocks) first .. first + count - 1, without
  // their final separator; throws std::out_of_range when there are no such.
  QTextCursor SelectBlocks(int first, int count);
  void RewindAndNotify();
  // Shows `doc` instead of the current document, which is kept (as the
  // pane's child) with its caret, view and piece state, and restores those
  // that `doc` kept when it was left.
  void ShowDocument(QTextDocument *doc);
  void OnContentsChange(int position, int removed, int added);
  // Shows `doc` (with pieces or not) instead of the current document, as
  // one undo step when `undoable`; otherwise the current one goes.
  void SwapIn(QTextDocument *doc, bool pieces, bool undoable);
  // A selection longer than QuickLimit removed, typed over (Return too) or
  // cut by a key: instead of Qt removing the text block by block for
  // seconds, the new text goes the long road of an insertion (see
  // StartInsert). All of the text removed or typed over: a new document
  // with the key's text takes the old one's place at once. Either way undo
  // brings the old document back as it was. False: not such a key.
  bool ReplaceSelectedLong(QKeyEvent *event);
  // The same for the context menu's Cut and Delete.
  void RemoveSelectedLong(bool cut);
  bool LongSelection() const;
  // Deletes a document the pane no longer shows nor can bring back.
  void DisposeDocument(QTextDocument *doc);
  // Qt's plain-text view lays out again every block of a document it is
  // given (a walk over all blocks, half a second for a million of them, and
  // seconds when the blocks have no text layout yet) unless another view
  // laid the document out last and at no narrower width. So each document
  // the pane shows is laid out by a hidden keeper view at the pane's width:
  // while it is still empty, and again whenever the pane's width changes
  // (the walk Qt would make then anyway). Showing it, or bringing it back
  // by undo or redo, then walks nothing. The keeper is left with an empty
  // document of its own.
  void Adopt(QTextDocument *doc);
  // Lays the document out at the viewport's width if it is not: at once
  // when small, else off the GUI thread (see resizeEvent), or later while a
  // replacement works on it.
  void FollowWidth();
  // The same once the size has stayed for a moment.
  void FollowWidthSoon();
  void StartRelayout(int width);
  void EndRelayout();
  // The step that swaps documents on undo and redo.
  friend class TSwapStep;
  // `used`: the text's length up to a NUL, in units of which a character of
  // the document takes at most `perChar`.
  void StartWork(std::shared_ptr<TReplaceWork> work, size_t used, size_t perChar, bool undoable,
                 QThreadPool *pool);
  // The long road of an insertion of `text` (cut at a NUL) over the
  // selection, which may be empty, or of the selection removed (`text`
  // empty): the text around it is read from the document a slice at a time
  // (ReadSome), then the worker makes the new text and it fills a new
  // document (StartWork). `cutting`: the selection is read too and goes to
  // the clipboard, as a copy gives it, once the edit is done; cancelled, the
  // clipboard stays as it was. `pasting`: see ReplaceBegun.
  void StartInsert(const QString &text, bool cutting, bool pasting);
  void StartCopy();
  // The long road of the selection dropped at `at` (a place of the
  // document): moved there, or copied when `moving` is false.
  void StartDrop(int at, bool moving);
  // An input method's composition begun over a long selection waits while
  // the selection is removed on the long road: then its text comes in (what
  // it committed meanwhile, and the pre-edit shown last). Cancelled, the
  // composition is dropped and the input method told so.
  struct TComposition {
    QString commit;
    QString preedit;
    QList<QInputMethodEvent::Attribute> attributes;
  };
  void ResumeComposition();
  // Drags the long selection with the mouse (see mousePressEvent).
  void DragLongSelection();
  // The reading in slices of StartInsert and StartCopy.
  void StartReading(std::shared_ptr<TReplaceWork> work, bool cutting);
  void StartInserting(std::shared_ptr<TReplaceWork> work);
  void ReadSome();
  static void TakeCut(TReplaceWork &work);
  void FinishReplace();
  // Drops the replacement in flight; `restore`: a document half filled gives
  // way to the old one again.
  void DropReplace(bool restore);
  // The sliced road: the new document shown empty, then filled a slice at a
  // time; once full, it becomes one undo step.
  void StartFill();
  void FillSome();
  void FinishFill();
  // Lays `text` ('\n' breaks) out in pieces of the piece size.
  TLaidText LayOut(const QString &text) const;
  // Inserts at the cursor, which has no selection, inside an edit block.
  void InsertLaid(QTextCursor &cursor, const TLaidText &laid);
  // Cuts the block into pieces if it is longer than twice the piece size.
  void CutLongBlock(QTextCursor &cursor, QTextBlock block);
  // Inserts clean text ('\n' breaks) at the cursor as one undo step,
  // replacing the selection; long lines come in as pieces.
  void InsertPlain(QTextCursor &cursor, const QString &text);
  // After Qt's own edits: the marks of the block where the change began agree
  // with its neighbours again, and a piece grown too long is cut, joined to
  // the undo step of the edit when that step is an edit block. The keys that
  // remove text across blocks go through PieceKey, so that their marks are
  // put right inside their own step; undo and redo then bring back states
  // whose marks agree, and nothing is done.
  void MendPieces();
  // The keys that must see pieces as one line (Enter, Backspace and Delete
  // at a cut, Home, End, Left and Right over a cut) and those that remove
  // text across blocks. False: Qt's own handling is right.
  bool PieceKey(QKeyEvent *event);
  // A paste (Ctrl+V, Shift+Insert, X11's middle click) from a clipboard
  // that another program owns: Qt would wait for that program's answer on
  // the GUI thread. The text is asked for by a TClipboardReader instead,
  // and goes in at the caret as any paste once it comes; meanwhile the pane
  // tells ReplaceBegun(true), then ReplaceProgress for a long text, and
  // ReplaceDone (with the reason when the owner did not answer). False: Qt
  // does not wait here, its own paste is right.
  bool PasteThroughReader(QClipboard::Mode mode);
  TClipboardReader *m_clipReader = nullptr;
  bool m_replacing = false;
  bool m_mending = false;
  bool m_selecting = false;  // in a key or mouse event that may only set the primary selection
  bool m_mayHavePieces = false;
  int m_pieceSize = kDefaultPieceSize;
  int m_changeFrom = -1;  // where the changes since the last mend began and ended
  int m_changeTo = -1;
  std::function<bool(QChar, QChar)> m_cutRule;
  std::vector<TAction *> m_menuActions;
  QMetaObject::Connection m_contents;  // to the shown document's contentsChange
  size_t m_quickLimit = kDefaultQuickLimit;
  // The replacement in flight, shared with its worker; null when none.
  std::shared_ptr<TReplaceWork> m_build;
  QObject *m_buildWatcher = nullptr;
  QTimer *m_buildTicks = nullptr;
  QTimer *m_fillTicks = nullptr;
  QTimer *m_readTicks = nullptr;
  QPlainTextEdit *m_keeper = nullptr;  // see Adopt
  int m_relayoutBlocks = kDefaultRelayoutBlocks;
  QFutureWatcher<void> *m_relayout = nullptr;  // the relayout in flight, see resizeEvent
  int m_relayoutWidth = 0;
  QPixmap m_relayoutShot;  // the viewport as it was when the relayout began
  QTimer *m_followWidth = nullptr;
  bool m_narrowed = false;  // see ShowDocument
  class TKeyHolder;
  TKeyHolder *m_keyHolder = nullptr;
  QThreadPool *m_workPool = nullptr;
  bool m_ownDrop = false;  // a drop from this pane is under way
  std::optional<QPoint> m_dragFrom;  // a press on a long selection, where a drag may begin
  std::optional<TComposition> m_composition;  // see TComposition
  bool m_slicedFill = true;
  bool m_slicedRead = true;
  int m_fillSlice = 0;
  QThreadPool *m_disposePool = nullptr;  // the last replacement's
  bool m_buildUndoable = false;
  // Null once the pane is being destroyed: the swap steps then leave the
  // documents to their parent.
  std::shared_ptr<TMemo *> m_self;
  // A document whose undo stack is being changed: a swap step that goes
  // meanwhile leaves it alone, though it is not shown.
  QTextDocument *m_spared = nullptr;
};

// A command: a QAction whose run handler runs only after its enable handler
// has run again and left it enabled.
class TAction : public QAction {
 public:
  TAction(const QString &caption, const QString &hint, const QKeySequence &shortcut,
          QObject *parent);
  std::function<void()> OnUpdate;
  std::function<void()> OnExecute;
  // Brings the enabled state up to date.
  void Update();

  // Lets the button show this command: caption, hint and enabled state, and a
  // press runs it.
  void ShowOn(QPushButton *button);
};

// The window's command list, in order.
class TActionList : public QObject {
 public:
  using QObject::QObject;
  void Add(TAction *action) { m_actions.push_back(action); }
  const std::vector<TAction *> &Actions() const { return m_actions; }
  void UpdateAll();

 private:
  std::vector<TAction *> m_actions;
};

// Edges of the parent whose distance a child keeps when the parent resizes.
enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Places children at fixed positions in a parent laid out for `designSize`,
// and moves or stretches them by their anchors when the parent is resized.
class TAnchors : public QObject {
 public:
  TAnchors(QWidget *parent, QSize designSize);
  void Place(QWidget *child, QRect designRect, unsigned anchors);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct TPlacement {
    QWidget *child;
    QRect design;
    unsigned anchors;
  };
  void Apply(const TPlacement &p) const;
  QWidget *m_parent;
  QSize m_design;
  std::vector<TPlacement> m_placements;
};

// The window's font and the panes' font, 11 pixels high, in the first family
// of the list that this machine has (all of them cover Cyrillic).
QFont WindowFont();
QFont PaneFont();

// Failure to read a file; what() is a Russian message naming the file and
// the system's reason.
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Saving a file whole or in parts: FileSaver.h.

// The file name as the user sees it, and the file named by a name from a
// file dialog (Qt's names are UTF-8 on this system).
QString ShownPath(const std::filesystem::path &path);
std::filesystem::path PathFromName(const QString &name);

// The first local file among the URLs a drag carries, as the bytes of its
// name: a name that is not valid UTF-8 comes through unchanged.
std::optional<std::filesystem::path> FirstLocalFile(const QMimeData *data);

// The folder of the running program, from the bytes of its name: a folder
// whose name is not valid UTF-8 is found too. Empty if the system cannot say.
std::filesystem::path ProgramFolder();

// Where the sample file is looked for, in order: beside the program, then in
// the user's configuration folder ($XDG_CONFIG_HOME/vellumo, or
// ~/.config/vellumo when that variable is unset, empty or not absolute).
// `xdgConfigHome` and `home` are the environment's values (null if unset).
std::vector<std::filesystem::path> SamplePlaces(const std::filesystem::path &programFolder,
                                                const char *xdgConfigHome, const char *home);

}  // namespace vellumo
