// "mail bug report" on Windows, in process under Wine: the Send Assistant
// from the program's settings and pages (filled in through the assistant's
// hook), then the mail through the system's mail interface, the stand-in
// mapi32.dll beside this program (see mail_win_test.cpp), with the report
// as the user amended it and the screenshot as an 8-bit indexed PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/file_bytes.h"
#include "../support/form_controls.h"
#include "../support/settings_with.h"
#include "box_hooks_p.h"
#include "classlib/application.h"
#include "classlib/stdctrls.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "crashreport/mail_flow.h"
#include "crashreport/report.h"
#include "crashreport/settings.h"
#include "indexed_png_check.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;
using classlib::TForm;

TEST(MailFlowWin, TheAssistantsAnswersAndTheScreenshotGoToTheMailProgram) {
  wchar_t temp[MAX_PATH]{};
  GetTempPathW(MAX_PATH, temp);
  const fs::path folder = fs::path(temp) / ("mail_flow_win_test." + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path record = folder / "record.txt";
  SetEnvironmentVariableW(L"QUORVIK_MAPI_RECORD", record.c_str());
  SetEnvironmentVariableW(L"QUORVIK_MAPI_RESULT", nullptr);
  // Not remembered between tests.
  SetEnvironmentVariableW(L"APPDATA", folder.c_str());

  // Not in the background: MailReport returns once the send has ended.
  const TCrashSettings settings = SettingsWith({"MailAsSmtpServer = false", "SendInBackgr = false"});
  SetAssistantHookForTesting([](TForm& page) {
    if (page.Name() == "ContactForm") {
      Find<classlib::TEdit>(page, "NameEdit")->SetText("Ann \xC3\x85sberg");
      Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
    }
    if (page.Name() == "DetailsForm")
      Find<classlib::TMemo>(page, "DetailsMemo")->SetText("Saved twice.\n.\nThen it failed.");
    Press(page, "ContinueBtn");
  });
  auto screenshot = std::make_shared<const classlib::TBitmap>(320, 200, classlib::PixelOf(30, 90, 200));
  const std::string report = "date/time          : now\nuser name          : ann\nexception class    : E\n";
  ASSERT_TRUE(MailReport(nullptr, {&settings, "Quorvik", screenshot, {}}, report));
  SetAssistantHookForTesting(nullptr);

  const std::string text = ReadAll(record);
  ASSERT_NE(text.find("\nto " + settings.Text("MailAddr") + "|SMTP:" + settings.Text("MailAddr") + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nfile bugreport.txt|"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfile screenshot.png|"), std::string::npos) << text;
  // The report as the user amended it: the contact in its header, the
  // details at its end.
  EXPECT_EQ(ReadAll(record.wstring() + L".1"),
            AddUserInput(report, "Ann \xC3\x85sberg", "ann@example.org", "Saved twice.\n.\nThen it failed."));
  // An 8-bit indexed PNG of the screenshot's size.
  ExpectIndexedPng(ReadAll(record.wstring() + L".2"), 320, 200);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
