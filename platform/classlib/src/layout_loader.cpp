// Applying stored layouts: creating controls by class name, setting
// properties by name, and binding events to published handlers.
#include <limits>

#include "classlib/comctrls.h"
#include "classlib/extctrls.h"
#include "classlib/stdctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

// This counts the Apply calls in progress, so LayoutLoading stays true when one layout is applied
// inside another.
int loadingDepth = 0;

// These are the only classes a layout can create, each owned by the form. Any other name gives
// nullptr, which ApplyObject reports as an unknown class.
TControl* CreateControl(const std::string& className, TComponent* owner) {
  if (className == "TListView") return new TListView(owner);
  if (className == "TRadioButton") return new TRadioButton(owner);
  if (className == "TButton") return new TButton(owner);
  if (className == "TLabel") return new TLabel(owner);
  if (className == "TEdit") return new TEdit(owner);
  if (className == "TMemo") return new TMemo(owner);
  if (className == "TCheckBox") return new TCheckBox(owner);
  if (className == "TImage") return new TImage(owner);
  return nullptr;
}

}  // namespace

bool LayoutLoading() { return loadingDepth > 0; }

TLayoutLoader::TLayoutLoader(TForm& form, std::string source)
    : FForm(form), FSource(std::move(source)), FFormClass(form.ClassName()) {
  // Publish fills FPublisher with the form's fields before anything is applied, so ApplyObject can
  // assign created controls to them.
  FForm.Publish(FPublisher);
}

void TLayoutLoader::Fail(const std::string& reason) const {
  // The error carries FLine and FProperty, which each step sets before its work, so it points at
  // the entry being handled. Control and Bool rely on this throwing, as nothing is returned after
  // it.
  throw ELayoutError(FSource, FLine, FProperty, reason);
}

void TLayoutLoader::Apply(const TLayoutObject& root) {
  ++loadingDepth;
  struct TLeave {
    ~TLeave() { --loadingDepth; }
  } leave;
  FLine = root.Line;
  FProperty = root.Name;
  if (root.ClassName != FFormClass) Fail("layout of class " + root.ClassName + ", not " + FFormClass);
  FForm.SetName(root.Name);
  ApplyObject(root, FForm);
  // The deferred steps run after the whole tree exists, each with the line and property that
  // queued it restored, so their errors point back at that entry.
  for (auto& step : FLater) {
    FLine = step.Line;
    FProperty = step.Property;
    step.Run();
  }
  // Event bindings run last, once every control exists and every field is assigned.
  for (auto& bind : FBindings) bind();
}

void TLayoutLoader::Later(std::function<void()> step) {
  // The current line and property are recorded at queue time, because they will have moved on by
  // the time the step runs.
  FLater.push_back({FLine, FProperty, std::move(step)});
}

TControl* TLayoutLoader::Control(const std::string& name) {
  // The first control with that name wins; the search covers the controls the form holds.
  for (TControl* c : FForm.Controls())
    if (c->Name() == name) return c;
  Fail("no control called " + name);
}

void TLayoutLoader::ApplyObject(const TLayoutObject& object, TControl& control) {
  const std::string className = control.ClassName();
  // Properties come before children, so the object is set up before its entries are handled.
  for (const TLayoutProperty& p : object.Properties) Property(p, control, className);
  for (const TLayoutObject& child : object.Children) {
    FLine = child.Line;
    FProperty = child.Name;
    if (child.Keyword != "control") {
      // Other entries are collections that the control must claim; the TControl base claims none,
      // so they fail.
      if (!control.AddLayoutEntry(child, *this))
        Fail("no collection '" + child.Keyword + "' in " + className);
      continue;
    }
    // Only the form holds controls, so a control nested in another control is an error.
    if (&control != &FForm) Fail(className + " cannot hold controls");
    if (FForm.FindComponent(child.Name)) Fail("a second component called " + child.Name);
    TControl* created = CreateControl(child.ClassName, &FForm);
    if (!created) Fail("unknown control class " + child.ClassName);
    created->SetName(child.Name);
    // Inserting happens while loading, so the control keeps its layout TabOrder until the form
    // sorts them.
    FForm.InsertControl(created);
    // Having no field of that name is allowed; a field that exists but refuses this class fails.
    if (FPublisher.HasField(child.Name) && !FPublisher.AssignField(child.Name, created))
      Fail("field " + child.Name + " of " + FFormClass + " does not take a " + child.ClassName);
    ApplyObject(child, *created);
  }
}

void TLayoutLoader::Property(const TLayoutProperty& p, TControl& control, const std::string& className) {
  FLine = p.Line;
  FProperty = p.Name;
  // The control's own properties come first. After them come properties the form adds to its
  // controls, which a form's own entries never reach. Anything else is an error that names the
  // class.
  if (control.SetLayoutProperty(p.Name, p.Value, *this)) return;
  if (&control != &FForm && FForm.SetControlLayoutProperty(control, p.Name, p.Value, *this)) return;
  Fail("no such property of " + className);
}

int TLayoutLoader::Int(const TLayoutValue& v) {
  if (v.Kind != TLayoutValue::TKind::Integer) Fail("expected a number");
  // The parsed number is wider than int, so the range is checked before narrowing.
  if (v.Integer < std::numeric_limits<int>::min() || v.Integer > std::numeric_limits<int>::max())
    Fail("number out of range");
  return static_cast<int>(v.Integer);
}

bool TLayoutLoader::Bool(const TLayoutValue& v) {
  // Only the bare names true and false are accepted; 1 or a quoted "true" fails.
  if (v.Kind == TLayoutValue::TKind::Identifier && (v.Text == "true" || v.Text == "false"))
    return v.Text == "true";
  Fail("expected true or false");
}

std::string TLayoutLoader::String(const TLayoutValue& v) {
  if (v.Kind != TLayoutValue::TKind::String) Fail("expected a string in quotes");
  return v.Text;
}

std::string TLayoutLoader::Identifier(const TLayoutValue& v) {
  if (v.Kind != TLayoutValue::TKind::Identifier) Fail("expected a name");
  return v.Text;
}

std::vector<std::string> TLayoutLoader::Strings(const TLayoutValue& v) {
  if (v.Kind != TLayoutValue::TKind::List) Fail("expected a list in brackets");
  std::vector<std::string> result;
  // Each item must be a quoted string, and the first item that is not makes the whole list fail.
  for (const TLayoutValue& item : v.Items) result.push_back(String(item));
  return result;
}

// It returns false for names that are not Font properties, so the caller can try others. Only the
// font passed in changes.
bool TLayoutLoader::FontProperty(const std::string& name, const TLayoutValue& v, TFont& font) {
  if (name == "Font.Name") {
    font.Name = String(v);
    if (font.Name.empty()) Fail("empty font name");
  } else if (name == "Font.Height") {
    font.Height = Int(v);
    // The height must be nonzero and within -1000..1000.
    if (font.Height == 0 || font.Height < -1000 || font.Height > 1000) Fail("font height out of range");
  } else if (name == "Font.Charset") {
    font.Charset =
        Enum<std::string>(v, {{"DEFAULT_CHARSET", "DEFAULT_CHARSET"}, {"ANSI_CHARSET", "ANSI_CHARSET"}});
  } else if (name == "Font.Color") {
    font.Color = Enum<TColor>(v, {{"clWindowText", TColor::clWindowText},
                                  {"clBtnFace", TColor::clBtnFace},
                                  {"clWindow", TColor::clWindow},
                                  {"clHighlight", TColor::clHighlight},
                                  {"clHighlightText", TColor::clHighlightText}});
  } else if (name == "Font.Pitch") {
    font.Pitch = Enum<TFontPitch>(v, {{"fpDefault", TFontPitch::fpDefault},
                                      {"fpFixed", TFontPitch::fpFixed},
                                      {"fpVariable", TFontPitch::fpVariable}});
  } else if (name == "Font.Style") {
    font.Style = Set<TFontStyle>(v, {{"fsBold", TFontStyle::fsBold},
                                     {"fsItalic", TFontStyle::fsItalic},
                                     {"fsUnderline", TFontStyle::fsUnderline},
                                     {"fsStrikeOut", TFontStyle::fsStrikeOut}});
  } else {
    return false;
  }
  return true;
}

bool TControl::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  auto nonNegative = [&](const TLayoutValue& value) {
    int n = loader.Int(value);
    if (n < 0 || n > 100000) loader.Fail("size out of range");
    return n;
  };
  auto coordinate = [&](const TLayoutValue& value) {
    int n = loader.Int(value);
    if (n < -100000 || n > 100000) loader.Fail("position out of range");
    return n;
  };
  // This is a copy of the font in use, which may be the form's. A Font.* entry then changes one
  // field, and SetFont stores the whole font and turns ParentFont off. A later ParentFont true
  // brings the form's font back, so the order of entries matters.
  TFont font = Font();
  if (name == "Left") {
    // Each position property goes through SetBounds, which keeps the other three values. Positions
    // must lie within -100000..100000, and sizes and TabOrder within 0..100000.
    SetBounds(coordinate(v), Top(), Width(), Height());
  } else if (name == "Top") {
    SetBounds(Left(), coordinate(v), Width(), Height());
  } else if (name == "Width") {
    SetBounds(Left(), Top(), nonNegative(v), Height());
  } else if (name == "Height") {
    SetBounds(Left(), Top(), Width(), nonNegative(v));
  } else if (name == "Align") {
    SetAlign(loader.Enum<TAlign>(v, {{"alNone", TAlign::alNone},
                                     {"alTop", TAlign::alTop},
                                     {"alBottom", TAlign::alBottom},
                                     {"alLeft", TAlign::alLeft},
                                     {"alRight", TAlign::alRight},
                                     {"alClient", TAlign::alClient}}));
  } else if (name == "Anchors") {
    SetAnchors(loader.Set<TAnchorKind>(v, {{"akLeft", TAnchorKind::akLeft},
                                           {"akTop", TAnchorKind::akTop},
                                           {"akRight", TAnchorKind::akRight},
                                           {"akBottom", TAnchorKind::akBottom}}));
  } else if (name == "TabOrder") {
    SetTabOrder(nonNegative(v));
  } else if (name == "TabStop") {
    SetTabStop(loader.Bool(v));
  } else if (name == "HelpContext") {
    SetHelpContext(loader.Int(v));
  } else if (name == "Visible") {
    SetVisible(loader.Bool(v));
  } else if (name == "Enabled") {
    SetEnabled(loader.Bool(v));
  } else if (name == "DragMode") {
    SetDragMode(loader.Enum<TDragMode>(
        v, {{"dmManual", TDragMode::dmManual}, {"dmAutomatic", TDragMode::dmAutomatic}}));
  } else if (name == "ParentFont") {
    SetParentFont(loader.Bool(v));
  } else if (loader.FontProperty(name, v, font)) {
    SetFont(font);
  } else if (name == "OnClick") {
    loader.Event(v, *this, OnClick);
  } else if (name == "OnDragOver") {
    loader.Event(v, *this, OnDragOver);
  } else if (name == "OnDragDrop") {
    loader.Event(v, *this, OnDragDrop);
  } else {
    return false;
  }
  return true;
}

bool TControl::AddLayoutEntry(const TLayoutObject&, TLayoutLoader&) { return false; }

bool TForm::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  auto positive = [&](const TLayoutValue& value) {
    int n = loader.Int(value);
    if (n <= 0 || n > 100000) loader.Fail("out of range");
    return n;
  };
  if (name == "Left") {
    // The window's position has no range check, unlike its client size, which must be 1..100000.
    MoveTo(loader.Int(v), Top());
  } else if (name == "Top") {
    MoveTo(Left(), loader.Int(v));
  } else if (name == "ClientWidth") {
    SetClientSize(positive(v), ClientHeight());
  } else if (name == "ClientHeight") {
    SetClientSize(ClientWidth(), positive(v));
  } else if (name == "Caption") {
    SetCaption(loader.String(v));
  } else if (name == "Color") {
    SetColor(loader.Enum<TColor>(v, {{"clBtnFace", TColor::clBtnFace}, {"clWindow", TColor::clWindow}}));
  } else if (name == "AutoScroll") {
    SetAutoScroll(loader.Bool(v));
    // The value is set before the error is raised, so only false gets past this property.
    if (AutoScroll()) loader.Fail("scroll bars on forms are not supported");
  } else if (name == "PixelsPerInch") {
    // PixelsPerInch and TextHeight are the design-time values that ScaleToScreen compares against
    // the screen.
    FPixelsPerInch = positive(v);
  } else if (name == "TextHeight") {
    FTextHeight = positive(v);
  } else if (name == "BorderIcons") {
    SetBorderIcons(loader.Set<TBorderIcon>(v, {{"biSystemMenu", TBorderIcon::biSystemMenu},
                                               {"biMinimize", TBorderIcon::biMinimize},
                                               {"biMaximize", TBorderIcon::biMaximize},
                                               {"biHelp", TBorderIcon::biHelp}}));
  } else if (name == "ActiveControl") {
    std::string control = loader.Identifier(v);
    // The named control may come later in the layout, so the lookup is deferred. Capturing the
    // loader by reference works because deferred steps run inside Apply.
    loader.Later([this, control, &loader] { SetActiveControl(loader.Control(control)); });
  } else if (name == "OnCreate") {
    loader.Event(v, *this, OnCreate);
  } else if (name == "OnClose") {
    loader.Event(v, *this, OnClose);
  } else if (name == "OnHelp") {
    loader.Event(v, *this, OnHelp);
  } else if (name == "Width" || name == "Height" || name == "Align" || name == "Anchors" ||
             name == "ParentFont" || name == "TabOrder" || name == "TabStop" || name == "DragMode") {
    // The loader does not pass the form's own entries to SetControlLayoutProperty, so false ends
    // in its "no such property" error.
    return false;  // meaningless for a window; the loader names it
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

bool TForm::SetControlLayoutProperty(TControl&, const std::string&, const TLayoutValue&, TLayoutLoader&) {
  // The base form adds no properties to its controls.
  return false;
}

bool TPublisher::AssignField(const std::string& name, TComponent* component) const {
  auto it = FFields.find(name);
  // This is false when no field has that name, or when the field's setter refuses the component.
  return it != FFields.end() && it->second(component);
}

}  // namespace classlib
