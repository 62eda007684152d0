/*
 * Reuses one message box per window, found by object name among its direct children.
 */
#include "NulNotice.h"

#include <QMessageBox>

namespace vellumo {

void TellNulCut(QWidget *window, const QString &message) {
  auto *box = window->findChild<QMessageBox *>(QStringLiteral("mbNulCut"), Qt::FindDirectChildrenOnly);
  if (box == nullptr) {
    box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vellumo: текст обрезан"), QString(),
                          QMessageBox::Ok, window);
    // The next call finds the box by this name; closing it only hides it, since delete-on-close is
    // not set.
    box->setObjectName(QStringLiteral("mbNulCut"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  box->setText(message);
  box->show();
}

}  // namespace vellumo
