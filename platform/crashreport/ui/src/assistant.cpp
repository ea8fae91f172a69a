/*
 * Finds an assistant in the settings and runs its pages one after another, collecting what the
 * user enters into one TAssistantResult. FindAssistant turns a settings entry (name, title, then
 * page form names) into a TAssistantDef, matching page names to linked layout resources through
 * StoredPages. RunAssistant then builds a TPageRun for each page, which loads a TCrPage (a form
 * that takes the extra page and field properties below), adds the heading and wires the buttons,
 * the fields, the remembered contact and the screenshot. The result and the screenshot being
 * edited are shared by reference across all pages, so later pages see earlier edits. Cancel on any
 * page discards everything, while Skip and Continue move on.
 */
#include "crashreport/assistant.h"

#include <algorithm>
#include <map>
#include <memory>

#include "box_forms_p.h"
#include "classlib/extctrls.h"
#include "classlib/layout_parser.h"
#include "classlib/resources.h"
#include "classlib/stdctrls.h"
#include "crashreport/mail.h"
#include "crashreport/remembered_contact_p.h"
#include "screenshot_editor_p.h"

namespace crashreport {

// Makes EditScreenshot known to the publisher under that name; the page only forwards it to
// OnEditScreenshot, which TPageRun sets when the page has a ScreenshotImage.
void TCrPage::Publish(classlib::TPublisher& p) {
  p.Handler<&TCrPage::EditScreenshot>("EditScreenshot", this);
}

void TCrPage::EditScreenshot(classlib::TObject*) {
  if (OnEditScreenshot) OnEditScreenshot();
}

// Takes the three page-level properties itself and passes every other name to TForm. Timer may be
// 0, which leaves the page without a timer (Wire creates one only above 0). Width and Height each
// change one client dimension and keep the other.
bool TCrPage::SetLayoutProperty(const std::string& name, const classlib::TLayoutValue& v,
                                classlib::TLayoutLoader& loader) {
  if (name == "Timer") {
    FTimer = loader.Int(v);
    if (FTimer < 0) loader.Fail("a period is not negative");
  } else if (name == "Width") {
    const int width = loader.Int(v);
    if (width <= 0) loader.Fail("a page is wider than 0");
    SetClientSize(width, ClientHeight());
  } else if (name == "Height") {
    const int height = loader.Int(v);
    if (height <= 0) loader.Fail("a page is taller than 0");
    SetClientSize(ClientWidth(), height);
  } else {
    return TForm::SetLayoutProperty(name, v, loader);
  }
  return true;
}

// Finds the entry for edit or appends a new one, so properties given on separate lines for the
// same edit accumulate in one field.
TCrPage::TField& TCrPage::FieldOf(classlib::TCustomEdit& edit) {
  for (TField& f : FFields)
    if (f.Edit == &edit) return f;
  return FFields.emplace_back(TField{&edit, false, {}, {}});
}

// Only edits carry report fields.
bool TCrPage::SetControlLayoutProperty(classlib::TControl& control, const std::string& name,
                                       const classlib::TLayoutValue& v, classlib::TLayoutLoader& loader) {
  // False tells the loader this page did not take the property: non-edits and unknown names go
  // back to it.
  auto* edit = dynamic_cast<classlib::TCustomEdit*>(&control);
  if (!edit) return false;
  if (name == "Required")
    FieldOf(*edit).Required = loader.Bool(v);
  else if (name == "ReportAs")
    FieldOf(*edit).ReportAs = loader.String(v);
  else if (name == "ReportSection")
    FieldOf(*edit).ReportSection = loader.String(v);
  else
    return false;
  return true;
}

void LoadPage(TCrPage& page, std::string_view resourceName) {
  std::optional<std::string_view> text = classlib::FindResource(resourceName);
  if (!text)
    throw classlib::ELayoutError(std::string(resourceName), 0, "", "resource not linked into the executable");
  page.LoadFromText(*text, resourceName);
}

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Results of a page's modal showing besides mrOk (Continue) and mrCancel.
constexpr classlib::TModalResult mrSkip = classlib::mrIgnore;

// One page on screen: the stored page under the assistant's heading, its
// buttons and fields wired to what the assistant needs of them.
class TPageRun : public classlib::TObject {
 public:
  // The order matters: the heading needs the loaded controls and caption, and Wire looks up
  // controls that loading created.
  TPageRun(const TAssistantDef& def, std::size_t index, TAssistantResult& result,
           classlib::TBitmap& screenshot, const std::string& contactPath)
      : FPage(nullptr), FResult(result), FScreenshot(screenshot), FContactPath(contactPath) {
    LoadPage(FPage, def.Pages[index]);
    AddHeading(def, index);
    Wire();
  }

  // UpdateButtons runs before showing so Continue already reflects fields that Wire filled from
  // the remembered contact. The timer starts only now, not while the page is being built.
  classlib::TModalResult Run() {
    UpdateButtons();
    if (FTimer) FTimer->SetEnabled(true);
    return detail::RunDialog(FPage);
  }

 private:
  template <typename T>
  T* Find(const char* name) const {
    return dynamic_cast<T*>(FPage.FindComponent(name));
  }

  // The assistant's title and the page's, with where the user is, above the
  // page; the window grows by the heading and no more.
  void AddHeading(const TAssistantDef& def, std::size_t index) {
    const int m = FPage.Scale(12);
    std::vector<classlib::TControl*> stored = FPage.Controls();
    auto* title = new classlib::TLabel(&FPage);
    title->SetName("TitleLabel");
    FPage.InsertControl(title);
    classlib::TFont bold = FPage.Font();
    bold.Style.insert(classlib::TFontStyle::fsBold);
    title->SetFont(bold);
    title->SetCaption(def.Title);
    auto* step = new classlib::TLabel(&FPage);
    step->SetName("StepLabel");
    FPage.InsertControl(step);
    step->SetCaption(FPage.Caption() + " (page " + std::to_string(index + 1) + " of " +
                     std::to_string(def.Pages.size()) + ")");
    const int width = FPage.ClientWidth() - 2 * m;
    title->SetBounds(m, m, width, title->PreferredSize().Height);
    step->SetBounds(m, title->Top() + title->Height() + FPage.Scale(2), width, step->PreferredSize().Height);
    const int heading = step->Top() + step->Height() + FPage.Scale(6);
    for (classlib::TControl* c : stored) c->SetBounds(c->Left(), c->Top() + heading, c->Width(), c->Height());
    FPage.SetClientSize(FPage.ClientWidth(), FPage.ClientHeight() + heading);
  }

  void Wire() {
    // FContinueAllowed keeps the stored Enabled state, so a layout that disables Continue keeps it
    // disabled whatever the fields hold. Continue has no modal result of its own: ContinueClick
    // collects the fields first and then ends the page with mrOk.
    FContinue = Find<classlib::TButton>("ContinueBtn");
    if (FContinue) {
      FContinueAllowed = FContinue->Enabled();
      FContinue->SetDefault(true);
      FContinue->OnClick = classlib::TNotifyEvent::Of<&TPageRun::ContinueClick>(this);
    }
    if (auto* skip = Find<classlib::TButton>("SkipBtn")) skip->SetModalResult(mrSkip);
    if (auto* cancel = Find<classlib::TButton>("CancelBtn")) {
      cancel->SetModalResult(classlib::mrCancel);
      cancel->SetCancel(true);
    }
    for (const TCrPage::TField& f : FPage.Fields())
      f.Edit->OnChange = classlib::TNotifyEvent::Of<&TPageRun::FieldChanged>(this);
    FEmailProblem = Find<classlib::TLabel>("EmailProblemLabel");
    if (FEmailProblem) FEmailProblem->SetWordWrap(true);
    FRemember = Find<classlib::TCheckBox>("RememberCheck");
    if (FRemember) {
      // The contact is read only on a page with a RememberCheck. It fills the fields by their
      // ReportAs and ticks the check.
      if (auto contact = detail::LoadContact(FContactPath)) {
        for (const TCrPage::TField& f : FPage.Fields()) {
          if (f.ReportAs == "contact name") f.Edit->SetText(contact->Name);
          if (f.ReportAs == "contact email") f.Edit->SetText(contact->Email);
        }
        FRemember->SetChecked(true);
      }
    }
    // Everything from here on needs a ScreenshotImage, including the timer. Without a picture, the
    // attach check is cleared and disabled, which also disables the image and so editing.
    FImage = Find<classlib::TImage>("ScreenshotImage");
    if (!FImage) return;
    FAttach = Find<classlib::TCheckBox>("AttachCheck");
    FImage->SetPicture(FScreenshot);
    FPage.OnEditScreenshot = [this] { EditScreenshot(); };
    if (FAttach) {
      if (FScreenshot.Empty()) {
        FAttach->SetChecked(false);
        FAttach->SetEnabled(false);
      }
      FImage->SetEnabled(FAttach->Checked());
      FAttach->OnClick = classlib::TNotifyEvent::Of<&TPageRun::AttachClick>(this);
    }
    if (FPage.Timer() > 0) {
      FTimer = new classlib::TTimer(&FPage);
      FTimer->SetEnabled(false);
      FTimer->SetInterval(FPage.Timer());
      FTimer->OnTimer = classlib::TNotifyEvent::Of<&TPageRun::Tick>(this);
    }
  }

  void FieldChanged(classlib::TObject*) { UpdateButtons(); }
  void AttachClick(classlib::TObject*) { FImage->SetEnabled(FAttach->Checked()); }
  // The preview follows the picture as edited, once per tick at most.
  void Tick(classlib::TObject*) {
    // Sets the picture only when it differs, so an unchanged screenshot is not reloaded on every
    // tick.
    if (!(FImage->Picture() == FScreenshot)) FImage->SetPicture(FScreenshot);
  }

  // Continue waits for the required fields and for an address that keeps
  // the mail's rule; the page says what is wrong with one that does not.
  void UpdateButtons() {
    // A required field that is empty after trimming disables Continue, and so does a non-empty
    // contact email for which AddressProblem reports something. An empty email clears the problem
    // label. With several email fields, the label shows the last field's problem.
    if (!FContinue) return;
    bool ready = FContinueAllowed;
    for (const TCrPage::TField& f : FPage.Fields()) {
      const std::string text = Trimmed(f.Edit->Text());
      if (f.Required && text.empty()) ready = false;
      if (f.ReportAs != "contact email") continue;
      const std::string problem = text.empty() ? std::string() : AddressProblem(text);
      if (!problem.empty()) ready = false;
      if (FEmailProblem) FEmailProblem->SetCaption(problem);
    }
    FContinue->SetEnabled(ready);
  }

  void ContinueClick(classlib::TObject*) {
    // Keeps the page open while Continue is disabled.
    if (!FContinue->Enabled()) return;
    // Only the fields on this page are written; values taken on earlier pages stay in the shared
    // result. Details are kept untrimmed.
    for (const TCrPage::TField& f : FPage.Fields()) {
      const std::string text = f.Edit->Text();
      if (f.ReportAs == "contact name") FResult.ContactName = detail::CleanContactName(text);
      if (f.ReportAs == "contact email") FResult.ContactEmail = Trimmed(text);
      if (f.ReportSection == "error details") FResult.Details = text;
    }
    if (FRemember) Remember();
    if (FImage) {
      // Attached when there is no attach check or it is ticked, and only when there is a picture;
      // otherwise an empty bitmap is stored.
      FResult.AttachScreenshot = (!FAttach || FAttach->Checked()) && !FScreenshot.Empty();
      FResult.Screenshot = FResult.AttachScreenshot ? FScreenshot : classlib::TBitmap();
    }
    FPage.SetModalResult(classlib::mrOk);
  }

  void Remember() {
    std::string error;
    // An unticked check or an empty email forgets the stored contact, so clearing the email on
    // this page also removes the remembered one.
    const bool remember = FRemember->Checked() && !FResult.ContactEmail.empty();
    const bool ok =
        remember ? detail::SaveContact(FContactPath, {FResult.ContactName, FResult.ContactEmail}, &error)
                 : detail::ForgetContact(FContactPath, &error);
    // Remembering is a convenience: the report goes on without it, but the
    // user learns that the next report will not (or will still) be filled
    // in, and why.
    if (ok) return;
    const std::string what = remember ? "Your contact could not be remembered for the next report: "
                                      : "Your remembered contact could not be forgotten: ";
    detail::TMessageForm failed("RememberFailedBox", FPage.Caption(),
                                what + error + ".\n\nThis report goes on as it is.", "OK");
    detail::RunDialog(failed);
  }

  void EditScreenshot() {
    // Ignored without a picture or while the image is disabled (attach unticked). The editor works
    // on a copy, and only OK replaces the shared picture, which later pages then show.
    if (FScreenshot.Empty() || !FImage->Enabled()) return;
    detail::TScreenshotEditor editor(FScreenshot);
    if (detail::RunDialog(editor) == classlib::mrOk) FScreenshot = editor.Picture();
    // The page's timer shows the edited picture on its next tick.
    if (!FTimer) FImage->SetPicture(FScreenshot);
  }

  TCrPage FPage;
  // FResult, FScreenshot and FContactPath refer to RunAssistant's locals, which outlive every
  // TPageRun.
  TAssistantResult& FResult;
  classlib::TBitmap& FScreenshot;
  const std::string& FContactPath;
  classlib::TButton* FContinue = nullptr;
  bool FContinueAllowed = true;  // as stored; the fields may hold it further
  classlib::TLabel* FEmailProblem = nullptr;
  classlib::TCheckBox* FRemember = nullptr;
  classlib::TCheckBox* FAttach = nullptr;
  classlib::TImage* FImage = nullptr;
  classlib::TTimer* FTimer = nullptr;
};

}  // namespace

namespace {

// The stored pages' resources by their form names, read once: the
// executable's resources do not change while it runs.
const std::map<std::string, const char*>& StoredPages() {
  // Each linked page resource is parsed once to learn its form name; missing resources are
  // skipped, and for a duplicate name the first resource is kept, since emplace does not
  // overwrite.
  static const std::map<std::string, const char*> pages = [] {
    std::map<std::string, const char*> byName;
    for (const char* resource : kPageResources)
      if (std::optional<std::string_view> text = classlib::FindResource(resource))
        byName.emplace(classlib::ParseLayout(*text, resource).Name, resource);
    return byName;
  }();
  return pages;
}

}  // namespace

std::optional<TAssistantDef> FindAssistant(const TCrashSettings& settings, std::string_view name) {
  // The first of the three keys whose first field is name decides. For fields {"Send", "Bug
  // report", "PageA", "PageB"} the result is titled "Bug report" with two pages. Fewer than three
  // fields, an empty title or any unknown page name gives no assistant at all.
  for (const char* key : {"Assistant1", "Assistant2", "Assistant3"}) {
    std::vector<std::string> fields = SplitFields(settings.Text(key));
    if (fields.empty() || fields[0] != name) continue;
    if (fields.size() < 3 || fields[1].empty()) return {};
    TAssistantDef def{fields[0], fields[1], {}};
    for (std::size_t i = 2; i < fields.size(); ++i) {
      auto page = StoredPages().find(fields[i]);
      if (page == StoredPages().end()) return {};
      def.Pages.emplace_back(page->second);
    }
    return def;
  }
  return {};
}

std::optional<TAssistantResult> RunAssistant(const TAssistantDef& assistant,
                                             const classlib::TBitmap& screenshot) {
  // With no pages nothing is shown and there is no result.
  if (assistant.Pages.empty()) return {};
  const std::string contactPath = detail::ContactFilePath();
  TAssistantResult result;
  classlib::TBitmap edited = screenshot;
  // Each page is built fresh and freed before the next. Any answer other than OK or Skip, such as
  // Cancel, drops what earlier pages collected; a skipped page leaves the result as it was.
  for (std::size_t i = 0; i < assistant.Pages.size(); ++i) {
    TPageRun page(assistant, i, result, edited, contactPath);
    const classlib::TModalResult answer = page.Run();
    if (answer != classlib::mrOk && answer != mrSkip) return {};
  }
  return result;
}

}  // namespace crashreport
