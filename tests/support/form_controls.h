// A form's controls found by name, and pressed as the user presses them,
// for the tests of forms on both systems.
#pragma once

#include <gtest/gtest.h>

#include "classlib/forms.h"
#include "classlib/stdctrls.h"

template <class T>
T* Find(const classlib::TForm& form, const char* name) {
  T* control = dynamic_cast<T*>(form.FindComponent(name));
  EXPECT_TRUE(control) << form.Name() << " has no " << name;
  return control;
}

// A click as the user makes it: nothing happens on a disabled button.
inline void Press(const classlib::TForm& form, const char* name) {
  classlib::TButton* button = Find<classlib::TButton>(form, name);
  if (button && button->Enabled()) button->Click();
}
