// TImage's and TTimer's Win32 half: a window class of the class library's
// own that paints the picture and passes its mouse on, and the system's
// thread timers.
#include <windowsx.h>

#include <map>

#include "classlib/extctrls.h"
#include "classlib/forms.h"
#include "classlib_p.h"

namespace classlib {
namespace {

const wchar_t* const ImageClass = L"classlib.image";

// dynamic_cast yields nullptr when the window's control (or the nearest ancestor's) is not a
// TImage; ImageProc then leaves the message to DefWindowProcW.
TImage* ImageOf(HWND window) { return dynamic_cast<TImage*>(ControlOf(window)); }

// Fills the whole client area with the form's colour role, adds the frame, then stretches the
// picture into PictureRect, using a greyed copy while the window is disabled.
void Paint(HWND window, TImage& image, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  const TForm* form = image.ParentForm();
  const bool enabled = IsWindowEnabled(window) != 0;
  FillRect(dc, &client,
           GetSysColorBrush(form && form->Color() == TColor::clWindow ? COLOR_WINDOW : COLOR_BTNFACE));
  if (image.Bordered()) FrameRect(dc, &client, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  const TRect r = image.PictureRect();
  if (r.Empty()) return;
  // The greyed copy is made only when disabled, and it is declared before the reference so that it
  // outlives it.
  const TBitmap greyed = enabled ? TBitmap() : image.Picture().Greyed();
  const TBitmap& picture = enabled ? image.Picture() : greyed;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.Width();
  // A negative height makes a top-down DIB: a 20-row picture gives -20, so row 0 of Bits() is
  // drawn at the top.
  info.bmiHeader.biHeight = -picture.Height();  // rows from the top
  info.bmiHeader.biPlanes = 1;
  // Bits() is read as 32-bit pixels, Width() by Height() of them.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);  // as HALFTONE asks
  StretchDIBits(dc, r.Left, r.Top, r.Width(), r.Height(), 0, 0, picture.Width(), picture.Height(),
                picture.Bits(), &info, DIB_RGB_COLORS, SRCCOPY);
}

TMouseButton ButtonOf(UINT message) {
  switch (message) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return TMouseButton::mbRight;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return TMouseButton::mbMiddle;
    default:
      return TMouseButton::mbLeft;
  }
}

LRESULT CALLBACK ImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TImage* image = ImageOf(window);
  if (!image) return DefWindowProcW(window, message, wParam, lParam);
  // GET_X_LPARAM keeps the sign, so while the mouse is captured a pointer left of or above the
  // window gives negative coordinates.
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(window, *image, dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:  // drawn into a device context of the asker's
      Paint(window, *image, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills it all
    case WM_ENABLE:
      // The repaint lets Paint switch between the greyed and the normal picture.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetCapture(window);  // the release comes here wherever it happens
      image->MouseDown(ButtonOf(message), x, y);
      return 0;
    case WM_MOUSEMOVE:
      image->MouseMove(x, y);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      // wParam lists the buttons still down after this release: with left and right pressed,
      // releasing right leaves MK_LBUTTON set, so the capture holds until the last one goes.
      if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) ReleaseCapture();
      image->MouseUp(ButtonOf(message), x, y);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

const wchar_t* RegisteredImageClass() {
  // Registered once, on the first call; a failed registration is not reported, and the name is
  // returned anyway.
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ImageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = ImageClass;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  return ImageClass;
}

// The running timers by the system's id: a thread timer's procedure learns
// only the id.
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

// A tick for an id no longer in the map, from a timer already stopped, is dropped.
void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  if (it != Timers().end()) it->second->Tick();
}

}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner, CreateChildWindow(RegisteredImageClass(), 0, 0, owner)) {
  SetTabStop(false);
}

void TImage::Redraw() { InvalidateRect(Widget(), nullptr, FALSE); }

class TNativeTimer {
 public:
  UINT_PTR Id = 0;
  // A zero Id means no timer, so Stop may be called any number of times.
  void Stop() {
    if (!Id) return;
    KillTimer(nullptr, Id);
    Timers().erase(Id);
    Id = 0;
  }
};

TTimer::TTimer(TComponent* owner) : TComponent(owner), FNative(std::make_unique<TNativeTimer>()) { Update(); }

// Stopping takes the timer out of the map, so TimerProc cannot reach a freed TTimer.
TTimer::~TTimer() { FNative->Stop(); }

void TTimer::Update() {
  // Any running timer is stopped first, so each change of interval or enabled state starts a fresh
  // timer with a new id.
  FNative->Stop();
  if (!FEnabled || FInterval <= 0) return;
  FNative->Id = SetTimer(nullptr, 0, static_cast<UINT>(FInterval), TimerProc);
  // When SetTimer fails, Id stays 0 and nothing is entered in the map.
  if (FNative->Id) Timers()[FNative->Id] = this;
}

}  // namespace classlib
