#include "OutputPane.h"

#include "ConvertedReader.h"
#include "InputPane.h"
#include "Actions.h"
#include "Anchors.h"
#include "Application.h"
#include "FileLoader.h"
#include "Files.h"

namespace vellumo {

std::int64_t TOutputLines::Extent() const {
  const TTextSnapshot &input = m_lines.Input();
  const bool extra = m_lines.LineCount() > static_cast<std::int64_t>(input.LineCount());
  return static_cast<std::int64_t>(input.Size()) + (extra ? 1 : 0);
}

std::int64_t TOutputLines::ExtentOf(std::int64_t line) const {
  const TTextSnapshot &input = m_lines.Input();
  const auto inputLines = static_cast<std::int64_t>(input.LineCount());
  if (line <= 0) return 0;
  if (line < inputLines) return static_cast<std::int64_t>(input.LineStart(static_cast<std::uint64_t>(line)));
  if (line == inputLines) return static_cast<std::int64_t>(input.Size());
  return Extent();
}

std::int64_t TOutputLines::LineOfExtent(std::int64_t extent) const {
  const TTextSnapshot &input = m_lines.Input();
  if (extent <= 0) return 0;
  const auto inputLines = static_cast<std::int64_t>(input.LineCount());
  if (static_cast<std::uint64_t>(extent) >= input.Size() && m_lines.LineCount() > inputLines) return inputLines;
  return std::min(inputLines - 1, static_cast<std::int64_t>(input.LineOfOffset(static_cast<std::uint64_t>(extent))));
}

std::function<QByteArray()> TOutputLines::RangeReader(TPlace from, TPlace to) const {
  return [input = m_lines.Input(), options = m_lines.Options(), from, to] {
    const std::string bytes = ConvertedRange(input, options, from.line, from.byte, to.line, to.byte);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  };
}

TOutputPane::TOutputPane(QWidget *parent) : TTextView(parent) {
  SetSource(&m_source);
  m_targets.Reset(m_lines.Input());
}

TOutputPane::~TOutputPane() = default;

void TOutputPane::SetInput(const TInputPane *input) {
  disconnect(m_edited);
  m_input = input;
  if (m_input != nullptr)
    m_edited = connect(m_input, &TInputPane::Edited, this,
                       [this](const TTextEdit &edit) { Guarded(this, [&] { InputEdited(edit); }); });
  Restart();
  ShowStart();
}

void TOutputPane::Restart() {
  m_lines.Reset(m_input != nullptr ? m_input->Store().Snapshot() : TTextSnapshot(), m_lines.Options());
  m_targets.Reset(m_lines.Input());
  Reload();
  Q_EMIT Change();
}

void TOutputPane::InputEdited(const TTextEdit &edit) {
  const TTextSnapshot before = m_lines.Input();
  const TTextSnapshot after = m_input->Store().Snapshot();
  // Each edit is followed from the text it was made on; should the store
  // have moved on further, the text is taken up anew.
  if (after.Size() + edit.Removed.Size() != before.Size() + edit.Inserted.Size()) {
    Restart();
    return;
  }
  const bool same = SameOutput(before, after, edit);
  const std::int64_t linesBefore = m_lines.LineCount();
  const TLineChange change = m_lines.Edit(after, edit.Offset, edit.Removed.Size(), edit.Inserted.Size());
  m_targets.Edit(before, after, edit.Offset, edit.Removed.Size(), edit.Inserted.Size());
  LinesChanged(change.First, change.Removed, change.Added);
  // A whole new text (a load, a paste over everything) is shown from its
  // start, as a pane shows a text set whole.
  // The output as it was (an empty last line added or taken away after a
  // line that HardSpace already ends): nothing moves, nobody is told.
  if (same) return;
  if (change.First == 0 && change.Removed == linesBefore && change.Added == m_lines.LineCount()) ShowStart();
  Q_EMIT Change();
}

bool TOutputPane::SameOutput(const TTextSnapshot &before, const TTextSnapshot &after, const TTextEdit &edit) const {
  // Output line i is input line i converted, and the conversion of a line
  // tells its input apart (every character it changes becomes a reference
  // that an input "&" could not give), so an edit that changes the text
  // changes the output, but for one case: with HardSpace every line that is
  // not empty ends in CR LF even when it is the last, so a break added
  // after it at the very end (an empty last line) or taken away again
  // leaves the output as it was. Found from the edit alone, at any size.
  if (!m_lines.Options().HardSpace) return false;
  const auto lone = [](const TTextSnapshot &text) { return text.Size() == 1 && text.At(0) == '\n'; };
  const auto filledEnd = [](const TTextSnapshot &text, std::uint64_t at) {
    return at == text.Size() && at > 0 && !IsBreakByte(text.At(at - 1));
  };
  if (edit.Removed.Empty() && lone(edit.Inserted)) return filledEnd(before, edit.Offset);
  if (edit.Inserted.Empty() && lone(edit.Removed)) return filledEnd(after, edit.Offset);
  return false;
}

bool TOutputPane::SetOptions(const TConvertOptions &options) {
  // The same switches (every edit of the input comes here): nothing to ask,
  // nor to wait for while the input's targets are still being counted.
  const TConvertOptions &now = m_lines.Options();
  if (options.Mail == now.Mail && options.Link == now.Link && options.HardSpace == now.HardSpace &&
      options.Quotes == now.Quotes)
    return false;
  const TTextSnapshot &input = m_lines.Input();
  const bool lastLineFilled = !input.Empty() && !IsBreakByte(input.At(input.Size() - 1));
  const bool changes = SwitchesChangeOutput(m_targets.Targets(), lastLineFilled, m_lines.Options(), options);
  m_lines.SetOptions(options);
  if (!changes) return false;
  Reload();
  ShowStart();
  Q_EMIT Change();
  return true;
}

std::string TOutputPane::Text() const { return ConvertedText(m_lines.Input(), m_lines.Options()); }

}  // namespace vellumo
