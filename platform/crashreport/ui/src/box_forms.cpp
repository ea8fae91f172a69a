/*
 * Builds the base every crash reporter box shares and the plain message box, and runs each modal
 * showing through one function so a test's hook can answer it. Two file-scope hooks are kept:
 * RunBox uses the box hook and RunDialog the assistant hook. TMessageForm first fixes its width
 * from the buttons, then places the icon and text, and Arrange places the details and buttons and
 * sets the final height.
 */
#include <algorithm>

#include "box_forms_p.h"
#include "box_hooks_p.h"
#include "classlib/application.h"
#include "classlib/extctrls.h"

namespace crashreport {
namespace {

TBoxHook boxHook;
TAssistantHook assistantHook;

// Runs form modally with hook called once its loop runs.
classlib::TModalResult RunWith(classlib::TForm& form, const std::function<void(classlib::TForm&)>& hook) {
  // Queue runs the hook once ShowModal's loop processes events, so the hook sees the form already
  // showing. The hook is copied into the queued call. Without an Application the hook is not
  // called and the user answers.
  if (hook && classlib::Application) classlib::Application->Queue([&form, hook] { hook(form); });
  return form.ShowModal();
}

}  // namespace

void SetBoxHookForTesting(TBoxHook hook) { boxHook = std::move(hook); }
void SetAssistantHookForTesting(TAssistantHook hook) { assistantHook = std::move(hook); }

namespace detail {

classlib::TModalResult RunBox(classlib::TForm& box) { return RunWith(box, boxHook); }
classlib::TModalResult RunDialog(classlib::TForm& dialog) { return RunWith(dialog, assistantHook); }

// Loading a minimal layout at PixelsPerInch 96 scales the form like a stored layout, so Scale
// turns 96-dpi lengths into screen lengths.
TBoxForm::TBoxForm(classlib::TComponent* owner, const std::string& name, const std::string& caption)
    : TForm(owner) {
  // The base every box is built on: the boxes' font at 96 dpi, scaled to
  // the screen's density as a stored layout is.
  const std::string layout = "form " + name + " : " + ClassName() +
                             "\n"
                             "  BorderIcons = [biSystemMenu]\n"
                             "  Font.Name = \"Arial\"\n"
                             "  Font.Height = -12\n"
                             "  PixelsPerInch = 96\n"
                             "end\n";
  LoadFromText(layout, name);
  SetName(name);
  SetCaption(caption);
}

classlib::TButton* TBoxForm::AddButton(const std::string& name, const std::string& caption,
                                       classlib::TModalResult result) {
  auto* button = Add<classlib::TButton>(name);
  button->SetCaption(caption);
  button->SetModalResult(result);
  return button;
}

int TBoxForm::RowWidth(const std::vector<classlib::TButton*>& buttons) const {
  int width = 0;
  // Two buttons wanting 60 and 90 at 96 dpi take 75+8 and 90+8, giving 181; the trailing gap is
  // removed, so the row is 173 wide.
  for (classlib::TButton* b : buttons) width += std::max(Scale(75), b->PreferredSize().Width) + Gap();
  return buttons.empty() ? 0 : width - Gap();
}

int TBoxForm::PlaceRow(const std::vector<classlib::TButton*>& buttons, int top) {
  int height = Scale(25);
  for (classlib::TButton* b : buttons) height = std::max(height, b->PreferredSize().Height);
  // Centred, e.g. (360-173)/2=93, but never left of the margin when the row is wider than the
  // form.
  int left = std::max(Margin(), (ClientWidth() - RowWidth(buttons)) / 2);
  for (classlib::TButton* b : buttons) {
    const int width = std::max(Scale(75), b->PreferredSize().Width);
    b->SetBounds(left, top, width, height);
    left += width + Gap();
  }
  return height;
}

classlib::TLabel* TBoxForm::AddText(const std::string& name, const std::string& text, int left, int top,
                                    int width) {
  auto* label = Add<classlib::TLabel>(name);
  label->SetWordWrap(true);
  label->SetCaption(text);
  // Empty text gets height 0, so it takes no room.
  label->SetBounds(left, top, width, text.empty() ? 0 : label->PreferredSize(width).Height);
  return label;
}

int TBoxForm::AddIconAndText(classlib::TMsgDlgType type, const std::string& text) {
  const int m = Margin(), iconSize = Scale(32);
  auto* icon = Add<classlib::TImage>("Icon");
  icon->SetPicture(classlib::MessageIcon(type, iconSize));
  icon->SetBounds(m, m, iconSize, iconSize);
  const int textLeft = 2 * m + iconSize;
  const classlib::TLabel* message = AddText("MessageLabel", text, textLeft, m, ClientWidth() - textLeft - m);
  // The bottom is the taller of icon and text: with a 45-high label at 96 dpi, 12+45=57.
  return m + std::max(iconSize, message->Height());
}

TMessageForm::TMessageForm(const std::string& name, const std::string& title, const std::string& text,
                           const std::string& okText, classlib::TMsgDlgType type, const std::string& details,
                           const std::string& detailsCaption)
    : TBoxForm(nullptr, name, title) {
  const int m = Margin();
  auto* ok = AddButton("OkBtn", okText, classlib::mrOk);
  // OK is both Default and Cancel, so Enter and Escape both end the box with mrOk.
  ok->SetDefault(true);
  ok->SetCancel(true);
  FRow.push_back(ok);
  if (!details.empty()) {
    auto* show = AddButton("DetailsBtn", detailsCaption.empty() ? "&Details" : detailsCaption);
    show->OnClick = classlib::TNotifyEvent::Of<&TMessageForm::DetailsClick>(this);
    FRow.push_back(show);
    FDetails = Add<classlib::TMemo>("DetailsText");
    FDetails->SetReadOnly(true);
    FDetails->SetText(details);
    FDetails->SetVisible(false);
  }
  // The width is at least 360 (480 with details) or the row plus both margins. The height of 100
  // is only provisional; Arrange sets the real one.
  const int width = std::max(Scale(details.empty() ? 360 : 480), RowWidth(FRow) + 2 * m);
  SetClientSize(width, Scale(100));
  FTextBottom = AddIconAndText(type, text);
  Arrange();
  SetActiveControl(ok);
}

void TMessageForm::Arrange() {
  // With the text ending at 44 and no details shown, at 96 dpi the row goes at 52 and the client
  // height becomes 52+25+12=89; shown details add 120 plus a gap.
  int y = FTextBottom + Gap();
  if (FDetails && FDetails->Visible()) {
    FDetails->SetBounds(Margin(), y, ClientWidth() - 2 * Margin(), Scale(120));
    y += FDetails->Height() + Gap();
  }
  y += PlaceRow(FRow, y) + Margin();
  SetClientSize(ClientWidth(), y);
}

void TMessageForm::DetailsClick(classlib::TObject*) {
  // Toggling re-runs Arrange, which grows or shrinks the form to fit.
  FDetails->SetVisible(!FDetails->Visible());
  Arrange();
}

}  // namespace detail
}  // namespace crashreport
