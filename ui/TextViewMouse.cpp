// The text view's mouse (clicks, selection by words and lines, drags),
// its context menu and what it tells input methods.
#include "TextView.h"

#include "Actions.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>

namespace vellumo {

namespace {

// Judges one UTF-16 unit at a time. Marks count, so a combining accent stays with its letter; half
// of a surrogate pair does not, which is why WordAt treats pairs separately.
bool WordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isMark(); }

}  // namespace

// --- The mouse ---

TPlace TTextView::PlaceAt(QPoint point) {
  if (m_source == nullptr) return {};
  TRow row = m_top;
  // A point above the viewport resolves to the row before the top one, so a drag upwards can reach
  // text not yet shown; at the first row of the text it stays there.
  if (point.y() < 0) {
    if (const std::optional<TRow> previous = PreviousRow(row)) row = *previous;
    return PlaceInRow(row, point.x() - kMargin);
  }
  // Rows share one height, so the quotient is the number of rows to step down from the top: with a
  // height of 20, y = 50 gives 2 steps. Below the last row the answer is the end of the text.
  for (int index = point.y() / m_rowHeight; index > 0; --index) {
    const std::optional<TRow> next = NextRow(row);
    if (!next) return End();
    row = *next;
  }
  return PlaceInRow(row, point.x() - kMargin);
}

// Returns a half-open range within one segment's text. It needs a source, which the mouse handlers
// check before calling.
std::pair<TPlace, TPlace> TTextView::WordAt(TPlace place) {
  place = Clip(place);
  const std::int64_t index = SegmentIndexOf(*m_source, place.line, place.byte);
  TSegment &segment = Segment(place.line, index);
  const QString &text = segment.layout.text();
  int unit = segment.UnitOf(place.byte);
  if (text.isEmpty()) return {place, place};
  // A place just behind a word belongs to that word: in "cat dog" unit 3 is the space, so unit
  // becomes 2 and the range is "cat". At the end of the text it steps back too, so text[unit]
  // stays in range.
  if (unit >= text.size() || (!WordChar(text[unit]) && unit > 0 && WordChar(text[unit - 1]))) --unit;
  int from = unit;
  int to = unit + 1;
  if (WordChar(text[unit])) {
    while (from > 0 && WordChar(text[from - 1])) --from;
    while (to < text.size() && WordChar(text[to])) ++to;
  } else if (text[unit].isHighSurrogate() && to < text.size()) {
    // A character outside words is selected alone, with both halves when it is a surrogate pair.
    ++to;
  }
  return {{place.line, segment.ByteOf(from)}, {place.line, segment.ByteOf(to)}};
}

void TTextView::mousePressEvent(QMouseEvent *event) {
  if (m_source == nullptr || event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const TPlace place = PlaceAt(event->position().toPoint());
  // The x kept for moves up and down belongs to the old caret, so the next such move must measure
  // it afresh.
  m_goalX.reset();
  // A third press while the timer from the double click still runs, and close to where that click
  // fell, selects the whole line.
  if (m_tripleClick.isActive() &&
      (event->position().toPoint() - m_doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
    m_tripleClick.stop();
    m_unit = TUnit::Line;
    const TPlace start{place.line, 0};
    // The range ends at the start of the next line, so it takes in the line break; the last line
    // ends at its own length.
    const TPlace end = place.line + 1 < m_source->LineCount() ? TPlace{place.line + 1, 0}
                                                              : TPlace{place.line, m_source->LineLength(place.line)};
    m_pressed = {start, end};
    m_anchor = start;
    MoveCaret(end, true);
    m_selecting = true;
    return;
  }
  const auto [from, to] = Selection();
  // A press inside the selection leaves it alone for now: moving far enough starts a drag, while a
  // release puts the caret there. With Shift the press extends the selection instead.
  if (HasSelection() && !(event->modifiers() & Qt::ShiftModifier) && from <= place && place < to) {
    m_dragFrom = event->position().toPoint();
    return;
  }
  m_unit = TUnit::Character;
  MoveCaret(place, event->modifiers() & Qt::ShiftModifier);
  m_selecting = true;
}

void TTextView::mouseMoveEvent(QMouseEvent *event) {
  if (m_source == nullptr) return;
  const QPoint at = event->position().toPoint();
  if (m_dragFrom) {
    if ((at - *m_dragFrom).manhattanLength() >= QApplication::startDragDistance()) {
      // Cleared before StartDrag, whose exec blocks until the drop, so the press no longer counts
      // as a pending click.
      m_dragFrom.reset();
      StartDrag();
    }
    return;
  }
  if (!m_selecting || !(event->buttons() & Qt::LeftButton)) return;
  if (at.y() < 0) ScrollRows(-1);
  if (at.y() > viewport()->height()) ScrollRows(1);
  // Keeping y at -1 lets PlaceAt pick the row above the top; below, the last pixel row of the
  // viewport is the limit.
  TPlace place = PlaceAt(QPoint(at.x(), std::clamp(at.y(), -1, viewport()->height() - 1)));
  // The word first selected stays selected whichever way the mouse goes, because the anchor
  // switches to its far side. With that word at bytes 4 to 7, moving back into a word at 0 to 3
  // gives anchor 7 and caret 0; moving right gives anchor 4 and a caret no earlier than 7.
  if (m_unit == TUnit::Word) {
    const auto [from, to] = WordAt(place);
    if (place < m_pressed.first) {
      m_anchor = m_pressed.second;
      place = from;
    } else {
      m_anchor = m_pressed.first;
      place = std::max(to, m_pressed.second);
    }
  } else if (m_unit == TUnit::Line) {
    if (place < m_pressed.first) {
      m_anchor = m_pressed.second;
      place = {place.line, 0};
    } else {
      m_anchor = m_pressed.first;
      place = place.line + 1 < m_source->LineCount() ? TPlace{place.line + 1, 0} : End();
    }
  }
  MoveCaret(place, true);
}

void TTextView::mouseReleaseEvent(QMouseEvent *event) {
  if (m_dragFrom) {
    // A click on the selection without a drag puts the caret there.
    m_dragFrom.reset();
    MoveCaret(PlaceAt(event->position().toPoint()), false);
  }
  if (m_selecting && event->button() == Qt::LeftButton) {
    m_selecting = false;
    // Handed out once, when the selection is finished, rather than at each move.
    HandOutPrimary();
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void TTextView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (m_source == nullptr || event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  m_dragFrom.reset();
  const auto word = WordAt(PlaceAt(event->position().toPoint()));
  m_unit = TUnit::Word;
  m_pressed = word;
  // Set before MoveCaret, which leaves the anchor in place when selecting.
  m_anchor = word.first;
  MoveCaret(word.second, true);
  m_selecting = true;
  m_doubleClickAt = event->position().toPoint();
  m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void TTextView::wheelEvent(QWheelEvent *event) {
  // A usual wheel notch of 120 gives 3 rows. The sign turns because a positive delta means up,
  // while ScrollRows counts down as positive.
  const int steps = event->angleDelta().y() / 40;
  if (steps != 0) ScrollRows(-steps);
  event->accept();
}

void TTextView::StartDrag() {
  auto *drag = new QDrag(this);
  // The drag takes ownership of the data that SelectionMime hands over.
  drag->setMimeData(SelectionMime());
  drag->exec(Qt::CopyAction);
}

// --- Menu and input methods ---

QMenu *TTextView::ContextMenu(const QPoint &) {
  auto *menu = new QMenu(this);
  const auto shortcut = [](QKeySequence::StandardKey key) {
    // The tab puts the key in the menu's shortcut column as text only; it binds no shortcut.
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
  };
  QAction *copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") +
                                  shortcut(QKeySequence::Copy));
  copy->setObjectName(QStringLiteral("edit-copy"));
  copy->setEnabled(HasSelection());
  connect(copy, &QAction::triggered, this, &TTextView::CopySelection);
  menu->addSeparator();
  QAction *all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") +
                                 shortcut(QKeySequence::SelectAll));
  all->setObjectName(QStringLiteral("select-all"));
  connect(all, &QAction::triggered, this, &TTextView::SelectAll);
  AppendMenuActions(menu);
  return menu;
}

void TTextView::AppendMenuActions(QMenu *menu) {
  bool first = true;
  for (const QPointer<QAction> &action : m_menuActions) {
    // An action deleted elsewhere leaves a null pointer here. The separator waits for the first
    // live action, so none is added when all are gone.
    if (!action) continue;
    if (first) menu->addSeparator();
    first = false;
    // The window's commands show their state as it is now.
    if (auto *command = dynamic_cast<TAction *>(action.data())) command->Update();
    menu->addAction(action);
  }
}

void TTextView::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = ContextMenu(event->pos());
  // popup returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void TTextView::SetPreedit(const QString &text, const QList<QInputMethodEvent::Attribute> &attributes) {
  m_preedit = text;
  m_preeditAttributes = attributes;
  // The cursor sits at the end of the preedit unless an attribute places it.
  m_preeditCursor = text.size();
  for (const QInputMethodEvent::Attribute &a : attributes)
    if (a.type == QInputMethodEvent::Cursor) m_preeditCursor = a.start;
  if (m_source != nullptr) {
    // The preedit changes how the caret's line looks although the source has not changed, so the
    // cache is told before EnsureCaretVisible needs that line's layout.
    m_cache.Edit(m_caret.line, 1, 1, 0);
    EnsureCaretVisible();
  }
  viewport()->update();
}

QVariant TTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // PlaceRect and Segment are not const, as they may lay out text; the query moves neither caret
  // nor selection.
  auto *self = const_cast<TTextView *>(this);
  switch (query) {
    case Qt::ImEnabled: return m_source != nullptr;
    case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImFont: return font();
    case Qt::ImCursorRectangle: {
      const std::optional<QRect> rect = self->PlaceRect(m_caret);
      // PlaceRect answers in viewport coordinates, while the query is answered in those of the
      // whole widget.
      return rect ? QVariant(rect->translated(viewport()->pos())) : QVariant(QRect());
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection: {
      if (m_source == nullptr) return {};
      // The caret's segment stands for the text around it.
      const std::int64_t index = SegmentIndexOf(*m_source, m_caret.line, m_caret.byte);
      TSegment &segment = self->Segment(m_caret.line, index);
      if (query == Qt::ImSurroundingText) return QString::fromUtf8(segment.bytes.data(), static_cast<qsizetype>(segment.bytes.size()));
      if (query == Qt::ImCursorPosition) return segment.UnitOf(m_caret.byte);
      if (query == Qt::ImAnchorPosition)
        return m_anchor.line == m_caret.line ? segment.UnitOf(m_anchor.byte) : segment.UnitOf(m_caret.byte);
      const QByteArray bytes = SelectedBytes();
      // A selection of 65536 bytes or more is reported as empty text.
      return bytes.size() < (1 << 16) ? QString::fromUtf8(bytes) : QString();
    }
    default: return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace vellumo
