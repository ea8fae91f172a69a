// The crash reporter's assistant pages, loaded from their stored layouts by
// the class library's loader as the assistants' page class, which takes
// their own properties. Built for Linux and, in the Windows test, for Win32.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "classlib/extctrls.h"
#include "classlib/resources.h"
#include "crashreport/assistant.h"

using namespace classlib;
using crashreport::TCrPage;

namespace {

// The owner is nullptr, so the returned unique_ptr is what frees the page.
std::unique_ptr<TCrPage> LoadPage(const char* resource) {
  auto page = std::make_unique<TCrPage>(nullptr);
  crashreport::LoadPage(*page, resource);
  return page;
}

// What a page's edits are to the report: name, Required, ReportAs,
// ReportSection, by name.
using TRole = std::tuple<std::string, bool, std::string, std::string>;
// Sorting makes the comparison independent of the order of Fields(); tuples compare by name first,
// so EmailEdit sorts before NameEdit.
std::vector<TRole> Roles(const TCrPage& page) {
  std::vector<TRole> roles;
  for (const TCrPage::TField& f : page.Fields())
    roles.emplace_back(f.Edit->Name(), f.Required, f.ReportAs, f.ReportSection);
  std::sort(roles.begin(), roles.end());
  return roles;
}

// dynamic_cast gives null both when no component has the name and when it has another type, so one
// ASSERT_TRUE on the result checks both.
template <typename T>
T* Find(const TForm& form, const char* name) {
  return dynamic_cast<T*>(form.FindComponent(name));
}

}  // namespace

TEST(CrashPages, LoadWithTheirControlsAndTheirOwnProperties) {
  // A control with the same name can differ between pages: SkipBtn is disabled on the contact and
  // screenshot pages but enabled on the details page. Enabled is checked in every case, but
  // Caption only when it is given.
  struct TControlCase {
    const char* Page;
    const char* Name;
    const char* Caption;  // nullptr: the control has none
    bool Enabled;
  } controls[] = {
      {"TCRCONTACTFORM", "NameLabel", "your name:", true},
      {"TCRCONTACTFORM", "RememberCheck", "remember me", true},
      {"TCRCONTACTFORM", "ContinueBtn", "Continue", true},
      {"TCRCONTACTFORM", "SkipBtn", "Skip", false},
      {"TCRCONTACTFORM", "EmailEdit", nullptr, true},
      {"TCRDETAILSFORM", "DetailsLabel", "in which situation did the error occur?", true},
      {"TCRDETAILSFORM", "SkipBtn", "Skip", true},
      {"TCRDETAILSFORM", "DetailsMemo", nullptr, true},
      {"TCRSCRSHOTFORM", "AttachCheck", "attach a screenshot to the bug report", true},
      {"TCRSCRSHOTFORM", "EditHintLabel", "(click to edit image)", true},
      {"TCRSCRSHOTFORM", "SkipBtn", "Skip", false},
      {"TCRSCRSHOTFORM", "CancelBtn", "Cancel", true},
  };
  for (const TControlCase& c : controls) {
    SCOPED_TRACE(std::string(c.Page) + " " + c.Name);
    // Each case loads its page afresh, so no case sees what an earlier one did to its controls.
    auto page = LoadPage(c.Page);
    auto* control = Find<TControl>(*page, c.Name);
    ASSERT_TRUE(control);
    if (c.Caption) {
      EXPECT_EQ(control->Caption(), c.Caption);
    }
    EXPECT_EQ(control->Enabled(), c.Enabled);
  }

  auto contact = LoadPage("TCRCONTACTFORM");
  EXPECT_EQ(contact->Caption(), "Contact Information");
  // Timer is a page property read from the layout: 0 here and 250 on the screenshot page.
  EXPECT_EQ(contact->Timer(), 0);
  ASSERT_TRUE(Find<TEdit>(*contact, "NameEdit") && Find<TCheckBox>(*contact, "RememberCheck"));
  EXPECT_FALSE(Find<TCheckBox>(*contact, "RememberCheck")->Checked());
  // Because the whole vector is compared, the page must have exactly these two fields; the labels,
  // check box and buttons must not appear in Fields().
  EXPECT_EQ(Roles(*contact), (std::vector<TRole>{{"EmailEdit", true, "contact email", ""},
                                                 {"NameEdit", false, "contact name", ""}}));

  auto details = LoadPage("TCRDETAILSFORM");
  ASSERT_TRUE(Find<TMemo>(*details, "DetailsMemo"));
  EXPECT_EQ(Find<TMemo>(*details, "DetailsMemo")->VisibleLines(), 9);
  EXPECT_EQ(Roles(*details), (std::vector<TRole>{{"DetailsMemo", true, "", "error details"}}));

  auto screenshot = LoadPage("TCRSCRSHOTFORM");
  EXPECT_EQ(screenshot->Timer(), 250);
  int screenshotClicks = 0;
  // The handler is set before the click, and the count shows that a press followed by a release at
  // the same point calls it once, not once per mouse event.
  screenshot->OnEditScreenshot = [&] { ++screenshotClicks; };
  auto* image = Find<TImage>(*screenshot, "ScreenshotImage");
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Bordered());
  EXPECT_TRUE(Find<TCheckBox>(*screenshot, "AttachCheck")->Checked());
  image->MouseDown(TMouseButton::mbLeft, 5, 5);
  image->MouseUp(TMouseButton::mbLeft, 5, 5);
  EXPECT_EQ(screenshotClicks, 1);
  // ContinueBtn is expected to become the active control only once the page is shown.
  screenshot->Show();
  EXPECT_EQ(screenshot->ActiveControl(), Find<TControl>(*screenshot, "ContinueBtn"));
}

// A property that neither the control nor the page takes is still an error
// naming its line, as is a bad value of one the page does take.
TEST(CrashPages, WhatNoClassTakesIsAnErrorWithItsLine) {
  // Each case starts again from this stored text and changes one spot in it.
  const std::string contact(*FindResource("TCRCONTACTFORM"));
  // From is the text to find, To what replaces it, Property the name the error must report, and
  // Reason a substring its reason must contain.
  struct TCase {
    const char* From;
    const char* To;
    const char* Property;
    const char* Reason;
  } cases[] = {
      {"    Required = true", "    Requird = true", "Requird", "no such property of TEdit"},
      {"    Caption = \"your email:\"", "    Caption = \"your email:\"\n    Required = true", "Required",
       "no such property of TLabel"},
      {"    Required = true", "    Required = 1", "Required", "expected true or false"},
      {"  Timer = 0", "  Timer = -5", "Timer", "not negative"},
      {"  Timer = 0", "  Timr = 0", "Timr", "no such property of TCrPage"},
      {"\n  Width = 400", "\n  Width = 0", "Width", "wider than 0"},
      {"  Timer = 0", "  ActiveControl = NoSuchBtn", "ActiveControl", "no control called NoSuchBtn"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.To);
    std::string text = contact;
    // Only the first occurrence of From is replaced.
    const std::size_t at = text.find(c.From);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.From).size(), c.To);
    const std::string afterFrom(c.To);
    // The expected line is 1 + the newlines before the edit + the newlines inside To, which is the
    // last line of the replacement. In the Width case, From and To both begin with "\n", so that
    // newline is counted once and the result is the Width line itself. In the TLabel case, To adds
    // one line, so the error is expected on the added Required line.
    const int line = 1 +
                     static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) +
                     static_cast<int>(std::count(afterFrom.begin(), afterFrom.end(), '\n'));
    TCrPage page(nullptr);
    try {
      page.LoadFromText(text, "TCRCONTACTFORM");
      // Reached only if LoadFromText returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const ELayoutError& e) {
      EXPECT_EQ(e.Line(), line) << e.what();
      EXPECT_EQ(e.Property(), c.Property) << e.what();
      // Reason is matched as a substring, so the message may say more than the listed words.
      EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << e.what();
    }
  }
}
