// Private to the class library and its tests: the glue between the class
// library's objects and their Qt widgets.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include "classlib/controls.h"

class QEvent;

namespace classlib {

// The control that owns widget or, failing that, its nearest ancestor.
TControl* ControlOf(const QWidget* widget);
// Marks widget as the widget of control, for ControlOf(), and watches its mouse.
void AttachControl(QWidget* widget, TControl* control);
// Passes the mouse events of widget, an inner part of a control's widget (a
// list's viewport), to the drag handling too.
void WatchMouse(QWidget* widget);

class TDragImage {
 public:
  QPixmap Pixmap;
  QPoint HotSpot;  // the press point inside the picture
};

// Feeds one mouse or key event of a control's widget to the drag handling;
// true when the event was used by it and must not reach the widget.
bool DragMouseEvent(TControl* control, QWidget* widget, QEvent* event);

}  // namespace classlib
