// TImage, a control that shows a picture and reports the mouse over it, and
// TTimer, which raises an event at an interval.
#pragma once

#include <memory>

#include "classlib/controls.h"
#include "classlib/graphics.h"

namespace classlib {

// Shows Picture scaled to fit, proportions kept and centred (FitPicture),
// greyed while the control is disabled. With Bordered it draws a one-pixel
// frame in the text colour on all four sides, and the picture keeps a pixel
// of space inside it. An empty picture leaves the area blank.
//
// Mouse: OnMouseDown and OnMouseUp for each button, OnMouseMove while over
// the control or while a button pressed on it is held; then OnClick for a
// left press and release both on the control (after OnMouseUp). X and Y are
// client coordinates; PictureRect() tells where in them the picture lies.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);

  const TBitmap& Picture() const { return FPicture; }
  void SetPicture(TBitmap picture);
  bool Bordered() const { return FBordered; }
  void SetBordered(bool bordered);
  // Where the picture is drawn, in client coordinates; empty without one.
  TRect PictureRect() const;

  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;

  // The platform's half passes the widget's mouse on here (client
  // coordinates).
  void MouseDown(TMouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(TMouseButton button, int x, int y);

 private:
  // The platform's half: draw again.
  void Redraw();

  TBitmap FPicture;
  bool FBordered = false;
  bool FLeftPressed = false;
};

class TNativeTimer;

// Raises OnTimer every Interval milliseconds while Enabled and Interval > 0,
// from the message loop (a handler that takes longer delays the next tick;
// ticks missed meanwhile are not made up). Owned by a form or any other
// component, which frees it. Enabled from creation, with an Interval of
// 1000.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  int Interval() const { return FInterval; }
  // Milliseconds; 0 stops the timer, a negative value counts as 0.
  void SetInterval(int interval);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);

  TNotifyEvent OnTimer;

  // The platform's half calls it at each tick: raises OnTimer.
  void Tick();

 private:
  // The platform's half: (re)starts or stops the system's timer.
  void Update();

  int FInterval = 1000;
  bool FEnabled = true;
  std::unique_ptr<TNativeTimer> FNative;
};

}  // namespace classlib
