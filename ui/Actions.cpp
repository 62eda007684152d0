/*
 * Ties commands to the widgets that show them. A trigger, whether from the shortcut or a bound
 * button, takes one path: update handler, enabled check, execute handler. Buttons copy the
 * action's state and decide nothing themselves.
 */
#include "Actions.h"

#include <QPushButton>

namespace vellumo {

// --- commands ---------------------------------------------------------------

TAction::TAction(const QString &caption, const QString &hint, const QKeySequence &shortcut,
                 QObject *parent)
    : QAction(caption, parent) {
  setToolTip(hint);
  setShortcut(shortcut);
  setShortcutContext(Qt::WindowShortcut);
  connect(this, &QAction::triggered, this, [this] {
    Update();
    if (isEnabled() && OnExecute) OnExecute();
  });
}

void TAction::Update() {
  if (OnUpdate) OnUpdate();
}

void TAction::ShowOn(QPushButton *button) {
  auto sync = [this, button] {
    button->setText(text());
    button->setToolTip(toolTip());
    button->setEnabled(isEnabled());
  };
  sync();
  // The button is the connection's context, so the connection ends with it and sync never runs on
  // a destroyed button.
  connect(this, &QAction::changed, button, sync);
  connect(button, &QPushButton::clicked, this, &QAction::trigger);
}

void TActionList::UpdateAll() {
  for (TAction *action : m_actions) action->Update();
}

}  // namespace vellumo
