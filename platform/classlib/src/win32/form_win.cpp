// TForm's Win32 half: the top-level window, its frame, title, client size
// and background, and the window procedure that ends the application when
// the main form closes, re-lays out controls on resizing, passes the
// controls' notifications back to them and takes the system's help message.
#include <algorithm>

#include "classlib/application.h"
#include "classlib/stdctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

const wchar_t* const FormClass = L"TForm";

TForm* FormOf(HWND window) { return dynamic_cast<TForm*>(ControlOf(window)); }

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  switch (message) {
    case WM_CLOSE:
      // Closing hides the window; the form, and its window, live on until
      // the application frees them.
      if (TForm* form = FormOf(window)) FormClosed(*form);
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_SIZE:
      if (TForm* form = FormOf(window)) form->AlignControls();
      break;
    case WM_COMMAND:
      // Enter and Escape, as the dialog keys' handling (IsDialogMessage)
      // sends them when no control takes them.
      if (lParam == 0 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (TForm* form = FormOf(window))
          form->DialogKey(LOWORD(wParam) == IDOK ? TForm::TDialogKey::dkEnter : TForm::TDialogKey::dkEscape);
        return 0;
      }
      if (ReflectNotification(message, wParam, lParam, result)) return result;
      break;
    case WM_NOTIFY:
      if (ReflectNotification(message, wParam, lParam, result)) return result;
      break;
    case WM_HELP: {
      // The system's help request (the caption's help button, or a window
      // that asks for it): the same help chain as F1.
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      TControl* control =
          info->iContextType == HELPINFO_WINDOW ? ControlOf(static_cast<HWND>(info->hItemHandle)) : nullptr;
      if (!control) control = FormOf(window);
      if (control) HelpFromControl(control);
      return TRUE;
    }
    case WM_ERASEBKGND:
      if (TForm* form = FormOf(window)) {
        RECT r;
        GetClientRect(window, &r);
        const int role = form->Color() == TColor::clWindow ? COLOR_WINDOW : COLOR_BTNFACE;
        FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(role));
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// owner: the window of the form that owns this one, or nullptr; an owned
// window stays above its owner.
HWND CreateFormWindow(HWND owner) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, L"MAINICON");
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = FormClass;
    return RegisterClassExW(&wc);
  }();
  (void)registered;
  return CreateWindowExW(WS_EX_CONTROLPARENT, FormClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int TextHeightOf(const TFont& font) {
  HFONT handle = MakeFont(font);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, handle);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(handle);
  return metrics.tmAscent + metrics.tmDescent;
}

TForm::TForm(TComponent* owner)
    : TControl(owner, CreateFormWindow(dynamic_cast<TForm*>(owner) ? static_cast<TForm*>(owner)->Widget()
                                                                   : nullptr)) {
  SetFont(TFont{});
  SetColor(FColor);
  UpdateWindowFlags();
}

TForm::~TForm() {
  // The controls' windows are children of this window: free the controls
  // while the window still stands.
  DestroyComponents();
}

std::string TForm::Caption() const { return WindowText(Widget()); }

void TForm::SetCaption(const std::string& caption) { SetWindowTextW(Widget(), Wide(caption).c_str()); }

int TForm::ClientWidth() const {
  RECT r{};
  GetClientRect(Widget(), &r);
  return r.right;
}

int TForm::ClientHeight() const {
  RECT r{};
  GetClientRect(Widget(), &r);
  return r.bottom;
}

void TForm::SetClientSize(int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(Widget(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Widget(), GWL_EXSTYLE)));
  SetWindowPos(Widget(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::UpdateWindowFlags() {
  const int width = ClientWidth(), height = ClientHeight();
  LONG_PTR style =
      GetWindowLongPtrW(Widget(), GWL_STYLE) & ~LONG_PTR(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  if (FBorderIcons.count(TBorderIcon::biSystemMenu)) style |= WS_SYSMENU;
  if (FBorderIcons.count(TBorderIcon::biMinimize)) style |= WS_MINIMIZEBOX;
  if (FBorderIcons.count(TBorderIcon::biMaximize)) style |= WS_MAXIMIZEBOX;
  LONG_PTR exStyle = GetWindowLongPtrW(Widget(), GWL_EXSTYLE) & ~LONG_PTR(WS_EX_CONTEXTHELP);
  if (FBorderIcons.count(TBorderIcon::biHelp)) exStyle |= WS_EX_CONTEXTHELP;
  SetWindowLongPtrW(Widget(), GWL_STYLE, style);
  SetWindowLongPtrW(Widget(), GWL_EXSTYLE, exStyle);
  SetWindowPos(Widget(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Another frame must not change the client area the layout asked for.
  if (width > 0 && height > 0) SetClientSize(width, height);
}

void TForm::SetColor(TColor color) {
  FColor = color;
  InvalidateRect(Widget(), nullptr, TRUE);
}

TControl* TForm::ActiveControl() const {
  HWND focus = GetFocus();
  if (!focus || !IsChild(Widget(), focus)) return nullptr;
  TControl* control = ControlOf(focus);
  return control == this ? nullptr : control;
}

void TForm::Show() {
  ShowWindow(Widget(), SW_SHOW);
  UpdateWindow(Widget());
  FocusActiveControl();
}

namespace {

// The thread's windows a modal form disables while it runs.
struct TModalWindows {
  HWND Form;
  std::vector<HWND> Disabled;
};

// A callback of the system's calling convention (stdcall on 32-bit
// Windows), which a lambda does not convert to there.
BOOL CALLBACK NoteEnabledWindow(HWND w, LPARAM p) {
  auto* windows = reinterpret_cast<TModalWindows*>(p);
  if (w != windows->Form && IsWindowVisible(w) && IsWindowEnabled(w)) windows->Disabled.push_back(w);
  return TRUE;
}

}  // namespace

void TForm::RunModalLoop() {
  // The program's other windows take no input meanwhile; the form stays
  // above the window that was active.
  TModalWindows windows{Widget(), {}};
  EnumThreadWindows(GetCurrentThreadId(), NoteEnabledWindow, reinterpret_cast<LPARAM>(&windows));
  // An owned form stays with its owner; another is owned by the active
  // window meanwhile.
  HWND owner = GetWindow(Widget(), GW_OWNER);
  const bool owned = owner != nullptr;
  if (!owned) {
    owner = GetActiveWindow();
    if (owner == Widget()) owner = nullptr;
    SetWindowLongPtrW(Widget(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  }
  for (HWND w : windows.Disabled) EnableWindow(w, FALSE);
  Show();
  SetActiveWindow(Widget());
  MSG msg;
  while (FModalResult == mrNone && !(Application && Application->Terminated())) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      break;
    }
    HandleMessage(msg);
  }
  // Enabled before the form hides, so that activation returns to the owner.
  for (HWND w : windows.Disabled) EnableWindow(w, TRUE);
  if (!owned) SetWindowLongPtrW(Widget(), GWLP_HWNDPARENT, 0);
}

void TForm::EndModalLoop() { PostMessageW(Widget(), WM_NULL, 0, 0); }
void TForm::Hide() { ShowWindow(Widget(), SW_HIDE); }
void TForm::Close() { SendMessageW(Widget(), WM_CLOSE, 0, 0); }
bool TForm::Showing() const { return IsWindowVisible(Widget()) != 0; }
void TForm::MoveTo(int left, int top) {
  SetWindowPos(Widget(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
std::uintptr_t TForm::Handle() const { return reinterpret_cast<std::uintptr_t>(Widget()); }

void TForm::ChainTabOrder(const std::vector<TControl*>& order) {
  // Tab follows the order of the child windows; a group of radio buttons is
  // the run of them between two windows marked WS_GROUP, which the arrow
  // keys move within.
  HWND previous = HWND_TOP;
  bool previousRadio = false;
  for (TControl* c : order) {
    SetWindowPos(c->Widget(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const bool radio = dynamic_cast<TRadioButton*>(c) != nullptr;
    const LONG_PTR style = GetWindowLongPtrW(c->Widget(), GWL_STYLE) & ~LONG_PTR(WS_GROUP);
    SetWindowLongPtrW(c->Widget(), GWL_STYLE, radio && previousRadio ? style : style | WS_GROUP);
    previous = c->Widget();
    previousRadio = radio;
  }
}

}  // namespace classlib
