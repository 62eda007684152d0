// Commands and the window's command list.
#pragma once

#include <QAction>

#include <functional>
#include <vector>

class QPushButton;

namespace vellumo {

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

}  // namespace vellumo
