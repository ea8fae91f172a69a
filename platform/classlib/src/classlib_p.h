// Private to the class library and its tests: what the platform-free half of
// the class library shares with the platform's half (src/qt/ or src/win32/,
// whose native_p.h comes in at the end of this header).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "classlib/controls.h"
#include "classlib/forms.h"
#include "classlib/layout_parser.h"

namespace classlib {

// A point in pixels: on the screen, or in a control's client coordinates.
struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

// value * multiplier / divisor, rounded half away from zero (divisor > 0).
constexpr int MulDiv(int value, int multiplier, int divisor) {
  long long p = static_cast<long long>(value) * multiplier;
  return static_cast<int>((p >= 0 ? p + divisor / 2 : p - divisor / 2) / divisor);
}

// The height of a line of text in font, in pixels (ascent plus descent), as
// the platform's text measurement gives it.
int TextHeightOf(const TFont& font);

// Applies a parsed layout to a form: creates the controls, sets properties,
// and binds events by name once every property is set (so that stored state
// such as a checked radio button raises no handler while the form is built).
class TLayoutLoader {
 public:
  TLayoutLoader(TForm& form, std::string source);
  void Apply(const TLayoutObject& root);

  // Readers of property values; they raise ELayoutError naming the current
  // line and property when the value has the wrong type or range.
  int Int(const TLayoutValue& v);
  bool Bool(const TLayoutValue& v);
  std::string String(const TLayoutValue& v);
  std::string Identifier(const TLayoutValue& v);
  std::vector<std::string> Strings(const TLayoutValue& v);
  template <typename E>
  E Enum(const TLayoutValue& v, std::initializer_list<std::pair<const char*, E>> names) {
    std::string id = Identifier(v);
    for (const auto& [name, value] : names)
      if (id == name) return value;
    Fail("unknown value '" + id + "'");
  }
  template <typename E>
  std::set<E> Set(const TLayoutValue& v, std::initializer_list<std::pair<const char*, E>> names) {
    if (v.Kind != TLayoutValue::TKind::List) Fail("expected a list in brackets");
    std::set<E> result;
    for (const TLayoutValue& item : v.Items) result.insert(Enum(item, names));
    return result;
  }
  // Binds slot to the published handler named by v, after all properties are set.
  template <typename TEvent>
  void Event(const TLayoutValue& v, TControl& control, TEvent& slot) {
    std::string name = Identifier(v);
    bool wrongType = false;
    const TEvent* handler = FPublisher.FindHandler<TEvent>(name, &wrongType);
    if (wrongType) Fail("handler '" + name + "' does not fit this event");
    if (!handler) Fail("no handler '" + name + "' in " + FFormClass);
    TEvent bound = *handler;
    std::string event = FProperty;
    FBindings.push_back([&control, &slot, bound, event, name] {
      slot = bound;
      control.SetHandlerName(event, name);
    });
  }
  [[noreturn]] void Fail(const std::string& reason) const;
  // Makes p the property that later errors name.
  void At(const TLayoutProperty& p) {
    FLine = p.Line;
    FProperty = p.Name;
  }
  // Font.* properties of a control; true when name was one.
  bool FontProperty(const std::string& name, const TLayoutValue& v, TFont& font);

 private:
  void ApplyObject(const TLayoutObject& object, TControl& control);
  void Property(const TLayoutProperty& p, TControl& control, const std::string& className);

  TForm& FForm;
  std::string FSource;
  std::string FFormClass;
  TPublisher FPublisher;
  std::vector<std::function<void()>> FBindings;
  int FLine = 0;
  std::string FProperty;
};

// True while any form is being built from its layout.
bool LayoutLoading();

// Help from a key press or the system's help message: the nearest help
// context from control up to its form, asked of the application as a plain
// or, with the form's help button, a pop-up context request. Returns false
// when control is on no form (the key is not the class library's).
bool HelpFromControl(TControl* control);

// Drag and drop in progress, driven by the class library's mouse handling
// (drag.cpp); the platform's half feeds it mouse events and gives it the
// screen. Tests read its state.
struct TDragStatus {
  bool Active = false;
  TControl* Source = nullptr;
  TControl* Target = nullptr;
  bool Accepted = false;
  TCursor Cursor = TCursor::crDefault;
  TWidget* ImageWindow = nullptr;
};
const TDragStatus& DragStatus();
// The mouse events of a control's widget (pressed: the widget that took the
// press, which may be an inner part of the control), in screen coordinates.
// Each returns true when the drag handling used the event, so that it must
// not reach the widget.
bool DragPress(TControl* control, TWidget* pressed, TPoint screen);
bool DragMove(TWidget* widget, TPoint screen, bool leftDown);
bool DragRelease(TWidget* widget, TPoint screen, bool left);
// Starts the drag armed by a press on control now, as if the pointer had
// passed the threshold (the system's own drag detection said so).
bool DragStartArmed(TControl* control, TPoint screen);
// Escape: ends a drag in progress without a drop; true when there was one.
bool DragEscape();
// Ends a drag in progress without a drop (focus loss, shutdown).
void CancelDrag();

// The platform's half of drag and drop.
// The control under a point of the screen, not counting the drag image.
TControl* ControlAtScreen(TPoint screen);
TPoint ScreenToControl(const TControl* control, TPoint screen);
TPoint CursorPos();
// Whether the pointer has moved far enough from the press to start a drag.
bool PastDragThreshold(TPoint press, TPoint now);
// Shows the pointer shape of the drag (crDefault: the normal one again).
void SetDragCursor(TCursor previous, TCursor cursor);
// The drag image's window: shown at a screen point, moved, freed.
TWidget* ShowDragImage(const TDragImage& image, TPoint at);
void MoveDragImage(TWidget* window, TPoint at);
void FreeDragImage(TWidget* window);

// The class library's default exception handling: a message box with the
// error's message (Application->ShowException); then the loop goes on.
void ShowErrorMessage(std::exception_ptr error, const char* handler);

// The message shown by the class library's own help system.
std::string BuiltInHelpMessage(const std::string& file, std::uint16_t command, std::intptr_t data);

}  // namespace classlib

// The platform's private glue (src/qt/ or src/win32/, picked by the build).
#include "native_p.h"
