// TControl's platform-free half: alignment, fonts, scaling, events. The
// widget's half is control_qt.cpp / control_win.cpp.
#include "classlib/dispatch.h"
#include "classlib/forms.h"
#include "classlib_p.h"

namespace classlib {

// Realigning is the form's job, so a control that is on no form only records the value here; the
// form's AlignControls places it later.
void TControl::SetAlign(TAlign align) {
  FAlign = align;
  if (FParentForm) FParentForm->AlignControls();
}

void TControl::SetAnchors(TAnchors anchors) { FAnchors = std::move(anchors); }

// Font() answers differently once this flag changes, so ApplyFont must run after it is stored.
void TControl::SetParentFont(bool parentFont) {
  FParentFont = parentFont;
  ApplyFont();
}

// The check against this keeps a form whose parent form is itself from asking itself again, which
// would never end.
const TFont& TControl::Font() const {
  if (FParentFont && FParentForm && FParentForm != this) return FParentForm->Font();
  return FFont;
}

// Setting a font explicitly turns ParentFont off, so this font wins over the form's from then on.
void TControl::SetFont(const TFont& font) {
  FFont = font;
  FParentFont = false;
  ApplyFont();
}

// Each value is rounded half away from zero. For example, with multiplier 16 and divisor 13, a
// Left of 100 becomes (1600 + 6) / 13 = 123.
void TControl::ChangeScale(int multiplier, int divisor) {
  SetBounds(MulDiv(Left(), multiplier, divisor), MulDiv(Top(), multiplier, divisor),
            MulDiv(Width(), multiplier, divisor), MulDiv(Height(), multiplier, divisor));
}

TSize TControl::PreferredSize(int) const { return {Width(), Height()}; }

void TControl::Click() {
  if (OnClick) Dispatch(HandlerName("OnClick"), [this] { OnClick(this); });
}

// accept is taken by reference, so the handler's answer reaches the caller. With no handler it
// stays as the caller set it; drag.cpp passes false, which means the drop is refused.
void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  if (OnDragOver) Dispatch(HandlerName("OnDragOver"), [&] { OnDragOver(this, source, x, y, state, accept); });
}

void TControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) Dispatch(HandlerName("OnDragDrop"), [&] { OnDragDrop(this, source, x, y); });
}

// The pointer points into the stored string, so it stays good only until SetHandlerName replaces
// that event's name. An event with no recorded name gives "".
const char* TControl::HandlerName(const std::string& event) const {
  auto it = FHandlerNames.find(event);
  return it == FHandlerNames.end() ? "" : it->second.c_str();
}

void TControl::SetHandlerName(const std::string& event, std::string handler) {
  FHandlerNames[event] = std::move(handler);
}

}  // namespace classlib
