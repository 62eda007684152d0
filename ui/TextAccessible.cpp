/*
 * Lets assistive tools read a text view and, when the view is an input pane, edit it. Callers
 * speak in UTF-16 offsets while the view speaks in lines and UTF-8 bytes, so nearly every call
 * passes through OffsetOf or PlaceOf. Those two and Whole count a line break as one unit, and must
 * keep agreeing for offsets to survive the round trip. Edits all end in replaceText, which selects
 * the range and inserts over it.
 */
#include "TextAccessible.h"

#include "InputPane.h"
#include "TextView.h"

#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

namespace vellumo {

namespace {

class TTextAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
 public:
  explicit TTextAccessible(TTextView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  void *interface_cast(QAccessible::InterfaceType type) override {
    // The casts matter: each base has its own address within the object, and a void pointer can't
    // be adjusted afterwards.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
    // Offered for a read-only input pane too; replaceText is what refuses the edit then.
    if (type == QAccessible::EditableTextInterface && Input() != nullptr)
      return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = Input() != nullptr && !Input()->isReadOnly();
    s.readOnly = !s.editable;
    s.selectableText = true;
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Whole();
    return QAccessibleWidget::text(t);
  }

  // --- QAccessibleTextInterface ---
  void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !View()->HasSelection()) return;
    const auto [from, to] = View()->Selection();
    *startOffset = OffsetOf(from);
    *endOffset = OffsetOf(to);
  }
  int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  // Collapses the selection onto the caret, which stays where it is.
  void removeSelection(int) override { View()->Select(View()->Caret(), View()->Caret()); }
  void setSelection(int, int startOffset, int endOffset) override {
    View()->Select(PlaceOf(startOffset), PlaceOf(endOffset));
  }
  int cursorPosition() const override { return OffsetOf(View()->Caret()); }
  void setCursorPosition(int position) override {
    const TPlace place = PlaceOf(position);
    View()->Select(place, place);
  }
  QString text(int startOffset, int endOffset) const override {
    const QString whole = Whole();
    startOffset = std::clamp(startOffset, 0, static_cast<int>(whole.size()));
    // Bounded below by the start already clamped, so a reversed range gives an empty string. With
    // 10 units, -2 to 25 gives all of them.
    endOffset = std::clamp(endOffset, startOffset, static_cast<int>(whole.size()));
    return whole.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Whole().size()); }
  QRect characterRect(int offset) const override {
    const std::optional<QRect> rect = View()->PlaceRect(PlaceOf(offset));
    if (!rect) return {};
    // Accessibility clients work in screen coordinates, the view in those of its viewport;
    // offsetAtPoint maps the other way.
    return QRect(View()->viewport()->mapToGlobal(rect->topLeft()), rect->size());
  }
  int offsetAtPoint(const QPoint &point) const override {
    return OffsetOf(View()->PlaceAt(View()->viewport()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int startIndex, int) override { setCursorPosition(startIndex); }
  QString attributes(int offset, int *startOffset, int *endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

  // --- QAccessibleEditableTextInterface ---
  void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, {}); }
  void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
  void replaceText(int startOffset, int endOffset, const QString &text) override {
    TInputPane *input = Input();
    if (input == nullptr || input->isReadOnly()) return;
    // Both places are worked out before the selection or text changes. Equal offsets leave nothing
    // selected, which makes this a plain insertion, and empty text makes it a deletion.
    input->Select(PlaceOf(startOffset), PlaceOf(endOffset));
    const QByteArray bytes = text.toUtf8();
    input->InsertText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
  }

 private:
  // Sound without a check because the constructor takes nothing but a TTextView.
  TTextView *View() const { return static_cast<TTextView *>(widget()); }
  TInputPane *Input() const { return qobject_cast<TInputPane *>(widget()); }
  // The text as a screen reader counts it, made again only after a change.
  QString Whole() const {
    const TLineSource *source = View()->Source();
    if (source == nullptr) return {};
    // Reads from the first byte to the end of the last line, so the source must have at least one
    // line.
    const QByteArray bytes = ReadRange(*source, TPlace{}, TPlace{source->LineCount() - 1, source->LineLength(source->LineCount() - 1)});
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
  }
  int OffsetOf(TPlace place) const {
    const TLineSource *source = View()->Source();
    if (source == nullptr) return 0;
    const QByteArray bytes = ReadRange(*source, TPlace{}, place);
    // Each CR LF decodes to two units but counts as one. For a place after "é" in "ab", break,
    // "cé", that is 6 units less 1 break, or 5.
    return static_cast<int>(QString::fromUtf8(bytes).size() - bytes.count("\r\n"));
  }
  TPlace PlaceOf(int offset) const {
    // A negative count would make left() return the whole string, so it is raised to 0. An offset
    // past the end gives the end of the text.
    const QString before = Whole().left(std::max(0, offset));
    const qsizetype lastBreak = before.lastIndexOf(u'\n');
    const std::int64_t line = before.count(u'\n');
    return {line, static_cast<std::int64_t>(before.mid(lastBreak + 1).toUtf8().size())};
  }
};

}  // namespace

QAccessibleInterface *TextAccessibleFactory(const QString &, QObject *object) {
  // The cast also matches classes derived from TTextView. For other objects the null result lets
  // Qt try its other factories.
  if (auto *view = qobject_cast<TTextView *>(object)) return new TTextAccessible(view);
  return nullptr;
}

}  // namespace vellumo
