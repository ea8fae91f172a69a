// Buttons' platform-free half: their stored-layout properties.
#include "classlib/stdctrls.h"

#include "classlib_p.h"

namespace classlib {

bool TButton::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name != "Caption") return TControl::SetLayoutProperty(name, v, loader);
  SetCaption(loader.String(v));
  return true;
}

bool TRadioButton::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "Caption") {
    SetCaption(loader.String(v));
  } else if (name == "Checked") {
    SetChecked(loader.Bool(v));
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

void TRadioButton::Toggled(bool checked) {
  // Called for the button that becomes checked and for the one it unchecks.
  SetTabStop(checked);
  if (checked && !LayoutLoading()) Click();
}

}  // namespace classlib
