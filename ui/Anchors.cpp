/*
 * Keeps child widgets in place relative to their parent's edges. Place records a child's design
 * rectangle and fits it once; an event filter on the parent then refits the recorded children at
 * each resize.
 */
#include "Anchors.h"

#include <QEvent>
#include <QWidget>

namespace vellumo {

// --- anchored placement -----------------------------------------------------

TAnchors::TAnchors(QWidget *parent, QSize designSize)
    : QObject(parent), m_parent(parent), m_design(designSize) {
  parent->installEventFilter(this);
}

void TAnchors::Place(QWidget *child, QRect designRect, unsigned anchors) {
  m_placements.push_back({child, designRect, anchors});
  Apply(m_placements.back());
}

bool TAnchors::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_parent && event->type() == QEvent::Resize)
    for (const TPlacement &p : m_placements) Apply(p);
  return QObject::eventFilter(watched, event);
}

void TAnchors::Apply(const TPlacement &p) const {
  const int dw = m_parent->width() - m_design.width();
  const int dh = m_parent->height() - m_design.height();
  // Starting from the design rectangle each time keeps errors from adding up. Design width 400,
  // parent 500: dw is 100, so a child at x 10, 80 wide, becomes 180 wide with akLeft and akRight,
  // or moves to x 110 with akRight alone.
  QRect r = p.design;
  // Anchored to both opposite edges: stretch; only to the far edge: move.
  if (p.anchors & akRight) {
    if (p.anchors & akLeft) r.setWidth(std::max(0, r.width() + dw));
    else r.moveLeft(r.left() + dw);
  }
  if (p.anchors & akBottom) {
    if (p.anchors & akTop) r.setHeight(std::max(0, r.height() + dh));
    else r.moveTop(r.top() + dh);
  }
  p.child->setGeometry(r);
}

}  // namespace vellumo
