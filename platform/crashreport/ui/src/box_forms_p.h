// The crash reporter's boxes are forms of the class library built in code:
// the base they share (a form scaled to the screen as stored layouts are,
// controls added by name, a row of buttons), the plain message box, and the
// one place a box is run modally (where a test's hook sees it).
#pragma once

#include <string>
#include <vector>

#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/stdctrls.h"

namespace crashreport::detail {

class TBoxForm : public classlib::TForm {
 public:
  // A form called name, titled caption, with the system menu only, whose
  // lengths are given as at 96 dpi (Scale()).
  TBoxForm(classlib::TComponent* owner, const std::string& name, const std::string& caption);

  // A control of class T called name, placed on this form.
  template <typename T>
  T* Add(const std::string& name) {
    auto* control = new T(this);
    control->SetName(name);
    InsertControl(control);
    return control;
  }
  // A button called name that ends a modal showing with result (mrNone:
  // it does not), the Default and Cancel buttons as said.
  classlib::TButton* AddButton(const std::string& name, const std::string& caption,
                               classlib::TModalResult result = classlib::mrNone);

  // The room around and between things.
  int Margin() const { return Scale(12); }
  int Gap() const { return Scale(8); }
  // The width a row of buttons takes, each as wide as its caption needs
  // and at least the usual button width.
  int RowWidth(const std::vector<classlib::TButton*>& buttons) const;
  // Places the buttons side by side at top, centred in the client width;
  // returns the row's height.
  int PlaceRow(const std::vector<classlib::TButton*>& buttons, int top);
  // A label called name with text, wrapped to width at left, top and as
  // tall as its text.
  classlib::TLabel* AddText(const std::string& name, const std::string& text, int left, int top, int width);
  // The icon of type and, to its right, text ("MessageLabel") across the
  // client width; returns the bottom of the two.
  int AddIconAndText(classlib::TMsgDlgType type, const std::string& text);
};

// A plain message box: an icon, the text and an OK button. With details, a
// button captioned detailsCaption shows them below the text in a read-only
// box, and hides them again. Named by the caller ("MessageBox",
// "SendFailedBox"...); its controls are "MessageLabel", "DetailsBtn",
// "DetailsText", "OkBtn".
class TMessageForm : public TBoxForm {
 public:
  TMessageForm(const std::string& name, const std::string& title, const std::string& text,
               const std::string& okText, classlib::TMsgDlgType type = classlib::TMsgDlgType::mtWarning,
               const std::string& details = {}, const std::string& detailsCaption = {});

 private:
  void DetailsClick(classlib::TObject*);
  // Places the details (when shown) and the buttons below the text.
  void Arrange();
  int FTextBottom = 0;
  classlib::TMemo* FDetails = nullptr;
  std::vector<classlib::TButton*> FRow;
};

// Show a box, or one of the assistants' dialogs (the pages, the screenshot
// editor), modally and return its result; a test's hook (box_hooks_p.h)
// sees it first, once its modal loop runs.
classlib::TModalResult RunBox(classlib::TForm& box);
classlib::TModalResult RunDialog(classlib::TForm& dialog);

}  // namespace crashreport::detail
