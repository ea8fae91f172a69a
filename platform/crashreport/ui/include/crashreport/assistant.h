// The assistants that lead the user through sending, saving or printing a
// bug report: an AssistantN setting ("name|title|page|page...") names the
// stored pages (the resources TCRCONTACTFORM, TCRDETAILSFORM, TCRSCRSHOTFORM,
// stored layouts of the class library whose form names the setting uses),
// each built by the class library's loader as a TCrPage. Main thread only,
// not for signal handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/forms.h"
#include "classlib/graphics.h"
#include "classlib/layout_loader.h"
#include "classlib/stdctrls.h"
#include "crashreport/settings.h"

namespace crashreport {

// An assistant page: the form class the stored page layouts name. Besides
// what every form takes, a page's layout gives its size (Width, Height: the
// page's client area as designed), its refresh period (Timer, ms, 0: none),
// and for its edits what their text is to the report: Required (the page
// cannot continue while it is empty), ReportAs (the header line it goes to,
// "contact name", "contact email") and ReportSection ("error details").
// Publishes the handler EditScreenshot (the screenshot's OnClick).
class TCrPage : public classlib::TForm {
 public:
  using TForm::TForm;

  struct TField {
    classlib::TCustomEdit* Edit = nullptr;
    bool Required = false;
    std::string ReportAs, ReportSection;
  };
  int Timer() const { return FTimer; }
  const std::vector<TField>& Fields() const { return FFields; }
  // Called by the screenshot's OnClick, when set.
  std::function<void()> OnEditScreenshot;

 protected:
  void Publish(classlib::TPublisher& p) override;
  bool SetLayoutProperty(const std::string& name, const classlib::TLayoutValue& v,
                         classlib::TLayoutLoader& loader) override;
  bool SetControlLayoutProperty(classlib::TControl& control, const std::string& name,
                                const classlib::TLayoutValue& v, classlib::TLayoutLoader& loader) override;

 private:
  void EditScreenshot(classlib::TObject*);
  TField& FieldOf(classlib::TCustomEdit& edit);
  int FTimer = 0;
  std::vector<TField> FFields;
};

// Builds the stored page resourceName ("TCRCONTACTFORM") as a TCrPage.
// Throws classlib::ELayoutError when it is absent or malformed.
void LoadPage(TCrPage& page, std::string_view resourceName);

struct TAssistantDef {
  std::string Name, Title;
  std::vector<std::string> Pages;  // resource names, in order
};

// The assistant called name among Assistant1..Assistant3, its pages found
// among the stored ones by their form names (ContactForm, DetailsForm,
// ScrShotForm). Nothing when no entry has that name, the entry has no title
// or no page, or names a page that is not stored.
std::optional<TAssistantDef> FindAssistant(const TCrashSettings& settings, std::string_view name);

struct TAssistantResult {
  std::string ContactName, ContactEmail;  // empty when the page was skipped or absent
  std::string Details;
  bool AttachScreenshot = false;
  classlib::TBitmap Screenshot;  // as edited; empty unless AttachScreenshot
};

// Shows the assistant's pages in turn, each a modal form ("ContactForm",
// ...) under a heading with the assistant's title ("TitleLabel") and the
// page's title with where the user is ("StepLabel": "Contact Information
// (page 1 of 3)"), the window as large as heading and page. Continue keeps
// a page's fields and moves on (the last page's finishes), Skip moves on
// without them, Cancel (or Escape, or closing the window) ends it and
// returns nothing. A required field holds Continue while empty, the contact
// email while it breaks the mail's address rule, which the page then
// states ("EmailProblemLabel"). Continue on the contact page with "remember
// me" checked stores the name and address for this user's next report,
// unchecked forgets them (remembered_contact_p.h); a later Cancel undoes
// neither. screenshot is what the screenshot page shows and lets the user
// edit (the editor: "ScreenshotEditor" with "EditImage", "BlackOutTool",
// "DrawTool", "OkBtn", "CancelBtn"); with an empty one the page offers
// nothing to attach.
std::optional<TAssistantResult> RunAssistant(const TAssistantDef& assistant,
                                             const classlib::TBitmap& screenshot);

}  // namespace crashreport
