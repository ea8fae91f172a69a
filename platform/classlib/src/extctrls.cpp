// TImage's and TTimer's platform-free half: the picture's place, the mouse
// events and the click, the timer's settings and its event.
#include "classlib/extctrls.h"

#include <algorithm>

#include "classlib/dispatch.h"
#include "classlib_p.h"

namespace classlib {

void TImage::SetPicture(TBitmap picture) {
  FPicture = std::move(picture);
  Redraw();
}

void TImage::SetBordered(bool bordered) {
  FBordered = bordered;
  Redraw();
}

// Take a bordered control of 100x50 and a picture of 40x40. The area is {2,2,98,48}, and the full
// width of 96 would need a height of 96, which is more than 46. So the picture gets 46x46 at
// {27,2,73,48}. The max keeps right and bottom from falling below the inset on tiny controls,
// which gives an empty area and so an empty rectangle.
TRect TImage::PictureRect() const {
  // Inside the frame and a pixel of space.
  const int inset = FBordered ? 2 : 0;
  return FitPicture(FPicture.Width(), FPicture.Height(),
                    {inset, inset, std::max(inset, Width() - inset), std::max(inset, Height() - inset)});
}

// Names it does not know go to TControl, whose false lets the loader report the property as
// unknown.
bool TImage::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Bordered") {
    SetBordered(loader.Bool(v));
  } else if (name == "OnMouseDown") {
    loader.Event(v, *this, OnMouseDown);
  } else if (name == "OnMouseMove") {
    loader.Event(v, *this, OnMouseMove);
  } else if (name == "OnMouseUp") {
    loader.Event(v, *this, OnMouseUp);
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

void TImage::MouseDown(TMouseButton button, int x, int y) {
  if (button == TMouseButton::mbLeft) FLeftPressed = true;
  if (OnMouseDown) Dispatch(HandlerName("OnMouseDown"), [&] { OnMouseDown(this, button, x, y); });
}

void TImage::MouseMove(int x, int y) {
  if (OnMouseMove) Dispatch(HandlerName("OnMouseMove"), [&] { OnMouseMove(this, x, y); });
}

// A click needs a left release inside the control after a left press that this control took. The
// test is made before FLeftPressed is cleared, and OnMouseUp runs before OnClick.
void TImage::MouseUp(TMouseButton button, int x, int y) {
  const bool click =
      button == TMouseButton::mbLeft && FLeftPressed && x >= 0 && y >= 0 && x < Width() && y < Height();
  if (button == TMouseButton::mbLeft) FLeftPressed = false;
  if (OnMouseUp) Dispatch(HandlerName("OnMouseUp"), [&] { OnMouseUp(this, button, x, y); });
  if (click) Click();
}

void TTimer::SetInterval(int interval) {
  // A negative interval is stored as 0. Every change calls Update, so the timer follows the new
  // settings at once.
  FInterval = std::max(0, interval);
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  FEnabled = enabled;
  Update();
}

void TTimer::Tick() {
  // This uses the fixed name "OnTimer", not a name recorded through SetHandlerName.
  if (OnTimer) Dispatch("OnTimer", [this] { OnTimer(this); });
}

}  // namespace classlib
