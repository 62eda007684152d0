// The window's first position, and the question when it is closed while
// Save runs (closeEvent).
#include "fMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace vellumo {

void TfmMain::PlaceFirst() {
  // Centred on the screen, the frame's top left corner never above or left
  // of the screen's free area: Qt's own placement puts the client area
  // there, and the title bar then lies above the screen when the window is
  // nearly as high as it (a large scale factor). A position given by move()
  // before the window exists is the frame's (an X11 window manager is told
  // so by the north-west gravity). The frame's margins are known only once
  // the window exists (an X11 window manager's once it showed the window):
  // placed again when first shown, before it is on the screen.
  const QRect free = screen()->availableGeometry();
  QRect frame(QPoint(), frameGeometry().size());
  frame.moveCenter(free.center());
  move(std::max(frame.left(), free.left()), std::max(frame.top(), free.top()));
}

void TfmMain::showEvent(QShowEvent *event) {
  if (!m_shown && !event->spontaneous()) {
    m_shown = true;
    PlaceFirst();
  }
  QDialog::showEvent(event);
}

TfmMain::TStopSave TfmMain::AskStopSave() {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  QStringLiteral("Прервать сохранение?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                  this);
  box.setInformativeText(
      QStringLiteral("«Да»: прервать, файл останется прежним, и закрыть окно. «Нет»: закрыть окно, "
                     "когда файл будет сохранён. «Отмена»: не закрывать окно."));
  box.setDefaultButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return TStopSave::Stop;
    case QMessageBox::No:
      return TStopSave::Finish;
    default:
      return TStopSave::Stay;
  }
}

}  // namespace vellumo
