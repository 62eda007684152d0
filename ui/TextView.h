// A view of a text's lines (TLineSource), word-wrapped at its width, with a
// caret and a selection; read-only by itself (TInputPane edits).
//
// Why it is built this way: a pane must cost the same for a keystroke, a
// move of the caret, a resize or a repaint whether the text is a line of a
// kilobyte, a million short lines or one line of ten megabytes. So the view
// never walks the text:
// - it lays out with QTextLayout only what it shows, segment by segment
//   (see LayoutCache.h), and keeps those layouts in a cache that a change
//   of width, font, DPI or palette simply drops;
// - its place is the row at its top (a line, a segment of it and a row of
//   that segment's layout); scrolling by rows steps from there through the
//   neighbouring segments, laying them out as it meets them;
// - the vertical scroll bar follows the source's measure (Extent), which
//   the source knows from its line index: the bar tracks the place without
//   the view knowing how many rows the text wraps into, and dragging it to
//   the end shows the last rows;
// - every row is as high as the font's line spacing, so a row's place on
//   screen is its number times that height;
// - a selection is handed out (Ctrl+C, the primary selection) as the
//   source's RangeReader, which reads it from a snapshot only when asked.
#pragma once

#include "LayoutCache.h"
#include "LineSource.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QInputMethodEvent>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;

namespace vellumo {

class TTextView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  explicit TTextView(QWidget *parent = nullptr);
  ~TTextView() override;

  // A view is read-only unless an editing pane says otherwise; a read-only
  // view still moves, selects and copies.
  bool isReadOnly() const { return m_readOnly; }
  virtual void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

  // The lines shown; the view does not own them. Resets caret and view.
  void SetSource(const TLineSource *source);
  const TLineSource *Source() const { return m_source; }

  // The source's lines [first, first + removed) became `added` lines; the
  // first of them kept its bytes before `keptBytes`. Places after the
  // change move with their lines.
  void LinesChanged(std::int64_t first, std::int64_t removed, std::int64_t added, std::int64_t keptBytes = 0);
  // Everything may have changed: layouts dropped, view and caret kept where
  // they still fall inside the text.
  void Reload();
  // View, caret and selection to the start.
  void ShowStart();

  TPlace Caret() const { return m_caret; }
  TPlace Anchor() const { return m_anchor; }
  bool HasSelection() const { return m_anchor != m_caret; }
  // The selection, first place first.
  std::pair<TPlace, TPlace> Selection() const;
  // Sets anchor and caret (clipped to the text) and shows the caret.
  void Select(TPlace anchor, TPlace caret);
  void SelectAll();
  // The selection's text as a copy hands it out: UTF-8, CR LF breaks.
  QByteArray SelectedBytes() const;
  // The selection as a drag or a copy hands it out: its text read from a
  // snapshot of the text only when asked. The caller owns it.
  QMimeData *SelectionMime() const;

  // The first row shown: its line, and the byte where that row begins.
  TPlace TopPlace() const;
  // Rows that fit in the view.
  int PageRows() const;
  int RowHeight() const { return m_rowHeight; }
  // Scrolls by `rows` (down when positive).
  void ScrollRows(int rows);
  // The place under a point of the viewport.
  TPlace PlaceAt(QPoint point);
  // Where a place is drawn in the viewport: the caret's rectangle, or
  // nullopt when it is not in view.
  std::optional<QRect> PlaceRect(TPlace place);

  // Commands shown below the pane's own in its context menu.
  void AddMenuAction(QAction *action) { m_menuActions.push_back(action); }
  // The context menu for a click at `pos`; the caller owns it.
  virtual QMenu *ContextMenu(const QPoint &pos);
  // Adds the commands given by AddMenuAction to `menu`.
  void AppendMenuActions(QMenu *menu);

  // Segments laid out so far in all, and held now (for tests, benchmarks).
  std::int64_t LayoutsMade() const { return m_layoutsMade; }
  const TLayoutCache &Cache() const { return m_cache; }

  // Copies the selection to the clipboard (nothing without one).
  virtual void CopySelection();

 Q_SIGNALS:
  void CaretMoved();
  void SelectionChanged();

 protected:
  // Space left and right of the text, as Qt's plain-text panes leave it.
  static constexpr int kMargin = 4;
  // Moves the caret to `place`, the anchor with it unless `select`.
  void MoveCaret(TPlace place, bool select);
  // The place one step from `from` as a standard key moves it; nullopt
  // when the key is no move.
  std::optional<TPlace> Moved(TPlace from, QKeySequence::StandardKey key);
  // Shows the selection as the primary selection where the system has one.
  void HandOutPrimary();
  // What an input method shows at the caret, not yet part of the text.
  void SetPreedit(const QString &text, const QList<QInputMethodEvent::Attribute> &attributes);
  const QString &Preedit() const { return m_preedit; }
  void EnsureCaretVisible();
  // Standard keys with Shift to select, Copy and Select All.
  bool NavigationKey(QKeyEvent *event);
  // Places a key or the mouse may reach, and the word around a place.
  TPlace Clip(TPlace place) const;
  TPlace End() const;
  std::pair<TPlace, TPlace> WordAt(TPlace place);

  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void timerEvent(QTimerEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  // A press on the selection that moved far enough: drags it out.
  virtual void StartDrag();

  const TLineSource *m_source = nullptr;
  bool m_readOnly = true;

 private:
  // A row: the line, its segment, and the row in that segment's layout.
  struct TRow {
    std::int64_t line = 0;
    std::int64_t segment = 0;
    int row = 0;
    friend bool operator==(const TRow &, const TRow &) = default;
    friend auto operator<=>(const TRow &, const TRow &) = default;
  };
  TSegment &Segment(std::int64_t line, std::int64_t index);
  TRow RowOf(TPlace place);
  TPlace RowStart(TRow row);
  std::optional<TRow> NextRow(TRow row);
  std::optional<TRow> PreviousRow(TRow row);
  TRow LastRow();
  void SetTop(TRow row);
  // The caret's x in its row, kept for moves up and down.
  qreal CaretX();
  TPlace PlaceInRow(TRow row, qreal x);
  void ClampTop();
  void UpdateScrollBar();
  void OnBarAction(int action);
  void OnBarValue(int value);
  void DropLayouts();
  void RestartBlink();
  std::int64_t ExtentOfPlace(TPlace place) const;
  int BarShift() const;

  TLayoutCache m_cache;
  std::uint64_t m_generation = 1;
  std::int64_t m_layoutsMade = 0;
  TRow m_top;
  std::int64_t m_topByte = 0;  // where m_top begins in its line
  TPlace m_anchor;
  TPlace m_caret;
  std::optional<qreal> m_goalX;
  int m_rowHeight = 1;
  int m_layoutWidth = -1;
  bool m_settingBar = false;
  bool m_caretShown = true;
  QBasicTimer m_blink;
  QString m_preedit;
  int m_preeditCursor = 0;
  QList<QInputMethodEvent::Attribute> m_preeditAttributes;
  // Mouse: the selection's unit (characters, words, lines) and where a
  // press on the selection may start a drag.
  enum class TUnit { Character, Word, Line } m_unit = TUnit::Character;
  std::pair<TPlace, TPlace> m_pressed;  // the word or line first selected
  std::optional<QPoint> m_dragFrom;
  bool m_selecting = false;
  QBasicTimer m_tripleClick;
  QPoint m_doubleClickAt;
  std::vector<QPointer<QAction>> m_menuActions;
};

}  // namespace vellumo
