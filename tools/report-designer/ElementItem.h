// ElementItem: one label or field of the layout on the designer's page. It
// shows its element (a label's text, a field's name in brackets, in the
// element's report font at the page's scale) and lets the user move it
// (the whole box) and resize it (its lower right corner); the window takes
// the new geometry into the document when the mouse is released.
//
// Ownership: the page scene owns the item; the item reads its element from
// the window's document (it keeps no copy, so that a large layout is held
// once). Threading: main (GUI) thread only.
#pragma once

#include <QFont>
#include <QGraphicsRectItem>
#include <QString>

#include "report/OxLayout.h"

namespace oak::designer {

class DesignerWindow;

class ElementItem : public QGraphicsRectItem {
 public:
  ElementItem(DesignerWindow* window, int index);

  // Shows the element anew (after the document changed).
  void refresh(bool unknown);
  const OxLayoutElement& element() const;
  int index() const { return index_; }
  // A field the sheet does not have (drawn in red).
  bool isUnknown() const { return unknown_; }
  QString displayText() const;
  QFont font() const;

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  bool nearCorner(QPointF p) const;

  DesignerWindow* window_;
  int index_;
  bool unknown_ = false;
  bool resizing_ = false;
};

}  // namespace oak::designer
