// The output pane. A short text is held converted in the pane's document, as
// any TMemo holds its text. From a size on (the view threshold) converting
// and laying out the whole text on every switch would cost seconds and the
// converted text's memory twice over, so the pane becomes a read-only view of
// the input: it converts only the lines it shows, when it paints them.
//
// Output line i depends on input line i alone, so the view's rows are the
// input's blocks (lines, or pieces of a long line, converted as the document
// road converts them), plus one empty row when HardSpace ends a last line
// that is not empty. The view keeps its own scroll position (in rows, and in
// pixels across), selection and widest row seen; its lines are not wrapped.
// Text() converts the whole input when asked.
#pragma once

#include "Conversion.h"
#include "Platform.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QMimeData;
class QTextDocument;
class QTextLayout;

namespace vellumo {

class TChunkSource;
class TDocConvertedReader;
class TLineIndex;
class TViewSelectionMime;

class TOldOutputPane : public TMemo {
  Q_OBJECT
 public:
  explicit TOldOutputPane(QWidget *parent = nullptr);
  ~TOldOutputPane() override;

  // The pane whose text this one shows converted.
  void SetInput(TMemo *input);

  // Input characters from which the pane is a view; below three quarters of
  // it, the view gives way to the document again (so that typing at the edge
  // does not switch to and fro). 0: never a view.
  static constexpr int kDefaultViewThreshold = 4 << 20;
  void SetViewThreshold(int chars) { m_threshold = chars; }
  int ViewThreshold() const { return m_threshold; }
  bool IsView() const { return m_view; }
  // True when the input is large enough for the view.
  bool TakesView() const;

  // Shows the input converted under `options` when the input is large enough
  // for the view (or already shown by it and not yet small enough to leave):
  // the view follows the input's edits and the switches without converting
  // the whole text. When the shown text changes, scroll and selection go to
  // the start and Change fires once; when it does not, nothing moves. False:
  // the pane holds its text in the document, and the caller sets it there
  // (after leaving the view, followed by ShowStart()).
  bool ShowConverted(const TConvertOptions &options);
  // View and caret to the start, and Change: for the caller that has just
  // set the document's text after the view gave way, with signals blocked.
  void ShowStart();

  // True when the pane shows no text.
  bool Empty() const;
  std::string Text() const override;
  // Reads the same text in chunks of about `chunk` bytes, for Copy and Save
  // of a long text; a text of more than 4 Mi characters in spans, each read
  // in parts at once. It reads the document it names, which must not change
  // meanwhile.
  std::unique_ptr<TChunkSource> TextReader(std::size_t chunk) const;
  // Reads the selection (the view's, or the document's) as SelectedText()
  // gives it, in chunks, for a copy of a long selection.
  std::unique_ptr<TChunkSource> SelectionReader(std::size_t chunk) const;

  // The view's selection, as row and column (UTF-16 units in the row's
  // converted text); anchor and caret are equal when nothing is selected.
  struct TPlace {
    int row = 0;
    int column = 0;
    friend bool operator==(const TPlace &, const TPlace &) = default;
  };
  TPlace Anchor() const { return m_anchor; }
  TPlace Caret() const { return m_caret; }
  void Select(TPlace anchor, TPlace caret);
  bool HasSelection() const { return m_view ? !(m_anchor == m_caret) : textCursor().hasSelection(); }
  // The selected text as a copy hands it out (CR LF between lines).
  QString SelectedText() const;
  // The view's selection as the primary selection (X11) hands it out once
  // the mouse or Select All has made it: its text at once when it is short;
  // else made when another program asks, while the view still shows the
  // same text (its rows are other rows after a change: then nothing).
  QMimeData *PrimaryMime() const;
  int RowCount() const;
  // The converted text of `count` rows from `first` on.
  std::vector<QString> Rows(int first, int count) const;
  // The first row shown.
  int TopRow() const { return m_top; }
  // Input blocks read by the view's index so far (for tests and benchmarks).
  qint64 IndexReads() const;
  // Whether the index of a document swapped out is kept for its return (on
  // unless a benchmark compares); after SetInput.
  void SetKeepIndexes(bool keep);
  // Into how many parts a long text read at once is cut (a selection of the
  // view handed out as bytes, Copy and Save): 0, as ReadingParts says for its
  // length. Copy and Save read `span` characters at a time (0: a few
  // megabytes).
  void SetReadingParts(unsigned parts, int span = 0) {
    m_readingParts = parts;
    m_readingSpan = span;
  }

  QMenu *ContextMenu(const QPoint &pos) override;

 Q_SIGNALS:
  // Copy of the selection was asked for (Ctrl+C, Ctrl+Insert or the context
  // menu's Copy): whoever listens reads it (SelectionReader), a long one in
  // slices. Without a listener the pane copies it at once.
  void CopyAsked();

 protected:
  QMimeData *createMimeDataFromSelection() const override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void changeEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  void EnterView();
  bool LastLineFilled() const;
  // Back to the start; `repaint`: the rows shown may have changed.
  void Rewind(bool repaint = true);
  // The scroll bars set for the view's rows and widest row.
  void ApplyScrollBars(bool repaint = true);
  int RowHeight() const;
  int PageRows() const;
  void ScrollTo(int top);
  // The row and column under a point of the viewport.
  TPlace PlaceAt(QPoint point) const;
  qsizetype ShownChars() const;
  void SetupLayout(QTextLayout &layout, const QString &text) const;
  void CopySelection();
  void SelectAllRows();
  // The text between two places, `from` first, as SelectedText joins it.
  QString TextBetween(TPlace from, TPlace to) const;
  // The same in UTF-8: all of the text read straight into it, with no copy
  // in UTF-16 on the way; a long part of it in parts at once.
  QByteArray BytesBetween(TPlace from, TPlace to) const;
  // Whether the text between the two places is all of it.
  bool IsWhole(TPlace from, TPlace to) const;
  // What the view shows: changes whenever its rows may have changed.
  struct TShown {
    quint64 rewinds = 0;
    const QTextDocument *input = nullptr;
    int revision = 0;
    bool view = false;
    friend bool operator==(const TShown &, const TShown &) = default;
  };
  TShown Shown() const;
  // As Qt's own panes do on X11: the selection made becomes the primary one.
  void HandOutSelection();
  friend class TViewSelectionMime;

  TMemo *m_input = nullptr;
  std::unique_ptr<TLineIndex> m_index;
  int m_threshold = kDefaultViewThreshold;
  bool m_view = false;
  bool m_holding = false;  // the scroll bars are being set, not moved by the user
  TConvertOptions m_options;
  int m_top = 0;
  int m_left = 0;
  int m_widest = 0;
  TPlace m_anchor;
  TPlace m_caret;
  bool m_dragging = false;
  quint64 m_rewinds = 0;
  unsigned m_readingParts = 0;
  int m_readingSpan = 0;
};

}  // namespace vellumo
