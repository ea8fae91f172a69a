// A form class like the crash reporter's assistant pages, for loading their
// stored layouts in the class library's tests: it takes the pages' own
// properties (the page's size and refresh period; what an edit's text means
// to the report) and records them.
#pragma once

#include <map>
#include <string>

#include "classlib/forms.h"
#include "classlib/layout_loader.h"
#include "classlib/stdctrls.h"

class TCrPage : public classlib::TForm {
 public:
  using TForm::TForm;
  int Timer = -1;
  // "<control>.<property>" -> the value, as text.
  std::map<std::string, std::string> FieldRoles;
  int ScreenshotClicks = 0;

  void EditScreenshot(classlib::TObject*) { ++ScreenshotClicks; }

 protected:
  void Publish(classlib::TPublisher& p) override {
    p.Handler<&TCrPage::EditScreenshot>("EditScreenshot", this);
  }

  bool SetLayoutProperty(const std::string& name, const classlib::TLayoutValue& v,
                         classlib::TLayoutLoader& loader) override {
    if (name == "Timer") {
      Timer = loader.Int(v);
      if (Timer < 0) loader.Fail("a period is not negative");
    } else if (name == "Width") {
      SetClientSize(loader.Int(v), ClientHeight());
    } else if (name == "Height") {
      SetClientSize(ClientWidth(), loader.Int(v));
    } else {
      return TForm::SetLayoutProperty(name, v, loader);
    }
    return true;
  }

  // Only edits carry report fields.
  bool SetControlLayoutProperty(classlib::TControl& control, const std::string& name,
                                const classlib::TLayoutValue& v, classlib::TLayoutLoader& loader) override {
    if (!dynamic_cast<classlib::TCustomEdit*>(&control)) return false;
    std::string value;
    if (name == "Required")
      value = loader.Bool(v) ? "true" : "false";
    else if (name == "ReportAs" || name == "ReportSection")
      value = loader.String(v);
    else
      return false;
    FieldRoles[control.Name() + "." + name] = value;
    return true;
  }
};
