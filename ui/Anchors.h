// Children placed at fixed positions that follow their parent's edges.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace vellumo {

// Edges of the parent whose distance a child keeps when the parent resizes.
enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Places children at fixed positions in a parent laid out for `designSize`,
// and moves or stretches them by their anchors when the parent is resized.
class TAnchors : public QObject {
 public:
  TAnchors(QWidget *parent, QSize designSize);
  void Place(QWidget *child, QRect designRect, unsigned anchors);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct TPlacement {
    QWidget *child;
    QRect design;
    unsigned anchors;
  };
  void Apply(const TPlacement &p) const;
  QWidget *m_parent;
  QSize m_design;
  std::vector<TPlacement> m_placements;
};

}  // namespace vellumo
