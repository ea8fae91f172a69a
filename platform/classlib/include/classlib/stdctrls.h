// The standard controls: labels, edits, check boxes, push buttons and radio
// buttons.
#pragma once

#include "classlib/controls.h"

namespace classlib {

// Text on a form; never takes the focus. With WordWrap the caption breaks
// into lines at spaces to fit the width; without, it stays one line (cut
// at the right edge).
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool wrap);
  TSize PreferredSize(int width = 0) const override;
  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;

 private:
  bool FWordWrap = false;
};

// The edits' common part: the text, whether the user may change it, and
// OnChange, raised whenever the text changes (by the user or by SetText; the
// text stored in the layout raises nothing, as events are bound after it).
class TCustomEdit : public TControl {
 public:
  using TControl::TControl;
  // UTF-8; a memo's lines end with "\n".
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
  bool ReadOnly() const { return FReadOnly; }
  virtual void SetReadOnly(bool readOnly) = 0;
  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;

  TNotifyEvent OnChange;

 protected:
  void Changed();
  bool FReadOnly = false;
};

// A one-line edit.
class TEdit : public TCustomEdit {
 public:
  explicit TEdit(TComponent* owner);
  std::string Text() const override;
  void SetText(const std::string& text) override;
  void SetReadOnly(bool readOnly) override;
  // The current width; the height of one line with the edit's frame.
  TSize PreferredSize(int width = 0) const override;
};

// A multi-line edit that scrolls. With WordWrap (the default) long lines
// break at the right edge; without, they scroll sideways. Lines, a layout
// property, is how many lines of its font it shows at least: it grows
// taller when its height holds fewer (after scaling too).
class TMemo : public TCustomEdit {
 public:
  explicit TMemo(TComponent* owner);
  std::string Text() const override;
  void SetText(const std::string& text) override;
  void SetReadOnly(bool readOnly) override;
  int VisibleLines() const { return FVisibleLines; }
  void SetVisibleLines(int lines);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool wrap);
  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;

 protected:
  void ChangeScale(int multiplier, int divisor) override;
  void FontChanged() override;

 private:
  // The height that shows lines lines of the memo's font, frame included.
  int HeightForLines(int lines) const;
  void FitLines();
  int FVisibleLines = 0;
  bool FWordWrap = true;
};

// The common part of check boxes and radio buttons: a caption and a check
// mark, which their layouts set (Caption, Checked).
class TButtonControl : public TControl {
 public:
  using TControl::TControl;
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  bool Checked() const;
  virtual void SetChecked(bool checked) = 0;
  TSize PreferredSize(int width = 0) const override;
  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;
};

// A check box. OnClick is raised whenever Checked changes (by the user or
// by SetChecked; the stored state raises nothing, as events are bound after
// it).
class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* owner);
  void SetChecked(bool checked) override;

 private:
  void Toggled();
};

// A push button. A button with a ModalResult ends the modal showing of its
// form with that result when clicked (after OnClick). On a form, Enter
// clicks the Default button and Escape the Cancel button (see TForm).
class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner);
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result) { FModalResult = result; }
  bool Default() const { return FDefault; }
  void SetDefault(bool isDefault);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool isCancel) { FCancel = isCancel; }
  TSize PreferredSize(int width = 0) const override;
  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;
  // Acts as a click by the user: raises OnClick, then hands on the modal result.
  void Click();

 private:
  TModalResult FModalResult = mrNone;
  bool FDefault = false;
  bool FCancel = false;
};

// Radio buttons placed on the same form form one group: checking one
// unchecks the others. A button raises OnClick when it becomes checked (not
// when the user clicks the one already checked, and not while the form is
// being built from its layout). Only the checked button of a group is a tab
// stop, so Tab enters the group at its checked button.
class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* owner);
  void SetChecked(bool checked) override;

 private:
  void Toggled(bool checked);
};

}  // namespace classlib
