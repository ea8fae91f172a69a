// TForm: a top-level window built from a stored layout. A form class names
// its controls and handlers in Publish(), so the layout can fill the fields
// and bind events by name; CreateForm() (application.h) builds it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "classlib/controls.h"

namespace classlib {

enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = std::set<TBorderIcon>;

// What a form class makes known to its stored layout: fields that receive the
// controls created by name, and handlers that events are bound to by name.
class TPublisher {
 public:
  template <typename T>
  void Field(const std::string& name, T*& field) {
    FFields[name] = [&field](TComponent* c) {
      T* typed = dynamic_cast<T*>(c);
      if (typed) field = typed;
      return typed != nullptr;
    };
  }
  template <auto Method, typename C>
  void Handler(const std::string& name, C* instance) {
    using TEvent = typename TEventOf<decltype(Method)>::Type;
    FHandlers[name] = {std::type_index(typeid(TEvent)), TEvent::template Of<Method>(instance)};
  }

  // Sets the field called name to component. False when there is no such
  // field; throws std::bad_cast-free: returns false too when the field's
  // type does not fit (the loader reports it).
  bool HasField(const std::string& name) const { return FFields.count(name) != 0; }
  bool AssignField(const std::string& name, TComponent* component) const;

  // The handler called name as an event slot of type TEvent: nullptr when
  // there is none; *wrongType tells whether one exists with another shape.
  template <typename TEvent>
  const TEvent* FindHandler(const std::string& name, bool* wrongType) const {
    auto it = FHandlers.find(name);
    *wrongType = false;
    if (it == FHandlers.end()) return nullptr;
    if (it->second.Type != std::type_index(typeid(TEvent))) {
      *wrongType = true;
      return nullptr;
    }
    return std::any_cast<TEvent>(&it->second.Slot);
  }

 private:
  template <typename M>
  struct TEventOf;
  template <typename C, typename R, typename... A>
  struct TEventOf<R (C::*)(A...)> {
    using Type = TMethod<R(A...)>;
  };
  struct THandler {
    std::type_index Type{typeid(void)};
    std::any Slot;
  };
  std::map<std::string, std::function<bool(TComponent*)>> FFields;
  std::map<std::string, THandler> FHandlers;
};

// A form whose owner is another form is a window of its own, transient for
// (on Windows: owned by) its owner's window: it stays above it, and while
// the owner is shown modally, the owned form takes input too.
class TForm : public TControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);

  const TBorderIcons& BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons icons);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool on) { FAutoScroll = on; }

  // The density and text height the layout was made for, and those in force
  // after scaling to the screen.
  int PixelsPerInch() const { return FPixelsPerInch; }
  int TextHeight() const { return FTextHeight; }
  // A length as the layout was designed (at its density and text height)
  // in the form's pixels now, scaled as the loader scaled the layout: for
  // code that places controls after building. Unchanged on a form that was
  // not scaled or has no layout.
  int Scale(int designed) const;

  // The form's own help hook, asked before the application's.
  THelpEvent OnHelp;
  TNotifyEvent OnCreate;
  // Raised when the window is closed, by the user (the title bar's button,
  // the system's close key) or by Close(), modal or not. Then a modal form
  // ends with mrCancel unless it has a result; a modeless one is hidden
  // (not freed); the main form ends the application.
  TNotifyEvent OnClose;

  // The controls placed on the form, in the order they were inserted.
  const std::vector<TControl*>& Controls() const { return FControls; }
  // Places control on the form, after the controls it has (also in the tab
  // order), in the form's pixels and font. Built in code, a control is
  // created with the form as its owner, so that the form frees it. Call it
  // during building or afterwards; a control inserted after the form was
  // built is not anchored: it keeps the bounds code gives it.
  void InsertControl(TControl* control);
  // The control that has the keyboard focus, or nullptr.
  TControl* ActiveControl() const;

  void Show();
  void Hide();
  // Closes the window; a modal form ends with mrCancel unless it has a result.
  void Close();
  bool Showing() const;

  // Shows the form and takes the input of the program's other windows until
  // ModalResult becomes other than mrNone: a button with a ModalResult was
  // clicked, code set it, Escape was pressed (mrCancel, where no Cancel
  // button takes it), or the window was closed (mrCancel). Then hides the
  // form and returns the result. When the application terminates meanwhile,
  // returns mrCancel. ModalResult is mrNone again on entry.
  TModalResult ShowModal();
  bool Modal() const { return FModal; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result);

  // Gives control the focus, now or, while the form is hidden, once it is
  // shown. The layout property ActiveControl names it.
  void SetActiveControl(TControl* control);

  // Enter and Escape on the form: Enter clicks the enabled Default button,
  // Escape the enabled Cancel button, modal or not; Escape on a modal form without one
  // ends it with mrCancel. Returns whether the key was used.
  enum class TDialogKey { dkEnter, dkEscape };
  bool DialogKey(TDialogKey key);

  // The native window's id, created on first use (an X11 window id, or an
  // HWND on Windows).
  std::uintptr_t Handle() const;

  // Builds the form from the stored layout named after its class, scales it
  // to the screen and raises OnCreate. Called once by CreateForm(). Throws
  // ELayoutError for a missing or malformed layout.
  void Load();
  // As Load(), from the given layout text (tests, pages).
  void LoadFromText(std::string_view text, std::string_view source);

  bool SetLayoutProperty(const std::string& name, const TLayoutValue& value, TLayoutLoader& loader) override;
  // Applies a stored-layout property of control, one of this form's
  // controls, that the control's class does not know: a form class whose
  // layouts give their controls properties of the program's own (what a
  // field means to the program, say) takes them here. False when the form
  // has none of that name either; the loader then fails naming the line.
  // Value errors are raised through the loader.
  virtual bool SetControlLayoutProperty(TControl& control, const std::string& name, const TLayoutValue& value,
                                        TLayoutLoader& loader);

  // Re-lays out aligned and anchored controls for the current client size.
  void AlignControls();

 protected:
  // Makes the form's controls and handlers known to its layout.
  virtual void Publish(TPublisher&) {}

 private:
  friend class TControl;
  friend class TLayoutLoader;
  // Places the window's outer top-left corner on the screen.
  void MoveTo(int left, int top);
  void RemoveControl(TControl* control);
  void ScaleToScreen();
  void ApplyTabOrder();
  // Chains the controls' widgets so that Tab visits them in this order.
  void ChainTabOrder(const std::vector<TControl*>& order);
  void RecordAnchors();
  void UpdateWindowFlags();
  // The platform's modal loop: runs until ModalResult is set or the
  // application terminates; and its wake-up when the result is set.
  void RunModalLoop();
  void EndModalLoop();
  void FocusActiveControl();
  // The window was closed (the platform's half tells, classlib_p.h).
  friend void FormClosed(TForm& form);

  std::vector<TControl*> FControls;
  TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
  TColor FColor = TColor::clBtnFace;
  bool FAutoScroll = false;
  int FPixelsPerInch = 96;
  int FTextHeight = 0;
  int FDesignedTextHeight = 0;  // the layout's, before scaling
  bool FLoaded = false;
  bool FModal = false;
  TModalResult FModalResult = mrNone;
  TControl* FPendingFocus = nullptr;
  struct TAnchorRule {
    int Left, Top, Right, Bottom, Width, Height;
  };
  std::map<TControl*, TAnchorRule> FAnchorRules;
};

}  // namespace classlib
