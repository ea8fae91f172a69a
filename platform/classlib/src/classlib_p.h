// Private to the class library and its tests: what the platform-free half of
// the class library shares with the platform's half (src/qt/ or src/win32/,
// whose native_p.h comes in at the end of this header).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "classlib/controls.h"
#include "classlib/forms.h"
#include "classlib/layout_loader.h"
#include "classlib/layout_parser.h"

namespace classlib {

// A point in pixels: on the screen, or in a control's client coordinates.
struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

// value * multiplier / divisor, rounded half away from zero (divisor > 0).
constexpr int MulDiv(int value, int multiplier, int divisor) {
  long long p = static_cast<long long>(value) * multiplier;
  return static_cast<int>((p >= 0 ? p + divisor / 2 : p - divisor / 2) / divisor);
}

// The height of a line of text in font, in pixels (ascent plus descent), as
// the platform's text measurement gives it.
int TextHeightOf(const TFont& font);

// The platform's half tells that form's window was closed: raises OnClose,
// ends a modal showing with mrCancel unless it has a result, and closing
// the main form ends the application. Hiding the window is the caller's.
void FormClosed(TForm& form);

// True while any form is being built from its layout.
bool LayoutLoading();

// Help from a key press or the system's help message: the nearest help
// context from control up to its form, asked of the application as a plain
// or, with the form's help button, a pop-up context request. Returns false
// when control is on no form (the key is not the class library's).
bool HelpFromControl(TControl* control);

// Drag and drop in progress, driven by the class library's mouse handling
// (drag.cpp); the platform's half feeds it mouse events and gives it the
// screen. Tests read its state.
struct TDragStatus {
  bool Active = false;
  TControl* Source = nullptr;
  TControl* Target = nullptr;
  bool Accepted = false;
  TCursor Cursor = TCursor::crDefault;
  TWidget* ImageWindow = nullptr;
};
const TDragStatus& DragStatus();
// The mouse events of a control's widget (pressed: the widget that took the
// press, which may be an inner part of the control), in screen coordinates.
// Each returns true when the drag handling used the event, so that it must
// not reach the widget.
bool DragPress(TControl* control, TWidget* pressed, TPoint screen);
bool DragMove(TWidget* widget, TPoint screen, bool leftDown);
bool DragRelease(TWidget* widget, TPoint screen, bool left);
// Starts the drag armed by a press on control now, as if the pointer had
// passed the threshold (the system's own drag detection said so).
bool DragStartArmed(TControl* control, TPoint screen);
// Escape: ends a drag in progress without a drop; true when there was one.
bool DragEscape();
// Ends a drag in progress without a drop (focus loss, shutdown).
void CancelDrag();

// The platform's half of drag and drop.
// The control under a point of the screen, not counting the drag image.
TControl* ControlAtScreen(TPoint screen);
TPoint ScreenToControl(const TControl* control, TPoint screen);
TPoint CursorPos();
// Whether the pointer has moved far enough from the press to start a drag.
bool PastDragThreshold(TPoint press, TPoint now);
// Shows the pointer shape of the drag (crDefault: the normal one again).
void SetDragCursor(TCursor previous, TCursor cursor);
// The drag image's window: shown at a screen point, moved, freed.
TWidget* ShowDragImage(const TDragImage& image, TPoint at);
void MoveDragImage(TWidget* window, TPoint at);
void FreeDragImage(TWidget* window);

// The class library's module, once the toolkit is up: the default exception
// handling, Screen and Application; and their end, before the toolkit goes.
void CreateApplicationObjects();
void FreeApplicationObjects();

// The class library's default exception handling: a message box with the
// error's message (Application->ShowException); then the loop goes on.
void ShowErrorMessage(std::exception_ptr error, const char* handler);

// The message shown by the class library's own help system.
std::string BuiltInHelpMessage(const std::string& file, std::uint16_t command, std::intptr_t data);

}  // namespace classlib

// The platform's private glue (src/qt/ or src/win32/, picked by the build).
#include "native_p.h"
