// The output pane: a read-only text view of the input pane's text seen
// through the conversion. Its lines are the input's lines converted when
// they are shown or read (TConvertedLines): an edit of the input converts
// again only the lines it touched that are in view, a switch click only the
// lines in view, at any size. Text() and the exports read the whole
// conversion from a snapshot of the input.
#pragma once

#include "ConvertedLines.h"
#include "LineSource.h"
#include "SwitchTargets.h"
#include "TextView.h"

#include <string>

namespace vellumo {

class TInputPane;

// The converted lines as a view's line source. Its measure along the text
// is the input's bytes, which the input's line index places at once, and one
// more for the empty last line that HardSpace may add.
class TOutputLines : public TLineSource {
 public:
  explicit TOutputLines(const TConvertedLines &lines) : m_lines(lines) {}
  std::int64_t LineCount() const override { return m_lines.LineCount(); }
  std::int64_t LineLength(std::int64_t line) const override { return m_lines.LineLength(line); }
  std::string LineBytes(std::int64_t line, std::int64_t from, std::int64_t to) const override {
    return m_lines.LineBytes(line, from, to);
  }
  std::int64_t Extent() const override;
  std::int64_t ExtentOf(std::int64_t line) const override;
  std::int64_t LineOfExtent(std::int64_t extent) const override;
  // Reads the range from the input as it is now, converted under the
  // switches as they are now, only when asked.
  std::function<QByteArray()> RangeReader(TPlace from, TPlace to) const override;

 private:
  const TConvertedLines &m_lines;
};

class TOutputPane : public TTextView {
  Q_OBJECT
 public:
  explicit TOutputPane(QWidget *parent = nullptr);
  ~TOutputPane() override;

  // The pane whose text this one shows converted; its edits are followed
  // from then on.
  void SetInput(const TInputPane *input);
  // Shows the input under `options`. True when that changes what the pane
  // shows: then view, caret and selection go to the start and Change fires
  // once; otherwise nothing moves.
  bool SetOptions(const TConvertOptions &options);
  const TConvertOptions &Options() const { return m_lines.Options(); }

  // True when the output has no bytes (the input has none): no text is
  // converted to tell.
  bool Empty() const { return m_lines.Empty(); }
  // The whole output: ConvertText of the input's Text(), CR LF breaks.
  std::string Text() const;
  // The input as it is now, which the output shows converted.
  const TTextSnapshot &Input() const { return m_lines.Input(); }
  const TConvertedLines &Lines() const { return m_lines; }

 Q_SIGNALS:
  // Once for every change of what the pane shows.
  void Change();

 private:
  void InputEdited(const TTextEdit &edit);
  // True when the edit that made `after` of `before` leaves the output as
  // it was (see the definition for when).
  bool SameOutput(const TTextSnapshot &before, const TTextSnapshot &after, const TTextEdit &edit) const;
  // A text other than the one followed (another input, or one set whole).
  void Restart();

  const TInputPane *m_input = nullptr;
  TConvertedLines m_lines;
  TOutputLines m_source{m_lines};
  TSwitchTargetsTracker m_targets;
  QMetaObject::Connection m_edited;
};

}  // namespace vellumo
