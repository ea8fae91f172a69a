// The standard controls' Win32 half: the system's static, edit and button
// windows. Check boxes and radio buttons are plain (BS_CHECKBOX,
// BS_RADIOBUTTON), not automatic: the class library keeps their state
// itself, so that a programmatic change behaves as a click would, and the
// radio buttons of a form are one group whatever the window order.
#include <algorithm>

#include "classlib/forms.h"
#include "classlib/stdctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

constexpr UINT_PTR MemoSubclassId = 2;

// Buttons tell their parent of a click with BN_CLICKED.
void OnClicked(HWND button, std::function<void()> clicked) {
  SetNotifyHandler(button,
                   [clicked = std::move(clicked)](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
                     if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
                     clicked();
                     result = 0;
                     return true;
                   });
}

// Edits tell their parent of a change of their text with EN_CHANGE.
void OnChanged(HWND edit, std::function<void()> changed) {
  SetNotifyHandler(edit,
                   [changed = std::move(changed)](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
                     if (message != WM_COMMAND || HIWORD(wParam) != EN_CHANGE) return false;
                     changed();
                     result = 0;
                     return true;
                   });
}

// A multi-line edit wants every key; Tab and Escape are left to the form,
// as in every other control (Tab moves on, Escape cancels).
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, MemoProc, MemoSubclassId);
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message == WM_GETDLGCODE && lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE))
      result &= ~LRESULT(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  }
  return result;
}

// Measures with window's font: the text's extent as DrawTextW lays it out
// (format: DT_WORDBREAK, ...; wrapped at width), the font's metrics, and
// its dialog base units (average character width, line height).
struct TTextMeasure {
  explicit TTextMeasure(HWND window) : Window(window), Dc(GetDC(window)) {
    Old = SelectObject(Dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
    GetTextMetricsW(Dc, &Metrics);
    SIZE alphabet{};
    GetTextExtentPoint32W(Dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &alphabet);
    BaseX = (alphabet.cx / 26 + 1) / 2;
  }
  ~TTextMeasure() {
    SelectObject(Dc, Old);
    ReleaseDC(Window, Dc);
  }
  TSize Text(const std::string& text, UINT format, int width = 0) const {
    const std::wstring wide = Wide(text);
    RECT r{0, 0, width, 0};
    DrawTextW(Dc, wide.c_str(), static_cast<int>(wide.size()), &r, format | DT_CALCRECT);
    return {r.right, std::max<int>(r.bottom, Metrics.tmHeight)};
  }
  HWND Window;
  HDC Dc;
  HGDIOBJ Old;
  TEXTMETRICW Metrics{};
  int BaseX = 0;
};

// An edit's height for lines of its font: the lines, the sunken frame, and
// the edit's margin of a pixel or two above and below its formatting
// rectangle.
int EditHeight(HWND edit, int lines) {
  return TTextMeasure(edit).Metrics.tmHeight * lines + 2 * GetSystemMetrics(SM_CYEDGE) + 4;
}

DWORD MemoStyle(bool wrap) {
  // A multi-line edit wraps unless it scrolls sideways, which it knows only
  // from the style it is made with.
  const DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
  return wrap ? style : style | ES_AUTOHSCROLL | WS_HSCROLL;
}

}  // namespace

std::string WithCarriageReturns(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    if (c != '\r') out += c;
  }
  return out;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

TLabel::TLabel(TComponent* owner)
    : TControl(owner, CreateChildWindow(WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, owner)) {
  SetTabStop(false);
}

std::string TLabel::Caption() const { return WindowText(Widget()); }
void TLabel::SetCaption(const std::string& caption) { SetWindowTextW(Widget(), Wide(caption).c_str()); }

void TLabel::SetWordWrap(bool wrap) {
  FWordWrap = wrap;
  // SS_LEFT wraps at words; SS_LEFTNOWORDWRAP is a type of its own in the
  // same bits.
  const LONG_PTR style = GetWindowLongPtrW(Widget(), GWL_STYLE) & ~LONG_PTR(SS_TYPEMASK);
  SetWindowLongPtrW(Widget(), GWL_STYLE, style | (wrap ? SS_LEFT : SS_LEFTNOWORDWRAP));
  InvalidateRect(Widget(), nullptr, TRUE);
}

TSize TLabel::PreferredSize(int width) const {
  // As the static control draws its text (SS_LEFT, SS_LEFTNOWORDWRAP, SS_NOPREFIX).
  const TTextMeasure measure(Widget());
  if (!FWordWrap) return measure.Text(Caption(), DT_EXPANDTABS | DT_NOPREFIX);
  const int at = width > 0 ? width : Width();
  return {at, measure.Text(Caption(), DT_EXPANDTABS | DT_NOPREFIX | DT_WORDBREAK, at).Height};
}

TEdit::TEdit(TComponent* owner)
    : TCustomEdit(owner, CreateChildWindow(WC_EDITW, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, owner)) {
  SetTabStop(true);
  OnChanged(Widget(), [this] { Changed(); });
}

std::string TEdit::Text() const { return WindowText(Widget()); }
void TEdit::SetText(const std::string& text) { SetWindowTextW(Widget(), Wide(text).c_str()); }
void TEdit::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  SendMessageW(Widget(), EM_SETREADONLY, readOnly, 0);
}

TSize TEdit::PreferredSize(int) const { return {Width(), EditHeight(Widget(), 1)}; }

TMemo::TMemo(TComponent* owner)
    : TCustomEdit(owner, CreateChildWindow(WC_EDITW, MemoStyle(true), WS_EX_CLIENTEDGE, owner)) {
  SetTabStop(true);
  SetWindowSubclass(Widget(), MemoProc, MemoSubclassId, 0);
  OnChanged(Widget(), [this] { Changed(); });
}

void TMemo::SetWordWrap(bool wrap) {
  if (wrap == FWordWrap) return;
  FWordWrap = wrap;
  // A new window of the other style, with the text, made before the old
  // one goes; the text is the same, so nothing is raised.
  const std::string text = WindowText(Widget());
  ReplaceWidget(*this, CreateChildWindow(WC_EDITW, MemoStyle(wrap), WS_EX_CLIENTEDGE, nullptr));
  SetWindowSubclass(Widget(), MemoProc, MemoSubclassId, 0);
  SetWindowTextW(Widget(), Wide(text).c_str());
  SendMessageW(Widget(), EM_SETREADONLY, FReadOnly, 0);
  OnChanged(Widget(), [this] { Changed(); });
}

std::string TMemo::Text() const { return WithoutCarriageReturns(WindowText(Widget())); }
void TMemo::SetText(const std::string& text) {
  SetWindowTextW(Widget(), Wide(WithCarriageReturns(text)).c_str());
  Changed();  // a multi-line edit sends no EN_CHANGE for WM_SETTEXT
}
void TMemo::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  SendMessageW(Widget(), EM_SETREADONLY, readOnly, 0);
}

int TMemo::HeightForLines(int lines) const { return EditHeight(Widget(), lines); }

TCheckBox::TCheckBox(TComponent* owner)
    : TButtonControl(owner, CreateChildWindow(WC_BUTTONW, BS_CHECKBOX, 0, owner)) {
  SetTabStop(true);
  OnClicked(Widget(), [this] { SetChecked(!Checked()); });
}

std::string TButtonControl::Caption() const { return WindowText(Widget()); }
void TButtonControl::SetCaption(const std::string& caption) {
  SetWindowTextW(Widget(), Wide(caption).c_str());
}
bool TButtonControl::Checked() const { return SendMessageW(Widget(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

TSize TButtonControl::PreferredSize(int) const {
  // The mark, a gap, and the caption on one line.
  const TTextMeasure measure(Widget());
  const TSize text = measure.Text(Caption(), DT_SINGLELINE);
  return {GetSystemMetrics(SM_CXMENUCHECK) + measure.BaseX + text.Width,
          std::max(text.Height, GetSystemMetrics(SM_CYMENUCHECK))};
}

void TCheckBox::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageW(Widget(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  Toggled();
}

TButton::TButton(TComponent* owner)
    : TControl(owner, CreateChildWindow(WC_BUTTONW, BS_PUSHBUTTON, 0, owner)) {
  SetTabStop(true);
  OnClicked(Widget(), [this] { Click(); });
}

std::string TButton::Caption() const { return WindowText(Widget()); }
void TButton::SetCaption(const std::string& caption) { SetWindowTextW(Widget(), Wide(caption).c_str()); }

TSize TButton::PreferredSize(int) const {
  // The caption with an average character and the frame on each side, at
  // least the usual push button of 50 x 14 dialog units.
  const TTextMeasure measure(Widget());
  const TSize text = measure.Text(Caption(), DT_SINGLELINE);
  const int lineHeight = measure.Metrics.tmHeight;
  return {
      std::max(text.Width + 2 * (measure.BaseX + 2 * GetSystemMetrics(SM_CXEDGE)), measure.BaseX * 50 / 4),
      std::max(text.Height + 4 * GetSystemMetrics(SM_CYEDGE), lineHeight * 14 / 8)};
}

void TButton::SetDefault(bool isDefault) {
  FDefault = isDefault;
  // The default button's heavier frame; Enter reaches it through the form.
  SendMessageW(Widget(), BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

TRadioButton::TRadioButton(TComponent* owner)
    : TButtonControl(owner, CreateChildWindow(WC_BUTTONW, BS_RADIOBUTTON, 0, owner)) {
  SetTabStop(false);  // only the checked button of the group is a tab stop
  OnClicked(Widget(), [this] {
    if (!Checked()) SetChecked(true);
  });
}

void TRadioButton::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageW(Widget(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (checked && ParentForm()) {
    // The buttons of one form are one group.
    for (TControl* c : ParentForm()->Controls())
      if (auto* sibling = dynamic_cast<TRadioButton*>(c); sibling && sibling != this)
        sibling->SetChecked(false);
  }
  Toggled(checked);
}

}  // namespace classlib
