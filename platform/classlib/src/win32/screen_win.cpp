// The screen's picture on Windows: each monitor copied from the screen's
// device context into a 32-bit top-down DIB over the virtual screen.
#include <cstring>

#include "classlib/screen.h"
#include "classlib_p.h"
#include "screen_p.h"

namespace classlib {
namespace {

struct TGrab {
  HDC Screen, Memory;
  POINT Origin;  // the virtual screen's top left, in screen coordinates
  bool Grabbed = false;
};

BOOL CALLBACK GrabMonitor(HMONITOR, HDC, LPRECT place, LPARAM data) {
  auto* grab = reinterpret_cast<TGrab*>(data);
  // CAPTUREBLT: layered windows are on the screen too.
  if (BitBlt(grab->Memory, place->left - grab->Origin.x, place->top - grab->Origin.y,
             place->right - place->left, place->bottom - place->top, grab->Screen, place->left, place->top,
             SRCCOPY | CAPTUREBLT))
    grab->Grabbed = true;
  return TRUE;
}

}  // namespace

HBITMAP CreateTopDownDib(int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

TBitmap GrabScreen() {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) return {};
  HDC screen = GetDC(nullptr);
  if (!screen) return {};
  void* bits = nullptr;
  // A new DIB section is all zeros: black where no monitor is.
  HBITMAP dib = CreateTopDownDib(width, height, &bits);
  HDC memory = dib ? CreateCompatibleDC(screen) : nullptr;
  TBitmap picture;
  if (memory) {
    HGDIOBJ previous = SelectObject(memory, dib);
    TGrab grab{screen, memory, {left, top}};
    EnumDisplayMonitors(nullptr, nullptr, GrabMonitor, reinterpret_cast<LPARAM>(&grab));
    GdiFlush();
    if (grab.Grabbed) {
      // A 32-bit DIB keeps each pixel as the word 0x00RRGGBB: a TPixel but
      // for alpha.
      picture = TBitmap(width, height);
      const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      std::memcpy(picture.Bits(), bits, count * sizeof(TPixel));
      for (std::size_t i = 0; i < count; ++i) picture.Bits()[i] |= 0xFF000000u;
    }
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  if (dib) DeleteObject(dib);
  ReleaseDC(nullptr, screen);
  return picture;
}

}  // namespace classlib
