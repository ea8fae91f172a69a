// The message box, its icons and the clipboard on Windows: the system's own.
#include <algorithm>
#include <cstring>
#include <thread>

#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib_p.h"
#include "screen_p.h"

namespace classlib {
namespace {

UINT ButtonsOf(TMsgDlgButtons buttons) {
  switch (buttons) {
    case TMsgDlgButtons::mbOK:
      break;
    case TMsgDlgButtons::mbOKCancel:
      return MB_OKCANCEL;
    case TMsgDlgButtons::mbYesNo:
      return MB_YESNO;
    case TMsgDlgButtons::mbYesNoCancel:
      return MB_YESNOCANCEL;
    case TMsgDlgButtons::mbRetryCancel:
      return MB_RETRYCANCEL;
    case TMsgDlgButtons::mbAbortRetryIgnore:
      return MB_ABORTRETRYIGNORE;
  }
  return MB_OK;
}

UINT IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return MB_ICONWARNING;
    case TMsgDlgType::mtError:
      return MB_ICONERROR;
    case TMsgDlgType::mtConfirmation:
      return MB_ICONQUESTION;
    case TMsgDlgType::mtInformation:
      break;
  }
  return MB_ICONINFORMATION;
}

// The system's icons by number (IDI_ERROR, ...: the SDK's names are the
// ANSI or wide ones as the build chooses, and this build chooses neither).
LPCWSTR IconIdOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return MAKEINTRESOURCEW(32515);  // IDI_WARNING
    case TMsgDlgType::mtError:
      return MAKEINTRESOURCEW(32513);  // IDI_ERROR
    case TMsgDlgType::mtConfirmation:
      return MAKEINTRESOURCEW(32514);  // IDI_QUESTION
    case TMsgDlgType::mtInformation:
      break;
  }
  return MAKEINTRESOURCEW(32516);  // IDI_INFORMATION
}

// icon drawn at size x size over background, as the 32-bit DIB has it
// (0x00RRGGBB).
std::vector<TPixel> DrawnIcon(HICON icon, int size, TPixel background) {
  std::vector<TPixel> pixels;
  void* bits = nullptr;
  HBITMAP dib = CreateTopDownDib(size, size, &bits);
  HDC dc = dib ? CreateCompatibleDC(nullptr) : nullptr;
  if (dc) {
    const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::fill_n(static_cast<TPixel*>(bits), count, background);
    HGDIOBJ previous = SelectObject(dc, dib);
    if (DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
      GdiFlush();
      pixels.assign(static_cast<const TPixel*>(bits), static_cast<const TPixel*>(bits) + count);
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  if (dib) DeleteObject(dib);
  return pixels;
}

// The clipboard is one for the whole desktop and open to one program at a
// time: a short, bounded wait for another that holds it.
bool OpenTheClipboard() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (OpenClipboard(ParkingWindow())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TModalResult MessageBox(const std::string& title, const std::string& text, TMsgDlgButtons buttons,
                        TMsgDlgType type) {
  TForm* owner = Screen && Screen->ActiveForm() ? Screen->ActiveForm() : Application->MainForm();
  // The system's results are the modal results (IDOK = mrOk, ...).
  const TModalResult result = MessageBoxW(owner ? owner->Widget() : nullptr, Wide(text).c_str(),
                                          Wide(title).c_str(), ButtonsOf(buttons) | IconOf(type));
  // Escape in a box with OK alone is OK, as the system's documentation
  // has it; Wine reports IDCANCEL for it.
  return buttons == TMsgDlgButtons::mbOK ? mrOk : result;
}

TBitmap MessageIcon(TMsgDlgType type, int size) {
  size = std::clamp(size, 1, 256);
  // The system's icons are shared: never destroyed by the one who loads them.
  auto icon = static_cast<HICON>(LoadImageW(nullptr, IconIdOf(type), IMAGE_ICON, size, size, LR_SHARED));
  if (!icon) icon = LoadIconW(nullptr, IconIdOf(type));
  if (!icon) return {};
  // GDI draws an icon's alpha into a DIB's colours and leaves the DIB's own
  // alpha undefined; drawn over black and over white, a pixel differs
  // between the two by as much as it lets through.
  const std::vector<TPixel> black = DrawnIcon(icon, size, PixelOf(0, 0, 0, 0));
  const std::vector<TPixel> white = DrawnIcon(icon, size, PixelOf(255, 255, 255, 0));
  if (black.empty() || white.empty()) return {};
  TBitmap picture(size, size);
  for (std::size_t i = 0; i < black.size(); ++i) {
    auto level = [](TPixel p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
    const int alpha = std::clamp(255 - (level(white[i], 8) - level(black[i], 8)), 0, 255);
    // The colour over black is the colour times alpha.
    auto channel = [&](int shift) { return alpha ? std::min(255, level(black[i], shift) * 255 / alpha) : 0; };
    picture.Bits()[i] = PixelOf(channel(16), channel(8), channel(0), alpha);
  }
  return picture;
}

bool SetClipboardText(const std::string& text) {
  // Text on the Windows clipboard has its lines end in CR LF.
  const std::wstring wide = Wide(WithCarriageReturns(text));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (!memory) return false;
  auto* data = static_cast<wchar_t*>(GlobalLock(memory));
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, data);
  GlobalUnlock(memory);
  if (!OpenTheClipboard()) {
    GlobalFree(memory);
    return false;
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  if (!placed) GlobalFree(memory);  // the clipboard owns it only once placed
  return placed;
}

std::string ClipboardText() {
  if (!OpenTheClipboard()) return {};
  std::wstring wide;
  if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* data = static_cast<const wchar_t*>(GlobalLock(memory))) {
      wide = data;
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
  return WithoutCarriageReturns(Narrow(wide));
}

bool ClipboardGoesWithProgram() { return false; }

// The clipboard's owner is the window that emptied it: SetClipboardText's.
bool ClipboardOwned() { return GetClipboardOwner() == ParkingWindow(); }

bool ClipboardManagerRuns() { return false; }

bool KeepClipboardText(const std::string& text, int) { return SetClipboardText(text); }

}  // namespace classlib
