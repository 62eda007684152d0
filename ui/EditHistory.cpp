/*
 * Keeps undo steps in one list split by m_done: steps before it can be undone, those from it on
 * redone.
 */
#include "EditHistory.h"

namespace vellumo {

void TEditHistory::Push(TEditStep step) {
  m_steps.resize(m_done);
  // MergeWith is tested last because success means the record has absorbed the new edit. The step
  // then keeps its first before-selection and takes the newest after-selection.
  if (step.typing && m_open && !m_steps.empty() && m_steps.back().typing && m_steps.back().edits.size() == 1 &&
      step.edits.size() == 1 && m_steps.back().edits.front().MergeWith(step.edits.front())) {
    TEditStep &last = m_steps.back();
    last.anchorAfter = step.anchorAfter;
    last.caretAfter = step.caretAfter;
    return;
  }
  m_open = step.typing;
  m_steps.push_back(std::move(step));
  m_done = m_steps.size();
}

const TEditStep *TEditHistory::Undo() {
  m_open = false;
  if (m_done == 0) return nullptr;
  return &m_steps[--m_done];
}

const TEditStep *TEditHistory::Redo() {
  m_open = false;
  if (m_done >= m_steps.size()) return nullptr;
  return &m_steps[m_done++];
}

void TEditHistory::Clear() {
  m_steps.clear();
  m_done = 0;
  m_open = false;
}

}  // namespace vellumo
