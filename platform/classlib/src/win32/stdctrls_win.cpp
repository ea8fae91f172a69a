// Buttons' Win32 half: the system's push buttons and radio buttons. The
// radio buttons are plain (BS_RADIOBUTTON), not automatic: the class library
// keeps the group of a form itself, so that a click on the checked button
// raises nothing and a programmatic change behaves as a click would.
#include "classlib/stdctrls.h"

#include "classlib/forms.h"
#include "classlib_p.h"

namespace classlib {
namespace {

std::string WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// Buttons tell their parent of a click with BN_CLICKED.
void OnClicked(HWND button, std::function<void()> clicked) {
  SetNotifyHandler(button, [clicked = std::move(clicked)](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
    clicked();
    result = 0;
    return true;
  });
}

}  // namespace

TButton::TButton(TComponent* owner) : TControl(owner, CreateChildWindow(WC_BUTTONW, BS_PUSHBUTTON, 0, owner)) {
  SetTabStop(true);
  OnClicked(Widget(), [this] { Click(); });
}

std::string TButton::Caption() const { return WindowText(Widget()); }
void TButton::SetCaption(const std::string& caption) { SetWindowTextW(Widget(), Wide(caption).c_str()); }

TRadioButton::TRadioButton(TComponent* owner)
    : TControl(owner, CreateChildWindow(WC_BUTTONW, BS_RADIOBUTTON, 0, owner)) {
  SetTabStop(false);  // only the checked button of the group is a tab stop
  OnClicked(Widget(), [this] {
    if (!Checked()) SetChecked(true);
  });
}

std::string TRadioButton::Caption() const { return WindowText(Widget()); }
void TRadioButton::SetCaption(const std::string& caption) { SetWindowTextW(Widget(), Wide(caption).c_str()); }

bool TRadioButton::Checked() const { return SendMessageW(Widget(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TRadioButton::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageW(Widget(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (checked && ParentForm()) {
    // The buttons of one form are one group.
    for (TControl* c : ParentForm()->Controls())
      if (auto* sibling = dynamic_cast<TRadioButton*>(c); sibling && sibling != this) sibling->SetChecked(false);
  }
  Toggled(checked);
}

}  // namespace classlib
