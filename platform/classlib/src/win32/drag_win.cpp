// Win32's half of the class library's drag and drop (drag.cpp): mouse
// messages of the controls' windows with the mouse captured while a drag
// runs, the window under the pointer, the pointer's shape, and the drag
// image as a see-through layered window.
#include <cstdlib>

#include "classlib_p.h"

namespace classlib {
namespace {

const wchar_t* const ImageClass = L"classlib.dragimage";

TPoint FromPoint(POINT p) { return {p.x, p.y}; }

TPoint ScreenPoint(HWND window, LPARAM lParam) {
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ClientToScreen(window, &p);
  return FromPoint(p);
}

LRESULT CALLBACK ImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      auto list = reinterpret_cast<HIMAGELIST>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (list) ImageList_Draw(list, 0, dc, 0, 0, ILD_NORMAL);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// While a drag runs the mouse stays with the window that took the press,
// so that moves over other windows and the release reach the drag handling.
void HoldMouse(HWND window) {
  if (DragStatus().Active && GetCapture() != window) SetCapture(window);
}

void ReleaseMouse(HWND window) {
  if (GetCapture() == window) ReleaseCapture();
}

}  // namespace

TControl* ControlAtScreen(TPoint screen) {
  HWND window = WindowFromPoint(POINT{screen.X, screen.Y});
  if (!window || window == DragStatus().ImageWindow) return nullptr;
  return ControlOf(window);
}

TPoint ScreenToControl(const TControl* control, TPoint screen) {
  POINT p{screen.X, screen.Y};
  ScreenToClient(control->Widget(), &p);
  return FromPoint(p);
}

TPoint CursorPos() {
  POINT p{};
  GetCursorPos(&p);
  return FromPoint(p);
}

bool PastDragThreshold(TPoint press, TPoint now) {
  return std::abs(now.X - press.X) >= GetSystemMetrics(SM_CXDRAG) ||
         std::abs(now.Y - press.Y) >= GetSystemMetrics(SM_CYDRAG);
}

void SetDragCursor(TCursor, TCursor cursor) {
  // The system keeps this shape while the mouse is captured: no window is
  // asked for its own (WM_SETCURSOR) until the capture ends.
  ::SetCursor(LoadCursor(nullptr, cursor == TCursor::crNoDrop ? IDC_NO : IDC_ARROW));
}

TWidget* ShowDragImage(const TDragImage& image, TPoint at) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ImageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ImageClass;
    return RegisterClassExW(&wc);
  }();
  if (!registered || !image.List) return nullptr;
  HWND window =
      CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST,
                      ImageClass, L"", WS_POPUP, at.X, at.Y, image.Size.cx, image.Size.cy, nullptr, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;
  // The window owns a copy of the picture: the image goes when Begin returns.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ImageList_Duplicate(image.List)));
  SetLayeredWindowAttributes(window, 0, 180, LWA_ALPHA);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  return window;
}

void MoveDragImage(TWidget* window, TPoint at) {
  SetWindowPos(window, nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FreeDragImage(TWidget* window) {
  auto list = reinterpret_cast<HIMAGELIST>(GetWindowLongPtrW(window, GWLP_USERDATA));
  DestroyWindow(window);
  if (list) ImageList_Destroy(list);
}

bool DragMessage(TControl* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      return DragPress(control, window, ScreenPoint(window, lParam));
    case WM_MOUSEMOVE: {
      const bool used = DragMove(window, ScreenPoint(window, lParam), (wParam & MK_LBUTTON) != 0);
      if (used) HoldMouse(window);
      return used;
    }
    case WM_LBUTTONUP:
      // The window sees the release too, so that its own tracking of the
      // press ends (a list's), drag or not.
      if (DragRelease(window, ScreenPoint(window, lParam), true)) ReleaseMouse(window);
      return false;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      return DragRelease(window, ScreenPoint(window, lParam), false);
    case WM_KEYDOWN:
      return wParam == VK_ESCAPE && EscapeDrag();
    case WM_CAPTURECHANGED:
      // Another window took the mouse (a box, a menu): the drag ends without a drop.
      if (reinterpret_cast<HWND>(lParam) != window && DragStatus().Active) CancelDrag();
      return false;
    default:
      return false;
  }
}

bool EscapeDrag() {
  if (!DragEscape()) return false;
  if (GetCapture()) ReleaseCapture();
  return true;
}

// The system's own drag detection (a list's LVN_BEGINDRAG) starts the drag
// that a press armed.
bool DragStartFromSystem(TControl* control, HWND window) {
  if (!DragStartArmed(control, CursorPos())) return false;
  HoldMouse(window);
  return true;
}

}  // namespace classlib
