/*
 * Tests the parser for the settings record embedded as resource "TCRASHSETTINGS": typed getters,
 * error messages prefixed with the record name and line, and text escapes with %appname%
 * expansion. It also tests RefusedSettings, which lists values that ask for features not built,
 * checking assistant pages against the layout names stored in kPageResources. Most cases are the
 * shipped record with one line swapped by WithLine, so exactly one setting differs.
 */
#include "crashreport/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "classlib/layout_parser.h"
#include "classlib/resources.h"
#include "crashreport/settings_check.h"

namespace {

// Gives an empty record when the resource is absent, so the tests fail on missing settings.
std::string EmbeddedRecord() {
  auto text = classlib::FindResource("TCRASHSETTINGS");
  return text ? std::string(*text) : std::string();
}

// Replaces the line that sets name with replacement (empty: removes it).
std::string WithLine(std::string record, const std::string& name, const std::string& replacement) {
  // The match needs a newline before the name and a space after it, so "AutoSave" never hits the
  // "AutoSaveIfNotSent = ..." line. A setting on the record's very first line cannot be found.
  std::size_t at = record.find("\n" + name + " ");
  if (at == std::string::npos) return "<no line for " + name + ">";
  std::size_t end = record.find('\n', at + 1);
  // Replaces from just after that newline up to the next one, keeping the line break. For
  // "\nEnabled = true\n" with "Enabled = yes", only "Enabled = true" changes. An empty replacement
  // leaves a blank line, so later line numbers stay the same.
  record.replace(at + 1, end - at - 1, replacement);
  return record;
}

TEST(CrashSettings, EmbeddedRecordHoldsTheConfiguredValues) {
  std::string error;
  auto settings = crashreport::ParseSettings(EmbeddedRecord(), "TCRASHSETTINGS", &error);
  ASSERT_TRUE(settings) << error;
  EXPECT_TRUE(settings->Bool("Enabled"));
  EXPECT_EQ(settings->Int("FreezeTimeout"), 60000);
  EXPECT_EQ(settings->Int("DupExceptDef"), 1);
  EXPECT_EQ(settings->Text("Plugins"), "modules|processes|hardware");
  EXPECT_EQ(settings->Expanded("TitleBar", "Quorvik"), "Quorvik");
  EXPECT_EQ(settings->Text("ExceptMsg"), "An error occurred in the application.");
  EXPECT_FALSE(settings->Bool("SaveBtnVis"));
  EXPECT_FALSE(settings->Bool("PrintBtnVis"));
  EXPECT_EQ(settings->Text("OkBtnTxt"), "&OK");
  EXPECT_EQ(settings->Text("Assistant1"), "SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm");
  EXPECT_EQ(settings->Int("BugRepFileSize"), 50000);
  EXPECT_EQ(settings->Text("BugRepFile"), "bugreport.txt");
  EXPECT_EQ(settings->Text("MailAddr"), "support@quorvik.example");
  EXPECT_EQ(settings->Text("SmtpServer"), "");
  EXPECT_EQ(settings->Int("HttpPort"), 80);
  EXPECT_EQ(settings->Text("SendFailMsg"), "Sorry, sending the mail didn't work.");
  EXPECT_EQ(settings->Text("F1Classes"), "EDBEditError");
  EXPECT_EQ(settings->Int("F1ShowCfg"), 3);
  EXPECT_TRUE(settings->Bool("F1NoBugRep"));
  EXPECT_FALSE(settings->Bool("GnNoBugRep"));
  // Bool on a text setting throws, and so does a name differing only in case, so names are matched
  // exactly.
  EXPECT_THROW(settings->Bool("TitleBar"), std::logic_error);  // wrong type
  EXPECT_THROW(settings->Text("Titlebar"), std::logic_error);  // not in the schema
}

TEST(CrashSettings, RejectsBrokenRecordsNamingTheSetting) {
  const std::string good = EmbeddedRecord();
  struct {
    const char* what;
    std::string text;
    const char* message;  // expected part of the error
  } cases[] = {
      {"misspelt name", WithLine(good, "AutoClip", "AutoClipp = true"), "AutoClipp: unknown setting"},
      {"bool not a bool", WithLine(good, "Enabled", "Enabled = yes"), "Enabled: expected true or false"},
      {"number out of range", WithLine(good, "SmtpPort", "SmtpPort = 70000"),
       "SmtpPort: value 70000 outside"},
      {"number not a number", WithLine(good, "LimitDisAsm", "LimitDisAsm = ten"),
       "LimitDisAsm: expected a whole"},
      {"text not quoted", WithLine(good, "MailSubj", "MailSubj = bug report"), "MailSubj: expected a text"},
      {"unterminated text", WithLine(good, "MailBody", "MailBody = \"please"), "MailBody: unterminated text"},
      {"junk after value", WithLine(good, "AutoSend", "AutoSend = false false"), "AutoSend: unexpected"},
      {"missing setting", WithLine(good, "GnAssis", ""), "record: GnAssis: missing"},
      {"set twice", good + "Enabled = false\n", "Enabled: set twice"},
      {"no equals sign", good + "Enabled true\n", "expected 'Name = value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // Every error starts with the name given to ParseSettings, here "record", and contains the
    // case's message.
    EXPECT_FALSE(crashreport::ParseSettings(c.text, "record", &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.rfind("record", 0), 0u) << error;
  }
}

TEST(CrashSettings, ErrorsNameTheLine) {
  std::string error;
  crashreport::ParseSettings("# comment\n\nEnabeld = true\n", "rec", &error);
  EXPECT_EQ(error, "rec, line 3: Enabeld: unknown setting");
}

TEST(CrashSettings, TextEscapesAndAppNameExpansion) {
  std::string record =
      WithLine(EmbeddedRecord(), "TitleBar", R"(TitleBar = "%appname% \"x\" %appname%\\" # c)");
  auto settings = crashreport::ParseSettings(record, "record");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Expanded("TitleBar", "Q"), "Q \"x\" Q\\");
  // SplitList trims spaces around items on '|' and drops the empty ones, so " EDBEditError |
  // EFoo||" gives two names.
  EXPECT_EQ(crashreport::SplitList(" EDBEditError | EFoo||"),
            (std::vector<std::string>{"EDBEditError", "EFoo"}));
}

std::vector<std::string> StoredPageNames() {
  // Collects the Name of each layout in kPageResources, the pages that RefusedSettings accepts for
  // assistants.
  std::vector<std::string> names;
  for (const char* resource : crashreport::kPageResources)
    names.push_back(classlib::ParseLayout(*classlib::FindResource(resource), resource).Name);
  return names;
}

std::vector<std::string> Refused(const std::string& record) {
  std::string error;
  auto settings = crashreport::ParseSettings(record, "record", &error);
  // A parse failure becomes a single entry, so vector comparisons show the parse error instead of
  // an empty list.
  if (!settings) return {"does not parse: " + error};
  return crashreport::RefusedSettings(*settings, "record", StoredPageNames());
}

TEST(CrashSettings, TheShippedRecordAsksOnlyForWhatIsBuilt) {
  // The shipped record must produce no refusal at all.
  EXPECT_EQ(Refused(EmbeddedRecord()), std::vector<std::string>{});
}

// Each record differs from the shipped one in the lines given; message
// empty: it passes, else the one refusal expected (a part of it).
TEST(CrashSettings, RefusesValuesThatAskForWhatIsNotBuilt) {
  const std::string good = EmbeddedRecord();
  // The passing cases are ScrShotDepth = 1 (where 24 is refused) and F1Assis naming SaveAssistant.
  // AutoSaveIfNotSent = true is refused only once AutoSave is false. Switching off
  // MailAsSmtpServer, MailViaMapi and MailViaMailto together is charged to SendBtnVis, a line left
  // unchanged, so a refusal may name a setting other than the one edited.
  struct {
    std::string text;
    const char* message;
  } cases[] = {
      {WithLine(good, "CheckFreeze", "CheckFreeze = true"),
       "CheckFreeze: true: watching the main thread for freezes is not built"},
      {WithLine(good, "AppendBugReps", "AppendBugReps = false"),
       "AppendBugReps: false: keeping only the newest"},
      {WithLine(good, "AutoRestart", "AutoRestart = 30"),
       "AutoRestart: 30: restarting the program by itself"},
      {WithLine(good, "SaveBtnVis", "SaveBtnVis = true"), "SaveBtnVis: true: saving a report on request"},
      {WithLine(good, "ScrShotDepth", "ScrShotDepth = 24"),
       "ScrShotDepth: 24: a screenshot is sent as a palette"},
      {WithLine(good, "ScrShotDepth", "ScrShotDepth = 1"), ""},
      {WithLine(good, "MailAsSmtpClient", "MailAsSmtpClient = true"),
       "MailAsSmtpClient: true: sending through an outgoing mail server is not built"},
      {WithLine(good, "SmtpPort", "SmtpPort = 587"), "SmtpPort: 587: sending through an outgoing"},
      // A text's value stays out of the message: it may be a password.
      {WithLine(good, "SmtpPassword", "SmtpPassword = \"hunter2\""),
       "SmtpPassword: not empty: sending through an outgoing mail server is not built"},
      {WithLine(good, "AddAttachs", "AddAttachs = \"app.log\""),
       "AddAttachs: not empty: further attachments"},
      {WithLine(good, "AutoSend", "AutoSend = true"),
       "AutoSend: true: sending a report without the user asking"},
      {WithLine(good, "AutoClose", "AutoClose = 10"), "AutoClose: 10: closing the program by itself"},
      {WithLine(good, "NoSettings", "NoSettings = true"), "NoSettings: true: running on defaults"},
      {WithLine(good, "UglyBtns", "UglyBtns = true"), "UglyBtns: true: another style of the box's buttons"},
      {WithLine(good, "PrintBtnVis", "PrintBtnVis = true"), "PrintBtnVis: true: printing a report"},
      {WithLine(good, "HideUglyItems", "HideUglyItems = true"), "HideUglyItems: true: leaving items out"},
      {WithLine(good, "UploadViaHttp", "UploadViaHttp = true"),
       "UploadViaHttp: true: uploading reports to a web server is not built"},
      {WithLine(good, "HttpServer", "HttpServer = \"upload.example.org\""),
       "HttpServer: not empty: uploading reports"},
      {WithLine(good, "HttpPort", "HttpPort = 8080"), "HttpPort: 8080: uploading reports"},
      {WithLine(good, "HttpAccount", "HttpAccount = \"ann\""), "HttpAccount: not empty: uploading reports"},
      {WithLine(good, "HttpPassword", "HttpPassword = \"hunter2\""),
       "HttpPassword: not empty: uploading reports"},
      {WithLine(good, "BugRepZip", "BugRepZip = \"report.zip\""), "BugRepZip: not empty: packing the report"},
      {WithLine(good, "ScrShotAppOnly", "ScrShotAppOnly = true"),
       "ScrShotAppOnly: true: a screenshot of the program's windows alone"},
      {WithLine(good, "ScrShotZip", "ScrShotZip = \"shot.zip\""),
       "ScrShotZip: not empty: packing the screenshot"},
      {WithLine(good, "DelBugRepFile", "DelBugRepFile = true"),
       "DelBugRepFile: true: deleting the report file"},
      {WithLine(good, "AttachBugRepFile", "AttachBugRepFile = true"),
       "AttachBugRepFile: true: attaching the saved report file"},
      {WithLine(good, "AutoSaveIfNotSent", "AutoSaveIfNotSent = true"), ""},
      {WithLine(WithLine(good, "AutoSaveIfNotSent", "AutoSaveIfNotSent = true"), "AutoSave",
                "AutoSave = false"),
       "AutoSaveIfNotSent: true: saving only the reports that were not sent"},
      {WithLine(WithLine(WithLine(good, "MailAsSmtpServer", "MailAsSmtpServer = false"), "MailViaMapi",
                         "MailViaMapi = false"),
                "MailViaMailto", "MailViaMailto = false"),
       "SendBtnVis: true: nothing to send by"},
      {WithLine(good, "Plugins", "Plugins = \"modules|threads\""),
       "Plugins: \"threads\": no such report section"},
      {WithLine(good, "SendAssis", "SendAssis = \"SendAssitant\""),
       "SendAssis: \"SendAssitant\": no assistant of that name"},
      {WithLine(good, "F1Assis", "F1Assis = \"SaveAssistant\""), ""},
      {WithLine(good, "Assistant2", "Assistant2 = \"SaveAssistant|Save Assistant|ContactForm|NotesForm\""),
       "Assistant2: \"NotesForm\": no stored assistant page"},
      {WithLine(good, "Assistant3", "Assistant3 = \"PrintAssistant||ContactForm|DetailsForm\""),
       "Assistant3: \"PrintAssistant||ContactForm|DetailsForm\": an assistant is"},
      // Settings that only matter with a value refused above, and rules
      // about event handlers the crash reporter does not have, pass either way.
      {WithLine(WithLine(good, "FreezeTimeout", "FreezeTimeout = 5"), "NoDupFreezes", "NoDupFreezes = false"),
       ""},
      {WithLine(WithLine(good, "AutoSendBox", "AutoSendBox = true"), "GnNoHandlers", "GnNoHandlers = true"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> refused = Refused(c.text);
    // An empty message means the record must pass.
    if (*c.message == '\0') {
      EXPECT_EQ(refused, std::vector<std::string>{});
      continue;
    }
    // Otherwise exactly one refusal is expected. It must start with the record name and line,
    // contain the message, and never contain "hunter2", the password text used in some cases.
    ASSERT_EQ(refused.size(), 1u) << (refused.empty() ? "" : refused[0]);
    EXPECT_NE(refused[0].find(c.message), std::string::npos) << refused[0];
    EXPECT_EQ(refused[0].rfind("record, line ", 0), 0u) << refused[0];
    EXPECT_EQ(refused[0].find("hunter2"), std::string::npos) << refused[0];
  }
}

// Three refusals come back in the order of their lines in the record, not the order of the edits:
// CheckFreeze, edited last, comes first.
TEST(CrashSettings, EveryRefusalIsListedInTheRecordsOrder) {
  std::string record = WithLine(EmbeddedRecord(), "AddAttachs", "AddAttachs = \"a\"");
  record = WithLine(record, "Plugins", "Plugins = \"modules|threads\"");
  record = WithLine(record, "CheckFreeze", "CheckFreeze = true");
  std::vector<std::string> refused = Refused(record);
  ASSERT_EQ(refused.size(), 3u);
  // Newlines before the one that precedes CheckFreeze, plus 2, give its 1-based line. For
  // "A\nCheckFreeze = true", find returns 1, no newline lies before it, so the line is 2.
  std::size_t line = std::count(record.begin(), record.begin() + record.find("\nCheckFreeze "), '\n') + 2;
  EXPECT_EQ(refused[0].rfind("record, line " + std::to_string(line) + ": CheckFreeze: true: ", 0), 0u)
      << refused[0];
  EXPECT_NE(refused[1].find("Plugins"), std::string::npos) << refused[1];
  EXPECT_NE(refused[2].find("AddAttachs"), std::string::npos) << refused[2];
}

}  // namespace
