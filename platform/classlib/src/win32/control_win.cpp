// TControl's Win32 half: the window behind the control, its geometry, focus
// and font, the subclassing that feeds the drag handling, and the
// notifications that come back from a parent to the control that sent them.
#include <map>

#include "classlib/forms.h"
#include "classlib_p.h"

namespace classlib {
namespace {

// The window property through which ControlOf finds the TControl behind a window.
const wchar_t* const ControlProperty = L"classlib.control";
const wchar_t* const ParkingClass = L"classlib.parking";
constexpr UINT_PTR SubclassId = 1;

// Handlers for the WM_COMMAND and WM_NOTIFY messages that a parent receives from a child, keyed by
// the child's window. An entry is removed at that child's WM_NCDESTROY.
std::map<HWND, TNotifyHandler>& NotifyHandlers() {
  static std::map<HWND, TNotifyHandler> handlers;
  return handlers;
}

// The fonts made for the controls' windows, freed with their window.
std::map<HWND, HFONT>& Fonts() {
  static std::map<HWND, HFONT> fonts;
  return fonts;
}

// The subclass procedure of every attached window. At WM_NCDESTROY it removes the subclass, the
// property and the notify handler. Any other message goes first to DragMessage, which swallows it
// by returning true.
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, ControlProc, SubclassId);
    RemovePropW(window, ControlProperty);
    NotifyHandlers().erase(window);
  } else if (TControl* control = ControlOf(window)) {
    if (DragMessage(control, window, message, wParam, lParam)) return 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// Controls created without a form live under this window, so their notifications also reach their
// handlers.
LRESULT CALLBACK ParkingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if ((message == WM_COMMAND || message == WM_NOTIFY) && ReflectNotification(message, wParam, lParam, result))
    return result;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Returns a child window's rect in its parent's client coordinates and a top-level window's rect
// in screen coordinates. Left, Top, Width and Height all come from it.
RECT WindowRectInParent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// Builds a GDI font that the caller owns. Height is passed on unchanged, so its sign keeps GDI's
// meaning.
HFONT MakeFont(const TFont& font) {
  LOGFONTW f{};
  f.lfHeight = font.Height;
  f.lfWeight = font.Style.count(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
  f.lfItalic = font.Style.count(TFontStyle::fsItalic) != 0;
  f.lfUnderline = font.Style.count(TFontStyle::fsUnderline) != 0;
  f.lfStrikeOut = font.Style.count(TFontStyle::fsStrikeOut) != 0;
  // Only the name ANSI_CHARSET selects that set, and any other name leaves the choice to the
  // system.
  f.lfCharSet = font.Charset == "ANSI_CHARSET" ? ANSI_CHARSET : DEFAULT_CHARSET;
  f.lfQuality = DEFAULT_QUALITY;
  f.lfPitchAndFamily = font.Pitch == TFontPitch::fpFixed      ? FIXED_PITCH | FF_MODERN
                       : font.Pitch == TFontPitch::fpVariable ? VARIABLE_PITCH
                                                              : DEFAULT_PITCH;
  const std::wstring name = Wide(font.Name);
  // At most LF_FACESIZE - 1 characters are copied, so a longer name is cut, and the zeroed
  // LOGFONTW keeps the name terminated.
  name.copy(f.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&f);
}

TControl* ControlOf(HWND window) {
  // Walks up from window through its parents, stopping before the desktop, so an inner window of a
  // control maps to that control. Returns null when no window on the way carries the property.
  for (HWND w = window; w && w != GetDesktopWindow(); w = GetAncestor(w, GA_PARENT))
    if (void* p = GetPropW(w, ControlProperty)) return static_cast<TControl*>(p);
  return nullptr;
}

void AttachControl(HWND window, TControl* control) {
  SetPropW(window, ControlProperty, control);
  SetWindowSubclass(window, ControlProc, SubclassId, 0);
}

// Created once, on first use, and kept for the life of the process. The clipboard code opens the
// clipboard with this window too.
HWND ParkingWindow() {
  static HWND parking = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParkingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ParkingClass;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, ParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                           nullptr);
  }();
  return parking;
}

HWND CreateChildWindow(const wchar_t* cls, DWORD style, DWORD exStyle, TComponent* owner) {
  auto* form = dynamic_cast<TForm*>(owner);
  // Without a form as owner, the child starts under the parking window, and SetParentForm later
  // moves it to its form.
  HWND parent = form ? form->Widget() : ParkingWindow();
  return CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                         parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Replaces any handler already set for child.
void SetNotifyHandler(HWND child, TNotifyHandler handler) { NotifyHandlers()[child] = std::move(handler); }

bool ReflectNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // WM_NOTIFY names its sender in the NMHDR, and WM_COMMAND names it in lParam. With no handler
  // for the sender this returns false, so the parking window falls back to default handling.
  HWND child =
      message == WM_NOTIFY ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom : reinterpret_cast<HWND>(lParam);
  auto it = NotifyHandlers().find(child);
  if (it == NotifyHandlers().end()) return false;
  // A copy: the handler runs program code, which may replace handlers.
  TNotifyHandler handler = it->second;
  return handler(message, wParam, lParam, result);
}

TDragImage::~TDragImage() {
  if (List) ImageList_Destroy(List);
}

// Copies part of the window's client area into a new one-image list that the caller owns. Returns
// null for an empty part, or when the list cannot be made or filled.
HIMAGELIST GrabWindow(HWND window, const RECT& part) {
  const int width = part.right - part.left, height = part.bottom - part.top;
  if (width <= 0 || height <= 0) return nullptr;
  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, part.left, part.top, SRCCOPY);
  // The bitmap is deselected before ImageList_Add uses it, and it is deleted once added.
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(window, source);
  HIMAGELIST list = ImageList_Create(width, height, ILC_COLOR24, 1, 0);
  if (list && ImageList_Add(list, bitmap, nullptr) < 0) {
    ImageList_Destroy(list);
    list = nullptr;
  }
  DeleteObject(bitmap);
  return list;
}

TControl::TControl(TComponent* owner, TWidget* widget) : TComponent(owner), FWidget(widget) {
  // Once attached, ControlOf finds this control from its window, and drag handling sees the
  // window's messages.
  AttachControl(FWidget, this);
}

TControl::~TControl() {
  if (FParentForm) FParentForm->RemoveControl(this);
  // The font is looked up before DestroyWindow and deleted only after it, so a live window never
  // holds a deleted font.
  auto font = Fonts().find(FWidget);
  DestroyWindow(FWidget);
  if (font != Fonts().end()) {
    DeleteObject(font->second);
    Fonts().erase(font);
  }
}

void TControl::SetParentForm(TForm* form) {
  FParentForm = form;
  // The window is moved only when its parent differs. form must not be null.
  if (GetParent(FWidget) != form->Widget()) SetParent(FWidget, form->Widget());
  if (FParentFont) ApplyFont();
}

int TControl::Left() const { return WindowRectInParent(FWidget).left; }
int TControl::Top() const { return WindowRectInParent(FWidget).top; }
int TControl::Width() const {
  RECT r = WindowRectInParent(FWidget);
  return r.right - r.left;
}
int TControl::Height() const {
  RECT r = WindowRectInParent(FWidget);
  return r.bottom - r.top;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  MoveWindow(FWidget, left, top, width, height, TRUE);
}

bool TControl::Visible() const { return (GetWindowLongPtrW(FWidget, GWL_STYLE) & WS_VISIBLE) != 0; }
// SW_SHOWNA shows the window without activating it.
void TControl::SetVisible(bool visible) { ShowWindow(FWidget, visible ? SW_SHOWNA : SW_HIDE); }
bool TControl::Enabled() const { return IsWindowEnabled(FWidget) != 0; }
void TControl::SetEnabled(bool enabled) { EnableWindow(FWidget, enabled); }

bool TControl::TabStop() const { return (GetWindowLongPtrW(FWidget, GWL_STYLE) & WS_TABSTOP) != 0; }
void TControl::SetTabStop(bool stop) {
  LONG_PTR style = GetWindowLongPtrW(FWidget, GWL_STYLE);
  SetWindowLongPtrW(FWidget, GWL_STYLE, stop ? style | WS_TABSTOP : style & ~LONG_PTR(WS_TABSTOP));
}
bool TControl::Focused() const { return GetFocus() == FWidget; }
void TControl::SetFocus() { ::SetFocus(FWidget); }

void TControl::ApplyFont() {
  HFONT font = nullptr;
  HFONT replaced = nullptr;
  // A control with ParentFont on a form other than itself borrows the form's font, if the form has
  // made one. Otherwise the control makes its own font from FFont, owns it through Fonts, and the
  // font it held before is freed below.
  if (FParentFont && FParentForm && FParentForm != this) {
    auto inherited = Fonts().find(FParentForm->Widget());
    if (inherited != Fonts().end()) font = inherited->second;
  } else {
    HFONT& slot = Fonts()[FWidget];
    replaced = slot;
    slot = font = MakeFont(FFont);
  }
  // An inherited font that the form has not made yet leaves the control's font unchanged.
  if (font) SendMessageW(FWidget, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // Controls that take the form's font follow it, as child widgets would.
  if (auto* form = dynamic_cast<TForm*>(this))
    for (TControl* c : form->Controls())
      if (c->ParentFont()) c->ApplyFont();
  // The font it replaces goes once no window uses it any more.
  if (replaced) DeleteObject(replaced);
  // Runs after the children have been updated, so an override such as TMemo's can refit to the new
  // line spacing.
  FontChanged();
}

void TControl::Repaint() {
  if (!IsWindowVisible(FWidget)) return;
  // The window and its children at once: UpdateWindow alone paints the
  // window but leaves its children to their own WM_PAINT, which waits for
  // the message loop.
  RedrawWindow(FWidget, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Swaps the window behind control for replacement. It keeps the position, size, visible, disabled,
// tab-stop and group styles, the place among sibling windows, the font and the focus.
void ReplaceWidget(TControl& control, HWND replacement) {
  HWND old = control.FWidget;
  const RECT r = WindowRectInParent(old);
  const LONG_PTR style = GetWindowLongPtrW(old, GWL_STYLE);
  constexpr LONG_PTR kept = WS_VISIBLE | WS_DISABLED | WS_TABSTOP | WS_GROUP;
  SetParent(replacement, GetParent(old));
  SetWindowLongPtrW(replacement, GWL_STYLE,
                    (GetWindowLongPtrW(replacement, GWL_STYLE) & ~kept) | (style & kept));
  // Its place in the tab order is old's place among the windows.
  SetWindowPos(replacement, old, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SendMessageW(replacement, WM_SETFONT, SendMessageW(old, WM_GETFONT, 0, 0), FALSE);
  // The owned font moves to the replacement's key, so the destructor frees it together with the
  // new window.
  if (auto font = Fonts().extract(old)) {
    font.key() = replacement;
    Fonts().insert(std::move(font));
  }
  const bool focused = GetFocus() == old;
  AttachControl(replacement, &control);
  control.FWidget = replacement;
  // The old window is destroyed only after the control points at its replacement.
  DestroyWindow(old);
  if (focused) SetFocus(replacement);
}

// Grabs the whole client area, with the hot spot at x, y. Returns false when the grab yields no
// image, as happens with an empty client area.
bool TControl::DragImage(int x, int y, TDragImage& image) const {
  RECT r{};
  GetClientRect(FWidget, &r);
  image.List = GrabWindow(FWidget, r);
  image.HotSpot = {x, y};
  image.Size = {r.right, r.bottom};
  return image.List != nullptr;
}

}  // namespace classlib
