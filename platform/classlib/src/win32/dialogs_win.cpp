// The message box and the clipboard on Windows: the system's own.
#include <thread>

#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib_p.h"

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

}  // namespace classlib
