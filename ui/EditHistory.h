// The input pane's undo history: steps of edit records of its text store.
// A record holds the removed and inserted text as snapshots sharing the
// store's nodes, so undoing or redoing a load, a paste of 50 MB or a
// type-over of everything costs the same as a keystroke.
#pragma once

#include "TextStore.h"

#include <cstdint>
#include <vector>

namespace vellumo {

struct TEditStep {
  // Applied in order to redo, reverted in reverse order to undo.
  std::vector<TTextEdit> edits;
  // Selection (anchor, caret) as offsets before and after the step.
  std::uint64_t anchorBefore = 0, caretBefore = 0;
  std::uint64_t anchorAfter = 0, caretAfter = 0;
  // Typing: a later keystroke joins this step while the run goes on.
  bool typing = false;
};

class TEditHistory {
 public:
  // Adds a step, dropping those undone before; a typed step joins the last
  // one while the typing run is open and the records join (MergeWith).
  void Push(TEditStep step);
  // Ends the run of typing: the next keystroke begins a step of its own.
  void CloseRun() { m_open = false; }
  bool CanUndo() const { return m_done > 0; }
  bool CanRedo() const { return m_done < m_steps.size(); }
  // The step to undo or redo, moved past; null when there is none.
  const TEditStep *Undo();
  const TEditStep *Redo();
  void Clear();
  std::size_t Steps() const { return m_steps.size(); }

 private:
  std::vector<TEditStep> m_steps;
  std::size_t m_done = 0;
  bool m_open = false;
};

}  // namespace vellumo
