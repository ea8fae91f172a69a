// The class library's in-process drag and drop, driven by its mouse handling:
// a press on a control in automatic drag mode arms a drag, moving past the
// threshold starts it, every move asks the control under the pointer whether
// it accepts (enter / move / leave), and the release ends it, leaving the
// target first and dropping on it only when it accepted. The platform's half
// feeds it mouse events and gives it the screen (ControlAtScreen and the
// others in classlib_p.h).
#include "classlib_p.h"

namespace classlib {
namespace {

struct TDrag {
  TDragStatus Status;
  TWidget* Pressed = nullptr;  // widget that took the press
  TControl* Armed = nullptr;   // control pressed in automatic mode, not yet dragging
  TPoint PressScreen;
  TPoint PressLocal;  // in the source control's coordinates
};

TDrag& State() {
  static TDrag drag;
  return drag;
}

// The picture of the dragged row sits just below and right of the pointer,
// so that it never hides the control the pointer is over.
constexpr int ImageGap = 12;

TPoint ImageAt(TPoint screen) { return {screen.X + ImageGap, screen.Y + ImageGap}; }

void SetCursor(TCursor cursor) {
  TDrag& d = State();
  if (d.Status.Cursor == cursor) return;
  SetDragCursor(d.Status.Cursor, cursor);
  d.Status.Cursor = cursor;
}

void Leave(TPoint screen) {
  TDrag& d = State();
  if (!d.Status.Target) return;
  TControl* target = d.Status.Target;
  d.Status.Target = nullptr;
  d.Status.Accepted = false;
  bool ignored = false;
  const TPoint p = ScreenToControl(target, screen);
  target->DragOver(d.Status.Source, p.X, p.Y, TDragState::dsDragLeave, ignored);
}

void MoveTo(TPoint screen) {
  TDrag& d = State();
  if (d.Status.ImageWindow) MoveDragImage(d.Status.ImageWindow, ImageAt(screen));
  TControl* target = ControlAtScreen(screen);
  if (target != d.Status.Target) Leave(screen);
  bool accept = false;
  if (target) {
    const TDragState state = target == d.Status.Target ? TDragState::dsDragMove : TDragState::dsDragEnter;
    d.Status.Target = target;
    const TPoint p = ScreenToControl(target, screen);
    target->DragOver(d.Status.Source, p.X, p.Y, state, accept);
  }
  d.Status.Accepted = accept;
  SetCursor(accept ? TCursor::crDrag : TCursor::crNoDrop);
}

void Begin(TControl* source) {
  TDrag& d = State();
  d.Armed = nullptr;
  d.Status = TDragStatus{};
  d.Status.Active = true;
  d.Status.Source = source;
  TDragImage image;
  if (source->DragImage(d.PressLocal.X, d.PressLocal.Y, image))
    d.Status.ImageWindow = ShowDragImage(image, ImageAt(d.PressScreen));
}

void Finish() {
  TDrag& d = State();
  SetCursor(TCursor::crDefault);
  if (d.Status.ImageWindow) FreeDragImage(d.Status.ImageWindow);
  d.Status = TDragStatus{};
  d.Armed = nullptr;
}

void End(TPoint screen, bool drop) {
  TDrag& d = State();
  TControl* target = d.Status.Target;
  const bool accepted = d.Status.Accepted;
  TControl* source = d.Status.Source;
  // Ending counts as leaving: the target drops its marks before any drop.
  Leave(screen);
  Finish();
  if (drop && accepted && target) {
    const TPoint p = ScreenToControl(target, screen);
    target->DragDrop(source, p.X, p.Y);
  }
}

}  // namespace

const TDragStatus& DragStatus() { return State().Status; }

void CancelDrag() {
  if (State().Status.Active) End(CursorPos(), false);
  State().Armed = nullptr;
}

bool DragEscape() {
  if (!State().Status.Active) return false;
  End(CursorPos(), false);
  return true;
}

bool DragPress(TControl* control, TWidget* pressed, TPoint screen) {
  TDrag& d = State();
  if (!d.Status.Active && control->DragMode() == TDragMode::dmAutomatic) {
    d.Armed = control;
    d.Pressed = pressed;
    d.PressScreen = screen;
    d.PressLocal = ScreenToControl(control, screen);
  }
  return false;
}

bool DragStartArmed(TControl* control, TPoint screen) {
  TDrag& d = State();
  if (d.Status.Active || d.Armed != control) return false;
  Begin(control);
  MoveTo(screen);
  return true;
}

bool DragMove(TWidget* widget, TPoint screen, bool leftDown) {
  TDrag& d = State();
  if (d.Status.Active) {
    if (widget != d.Pressed) return false;  // the same move may reach the handling again for parents
    MoveTo(screen);
    return true;
  }
  if (d.Armed && widget == d.Pressed && leftDown && PastDragThreshold(d.PressScreen, screen)) {
    Begin(d.Armed);
    MoveTo(screen);
    return true;
  }
  return false;
}

bool DragRelease(TWidget* widget, TPoint screen, bool left) {
  TDrag& d = State();
  if (!left) return d.Status.Active;
  if (d.Status.Active && widget == d.Pressed) {
    End(screen, true);
    return true;
  }
  d.Armed = nullptr;
  return false;
}

}  // namespace classlib
