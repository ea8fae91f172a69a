// Qt's half of the class library's drag and drop (drag.cpp): mouse and key
// events of the controls' widgets, the widget under the pointer, the
// override cursor, and the drag image as a see-through tool window.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "classlib_p.h"

namespace classlib {
namespace {

// Coordinates are copied unchanged in both directions.
QPoint ToQPoint(TPoint p) { return {p.X, p.Y}; }
TPoint FromQPoint(QPoint p) { return {p.x(), p.y()}; }

}  // namespace

// Gives null over no widget and over the drag image window. Otherwise gives the control that owns
// the widget, or the control of its nearest ancestor.
TControl* ControlAtScreen(TPoint screen) {
  QWidget* widget = QApplication::widgetAt(ToQPoint(screen));
  if (!widget || widget == DragStatus().ImageWindow) return nullptr;
  return ControlOf(widget);
}

TPoint ScreenToControl(const TControl* control, TPoint screen) {
  return FromQPoint(control->Widget()->mapFromGlobal(ToQPoint(screen)));
}

TPoint CursorPos() { return FromQPoint(QCursor::pos()); }

// Uses the Manhattan distance. For example, a press at (10,10) and a pointer at (13,14) give 7,
// which is past a threshold of 7 but not past one of 10.
bool PastDragThreshold(TPoint press, TPoint now) {
  return (ToQPoint(now) - ToQPoint(press)).manhattanLength() >= QApplication::startDragDistance();
}

// Keeps exactly one override cursor on Qt's stack per drag. It is pushed when leaving crDefault,
// popped when returning to it, and replaced in place otherwise. crNoDrop shows the forbidden
// cursor; any other shape shows the move cursor.
void SetDragCursor(TCursor previous, TCursor cursor) {
  const Qt::CursorShape shape = cursor == TCursor::crNoDrop ? Qt::ForbiddenCursor : Qt::DragMoveCursor;
  if (previous == TCursor::crDefault)
    QGuiApplication::setOverrideCursor(QCursor(shape));
  else if (cursor == TCursor::crDefault)
    QGuiApplication::restoreOverrideCursor();
  else
    QGuiApplication::changeOverrideCursor(QCursor(shape));
}

// The caller owns the returned window and must release it with FreeDragImage. Its size is in
// logical units: a 200x40 pixmap at ratio 2 gives a 100x20 window.
TWidget* ShowDragImage(const TDragImage& image, TPoint at) {
  auto* label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                        Qt::WindowDoesNotAcceptFocus);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setPixmap(image.Pixmap);
  label->resize(image.Pixmap.size() / image.Pixmap.devicePixelRatio());
  label->setWindowOpacity(0.7);
  // The top-left corner goes to at; any hot-spot offset is the caller's to apply.
  label->move(ToQPoint(at));
  label->show();
  return label;
}

void MoveDragImage(TWidget* window, TPoint at) { window->move(ToQPoint(at)); }

void FreeDragImage(TWidget* window) { delete window; }

bool DragMouseEvent(TControl* control, QWidget* widget, QEvent* event) {
  if (event->type() == QEvent::KeyPress)
    return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && DragEscape();
  // Every event that is not a key press is taken to be a mouse event, so callers must pass only
  // mouse and key events.
  auto* mouse = static_cast<QMouseEvent*>(event);
  const TPoint screen = FromQPoint(mouse->globalPosition().toPoint());
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      return mouse->button() == Qt::LeftButton && DragPress(control, widget, screen);
    case QEvent::MouseMove:
      // Moves are passed on with or without the left button held; DragMove is told which.
      return DragMove(widget, screen, (mouse->buttons() & Qt::LeftButton) != 0);
    case QEvent::MouseButtonRelease:
      return DragRelease(widget, screen, mouse->button() == Qt::LeftButton);
    default:
      return false;
  }
}

}  // namespace classlib
