// The standard controls' platform-free half: their stored-layout
// properties, what a click or a change raises, a memo's height for its lines.
#include "classlib/stdctrls.h"

#include <algorithm>

#include "classlib/dispatch.h"
#include "classlib_p.h"

namespace classlib {
// Applies one stored-layout property and returns true when it is handled here. Any other name goes
// to TControl, and its result is returned unchanged.
bool TLabel::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Caption") {
    SetCaption(loader.String(v));
  } else if (name == "WordWrap") {
    SetWordWrap(loader.Bool(v));
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

bool TCustomEdit::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Text") {
    SetText(loader.String(v));
  } else if (name == "ReadOnly") {
    SetReadOnly(loader.Bool(v));
  } else if (name == "OnChange") {
    // Binds the stored handler to OnChange through the loader, with this control as the object it
    // acts on.
    loader.Event(v, *this, OnChange);
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

void TCustomEdit::Changed() {
  // Nothing runs when no handler is set. Otherwise the call goes through Dispatch under the
  // handler's name.
  if (OnChange) Dispatch(HandlerName("OnChange"), [this] { OnChange(this); });
}

bool TMemo::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Lines") {
    const int lines = loader.Int(v);
    // Counts below 0 or above 1000 are reported through the loader's Fail.
    if (lines < 0 || lines > 1000) loader.Fail("line count out of range");
    SetVisibleLines(lines);
  } else if (name == "WordWrap") {
    SetWordWrap(loader.Bool(v));
  } else {
    return TCustomEdit::SetLayoutProperty(name, v, loader);
  }
  return true;
}

void TMemo::SetVisibleLines(int lines) {
  // A negative count becomes 0, which turns off height fitting.
  FVisibleLines = std::max(0, lines);
  FitLines();
}

void TMemo::ChangeScale(int multiplier, int divisor) {
  TCustomEdit::ChangeScale(multiplier, divisor);
  // Rescaling can shrink the height below what the lines need, so the height is fitted again
  // afterwards.
  FitLines();
}

// A new font changes the line spacing, so the height is fitted again.
void TMemo::FontChanged() { FitLines(); }

void TMemo::FitLines() {
  // With zero lines no fitting is done, and the height stays as it was set.
  if (FVisibleLines <= 0) return;
  const int needed = HeightForLines(FVisibleLines);
  // The height only grows. For example, if the lines need 60, a height of 40 becomes 60, and a
  // height of 80 stays as it is.
  if (needed > Height()) SetBounds(Left(), Top(), Width(), needed);
}

bool TButtonControl::SetLayoutProperty(const std::string& name, const TLayoutValue& v,
                                       TLayoutLoader& loader) {
  if (name == "Caption") {
    SetCaption(loader.String(v));
  } else if (name == "Checked") {
    SetChecked(loader.Bool(v));
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

// Every change of a check box's state, whether from a click or from SetChecked, runs
// TControl::Click.
void TCheckBox::Toggled() { TControl::Click(); }

bool TButton::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Caption") {
    SetCaption(loader.String(v));
  } else if (name == "ModalResult") {
    // A name outside these eight is left to the loader's Enum to handle.
    SetModalResult(loader.Enum<TModalResult>(v, {{"mrNone", mrNone},
                                                 {"mrOk", mrOk},
                                                 {"mrCancel", mrCancel},
                                                 {"mrAbort", mrAbort},
                                                 {"mrRetry", mrRetry},
                                                 {"mrIgnore", mrIgnore},
                                                 {"mrYes", mrYes},
                                                 {"mrNo", mrNo}}));
  } else if (name == "Default") {
    SetDefault(loader.Bool(v));
  } else if (name == "Cancel") {
    SetCancel(loader.Bool(v));
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

void TButton::Click() {
  TControl::Click();
  // The base Click runs first. Then a button with a modal result other than mrNone hands that
  // result to its form, if it has one.
  if (FModalResult != mrNone && ParentForm()) ParentForm()->SetModalResult(FModalResult);
}

void TRadioButton::Toggled(bool checked) {
  // Called for the button that becomes checked and for the one it unchecks.
  SetTabStop(checked);
  // Only the button that becomes checked clicks, and not while its layout is loading, so a stored
  // Checked value raises no click.
  if (checked && !LayoutLoading()) Click();
}

}  // namespace classlib
