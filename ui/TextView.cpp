/*
 * Draws a read-only text straight from a line source, laying out just the parts it needs. Lines
 * are cut into segments, and a segment is turned into a QTextLayout the first time a row of it is
 * wanted, then kept in a cache until trimmed after painting. Places are (line, byte) and survive a
 * new layout; rows are (line, segment, row) and hold only for the current width and font. The
 * view's position is therefore kept both ways, as the top row and the byte it starts at. Keys, the
 * scroll bar and edits all end in a new top row, which is clamped so that the last page stays
 * full.
 */
#include "TextView.h"

#include "Actions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace vellumo {

namespace {

// A selection handed out by its text only when another program or a paste
// asks for it, read then from the text as it was when it was made.
class TLazyMime : public QMimeData {
 public:
  // The reader runs on the first request for the data, not when the selection is made, so a copy
  // of a huge selection costs nothing until it is pasted.
  explicit TLazyMime(std::function<QByteArray()> reader) : m_reader(std::move(reader)) {}
  QStringList formats() const override {
    // Plain text only, as UTF-8 (what Qt serves text/plain as).
    return {QStringLiteral("text/plain")};
  }
  bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

 protected:
  QVariant retrieveData(const QString &mimeType, QMetaType type) const override {
    // Another format is turned away before the reader runs, so asking for one doesn't read the
    // text.
    if (!hasFormat(mimeType)) return {};
    if (m_reader) {
      m_bytes = m_reader();
      // Dropping the function marks the bytes as read and frees what it captured. Testing m_reader
      // rather than m_bytes means that an empty result isn't read again either.
      m_reader = nullptr;
    }
    if (type.id() == QMetaType::QString) return QString::fromUtf8(m_bytes);
    return m_bytes;
  }

 private:
  // Both members are mutable because Qt's retrieveData is const, yet the first call fills the
  // bytes and clears the reader.
  mutable std::function<QByteArray()> m_reader;
  mutable QByteArray m_bytes;
};

}  // namespace

TTextView::TTextView(QWidget *parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  // paintEvent fills the exposed area itself, so Qt needn't fill it first.
  viewport()->setAutoFillBackground(false);
  // Rows are wrapped to the width of the viewport, so there is nothing to scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(1);
  // Qt emits actionTriggered before the value changes, which lets steps and pages be taken in rows
  // there; drags and jumps arrive through valueChanged.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TTextView::OnBarAction);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TTextView::OnBarValue);
  // At least 1, since PageRows divides by it.
  m_rowHeight = std::max(1, QFontMetrics(font()).lineSpacing());
}

TTextView::~TTextView() = default;

// The source is held by plain pointer and isn't deleted here. Null is accepted and leaves an empty
// view with a bar that can't move.
void TTextView::SetSource(const TLineSource *source) {
  m_source = source;
  DropLayouts();
  ShowStart();
}

// Row numbers in m_top come from the layouts thrown away here, so a caller that keeps its position
// must set the top again from m_topByte, as resizeEvent and changeEvent do.
void TTextView::DropLayouts() {
  m_cache.Clear();
  m_rowHeight = std::max(1, QFontMetrics(font()).lineSpacing());
  m_layoutWidth = std::max(1, viewport()->width() - 2 * kMargin);
}

void TTextView::ShowStart() {
  m_top = {};
  m_topByte = 0;
  m_anchor = m_caret = {};
  m_goalX.reset();
  UpdateScrollBar();
  viewport()->update();
  Q_EMIT CaretMoved();
  Q_EMIT SelectionChanged();
}

void TTextView::Reload() {
  if (m_source == nullptr) return;
  const TPlace top = Clip(TPlace{m_top.line, m_topByte});
  m_cache.Clear();
  m_anchor = Clip(m_anchor);
  m_caret = Clip(m_caret);
  SetTop(RowOf(top));
  ClampTop();
  UpdateScrollBar();
  viewport()->update();
}

// The source must already hold the new text, because Clip asks it for its lines. The places then
// follow the edit, so the view and the selection stay on the same text when lines above them come
// or go.
void TTextView::LinesChanged(std::int64_t first, std::int64_t removed, std::int64_t added,
                             std::int64_t keptBytes) {
  if (m_source == nullptr) return;
  m_cache.Edit(first, removed, added, keptBytes);
  const auto follow = [&](TPlace p) {
    if (p.line >= first + removed) p.line += added - removed;
    return Clip(p);
  };
  const TPlace top = follow(TPlace{m_top.line, m_topByte});
  m_anchor = follow(m_anchor);
  m_caret = follow(m_caret);
  SetTop(RowOf(top));
  ClampTop();
  UpdateScrollBar();
  viewport()->update();
}

// Sets the row and its byte together, so that the two never disagree. Finding the byte lays out
// the row's segment, so the source must be set and the row must exist.
void TTextView::SetTop(TRow row) {
  m_top = row;
  m_topByte = RowStart(row).byte;
}

// The source must have at least one line, even for an empty text, as the clamp needs 0 <= lines -
// 1. The byte is cut to the line's length but not moved to the start of a character.
TPlace TTextView::Clip(TPlace place) const {
  if (m_source == nullptr) return {};
  const std::int64_t lines = m_source->LineCount();
  place.line = std::clamp<std::int64_t>(place.line, 0, lines - 1);
  place.byte = std::clamp<std::int64_t>(place.byte, 0, m_source->LineLength(place.line));
  return place;
}

TPlace TTextView::End() const {
  if (m_source == nullptr) return {};
  const std::int64_t last = m_source->LineCount() - 1;
  return {last, m_source->LineLength(last)};
}

// Puts the earlier place first, whichever way the selection was made; the caret may be at either
// end. Both are equal when nothing is selected.
std::pair<TPlace, TPlace> TTextView::Selection() const {
  return m_anchor < m_caret ? std::pair(m_anchor, m_caret) : std::pair(m_caret, m_anchor);
}

void TTextView::Select(TPlace anchor, TPlace caret) {
  m_anchor = Clip(anchor);
  m_caret = Clip(caret);
  // The next move up or down takes its column from the new caret rather than from an older one.
  m_goalX.reset();
  EnsureCaretVisible();
  viewport()->update();
  Q_EMIT CaretMoved();
  Q_EMIT SelectionChanged();
}

void TTextView::SelectAll() {
  Select({}, End());
  HandOutPrimary();
}

// Reads the bytes at once, unlike SelectionMime, which hands out a reader for later.
QByteArray TTextView::SelectedBytes() const {
  if (m_source == nullptr) return {};
  const auto [from, to] = Selection();
  return ReadRange(*m_source, from, to);
}

// The range is fixed here, so later moves of the caret don't change what is pasted. The source
// must not be null, which both callers check, and the clipboard takes over the returned object.
QMimeData *TTextView::SelectionMime() const {
  const auto [from, to] = Selection();
  return new TLazyMime(m_source->RangeReader(from, to));
}

void TTextView::CopySelection() {
  if (m_source == nullptr || !HasSelection()) return;
  QGuiApplication::clipboard()->setMimeData(SelectionMime(), QClipboard::Clipboard);
}

// The primary selection, pasted with the middle button, exists on some platforms only; elsewhere
// supportsSelection() is false and nothing is done.
void TTextView::HandOutPrimary() {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (m_source == nullptr || !HasSelection() || !clipboard->supportsSelection()) return;
  clipboard->setMimeData(SelectionMime(), QClipboard::Selection);
}

// --- Segments and rows ---

TSegment &TTextView::Segment(std::int64_t line, std::int64_t index) {
  // A hit is stamped with the current generation, the number Trim is given at the end of a paint.
  if (TSegment *found = m_cache.Find(line, index)) {
    found->used = m_generation;
    return *found;
  }
  auto segment = std::make_unique<TSegment>();
  const std::int64_t count = SegmentCount(*m_source, line);
  segment->start = SegmentStart(*m_source, line, index);
  // A segment ends where the next one starts, and the last one at the line's end, so that together
  // they cover the line without a gap.
  segment->end = index + 1 < count ? SegmentStart(*m_source, line, index + 1) : m_source->LineLength(line);
  segment->bytes = m_source->LineBytes(line, segment->start, segment->end);
  QTextLayout &layout = segment->layout;
  // The layout counts in UTF-16 units while places count in bytes of UTF-8, so positions must go
  // through UnitOf and ByteOf at every crossing: "é" is two bytes but one unit.
  layout.setText(QString::fromUtf8(segment->bytes.data(), static_cast<qsizetype>(segment->bytes.size())));
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(8 * QFontMetricsF(font()).horizontalAdvance(u' '));
  option.setTextDirection(layoutDirection());
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  // The pre-edit becomes part of the cached layout of the caret's segment. A hit above returns
  // before this, so a changed pre-edit shows only once that segment is laid out anew.
  if (!m_preedit.isEmpty() && m_caret.line == line && SegmentIndexOf(*m_source, line, m_caret.byte) == index) {
    // The pre-edit is laid out at the caret, underlined or as the input
    // method formats it.
    QList<QTextLayout::FormatRange> formats;
    for (const QInputMethodEvent::Attribute &a : m_preeditAttributes) {
      if (a.type != QInputMethodEvent::TextFormat) continue;
      const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      // The attribute's start counts from the start of the pre-edit, the format's from the start
      // of the segment: start 2 with the caret at unit 10 gives 12.
      if (format.isValid()) formats.push_back({a.start + segment->UnitOf(m_caret.byte), a.length, format});
    }
    layout.setPreeditArea(segment->UnitOf(m_caret.byte), m_preedit);
    layout.setFormats(formats);
  }
  int rows = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine row = layout.createLine();
    if (!row.isValid()) break;
    row.setLineWidth(m_layoutWidth);
    // Rows are set a fixed height apart instead of by their own heights, so that a row's y is
    // plain multiplication in painting and in PlaceRect.
    row.setPosition(QPointF(0, rows * m_rowHeight));
    ++rows;
  }
  layout.endLayout();
  // At least one row, so that rows - 1 is a valid index for the callers.
  segment->rows = std::max(1, rows);
  segment->used = m_generation;
  ++m_layoutsMade;
  return m_cache.Put(line, index, std::move(segment));
}

// Lays out the segment that holds the place and looks up its row. At a wrap the place belongs to
// the row that starts there, not to the one that ends there.
TTextView::TRow TTextView::RowOf(TPlace place) {
  place = Clip(place);
  const std::int64_t index = SegmentIndexOf(*m_source, place.line, place.byte);
  TSegment &segment = Segment(place.line, index);
  int unit = segment.UnitOf(place.byte);
  // While text is being composed at the caret, the row is that of the end of the pre-edit, as the
  // layout counts its characters too.
  if (!m_preedit.isEmpty() && place == m_caret) unit += m_preedit.size();
  const QTextLine row = segment.layout.lineForTextPosition(unit);
  return {place.line, index, row.isValid() ? row.lineNumber() : segment.rows - 1};
}

TPlace TTextView::RowStart(TRow row) {
  TSegment &segment = Segment(row.line, row.segment);
  // A row number past the end, left from an older layout, falls back to the last row: row 5 of a
  // segment with 3 rows becomes row 2.
  const QTextLine line = segment.layout.lineAt(std::min(row.row, segment.rows - 1));
  return {row.line, line.isValid() ? segment.ByteOf(line.textStart()) : segment.start};
}

// Tries the next row of the segment, then the next segment of the line, then the next line;
// nullopt at the end of the text. Only the current segment has to be laid out, as the following
// one is entered at its row 0.
std::optional<TTextView::TRow> TTextView::NextRow(TRow row) {
  if (row.row + 1 < Segment(row.line, row.segment).rows) return TRow{row.line, row.segment, row.row + 1};
  if (row.segment + 1 < SegmentCount(*m_source, row.line)) return TRow{row.line, row.segment + 1, 0};
  if (row.line + 1 < m_source->LineCount()) return TRow{row.line + 1, 0, 0};
  return std::nullopt;
}

// Stepping up into a segment has to lay it out, because its last row isn't known before.
std::optional<TTextView::TRow> TTextView::PreviousRow(TRow row) {
  if (row.row > 0) return TRow{row.line, row.segment, row.row - 1};
  if (row.segment > 0) return TRow{row.line, row.segment - 1, Segment(row.line, row.segment - 1).rows - 1};
  if (row.line > 0) {
    const std::int64_t segment = SegmentCount(*m_source, row.line - 1) - 1;
    return TRow{row.line - 1, segment, Segment(row.line - 1, segment).rows - 1};
  }
  return std::nullopt;
}

TTextView::TRow TTextView::LastRow() {
  const std::int64_t line = m_source->LineCount() - 1;
  const std::int64_t segment = SegmentCount(*m_source, line) - 1;
  return {line, segment, Segment(line, segment).rows - 1};
}

TPlace TTextView::TopPlace() const { return {m_top.line, m_topByte}; }

// Whole rows only: a height of 100 with rows of 18 gives 5, although part of a sixth is painted.
// At least 1, so a tiny view can still scroll.
int TTextView::PageRows() const { return std::max(1, viewport()->height() / m_rowHeight); }

void TTextView::ClampTop() {
  if (m_source == nullptr) return;
  // The last row stays at the bottom at most: no empty space below the text
  // while there is text above the view.
  int below = 0;
  TRow row = m_top;
  // Counts the rows below the top but stops at a full page, so the cost doesn't grow with the
  // length of the text.
  while (below + 1 < PageRows()) {
    const std::optional<TRow> next = NextRow(row);
    if (!next) break;
    row = *next;
    ++below;
  }
  if (below + 1 >= PageRows()) return;
  TRow top = m_top;
  // With pages of 10 rows and 3 rows below the top, 9 - 3 = 6 rows are missing and the top goes up
  // by 6. A text shorter than a page stops at its first row.
  for (int missing = PageRows() - 1 - below; missing > 0; --missing) {
    const std::optional<TRow> previous = PreviousRow(top);
    if (!previous) break;
    top = *previous;
  }
  SetTop(top);
}

// Positive goes down, negative up. It walks row by row and may lay out each segment it passes, so
// it suits short distances; long jumps go through places instead.
void TTextView::ScrollRows(int rows) {
  if (m_source == nullptr) return;
  TRow top = m_top;
  for (; rows > 0; --rows) {
    const std::optional<TRow> next = NextRow(top);
    if (!next) break;
    top = *next;
  }
  for (; rows < 0; ++rows) {
    const std::optional<TRow> previous = PreviousRow(top);
    if (!previous) break;
    top = *previous;
  }
  SetTop(top);
  ClampTop();
  UpdateScrollBar();
  viewport()->update();
}

void TTextView::EnsureCaretVisible() {
  if (m_source == nullptr) return;
  const TRow caret = RowOf(m_caret);
  if (caret < m_top) {
    SetTop(caret);
  } else {
    TRow row = m_top;
    int seen = 1;
    // Walks at most one page, so a caret far below isn't reached by laying out everything in
    // between. NextRow has a value here, since a row before the caret's isn't the last.
    while (row < caret && seen < PageRows()) {
      row = *NextRow(row);
      ++seen;
    }
    if (row < caret) {
      // Below the view: it becomes the last row shown.
      TRow top = caret;
      // PreviousRow can't run out: the walk above went PageRows() - 1 rows down from the top and
      // was still before the caret, so that many rows exist above it.
      for (int up = PageRows() - 1; up > 0; --up) top = *PreviousRow(top);
      SetTop(top);
    }
  }
  ClampTop();
  UpdateScrollBar();
}

// --- The scroll bar ---

int TTextView::BarShift() const {
  // A QScrollBar counts in int, so the extent is halved until it is at most 2^30. An extent of
  // 2^32 gives a shift of 2. Values must be shifted back the same way, as OnBarValue does.
  int shift = 0;
  while ((m_source->Extent() >> shift) > (std::int64_t{1} << 30)) ++shift;
  return shift;
}

// Places a byte inside its line's share of the extent: a line from 100 to 140 with 80 bytes puts
// byte 20 at 100 + 40 * 20 / 80 = 110. For the last line the source is asked for
// ExtentOf(LineCount()), so it must answer that too.
std::int64_t TTextView::ExtentOfPlace(TPlace place) const {
  const std::int64_t begin = m_source->ExtentOf(place.line);
  const std::int64_t end = m_source->ExtentOf(place.line + 1);
  const std::int64_t length = m_source->LineLength(place.line);
  return length > 0 ? begin + (end - begin) * place.byte / length : begin;
}

void TTextView::UpdateScrollBar() {
  QScrollBar *bar = verticalScrollBar();
  // Setting the range or value emits valueChanged, which would make OnBarValue move the view. The
  // flag holds that off and has to be cleared on every way out.
  m_settingBar = true;
  if (m_source == nullptr) {
    bar->setRange(0, 0);
    m_settingBar = false;
    return;
  }
  const int shift = BarShift();
  // At the last page the bar is at its end, wherever the measure says.
  TRow row = m_top;
  int rows = 1;
  bool last = false;
  // Ends with `row` at the last whole row shown and `last` telling whether the text ends with it
  // or before the page is full.
  for (;; ++rows) {
    const std::optional<TRow> next = NextRow(row);
    if (!next) {
      last = true;
      break;
    }
    if (rows >= PageRows()) break;
    row = *next;
  }
  const bool first = m_top == TRow{};
  const std::int64_t top = ExtentOfPlace(TopPlace()) >> shift;
  const std::int64_t bottom = ExtentOfPlace(RowStart(row)) >> shift;
  if (first && last) {
    bar->setRange(0, 0);
    bar->setPageStep(1);
  } else {
    const int page = static_cast<int>(std::max<std::int64_t>(1, bottom - top));
    // With an extent of 1000 and a page of 50 the maximum is 950, and a view short of the last
    // page is held to 949 at most, because OnBarValue takes the maximum as a jump to the end.
    const int maximum = static_cast<int>(std::max<std::int64_t>(1, (m_source->Extent() >> shift) - page));
    bar->setRange(0, maximum);
    bar->setPageStep(page);
    // The end of the bar means the last page: a view short of it stays short.
    bar->setValue(first ? 0 : last ? maximum : static_cast<int>(std::min<std::int64_t>(top, maximum - 1)));
  }
  m_settingBar = false;
}

// Turns steps and pages of the bar into rows, as its own units depend on the extent and not on
// what is shown. Other actions, such as a drag, return early and are handled by OnBarValue.
void TTextView::OnBarAction(int action) {
  if (m_source == nullptr) return;
  int rows = 0;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: rows = 3; break;
    case QAbstractSlider::SliderSingleStepSub: rows = -3; break;
    // One row less than a page, so that a row of the old page stays in sight; a page of one row
    // still moves by one.
    case QAbstractSlider::SliderPageStepAdd: rows = std::max(1, PageRows() - 1); break;
    case QAbstractSlider::SliderPageStepSub: rows = -std::max(1, PageRows() - 1); break;
    default: return;
  }
  ScrollRows(rows);
  // The value the action would set is the view's own.
  verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

// The reverse of ExtentOfPlace: for a line from 100 to 140 with 80 bytes, extent 110 gives byte
// 20. The bar isn't updated from the result, so it stays where it was dragged.
void TTextView::OnBarValue(int value) {
  if (m_settingBar || m_source == nullptr) return;
  QScrollBar *bar = verticalScrollBar();
  if (value >= bar->maximum()) {
    // The last row is put at the top, and ClampTop below then pulls the view up to a full last
    // page.
    SetTop(LastRow());
  } else {
    const std::int64_t extent = static_cast<std::int64_t>(value) << BarShift();
    const std::int64_t line = std::clamp<std::int64_t>(m_source->LineOfExtent(extent), 0, m_source->LineCount() - 1);
    const std::int64_t begin = m_source->ExtentOf(line);
    const std::int64_t span = m_source->ExtentOf(line + 1) - begin;
    const std::int64_t length = m_source->LineLength(line);
    // A line with no extent has no span to divide by, so its start is taken.
    const std::int64_t byte = span > 0 ? std::clamp<std::int64_t>((extent - begin) * length / span, 0, length) : 0;
    SetTop(RowOf({line, byte}));
  }
  ClampTop();
  viewport()->update();
}

void TTextView::scrollContentsBy(int, int) {
  // The view places itself (OnBarValue); there are no pixels to move.
}

// --- Painting ---

void TTextView::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  if (m_source == nullptr) return;
  // Raised before the first Segment call, so that the segments painted carry the new number when
  // Trim gets it at the end.
  ++m_generation;
  const int height = viewport()->height();
  const auto [from, to] = Selection();
  const bool selection = from != to;
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  painter.setPen(palette().color(QPalette::Text));
  const bool caretShown = hasFocus() && m_caretShown;
  const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
  // A caret where two segments meet is given to one of them here, so it isn't drawn twice.
  const std::int64_t caretSegment = SegmentIndexOf(*m_source, m_caret.line, m_caret.byte);
  TRow row = m_top;
  int y = 0;
  while (y < height) {
    TSegment &segment = Segment(row.line, row.segment);
    // The origin is that of the segment's first row, which may lie above the view: with row 2 on
    // top and rows of 18 it is at -36, and row 2 lands at 0.
    const QPointF origin(kMargin, y - row.row * m_rowHeight);
    QList<QTextLayout::FormatRange> ranges;
    const TPlace start{row.line, segment.start};
    const TPlace end{row.line, segment.end};
    if (selection && from < end && start < to) {
      // A selection that starts before the segment or goes on after it is cut to the segment's
      // ends, as the other end's byte may belong to another line.
      const int a = from <= start ? 0 : segment.UnitOf(from.byte);
      const int b = to >= end ? segment.layout.text().size() : segment.UnitOf(to.byte);
      if (b > a) ranges.push_back({a, b - a, selected});
    }
    const QRectF clip(0, y, viewport()->width(), height - y);
    segment.layout.draw(&painter, origin, ranges, clip);
    const bool lastOfLine = row.segment + 1 >= SegmentCount(*m_source, row.line);
    // The break counts as selected only when the selection goes on past the end of the line; one
    // that stops right there leaves it out.
    if (selection && lastOfLine && from <= end && end < to) {
      // A selected line break shows as a space's width of selection.
      const QTextLine tail = segment.layout.lineAt(segment.rows - 1);
      const qreal x = kMargin + (tail.isValid() ? tail.naturalTextWidth() : 0);
      painter.fillRect(QRectF(x, origin.y() + (segment.rows - 1) * m_rowHeight,
                              QFontMetricsF(font()).horizontalAdvance(u' '), m_rowHeight),
                       palette().brush(QPalette::Highlight));
    }
    if (caretShown && row.line == m_caret.line && row.segment == caretSegment) {
      int unit = segment.UnitOf(m_caret.byte);
      if (!m_preedit.isEmpty()) {
        unit += m_preeditCursor;
      }
      segment.layout.drawCursor(&painter, origin, unit, caretWidth);
    }
    // Only the rows from row.row on took up height: 5 rows entered at row 2 advance y by 3.
    y += (segment.rows - row.row) * m_rowHeight;
    if (lastOfLine) {
      if (row.line + 1 >= m_source->LineCount()) break;
      row = {row.line + 1, 0, 0};
    } else {
      row = {row.line, row.segment + 1, 0};
    }
  }
  m_cache.Trim(m_generation);
}

// Counts rows from the top to find the y, so it gives nullopt for a place above the view or too
// far below it, without walking further.
std::optional<QRect> TTextView::PlaceRect(TPlace place) {
  if (m_source == nullptr) return std::nullopt;
  place = Clip(place);
  const TRow target = RowOf(place);
  if (target < m_top) return std::nullopt;
  TRow row = m_top;
  int index = 0;
  while (row < target) {
    // Allows one row more than PageRows(), the one that may be partly visible at the bottom.
    if (++index >= PageRows() + 1) return std::nullopt;
    row = *NextRow(row);
  }
  TSegment &segment = Segment(target.line, target.segment);
  int unit = segment.UnitOf(place.byte);
  if (!m_preedit.isEmpty() && place == m_caret) unit += m_preeditCursor;
  const QTextLine line = segment.layout.lineAt(target.row);
  const qreal x = line.isValid() ? line.cursorToX(unit) : 0;
  return QRect(static_cast<int>(kMargin + x), index * m_rowHeight, 1, m_rowHeight);
}

// Called on each move, so that the caret is solid at its new place. The flash time covers on and
// off, so the timer runs at half of it; a time of 0 means no blinking.
void TTextView::RestartBlink() {
  m_caretShown = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0)
    m_blink.start(flash / 2, this);
  else
    m_blink.stop();
}

void TTextView::timerEvent(QTimerEvent *event) {
  if (event->timerId() == m_blink.timerId()) {
    m_caretShown = !m_caretShown;
    // Repaints only around the caret, and nothing when it is out of view. The rectangle is one
    // pixel wide, so it is widened by 2 on both sides.
    if (const std::optional<QRect> rect = PlaceRect(m_caret)) viewport()->update(rect->adjusted(-2, 0, 2, 0));
    return;
  }
  if (event->timerId() == m_tripleClick.timerId()) {
    // A QBasicTimer repeats, so this one is stopped at its first tick.
    m_tripleClick.stop();
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

void TTextView::focusInEvent(QFocusEvent *event) {
  RestartBlink();
  viewport()->update();
  QAbstractScrollArea::focusInEvent(event);
}

void TTextView::focusOutEvent(QFocusEvent *event) {
  m_blink.stop();
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(event);
}

void TTextView::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  if (std::max(1, viewport()->width() - 2 * kMargin) != m_layoutWidth) {
    // A new width: every layout goes, none is made but for the rows shown.
    const TPlace top = TopPlace();
    // The top was saved as a place first: at another width the same text falls in a different row.
    DropLayouts();
    if (m_source != nullptr) SetTop(RowOf(top));
  }
  // A change of height alone keeps the layouts but alters the number of rows in a page, so the top
  // and the bar still have to be set again.
  if (m_source != nullptr) {
    ClampTop();
    UpdateScrollBar();
  }
}

void TTextView::changeEvent(QEvent *event) {
  QAbstractScrollArea::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ApplicationFontChange:
      DropLayouts();
      if (m_source != nullptr) {
        // DropLayouts leaves m_topByte alone, so TopPlace() still names the text that was on top.
        SetTop(RowOf(TopPlace()));
        ClampTop();
        UpdateScrollBar();
      }
      viewport()->update();
      break;
    default:
      break;
  }
}

bool TTextView::event(QEvent *event) {
  // Accepting a ShortcutOverride makes Qt deliver the key to this widget as a key press instead of
  // firing a shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    // The editing and moving keys are the pane's, not the window's.
    auto *key = static_cast<QKeyEvent *>(event);
    static const QKeySequence::StandardKey kOwn[] = {
        QKeySequence::Copy,           QKeySequence::SelectAll,       QKeySequence::Cut,
        QKeySequence::Paste,          QKeySequence::Undo,            QKeySequence::Redo,
        QKeySequence::Delete,         QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
        QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument};
    for (QKeySequence::StandardKey own : kOwn)
      if (key->matches(own)) {
        event->accept();
        return true;
      }
    // Keys with Ctrl or Alt that aren't in the list above are left to the window's shortcuts.
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ShiftModifier ||
        key->modifiers() == Qt::KeypadModifier) {
      // The four keys are named because they carry no text and would fail the first test.
      if (!key->text().isEmpty() || key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
          key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
        event->accept();
        return true;
      }
    }
  }
  return QAbstractScrollArea::event(event);
}

// --- Moving ---

qreal TTextView::CaretX() {
  // The column stays as it was at the first of a run of vertical moves, so a caret at x 300 that
  // passes through a short line returns to 300 in the next long one.
  if (m_goalX) return *m_goalX;
  const TRow row = RowOf(m_caret);
  TSegment &segment = Segment(row.line, row.segment);
  const QTextLine line = segment.layout.lineAt(row.row);
  m_goalX = line.isValid() ? line.cursorToX(segment.UnitOf(m_caret.byte)) : 0;
  return *m_goalX;
}

TPlace TTextView::PlaceInRow(TRow row, qreal x) {
  TSegment &segment = Segment(row.line, row.segment);
  const QTextLine line = segment.layout.lineAt(row.row);
  if (!line.isValid()) return {row.line, segment.start};
  int unit = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
  // A wrapped row's end is the next row's start: stay in this row.
  const int rowEnd = line.textStart() + line.textLength();
  const bool lastRow = row.row + 1 >= segment.rows && row.segment + 1 >= SegmentCount(*m_source, row.line);
  // For a row over units 0 to 10 that wraps, a click or move past its end gives unit 9, since unit
  // 10 is shown in the next row. The last row of a line is exempt: its end is a place of its own.
  if (!lastRow && unit >= rowEnd && rowEnd > line.textStart()) unit = segment.layout.previousCursorPosition(rowEnd);
  return {row.line, segment.ByteOf(unit)};
}

// Works out where a key leads without setting the caret, though a page key does scroll the view.
// Vertical moves use CaretX, which is measured at m_caret, so `from` should be the caret. Keys it
// doesn't know give nullopt.
std::optional<TPlace> TTextView::Moved(TPlace from, QKeySequence::StandardKey key) {
  using K = QKeySequence;
  const TPlace end = End();
  const std::int64_t length = m_source->LineLength(from.line);
  const auto inSegment = [&](bool forward, QTextLayout::CursorMode mode) -> TPlace {
    if (forward) {
      // The end of a line steps over the break to the start of the next line; the end of the text
      // stays put.
      if (from.byte >= length) return from.line + 1 < m_source->LineCount() ? TPlace{from.line + 1, 0} : from;
      const std::int64_t index = SegmentIndexOf(*m_source, from.line, from.byte);
      TSegment &segment = Segment(from.line, index);
      const int unit = segment.layout.nextCursorPosition(segment.UnitOf(from.byte), mode);
      return {from.line, segment.ByteOf(unit)};
    }
    if (from.byte == 0)
      return from.line > 0 ? TPlace{from.line - 1, m_source->LineLength(from.line - 1)} : from;
    std::int64_t index = SegmentIndexOf(*m_source, from.line, from.byte);
    TSegment *segment = &Segment(from.line, index);
    // At the start of a segment the character before lies in the previous one. There is one,
    // because byte 0 was dealt with above.
    if (from.byte == segment->start) segment = &Segment(from.line, --index);
    const int unit = segment->layout.previousCursorPosition(segment->UnitOf(from.byte), mode);
    return {from.line, segment->ByteOf(unit)};
  };
  switch (key) {
    case K::MoveToNextChar:
    case K::SelectNextChar: return inSegment(true, QTextLayout::SkipCharacters);
    case K::MoveToPreviousChar:
    case K::SelectPreviousChar: return inSegment(false, QTextLayout::SkipCharacters);
    case K::MoveToNextWord:
    case K::SelectNextWord: return inSegment(true, QTextLayout::SkipWords);
    case K::MoveToPreviousWord:
    case K::SelectPreviousWord: return inSegment(false, QTextLayout::SkipWords);
    case K::MoveToNextLine:
    case K::SelectNextLine:
    case K::MoveToPreviousLine:
    case K::SelectPreviousLine:
    case K::MoveToNextPage:
    case K::SelectNextPage:
    case K::MoveToPreviousPage:
    case K::SelectPreviousPage: {
      const bool down = key == K::MoveToNextLine || key == K::SelectNextLine || key == K::MoveToNextPage ||
                        key == K::SelectNextPage;
      const bool page = key == K::MoveToNextPage || key == K::SelectNextPage || key == K::MoveToPreviousPage ||
                        key == K::SelectPreviousPage;
      const qreal x = CaretX();
      TRow row = RowOf(from);
      int steps = page ? std::max(1, PageRows() - 1) : 1;
      int moved = 0;
      for (; moved < steps; ++moved) {
        const std::optional<TRow> next = down ? NextRow(row) : PreviousRow(row);
        if (!next) break;
        row = *next;
      }
      // With no row further on, the key goes to the very end or start of the text, so Down in the
      // last row still moves the caret.
      if (moved == 0) return down ? end : TPlace{};
      // Scrolls by the rows the caret really moved, which keeps it at about the same height in the
      // view.
      if (page) ScrollRows(down ? moved : -moved);
      return PlaceInRow(row, x);
    }
    case K::MoveToStartOfLine:
    case K::SelectStartOfLine:
    case K::MoveToEndOfLine:
    case K::SelectEndOfLine: {
      // Start and end of line mean the row as wrapped on screen; the block keys below mean the
      // whole line of the source.
      const TRow row = RowOf(from);
      TSegment &segment = Segment(row.line, row.segment);
      const QTextLine line = segment.layout.lineAt(row.row);
      if (key == K::MoveToStartOfLine || key == K::SelectStartOfLine) return TPlace{row.line, segment.ByteOf(line.textStart())};
      // The end of a wrapped row is before the space it wrapped at, as the
      // row's end is the next row's start.
      int unit = line.textStart() + line.textLength();
      const bool lastOfLine = row.row + 1 >= segment.rows && row.segment + 1 >= SegmentCount(*m_source, row.line);
      if (!lastOfLine && unit > line.textStart()) unit = segment.layout.previousCursorPosition(unit);
      return TPlace{row.line, segment.ByteOf(unit)};
    }
    case K::MoveToStartOfBlock:
    case K::SelectStartOfBlock: return TPlace{from.line, 0};
    case K::MoveToEndOfBlock:
    case K::SelectEndOfBlock: return TPlace{from.line, length};
    case K::MoveToStartOfDocument:
    case K::SelectStartOfDocument: return TPlace{};
    case K::MoveToEndOfDocument:
    case K::SelectEndOfDocument: return end;
    default: return std::nullopt;
  }
}

// Without `select` the anchor follows the caret, which ends the selection. It leaves m_goalX
// alone, so NavigationKey sets it afterwards.
void TTextView::MoveCaret(TPlace place, bool select) {
  place = Clip(place);
  const bool hadSelection = HasSelection();
  m_caret = place;
  if (!select) m_anchor = place;
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  Q_EMIT CaretMoved();
  // The selection also changes when one is dropped, hence the test from before the move.
  if (hadSelection || HasSelection()) Q_EMIT SelectionChanged();
}

bool TTextView::NavigationKey(QKeyEvent *event) {
  if (m_source == nullptr) return false;
  if (event == QKeySequence::Copy) {
    CopySelection();
    return true;
  }
  if (event == QKeySequence::SelectAll) {
    SelectAll();
    return true;
  }
  using K = QKeySequence;
  // The flag says whether the key extends the selection. Each key here needs a case in Moved, as
  // its result is used below without a check.
  static const std::pair<K::StandardKey, bool> kMoves[] = {
      {K::MoveToNextChar, false},        {K::SelectNextChar, true},
      {K::MoveToPreviousChar, false},    {K::SelectPreviousChar, true},
      {K::MoveToNextWord, false},        {K::SelectNextWord, true},
      {K::MoveToPreviousWord, false},    {K::SelectPreviousWord, true},
      {K::MoveToNextLine, false},        {K::SelectNextLine, true},
      {K::MoveToPreviousLine, false},    {K::SelectPreviousLine, true},
      {K::MoveToNextPage, false},        {K::SelectNextPage, true},
      {K::MoveToPreviousPage, false},    {K::SelectPreviousPage, true},
      {K::MoveToStartOfLine, false},     {K::SelectStartOfLine, true},
      {K::MoveToEndOfLine, false},       {K::SelectEndOfLine, true},
      {K::MoveToStartOfBlock, false},    {K::SelectStartOfBlock, true},
      {K::MoveToEndOfBlock, false},      {K::SelectEndOfBlock, true},
      {K::MoveToStartOfDocument, false}, {K::SelectStartOfDocument, true},
      {K::MoveToEndOfDocument, false},   {K::SelectEndOfDocument, true}};
  for (const auto &[key, select] : kMoves) {
    if (!event->matches(key)) continue;
    const bool vertical = key == K::MoveToNextLine || key == K::SelectNextLine || key == K::MoveToPreviousLine ||
                          key == K::SelectPreviousLine || key == K::MoveToNextPage || key == K::SelectNextPage ||
                          key == K::MoveToPreviousPage || key == K::SelectPreviousPage;
    TPlace place;
    if (!select && HasSelection() && (key == K::MoveToNextChar || key == K::MoveToPreviousChar)) {
      // A selection collapses to the edge the arrow points to.
      const auto [from, to] = Selection();
      place = key == K::MoveToNextChar ? to : from;
    } else {
      // Vertical moves keep their column across MoveCaret, while all others reset it, so the next
      // Up or Down measures afresh.
      const std::optional<qreal> goal = vertical ? std::optional<qreal>(CaretX()) : std::nullopt;
      place = *Moved(m_caret, key);
      MoveCaret(place, select);
      m_goalX = goal;
      if (select) HandOutPrimary();
      return true;
    }
    MoveCaret(place, select);
    return true;
  }
  return false;
}

// Keys that don't move, copy or select are passed on to the base class.
void TTextView::keyPressEvent(QKeyEvent *event) {
  if (NavigationKey(event)) {
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace vellumo
