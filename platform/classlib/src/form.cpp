// TForm's platform-free half: building from the stored layout, scaling to
// the screen, aligning and anchoring controls, tab order. The window's half
// is form_qt.cpp / form_win.cpp.
#include <algorithm>
#include <stdexcept>

#include "classlib/application.h"
#include "classlib/dispatch.h"
#include "classlib/resources.h"
#include "classlib/stdctrls.h"
#include "classlib_p.h"

namespace classlib {

void TForm::SetBorderIcons(TBorderIcons icons) {
  FBorderIcons = std::move(icons);
  // The border icons are part of the window's flags, so the flags are rebuilt on each change.
  UpdateWindowFlags();
}

void TForm::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->SetParentForm(this);
  // Controls added before the form is built, or while a layout is applied, keep their layout
  // TabOrder; LoadFromText sorts them all at the end. Controls added later get no anchor rule,
  // since RecordAnchors runs only while loading.
  if (!FLoaded || LayoutLoading()) return;
  // Built already: last in the tab order.
  control->SetTabOrder(static_cast<int>(FControls.size()));
  ApplyTabOrder();
}

int TForm::Scale(int designed) const {
  // This is the ratio of the text height now to the one the layout was designed with; before
  // ScaleToScreen has run, the value comes back unchanged. With 13 designed and 16 now, 100
  // becomes 123.
  return FDesignedTextHeight > 0 ? MulDiv(designed, FTextHeight, FDesignedTextHeight) : designed;
}

void FormClosed(TForm& form) {
  // OnClose runs first, so a handler that sets ModalResult keeps its result; only a modal showing
  // still at mrNone gets mrCancel.
  if (form.OnClose) Dispatch(form.HandlerName("OnClose"), [&form] { form.OnClose(&form); });
  if (form.FModal && form.FModalResult == mrNone) form.SetModalResult(mrCancel);
  if (Application && Application->MainForm() == &form) Application->Terminate();
}

void TForm::RemoveControl(TControl* control) {
  // Every copy of the pointer is removed. Its anchor rule and any focus still pending for it are
  // dropped too, so neither refers to the control later.
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  FAnchorRules.erase(control);
  if (FPendingFocus == control) FPendingFocus = nullptr;
}

TModalResult TForm::ShowModal() {
  // A form already shown modally cannot be shown modally again while that showing lasts.
  if (FModal) throw std::logic_error("form " + Name() + " is shown modally already");
  FModal = true;
  FModalResult = mrNone;
  // The destructor runs even when RunModalLoop throws, so the modal flag is cleared and the form
  // hidden on every way out.
  struct TLeave {
    TForm& Form;
    ~TLeave() {
      Form.FModal = false;
      Form.Hide();
    }
  } leave{*this};
  RunModalLoop();
  if (FModalResult == mrNone) FModalResult = mrCancel;  // the application ended
  return FModalResult;
}

void TForm::SetModalResult(TModalResult result) {
  FModalResult = result;
  // mrNone never ends the loop, and outside a modal showing the result is only stored.
  if (FModal && result != mrNone) EndModalLoop();
}

void TForm::SetActiveControl(TControl* control) {
  // The control is focused now if the form is showing; otherwise it waits in FPendingFocus until
  // FocusActiveControl runs.
  FPendingFocus = control;
  if (Showing()) FocusActiveControl();
}

void TForm::FocusActiveControl() {
  if (!FPendingFocus) return;
  FPendingFocus->SetFocus();
  // Clearing the pending control means it is focused only once.
  FPendingFocus = nullptr;
}

bool TForm::DialogKey(TDialogKey key) {
  // Buttons are tried in FControls order, not tab order. The first enabled, visible button whose
  // Default flag is set (for Enter) or Cancel flag (for any other key) is clicked.
  for (TControl* c : FControls) {
    auto* button = dynamic_cast<TButton*>(c);
    if (!button || !button->Enabled() || !button->Visible()) continue;
    if (key == TDialogKey::dkEnter ? button->Default() : button->Cancel()) {
      button->Click();
      return true;
    }
  }
  // When no button takes Escape, a modal form closes with mrCancel; Enter with no default button
  // is left for others.
  if (key != TDialogKey::dkEscape || !FModal) return false;
  SetModalResult(mrCancel);
  return true;
}

void TForm::Load() {
  const std::string name = ClassName();
  std::optional<std::string_view> text = FindResource(name);
  if (!text) throw ELayoutError(name, 0, "", "no stored layout for class " + name);
  LoadFromText(*text, name);
}

void TForm::LoadFromText(std::string_view text, std::string_view source) {
  if (FLoaded) throw ELayoutError(std::string(source), 0, "", "form is already built");
  // The flag is set before parsing, so a load that fails cannot be tried again on the same form.
  FLoaded = true;
  TLayoutObject root = ParseLayout(text, source);
  TLayoutLoader loader(*this, std::string(source));
  loader.Apply(root);
  // The order matters. Fonts and sizes are scaled first; alignment then works on the scaled sizes;
  // anchors record distances as aligned at the screen's density; OnCreate sees the finished form.
  ScaleToScreen();
  AlignControls();
  RecordAnchors();
  ApplyTabOrder();
  if (OnCreate) Dispatch(HandlerName("OnCreate"), [this] { OnCreate(this); });
}

void TForm::ScaleToScreen() {
  const int screen = Screen ? Screen->PixelsPerInch() : FPixelsPerInch;
  // Without a stored TextHeight, the design-time font is measured before any scaling.
  if (FTextHeight <= 0) FTextHeight = TextHeightOf(Font());
  FDesignedTextHeight = FTextHeight;
  if (screen == FPixelsPerInch) return;
  // Fonts follow the density; positions and sizes follow the text height
  // that the scaled font really has.
  auto scaleFont = [&](TFont font) {
    // Take a font of height -11 designed at 96 that is shown at 120: (-1320 - 48) / 96 truncates
    // to -14.
    font.Height = MulDiv(font.Height, screen, FPixelsPerInch);
    return font;
  };
  SetFont(scaleFont(Font()));
  for (TControl* c : FControls)
    if (!c->ParentFont()) c->SetFont(scaleFont(c->Font()));
  const int height = TextHeightOf(Font());
  // The measured text height decides the size, not the density. If the measured text height goes
  // from 13 to 16, Left 100 becomes 123.
  for (TControl* c : FControls) c->ChangeScale(height, FTextHeight);
  SetClientSize(MulDiv(ClientWidth(), height, FTextHeight), MulDiv(ClientHeight(), height, FTextHeight));
  FPixelsPerInch = screen;
  FTextHeight = height;
}

void TForm::AlignControls() {
  // What is left of the client area: [left, right) x [top, bottom).
  int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();
  // The passes run top, bottom, left, right, then client, with FControls order inside each pass.
  // Top and bottom controls take the full remaining width; left and right controls take the height
  // left between them.
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (TControl* c : FControls) {
      if (c->Align() != pass) continue;
      switch (pass) {
        case TAlign::alTop:
          c->SetBounds(left, top, right - left, c->Height());
          top += c->Height();
          break;
        case TAlign::alBottom:
          c->SetBounds(left, bottom - c->Height(), right - left, c->Height());
          bottom -= c->Height();
          break;
        case TAlign::alLeft:
          c->SetBounds(left, top, c->Width(), bottom - top);
          left += c->Width();
          break;
        case TAlign::alRight:
          c->SetBounds(right - c->Width(), top, c->Width(), bottom - top);
          right -= c->Width();
          break;
        // In a client area of 400x300 holding a top control 30 high and a left control 100 wide,
        // an alClient control gets (100,30) and 300x270. Several alClient controls all get the
        // same rectangle.
        case TAlign::alClient:
          c->SetBounds(left, top, right - left, bottom - top);
          break;
        case TAlign::alNone:
          break;
      }
    }
  }
  // Anchored controls keep their distances to the anchored edges.
  for (auto& [c, rule] : FAnchorRules) {
    // Aligned controls were just placed by their alignment, so their anchors are skipped.
    if (c->Align() != TAlign::alNone) continue;
    const TAnchors& a = c->Anchors();
    int x = c->Left(), y = c->Top(), width = c->Width(), height = c->Height();
    // With both left and right anchors, the width stretches. With right alone, the control moves:
    // a recorded Right of 20 and a width of 80 in a client 500 wide put x at 400.
    if (a.count(TAnchorKind::akRight)) {
      if (a.count(TAnchorKind::akLeft))
        width = std::max(0, ClientWidth() - rule.Left - rule.Right);
      else
        x = ClientWidth() - rule.Right - width;
    }
    if (a.count(TAnchorKind::akBottom)) {
      if (a.count(TAnchorKind::akTop))
        height = std::max(0, ClientHeight() - rule.Top - rule.Bottom);
      else
        y = ClientHeight() - rule.Bottom - height;
    }
    c->SetBounds(x, y, width, height);
  }
}

void TForm::RecordAnchors() {
  FAnchorRules.clear();
  for (TControl* c : FControls)
    FAnchorRules[c] = {c->Left(),
                       c->Top(),
                       ClientWidth() - c->Left() - c->Width(),
                       ClientHeight() - c->Top() - c->Height(),
                       c->Width(),
                       c->Height()};
}

void TForm::ApplyTabOrder() {
  std::vector<TControl*> order = FControls;
  // The stable sort keeps FControls order among equal TabOrder values.
  std::stable_sort(order.begin(), order.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  // Renumbering from 0 removes gaps and duplicates before ChainTabOrder links the controls in this
  // order.
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->SetTabOrder(static_cast<int>(i));
  ChainTabOrder(order);
}

}  // namespace classlib
