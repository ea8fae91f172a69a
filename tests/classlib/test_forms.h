// A small form class for the class library's tests: its handlers record what
// reached them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "classlib/comctrls.h"
#include "classlib/extctrls.h"
#include "classlib/stdctrls.h"

// A form for the class library's tests that is filled from layout text. Publish lists its control
// pointers and handlers by name, so a layout's control entries and its On... lines can reach them.
// Each handler appends one string to Calls, and tests compare that list as a whole. ThrowOnClick,
// HookResult and HookClearsCallHelp steer what Clicked and Help do. BuildTestForm makes an unowned
// form, loads a layout into it and returns it without showing it.
class TTestForm : public classlib::TForm {
 public:
  using TForm::TForm;
  // These stay null unless the loaded layout has a control of the same name. TestLayout fills only
  // Radio1, Radio2 and Button1; ControlsLayout fills the rest.
  classlib::TButton* Button1 = nullptr;
  classlib::TRadioButton* Radio1 = nullptr;
  classlib::TRadioButton* Radio2 = nullptr;
  classlib::TListView* List1 = nullptr;
  classlib::TLabel* Label1 = nullptr;
  classlib::TEdit* Edit1 = nullptr;
  classlib::TMemo* Memo1 = nullptr;
  classlib::TCheckBox* Check1 = nullptr;
  classlib::TImage* Image1 = nullptr;
  classlib::TButton* OkBtn = nullptr;
  classlib::TButton* CancelBtn = nullptr;
  // Entries appear in the order the handlers ran, for example "Clicked:Button1",
  // "Changed:Edit1:stored!" or "Down:left:3,4". Tests clear this list before acting.
  std::vector<std::string> Calls;
  // Clicked records its entry before it throws, so a failing click still shows in Calls.
  bool ThrowOnClick = false;
  // Help returns this value as its result.
  bool HookResult = false;
  // When set, Help clears the caller's callHelp flag; when unset, Help leaves the flag unchanged.
  bool HookClearsCallHelp = false;

  void Clicked(classlib::TObject* sender) {
    // The sender is cast to TComponent without a check, so only components should raise this
    // handler.
    Calls.push_back("Clicked:" + static_cast<classlib::TComponent*>(sender)->Name());
    if (ThrowOnClick) throw std::runtime_error("handler failed");
  }
  void Created(classlib::TObject*) { Calls.push_back("Created"); }
  void Changed(classlib::TObject* sender) {
    // The text is read after the change. Typing "!?" into "stored" records "stored!" and then
    // "stored!?".
    auto* edit = static_cast<classlib::TCustomEdit*>(sender);
    Calls.push_back("Changed:" + edit->Name() + ":" + edit->Text());
  }
  // Any button other than left or right prints as "middle".
  static const char* ButtonName(classlib::TMouseButton button) {
    return button == classlib::TMouseButton::mbLeft    ? "left"
           : button == classlib::TMouseButton::mbRight ? "right"
                                                       : "middle";
  }
  void MouseDown(classlib::TObject*, classlib::TMouseButton button, int x, int y) {
    Calls.push_back(std::string("Down:") + ButtonName(button) + ":" + std::to_string(x) + "," +
                    std::to_string(y));
  }
  void MouseMove(classlib::TObject*, int x, int y) {
    Calls.push_back("Move:" + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseUp(classlib::TObject*, classlib::TMouseButton button, int x, int y) {
    Calls.push_back(std::string("Up:") + ButtonName(button) + ":" + std::to_string(x) + "," +
                    std::to_string(y));
  }
  // Every drag is accepted, whatever its source, position or state.
  void Over(classlib::TObject*, classlib::TObject*, int, int, classlib::TDragState, bool& accept) {
    accept = true;
  }
  // The command and data are recorded as decimal text, for example "FormHelp:42:0".
  bool Help(std::uint16_t command, std::intptr_t data, bool& callHelp) {
    Calls.push_back("FormHelp:" + std::to_string(command) + ":" + std::to_string(data));
    if (HookClearsCallHelp) callHelp = false;
    return HookResult;
  }

 protected:
  // These names must match the layouts' control names and the handler names after On..., such as
  // "OnClick = Clicked"; a layout naming anything else has nothing to bind to here.
  void Publish(classlib::TPublisher& p) override {
    p.Field("Button1", Button1);
    p.Field("Radio1", Radio1);
    p.Field("Radio2", Radio2);
    p.Field("List1", List1);
    p.Field("Label1", Label1);
    p.Field("Edit1", Edit1);
    p.Field("Memo1", Memo1);
    p.Field("Check1", Check1);
    p.Field("Image1", Image1);
    p.Field("OkBtn", OkBtn);
    p.Field("CancelBtn", CancelBtn);
    p.Handler<&TTestForm::Changed>("Changed", this);
    p.Handler<&TTestForm::MouseDown>("MouseDown", this);
    p.Handler<&TTestForm::MouseMove>("MouseMove", this);
    p.Handler<&TTestForm::MouseUp>("MouseUp", this);
    p.Handler<&TTestForm::Clicked>("Clicked", this);
    p.Handler<&TTestForm::Created>("Created", this);
    p.Handler<&TTestForm::Over>("Over", this);
    p.Handler<&TTestForm::Help>("Help", this);
  }
};

// At load, OnCreate = Created records "Created" in Calls. The form's HelpContext is 7 and
// Button1's is 42.
inline const char* const TestLayout = R"(form TestForm : TTestForm
  Caption = "Test"
  ClientWidth = 300
  ClientHeight = 200
  PixelsPerInch = 120
  TextHeight = 16
  HelpContext = 7
  OnCreate = Created
  control Radio1 : TRadioButton
    Left = 8
    Top = 8
    Width = 120
    Height = 17
    Caption = "One"
    Checked = true
    OnClick = Clicked
  end
  control Radio2 : TRadioButton
    Left = 8
    Top = 30
    Width = 120
    Height = 17
    Caption = "Two"
    OnClick = Clicked
  end
  control Button1 : TButton
    Left = 150
    Top = 8
    Width = 90
    Height = 26
    Caption = "Go"
    HelpContext = 42
    OnClick = Clicked
  end
end
)";

// The standard controls, a picture and a dialog's buttons, at the test's
// density (120 per inch), so that nothing is scaled.
inline const char* const ControlsLayout = R"(form ControlsForm : TTestForm
  Caption = "Controls"
  ClientWidth = 320
  ClientHeight = 260
  PixelsPerInch = 120
  TextHeight = 16
  ActiveControl = Edit1
  control Label1 : TLabel
    Left = 8
    Top = 8
    Width = 100
    Height = 60
    Caption = "a caption long enough to need more than one line"
  end
  control Edit1 : TEdit
    Left = 120
    Top = 8
    Width = 180
    Height = 24
    Text = "stored"
    OnChange = Changed
  end
  control Memo1 : TMemo
    Left = 120
    Top = 40
    Width = 180
    Height = 20
    Lines = 4
    OnChange = Changed
  end
  control Check1 : TCheckBox
    Left = 8
    Top = 120
    Width = 150
    Height = 20
    Caption = "Check"
    Checked = true
    OnClick = Clicked
  end
  control Image1 : TImage
    Left = 8
    Top = 150
    Width = 100
    Height = 60
    Bordered = true
    OnClick = Clicked
    OnMouseDown = MouseDown
    OnMouseMove = MouseMove
    OnMouseUp = MouseUp
  end
  control OkBtn : TButton
    Left = 120
    Top = 220
    Width = 80
    Height = 28
    Caption = "OK"
    Default = true
    ModalResult = mrOk
    OnClick = Clicked
  end
  control CancelBtn : TButton
    Left = 210
    Top = 220
    Width = 80
    Height = 28
    Caption = "Cancel"
    Cancel = true
    ModalResult = mrCancel
    OnClick = Clicked
  end
end
)";

// A test form built from layout, not shown.
inline std::unique_ptr<TTestForm> BuildTestForm(const std::string& layout) {
  // The form has no owner, so the returned unique_ptr alone destroys it.
  auto form = std::make_unique<TTestForm>(nullptr);
  // Loading sets the published fields and binds the handlers. Focus and pixels need the form
  // shown, which the tests do themselves.
  form->LoadFromText(layout, "test layout");
  return form;
}
