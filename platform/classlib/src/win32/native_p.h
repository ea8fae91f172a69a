// Private to the class library: the glue between the class library's objects
// and their Win32 windows.
#pragma once

#include <functional>
#include <string>

#include "classlib/controls.h"
#include "classlib/windows.h"

namespace classlib {

// A window's text, UTF-8.
std::string WindowText(HWND window);
// Lines ending in "\n" (the class library's texts) as the system's
// multi-line texts want them, ending in "\r\n"; and back.
std::string WithCarriageReturns(const std::string& text);
std::string WithoutCarriageReturns(std::string text);

// One message through the class library's hands, as the message loop takes
// it: F1, Escape in a drag, the dialog keys of the form it is for, then the
// window it is for.
void HandleMessage(MSG& msg);

// A font made from font; the caller frees it with DeleteObject.
HFONT MakeFont(const TFont& font);

// The control that owns window or, failing that, its nearest ancestor.
TControl* ControlOf(HWND window);
// Marks window as the window of control, for ControlOf(), and subclasses it
// so that its mouse reaches the drag handling.
void AttachControl(HWND window, TControl* control);
// Gives control replacement, a window made for it, in place of its window:
// the same parent, place, tab order, visibility, enabled state and font;
// the old window is destroyed. For styles that a window takes only when it
// is made (an edit's wrapping).
void ReplaceWidget(TControl& control, HWND replacement);
// The parent of controls that are not on a form yet: a hidden window that
// passes its children's notifications on, as forms do.
HWND ParkingWindow();
// A child window of the system class cls, parented to owner's form when
// owner is one, else to the parking window.
HWND CreateChildWindow(const wchar_t* cls, DWORD style, DWORD exStyle, TComponent* owner);

// What a control does with the notifications (WM_COMMAND, WM_NOTIFY) its
// window sends to its parent: true when it handled one, with the result.
using TNotifyHandler = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)>;
void SetNotifyHandler(HWND child, TNotifyHandler handler);
// Passes a notification sent to parent on to the control whose window sent
// it; false when none took it. Called by the forms' and the parking
// window's window procedures.
bool ReflectNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
// Feeds a mouse or key message of a control's window to the drag handling;
// true when the drag handling used it and it must not reach the window.
bool DragMessage(TControl* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Escape: ends a drag in progress without a drop and lets the mouse go;
// false when there was none.
bool EscapeDrag();
// Starts the drag armed by a press on control when the system's own drag
// detection says the pointer went far enough (a list's LVN_BEGINDRAG), and
// holds the mouse for it; false when no drag was armed.
bool DragStartFromSystem(TControl* control, HWND window);

// The drag image: a picture of what is dragged, held in an image list.
class TDragImage {
 public:
  TDragImage() = default;
  TDragImage(const TDragImage&) = delete;
  TDragImage& operator=(const TDragImage&) = delete;
  ~TDragImage();
  HIMAGELIST List = nullptr;  // owned; handed to the drag image's window
  POINT HotSpot{};            // the press point inside the picture
  SIZE Size{};
};
// The picture of part of window (client coordinates) as an image list.
HIMAGELIST GrabWindow(HWND window, const RECT& part);

}  // namespace classlib
