// The exception box and the in-process error path over real Qt widgets, on
// the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "../../support/scoped_env.h"
#include "../../support/settings_with.h"
#include "box_hooks_p.h"
#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/exceptions.h"
#include "classlib/resources.h"
#include "classlib/screen.h"
#include "classlib/stdctrls.h"
#include "crashreport/assistant.h"
#include "crashreport/box_message_p.h"
#include "crashreport/describe_error.h"
#include "crashreport/exception_box.h"
#include "crashreport/fatal_report_p.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "crashreport/mail_flow.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "crashreport/reporter.h"
#include "crashreport/settings.h"
#include "indexed_png_p.h"
#include "native_p.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;
using classlib::TForm;

template <class T>
T* Find(const TForm& form, const char* name) {
  T* control = dynamic_cast<T*>(form.FindComponent(name));
  EXPECT_TRUE(control) << form.Name() << " has no " << name;
  return control;
}

// A click as the user makes it: nothing happens on a disabled button.
void Press(const TForm& form, const std::string& name) {
  auto* button = dynamic_cast<classlib::TButton*>(form.FindComponent(name));
  if (button && button->Enabled())
    button->Click();
  else
    ADD_FAILURE() << form.Name() << " has no enabled " << name;
}

std::string CaptionOf(const TForm& form, const char* name) {
  auto* control = dynamic_cast<classlib::TControl*>(form.FindComponent(name));
  return control ? control->Caption() : std::string();
}

// The visible window of the class library's called name, or nullptr.
TForm* ShownForm(const std::string& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TForm*>(classlib::ControlOf(w));
        form && form->Name() == name && w->isVisible())
      return form;
  return nullptr;
}

struct TSeen {
  std::string Name, Title;
  std::vector<std::pair<std::string, std::string>> Buttons;  // object name, text
  std::string Focused, Note, Message, ReportText;
  std::vector<std::string> Disabled;
};

class Box : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/crashreport_box_XXXXXX";
    Dir = ::mkdtemp(name);
    Settings = ReadEmbeddedSettings();
    ASSERT_TRUE(Settings);
  }
  void TearDown() override {
    SetBoxHookForTesting(nullptr);
    SetAssistantHookForTesting(nullptr);
    MailConfig.reset();
    MailPath.reset();
    fs::remove_all(Dir);
  }
  // Records each box and clicks the named button (OK in the other boxes).
  void Answer(std::string button) {
    SetBoxHookForTesting([this, button](TForm& box) {
      TSeen seen;
      seen.Name = box.Name();
      seen.Title = box.Caption();
      for (classlib::TControl* c : box.Controls())
        if (auto* b = dynamic_cast<classlib::TButton*>(c)) {
          seen.Buttons.emplace_back(b->Name(), b->Caption());
          if (!b->Enabled()) seen.Disabled.push_back(b->Name());
        }
      // What has the keyboard once the window is the active one.
      EXPECT_TRUE(QTest::qWaitForWindowActive(box.Widget()));
      if (classlib::TControl* f = box.ActiveControl()) seen.Focused = f->Name();
      seen.Note = CaptionOf(box, "NoteLabel");
      seen.Message = CaptionOf(box, "MessageLabel");
      if (auto* report = dynamic_cast<classlib::TMemo*>(box.FindComponent("ReportText")))
        seen.ReportText = report->Text();
      Seen.push_back(seen);
      std::string name = seen.Name == "ExceptionBox" ? button : "OkBtn";
      if (box.FindComponent(name))
        Press(box, name);
      else
        box.Close();
    });
  }
  // A mail program (xdg-email) that notes what it was handed in Dir/mailed,
  // for the rest of the test.
  void UseStandInMailProgram() {
    fs::create_directories(Dir + "/bin");
    std::ofstream(Dir + "/bin/xdg-email") << "#!/bin/sh\necho \"$@\" > " << Dir << "/mailed\n";
    fs::permissions(Dir + "/bin/xdg-email", fs::perms::owner_all);
    MailPath = std::make_unique<TScopedEnv>("PATH", (Dir + "/bin:" + std::getenv("PATH")).c_str());
    MailConfig = std::make_unique<TScopedEnv>("XDG_CONFIG_HOME", (Dir + "/config").c_str());
  }
  std::unique_ptr<TScopedEnv> MailPath, MailConfig;
  // Names each box and assistant page shown into *shown; closes the boxes
  // and goes through the pages with a contact and details; *offered: the
  // screenshot page offered one.
  void WalkAssistant(std::vector<std::string>* shown, bool* offered = nullptr) {
    SetBoxHookForTesting([shown](TForm& box) {
      shown->push_back(box.Name());
      box.Close();
    });
    SetAssistantHookForTesting([shown, offered](TForm& page) {
      shown->push_back(page.Name() + " " + CaptionOf(page, "TitleLabel"));
      if (page.Name() == "ContactForm") Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
      if (page.Name() == "DetailsForm") Find<classlib::TMemo>(page, "DetailsMemo")->SetText("it failed");
      if (page.Name() == "ScrShotForm" && offered)
        *offered = Find<classlib::TCheckBox>(page, "AttachCheck")->Enabled();
      Press(page, "ContinueBtn");
    });
  }
  std::string Dir;
  std::optional<TCrashSettings> Settings;
  std::vector<TSeen> Seen;
};

// Without mail settings "mail bug report" says it is not available, and
// that the report is on the clipboard only when the box put it there.
TEST_F(Box, SendWithoutMailingSaysSoAndWhereTheReportIs) {
  for (bool clip : {false, true}) {
    SCOPED_TRACE(clip);
    TBoxPresenter presenter;
    TBoxModel model = MakeBoxModel(*Settings, "Quorvik");
    model.Report = "the report";
    if (clip) presenter.PutOnClipboard(model.Report);
    std::vector<std::string> messages;
    SetBoxHookForTesting([&](TForm& box) {
      if (box.Name() == "MessageBox") {
        messages.push_back(CaptionOf(box, "MessageLabel"));
        return Press(box, "OkBtn");
      }
      Press(box, "SendBtn");
      Press(box, "ContinueBtn");
    });
    EXPECT_EQ(presenter.ShowExceptionBox(model), TBoxAnswer::Continue);
    EXPECT_EQ(messages,
              std::vector<std::string>{clip ? "This is not available. The report is on the clipboard."
                                            : "This is not available."});
  }
}

TEST_F(Box, ShowsExactlyTheVisibleButtonsWithTheirTexts) {
  TBoxPresenter presenter;
  TReporter reporter(*Settings, "Quorvik", Dir + "/bugreport.txt", &presenter);
  Answer("ContinueBtn");
  TOutcome outcome = reporter.Handle(
      DescribeError(std::make_exception_ptr(std::runtime_error("list index out of bounds"))), "Button1Click");
  EXPECT_EQ(outcome.Answer, TBoxAnswer::Continue);
  ASSERT_EQ(Seen.size(), 1u);
  const TSeen& box = Seen[0];
  EXPECT_EQ(box.Name, "ExceptionBox");
  EXPECT_EQ(box.Title, "Quorvik");
  EXPECT_EQ(box.Message, "An error occurred in the application.");
  std::vector<std::pair<std::string, std::string>> expected = {{"SendBtn", "mail bug report"},
                                                               {"ShowBtn", "show bug report"},
                                                               {"ContinueBtn", "continue application"},
                                                               {"RestartBtn", "restart application"},
                                                               {"CloseBtn", "close application"}};
  EXPECT_EQ(box.Buttons, expected);
  EXPECT_EQ(box.Focused, "SendBtn");  // FocusedBtn 0: the first visible button
  EXPECT_TRUE(box.Disabled.empty());
  EXPECT_TRUE(box.Note.empty());
  // Saved, on the clipboard.
  auto reports = ReadReports(Dir + "/bugreport.txt");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(classlib::ClipboardText(), reports[0]);
}

TEST_F(Box, ReportNamesTheThrowSiteAndTheBoxShowsIt) {
  TBoxPresenter presenter;
  TReporter reporter(*Settings, "Quorvik", Dir + "/bugreport.txt", &presenter);
  SetBoxHookForTesting([this](TForm& box) {
    TSeen seen;
    seen.Name = box.Name();
    if (auto* report = dynamic_cast<classlib::TMemo*>(box.FindComponent("ReportText")))
      seen.ReportText = report->Text();
    Seen.push_back(seen);
    if (seen.Name == "ExceptionBox") {
      Press(box, "ShowBtn");
      Press(box, "ContinueBtn");
    } else {
      Press(box, "OkBtn");
    }
  });
  std::exception_ptr error;
  try {
    [] [[gnu::noinline]] () { throw std::out_of_range("index 12 out of range"); }();
  } catch (...) {
    error = std::current_exception();
  }
  TOutcome outcome = reporter.Handle(DescribeError(error), "ListView1Click");
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[1].Name, "ReportView");
  EXPECT_EQ(Seen[1].ReportText, outcome.Report);
  EXPECT_NE(outcome.Report.find("exception class    : out_of_range"), std::string::npos) << outcome.Report;
  EXPECT_NE(outcome.Report.find("exception message  : index 12 out of range"), std::string::npos);
  EXPECT_NE(outcome.Report.find("handler            : ListView1Click"), std::string::npos);
  // The throw site is the lambda in this file, not the catch.
  std::size_t stack = outcome.Report.find("call stack where the exception was thrown:");
  ASSERT_NE(stack, std::string::npos);
  std::size_t firstFrame = outcome.Report.find('\n', stack) + 1;
  std::string frame0 = outcome.Report.substr(firstFrame, outcome.Report.find('\n', firstFrame) - firstFrame);
  EXPECT_NE(frame0.find("box_test.cpp:"), std::string::npos) << outcome.Report;
}

// The program's main window has closed while a mail goes: its end waits for
// the mail (a test of its own: the application stays ended).
TEST_F(Box, AProgramEndingWhileAMailGoesWaitsForTheMail) {
  fs::create_directories(Dir + "/bin");
  std::ofstream(Dir + "/bin/xdg-email") << "#!/bin/sh\nsleep 1\nexit 0\n";
  fs::permissions(Dir + "/bin/xdg-email", fs::perms::owner_all);
  TScopedEnv path("PATH", (Dir + "/bin:" + std::getenv("PATH")).c_str());
  TCrashSettings settings = SettingsWith({"MailAsSmtpServer = false", "MailViaMailto = false"});
  TBoxPresenter presenter;
  presenter.SetMailSettings(&settings, "Quorvik");
  // No such assistant: the mail goes without one.
  presenter.MailWithAssistant("NoSuchAssistant", "the report", "");
  ASSERT_TRUE(MailInProgress());
  classlib::Application->Terminate();
  std::atomic<bool> done = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      std::fprintf(stderr, "WaitForMail did not return\n");
      std::_Exit(1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  WaitForMail();
  done = true;
  watchdog.join();
  EXPECT_FALSE(MailInProgress());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "it did not wait";
}

TEST_F(Box, MailBugReportLeadsThroughTheAssistantAndMailsReportAndScreenshot) {
  // The mail client is a stand-in that keeps what it was given; the routes
  // straight to the mail server and the mail link are off here (the mail
  // tests and the end-to-end test have those).
  fs::create_directories(Dir + "/bin");
  fs::create_directories(Dir + "/got");
  std::ofstream(Dir + "/bin/xdg-email") << "#!/bin/sh\n"
                                           "printf '%s\\n' \"$@\" > "
                                        << Dir
                                        << "/got/args\n"
                                           "while [ $# -gt 0 ]; do\n"
                                           "  if [ \"$1\" = --attach ]; then cp \"$2\" "
                                        << Dir
                                        << "/got/; shift; fi\n"
                                           "  shift\n"
                                           "done\n"
                                           "[ \"$XDG_EMAIL_STATUS\" = stall ] && : > "
                                        << Dir
                                        << "/got/all && exec sleep 10\n"
                                           "exit ${XDG_EMAIL_STATUS:-0}\n";
  fs::permissions(Dir + "/bin/xdg-email", fs::perms::owner_all);
  TScopedEnv path("PATH", (Dir + "/bin:" + std::getenv("PATH")).c_str());
  TScopedEnv config("XDG_CONFIG_HOME", (Dir + "/config").c_str());
  TCrashSettings settings = SettingsWith({"MailAsSmtpServer = false", "MailViaMailto = false"});
  TCrashSettings foreground =
      SettingsWith({"MailAsSmtpServer = false", "MailViaMailto = false", "SendInBackgr = false"});
  const classlib::TBitmap screen = classlib::GrabScreen();

  // The mail goes in the background: the box goes on to its answer. The
  // last three: the mail client does not answer, and the user stops the
  // send in the progress box; "close application" waits for that.
  struct TCase {
    const char* Name;
    const char* Status;
    const char* Cancel;  // "button", "Escape", or none
    bool FailedBox;
    const char* Answer;
    bool AnswerAfterMail = false;  // the box answered only once the mail has ended
    bool Background = true;        // SendInBackgr
  } cases[] = {
      {"the mail client takes it", "0", nullptr, false, "ContinueBtn"},
      {"no route works", "1", nullptr, true, "ContinueBtn"},
      {"Cancel pressed while the box is open", "stall", "button", false, "ContinueBtn", true},
      {"Escape pressed", "stall", "Escape", false, "ContinueBtn"},
      {"closing waits for the mail", "stall", "button", false, "CloseBtn"},
      {"not in the background: the box waits", "1", nullptr, true, "ContinueBtn", false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    TScopedEnv status("XDG_EMAIL_STATUS", c.Status);
    fs::remove_all(Dir + "/got");
    fs::create_directories(Dir + "/got");
    Seen.clear();
    TBoxPresenter presenter;
    presenter.SetMailSettings(c.Background ? &settings : &foreground, "Quorvik");
    TReporter reporter(settings, "Quorvik", Dir + "/bugreport.txt", &presenter);
    // The box: mail, then continue; the assistant: a contact, details with
    // a line of a lone dot, the screenshot as it is.
    bool failedBox = false;
    SetBoxHookForTesting([&](TForm& box) {
      if (box.Name() == "SendFailedBox") {
        // Why each route failed goes with it: here the mail client's,
        // shown by the button the settings name (DetailsBtnTxt).
        auto* details = Find<classlib::TMemo>(box, "DetailsText");
        const bool hidden = !details->Visible();
        const int height = box.ClientHeight();
        EXPECT_EQ(Find<classlib::TButton>(box, "DetailsBtn")->Caption(), "&Details");
        Press(box, "DetailsBtn");
        failedBox = CaptionOf(box, "MessageLabel") == "Sorry, sending the mail didn't work." && hidden &&
                    details->Visible() && box.ClientHeight() > height + details->Height() / 2 &&
                    !details->Text().empty();
        Press(box, "OkBtn");
        return;
      }
      if (box.Name() != "ExceptionBox") return box.Close();
      Press(box, "SendBtn");
      EXPECT_EQ(MailInProgress(), c.Background);
      while (c.AnswerAfterMail && MailInProgress()) classlib::Application->HandleMessage();
      Press(box, c.Answer);
    });
    SetAssistantHookForTesting([](TForm& page) {
      if (page.Name() == "ContactForm") {
        Find<classlib::TEdit>(page, "NameEdit")->SetText("Ann\r\nBcc: eve@example.org");
        Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
      } else if (page.Name() == "DetailsForm") {
        Find<classlib::TMemo>(page, "DetailsMemo")->SetText("opened a file\n.\nthen it failed");
      }
      Press(page, "ContinueBtn");
    });
    // Once the mail client has all it was given, the send is stopped.
    std::chrono::steady_clock::time_point cancelledAt{};
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
      TForm* send = ShownForm("SendBox");
      if (!c.Cancel || !send || !fs::exists(Dir + "/got/all")) return;
      canceller.stop();
      // Within reach: a modal box open meanwhile blocks every window but
      // those it is transient for.
      QWindow* modal =
          QApplication::activeModalWidget() ? QApplication::activeModalWidget()->windowHandle() : nullptr;
      QWindow* owner = send->Widget()->windowHandle();
      while (owner && owner != modal) owner = owner->parent(QWindow::IncludeTransients);
      EXPECT_TRUE(!modal || owner) << "the progress box is blocked";
      cancelledAt = std::chrono::steady_clock::now();
      if (std::string(c.Cancel) == "button") {
        Press(*send, "CancelBtn");
      } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(send->Widget(), &escape);
      }
    });
    canceller.start(50);
    TOutcome o =
        reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
    if (std::string(c.Answer) == "CloseBtn") {
      EXPECT_FALSE(MailInProgress()) << "closed before the mail had ended";
    }
    WaitForMail();
    auto end = std::chrono::steady_clock::now();
    SetAssistantHookForTesting(nullptr);
    EXPECT_EQ(o.Answer, std::string(c.Answer) == "CloseBtn" ? TBoxAnswer::Close : TBoxAnswer::Continue);
    EXPECT_EQ(failedBox, c.FailedBox);
    if (c.Cancel) {
      EXPECT_LT(end - cancelledAt, std::chrono::seconds(2));
    }
    // The report stays in its file either way, with what the user gave.
    auto saved = ReadReports(Dir + "/bugreport.txt");
    EXPECT_EQ(saved.size(), i + 1);

    std::ifstream argsIn(Dir + "/got/args");
    std::string args((std::istreambuf_iterator<char>(argsIn)), std::istreambuf_iterator<char>());
    EXPECT_NE(args.find("--subject\nbug report\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--body\nplease find the bug report attached\n"), std::string::npos) << args;
    EXPECT_NE(args.find("support@quorvik.example"), std::string::npos) << args;
    std::ifstream reportIn(Dir + "/got/bugreport.txt");
    std::string mailed((std::istreambuf_iterator<char>(reportIn)), std::istreambuf_iterator<char>());
    EXPECT_NE(mailed.find("\ncontact name       : Ann  Bcc: eve@example.org\n"), std::string::npos) << mailed;
    EXPECT_NE(mailed.find("\ncontact email      : ann@example.org\n"), std::string::npos) << mailed;
    EXPECT_NE(mailed.find("\nerror details:\n opened a file\n .\n then it failed\n"), std::string::npos)
        << mailed;
    EXPECT_EQ(saved.back(), mailed);
    std::ifstream pngIn(Dir + "/got/screenshot.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(pngIn)), std::istreambuf_iterator<char>());
    std::optional<TPngInfo> info = InspectPng(png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ColourType, 3);
    EXPECT_EQ(info->BitDepth, 8);
    // The whole screen, taken when the error was handled.
    EXPECT_EQ(info->Width, screen.Width());
    EXPECT_EQ(info->Height, screen.Height());
  }
}

// "mail bug report" twice from one box, with another contact the second
// time: the saved entry, which the first mail amended already, ends with
// the second contact and details.
TEST_F(Box, MailingAgainFromTheBoxAmendsTheSavedReportAgain) {
  fs::create_directories(Dir + "/bin");
  std::ofstream(Dir + "/bin/xdg-email") << "#!/bin/sh\nexit 0\n";
  fs::permissions(Dir + "/bin/xdg-email", fs::perms::owner_all);
  TScopedEnv path("PATH", (Dir + "/bin:" + std::getenv("PATH")).c_str());
  TScopedEnv config("XDG_CONFIG_HOME", (Dir + "/config").c_str());
  TCrashSettings settings =
      SettingsWith({"MailAsSmtpServer = false", "MailViaMailto = false", "SendInBackgr = false"});
  TBoxPresenter presenter;
  presenter.SetMailSettings(&settings, "Quorvik");
  TReporter reporter(settings, "Quorvik", Dir + "/bugreport.txt", &presenter);
  const struct {
    const char *Name, *Email, *Details;
  } given[] = {{"Ann", "ann@example.org", "first try"}, {"Bob", "bob@example.org", "second try"}};
  std::size_t mails = 0;
  SetBoxHookForTesting([](TForm& box) {
    if (box.Name() != "ExceptionBox") return box.Close();
    Press(box, "SendBtn");
    Press(box, "SendBtn");
    Press(box, "ContinueBtn");
  });
  SetAssistantHookForTesting([&](TForm& page) {
    const auto& g = given[std::min<std::size_t>(mails, 1)];
    if (page.Name() == "ContactForm") {
      Find<classlib::TEdit>(page, "NameEdit")->SetText(g.Name);
      Find<classlib::TEdit>(page, "EmailEdit")->SetText(g.Email);
    } else if (page.Name() == "DetailsForm") {
      Find<classlib::TMemo>(page, "DetailsMemo")->SetText(g.Details);
    } else {
      ++mails;
    }
    Press(page, "ContinueBtn");
  });
  TOutcome o =
      reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
  WaitForMail();
  SetAssistantHookForTesting(nullptr);
  EXPECT_EQ(mails, 2u);
  auto saved = ReadReports(Dir + "/bugreport.txt");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], AddUserInput(o.Report, "Bob", "bob@example.org", "second try"));
}

// Once the mail has gone, the sending box says so: by which route and to
// whom, until the user closes it; nothing waits for it meanwhile.
TEST_F(Box, TheSendingBoxSaysWhereTheMailWentAndToWhom) {
  fs::create_directories(Dir + "/bin");
  TScopedEnv path("PATH", (Dir + "/bin:" + std::getenv("PATH")).c_str());
  TScopedEnv config("XDG_CONFIG_HOME", (Dir + "/config").c_str());
  // Not in the background: MailReport returns once the send has ended.
  TCrashSettings settings = SettingsWith({"MailAsSmtpServer = false", "SendInBackgr = false"});
  struct TCase {
    const char* Route;
    int MailClientStatus;  // xdg-email's; the mail link always opens
    const char* Says;
  } cases[] = {
      {"mail client", 0, "The bug report is in a new mail to support@quorvik.example in your mail program."},
      {"mail link", 1, "A mail to support@quorvik.example was opened; it holds the bug report's text."},
  };
  SetAssistantHookForTesting([](TForm& page) {
    if (page.Name() == "ContactForm") Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
    if (page.Name() == "DetailsForm") Find<classlib::TMemo>(page, "DetailsMemo")->SetText("it failed");
    Press(page, "ContinueBtn");
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Route);
    std::ofstream(Dir + "/bin/xdg-email") << "#!/bin/sh\nexit " << c.MailClientStatus << "\n";
    std::ofstream(Dir + "/bin/xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(Dir + "/bin/xdg-email", fs::perms::owner_all);
    fs::permissions(Dir + "/bin/xdg-open", fs::perms::owner_all);
    ASSERT_TRUE(MailReport(nullptr, {&settings, "Quorvik", {}, {}}, "the report"));
    EXPECT_FALSE(MailInProgress());
    TForm* sent = ShownForm("SentBox");
    ASSERT_TRUE(sent) << "nothing says the mail went";
    EXPECT_EQ(CaptionOf(*sent, "StepLabel"), c.Says);
    EXPECT_EQ(CaptionOf(*sent, "OkBtn"), "OK");
    Press(*sent, "OkBtn");
    QTest::qWait(20);
    EXPECT_FALSE(ShownForm("SentBox"));
  }
  SetAssistantHookForTesting(nullptr);
}

TEST_F(Box, PresentationOneIsTheAssistantWithoutTheBox) {
  UseStandInMailProgram();
  // The rule's NoScrShot: no screenshot is taken, so the assistant offers
  // none and none is mailed.
  for (bool noScreenshot : {false, true}) {
    SCOPED_TRACE(noScreenshot ? "GnNoScrShot" : "screenshot");
    fs::remove(Dir + "/mailed");
    fs::remove(Dir + "/bugreport.txt");
    TCrashSettings settings = SettingsWith({"GnShowCfg = 1", "MailAsSmtpServer = false",
                                            noScreenshot ? "GnNoScrShot = true" : "GnNoScrShot = false"});
    TBoxPresenter presenter;
    presenter.SetMailSettings(&settings, "Quorvik");
    TReporter reporter(settings, "Quorvik", Dir + "/bugreport.txt", &presenter);
    std::vector<std::string> shown;
    bool offered = false;
    WalkAssistant(&shown, &offered);
    TOutcome o =
        reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
    WaitForMail();  // the program went on while it was sent
    SetAssistantHookForTesting(nullptr);
    EXPECT_EQ(o.Presentation, 1);
    EXPECT_EQ(o.Answer, TBoxAnswer::Continue);
    EXPECT_EQ(shown, (std::vector<std::string>{"ContactForm Send Assistant", "DetailsForm Send Assistant",
                                               "ScrShotForm Send Assistant"}));
    std::ifstream in(Dir + "/mailed");
    std::string mailed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(mailed, "") << "not mailed";
    EXPECT_EQ(offered, !noScreenshot);
    EXPECT_EQ(mailed.find("screenshot.png") != std::string::npos, !noScreenshot) << mailed;
    // The saved report gained the contact and the details.
    auto reports = ReadReports(Dir + "/bugreport.txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], AddUserInput(o.Report, "", "ann@example.org", "it failed"));
  }
}

TEST_F(Box, TheBoxSaysWhereTheReportWentOrThatItWasNotSaved) {
  std::ofstream(Dir + "/plain") << "x";
  struct {
    const char* stateHome;  // the fallback's folder
    bool saved;
    // Installed: the program's folder cannot be written from the start, so
    // the file chosen at start is in the state folder already.
    bool installed;
  } cases[] = {{"/proc/self", false, false}, {"state", true, false}, {"installed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stateHome);
    Seen.clear();
    std::string state = c.stateHome[0] == '/' ? c.stateHome : Dir + "/" + c.stateHome;
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    TBoxPresenter presenter;
    std::string programDir = Dir + "/plain";
    TReporter reporter(
        *Settings, "Quorvik",
        c.installed ? ChooseReportPath("bugreport.txt", programDir) : programDir + "/bugreport.txt",
        &presenter);
    Answer("ContinueBtn");
    TOutcome o =
        reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(o.Saved.Ok, c.saved);
    ASSERT_EQ(Seen.size(), 1u);
    // Unsaved, the box (and the clipboard) are the only places the report
    // is: the box shows it without being asked.
    EXPECT_EQ(Seen[0].ReportText.empty(), c.saved) << Seen[0].ReportText;
    if (c.saved) {
      EXPECT_EQ(Seen[0].Note, "The bug report was saved to " + state + "/Quorvik/bugreport.txt.");
      EXPECT_EQ(ReadReports(state + "/Quorvik/bugreport.txt").size(), 1u);
    } else {
      EXPECT_NE(Seen[0].Note.find("cannot save the bug report to " + Dir + "/plain/bugreport.txt"),
                std::string::npos)
          << Seen[0].Note;
    }
    EXPECT_EQ(o.Answer, TBoxAnswer::Continue);
  }
}

TEST_F(Box, AFullReportFileIsTrimmedOnlyOnceTheBoxIsDone) {
  // The smallest limit (1 MiB), and a file that an old report nearly fills:
  // while the box is up the file holds both (the box did not wait for the
  // trim), after it only the new report.
  TCrashSettings settings = SettingsWith({"BugRepFileSize = 1024"});
  const std::string path = Dir + "/bugreport.txt";
  std::ofstream(path) << FrameReport(std::string((1 << 20) - 100, 'o') + "\n");
  TBoxPresenter presenter;
  TReporter reporter(settings, "Quorvik", path, &presenter);
  std::size_t whileShown = 0;
  SetBoxHookForTesting([&](TForm& box) {
    whileShown = ReadReports(path).size();
    Press(box, "ContinueBtn");
  });
  TOutcome o =
      reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
  EXPECT_TRUE(o.Saved.Ok) << o.Saved.Error;
  EXPECT_EQ(whileShown, 2u);
  auto reports = ReadReports(path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("date/time", 0), 0u) << reports[0];
  EXPECT_LE(fs::file_size(path), 1u << 20);
}

// A fatal crash's presentation follows its rule as a handled error's does:
// the helper's decision (fatal_report_p.h) puts the rule's presentation in
// the box's message, and the box of the crash shows the assistant (1) or
// the plain message (3) instead of the exception box.
TEST_F(Box, AFatalCrashIsShownAsItsRuleSays) {
  UseStandInMailProgram();
  struct {
    const char* Rule;
    std::vector<std::string> Shown;
  } cases[] = {
      {"GnShowCfg = 0", {"ExceptionBox"}},
      {"GnShowCfg = 1",
       {"ContactForm Send Assistant", "DetailsForm Send Assistant", "ScrShotForm Send Assistant"}},
      {"GnShowCfg = 3", {"MessageBox"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rule);
    TCrashSettings settings = SettingsWith({c.Rule, "MailAsSmtpServer = false"});
    detail::TCrashInfo info{};
    info.Signal = SIGSEGV;
    info.Code = SI_USER;
    const std::string file = Dir + "/bugreport.txt";
    detail::TFatalReport fatal = detail::MakeFatalReport(
        settings, info, file, [](const detail::TCrashInfo&) { return "the report\n"; });
    EXPECT_EQ(fatal.Answer(), 'd');
    detail::TCrashBoxMessage message =
        detail::FatalBoxMessage(settings, info, fatal, file, "/opt/quorvik/Quorvik", {"Quorvik"});
    std::vector<std::string> shown;
    WalkAssistant(&shown);
    ShowCrashBox(settings, "Quorvik", message, [](std::string*) { return true; });
    SetAssistantHookForTesting(nullptr);
    EXPECT_EQ(shown, c.Shown);
  }
}

TEST_F(Box, CrashBoxCannotContinueAndRestartsWhatIsAtTheProgramsPath) {
  // The program "now at that path": a script that notes its arguments.
  std::string program = Dir + "/Quorvik";
  std::ofstream(program) << "#!/bin/sh\necho \"$0 $*\" > \"$(dirname \"$0\")/started\"\n";
  fs::permissions(program, fs::perms::owner_all);
  detail::TCrashBoxMessage message;
  message.Note = "The program cannot continue: the signal came from outside the program.";
  message.Executable = "/opt/quorvik/Quorvik";
  message.RestartPath = program;
  message.Report = "the report";
  message.Arguments = {"Quorvik", "one argument"};
  // As the box program restarts (box_main_linux.cpp).
  auto restart = [&message](std::string* error) {
    return detail::StartProgram(message.RestartPath, message.Arguments, message.Executable, error);
  };
  Answer("RestartBtn");
  EXPECT_EQ(ShowCrashBox(*Settings, "Quorvik", message, restart), TBoxAnswer::Restart);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Title, "Quorvik");
  EXPECT_EQ(Seen[0].Disabled, std::vector<std::string>{"ContinueBtn"});
  EXPECT_EQ(Seen[0].Note, message.Note);
  EXPECT_EQ(Seen[0].ReportText, "") << "the report is saved: shown on request only";
  EXPECT_EQ(classlib::ClipboardText(), "the report");
  std::string started;
  for (int i = 0; i < 200 && started.empty(); ++i) {
    std::ifstream in(Dir + "/started");
    std::getline(in, started);
    if (started.empty()) ::usleep(10000);
  }
  EXPECT_EQ(started, program + " one argument");

  // The helper could not save the report: the box shows it at once. The
  // flag comes through the helper's message.
  Seen.clear();
  message.ReportOnlyHere = true;
  message.SavedTo = Dir + "/bugreport.txt";
  std::optional<detail::TCrashBoxMessage> passed =
      detail::DecodeCrashBoxMessage(detail::EncodeCrashBoxMessage(message));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->Arguments, message.Arguments);
  EXPECT_EQ(passed->SavedTo, message.SavedTo);
  Answer("CloseBtn");
  EXPECT_EQ(ShowCrashBox(*Settings, "Quorvik", *passed, restart), TBoxAnswer::Close);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].ReportText, "the report");

  // Nothing runnable there any more: the user is told, naming the program.
  Answer("RestartBtn");
  message.ReportOnlyHere = false;
  Seen.clear();
  fs::remove(program);
  EXPECT_EQ(ShowCrashBox(*Settings, "Quorvik", message, restart), TBoxAnswer::Restart);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[1].Name, "MessageBox");
  EXPECT_EQ(Seen[1].Title, "Quorvik");
  EXPECT_NE(Seen[1].Message.find("could not be restarted: cannot start /opt/quorvik/Quorvik: "),
            std::string::npos)
      << Seen[1].Message;
}

}  // namespace
