// TLayoutLoader: what applies a stored layout to a form. Form classes whose
// layouts carry properties of the program's own (TForm::SetLayoutProperty,
// TForm::SetControlLayoutProperty) read their values with it, so that a
// wrong value is reported as every other one is: with the layout's name, the
// line and the property. Toolkit-free.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classlib/forms.h"
#include "classlib/layout_parser.h"

namespace classlib {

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
  // Runs step once every control exists (before events are bound); errors
  // it raises name the current line and property.
  void Later(std::function<void()> step);
  // The form's control called name; fails when there is none.
  TControl* Control(const std::string& name);

 private:
  void ApplyObject(const TLayoutObject& object, TControl& control);
  void Property(const TLayoutProperty& p, TControl& control, const std::string& className);

  TForm& FForm;
  std::string FSource;
  std::string FFormClass;
  TPublisher FPublisher;
  std::vector<std::function<void()>> FBindings;
  struct TLaterStep {
    int Line;
    std::string Property;
    std::function<void()> Run;
  };
  std::vector<TLaterStep> FLater;
  int FLine = 0;
  std::string FProperty;
};

}  // namespace classlib
