// The crash reporter's windows on Win32, in process under Wine on a private
// Xvfb, with the program's settings record and pages embedded: the exception
// box and the waiting box as the settings make them, the Send Assistant's
// pages from their stored layouts, and the screenshot editor, driven with
// real X input (x_input.h); and the remembered contact's Windows file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "../support/form_controls.h"
#include "box_hooks_p.h"
#include "classlib/extctrls.h"
#include "classlib/stdctrls.h"
#include "classlib/units.h"
#include "crashreport/assistant.h"
#include "crashreport/exception_box.h"
#include "crashreport/remembered_contact_p.h"
#include "x_input.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;
using classlib::TBitmap;
using classlib::TForm;
using testsupport::PumpUntil;
using testsupport::TXInput;

// What the system shows as a window's text.
std::string ShownText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return classlib::Narrow(text);
}

// A real click on form's control name; false (with a failure) when the
// control is missing or X input failed.
bool ClickOn(const TForm& form, const char* name) {
  auto* control = Find<classlib::TControl>(form, name);
  if (!control) return false;
  const bool clicked = TXInput::Click(control->Widget());
  EXPECT_TRUE(clicked) << "xdotool could not click " << name;
  return clicked;
}

// A picture of four coloured quarters.
TBitmap Quarters() {
  TBitmap picture(400, 200, classlib::PixelOf(220, 30, 30));
  picture.FillRect({200, 0, 400, 100}, classlib::PixelOf(30, 200, 30));
  picture.FillRect({0, 100, 200, 200}, classlib::PixelOf(30, 30, 220));
  picture.FillRect({200, 100, 400, 200}, classlib::PixelOf(240, 200, 20));
  return picture;
}

class CrashWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TXInput::Folder().empty()) << "run under x_input_session.sh, which serves real X input";
    Settings = ReadEmbeddedSettings();
    ASSERT_TRUE(Settings);
    // The remembered contact goes to a folder of the test's own.
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    AppData = fs::path(temp) / ("crashreport_win_test." + std::to_string(GetCurrentProcessId()));
    fs::create_directories(AppData);
    _wputenv_s(L"APPDATA", AppData.wstring().c_str());
  }
  void TearDown() override {
    SetBoxHookForTesting(nullptr);
    SetAssistantHookForTesting(nullptr);
    std::error_code ignored;
    fs::remove_all(AppData, ignored);
  }

  std::optional<TCrashSettings> Settings;
  fs::path AppData;
};

TEST_F(CrashWindows, ExceptionBoxShowsTheSettingsButtonsAndAnswersTheOneClicked) {
  const TBoxModel model = MakeBoxModel(*Settings, "Quorvik");
  ASSERT_EQ(model.Title, "Quorvik");
  // The visible buttons of the record, with its texts.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* id : {"Send", "Save", "Print", "Show", "Continue", "Restart", "Close"})
    if (Settings->Bool(std::string(id) + "BtnVis"))
      expected.emplace_back(id, Settings->Text(std::string(id) + "BtnTxt"));
  ASSERT_EQ(expected.size(), 5u);

  struct TCase {
    const char* What;
    bool CanContinue;
    std::vector<const char*> Clicks;  // in turn, each once the box is up again
    TBoxAnswer Answer;
  } cases[] = {
      {"continue", true, {"ContinueBtn"}, TBoxAnswer::Continue},
      {"a disabled continue does nothing; close", false, {"ContinueBtn", "CloseBtn"}, TBoxAnswer::Close},
      {"send says it is not available, then restart", true, {"SendBtn", "RestartBtn"}, TBoxAnswer::Restart},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBoxModel box = model;
    box.CanContinue = c.CanContinue;
    std::vector<std::string> messages;
    SetBoxHookForTesting([&](TForm& form) {
      if (form.Name() == "MessageBox") {
        ASSERT_TRUE(TXInput::WaitShown(ShownText(form.Widget())));
        messages.push_back(Find<classlib::TLabel>(form, "MessageLabel")->Caption());
        ClickOn(form, "OkBtn");
        return;
      }
      ASSERT_EQ(form.Name(), "ExceptionBox");
      ASSERT_TRUE(TXInput::WaitShown(model.Title));
      EXPECT_EQ(ShownText(form.Widget()), model.Title);
      EXPECT_EQ(ShownText(Find<classlib::TLabel>(form, "MessageLabel")->Widget()),
                Settings->Text("ExceptMsg"));
      for (const auto& [id, text] : expected) {
        auto* button = Find<classlib::TButton>(form, (id + "Btn").c_str());
        ASSERT_TRUE(button);
        EXPECT_EQ(ShownText(button->Widget()), text) << id;
        EXPECT_EQ(IsWindowEnabled(button->Widget()) != 0, id != "Continue" || c.CanContinue) << id;
      }
      EXPECT_FALSE(form.FindComponent("SaveBtn") || form.FindComponent("PrintBtn"));
      for (const char* name : c.Clicks) {
        if (!ClickOn(form, name)) break;
        // A click that ends the box gives it its result.
        if (PumpUntil([&] { return form.ModalResult() != classlib::mrNone; }, 400)) break;
      }
      if (form.ModalResult() == classlib::mrNone) {
        ADD_FAILURE() << "the box was left open";
        form.Close();
      }
    });
    EXPECT_EQ(TBoxPresenter().ShowExceptionBox(box), c.Answer);
    if (std::string(c.Clicks.front()) == "SendBtn") {
      EXPECT_EQ(messages, std::vector<std::string>{"This is not available."});
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{});
    }
  }
}

TEST_F(CrashWindows, WaitingBoxShowsItsTextUntilHidden) {
  const std::string title = Settings->Expanded("PlWaitTitle", "Quorvik"),
                    text = Settings->Expanded("PlWaitText", "Quorvik");
  TBoxPresenter presenter;
  presenter.ShowWait(title, text);
  ASSERT_TRUE(TXInput::WaitShown(title));
  HWND box = FindWindowW(nullptr, classlib::Wide(title).c_str());
  ASSERT_TRUE(box);
  EXPECT_TRUE(IsWindowVisible(box));
  HWND label = FindWindowExW(box, nullptr, L"Static", nullptr);
  ASSERT_TRUE(label);
  EXPECT_EQ(ShownText(label), text);
  presenter.HideWait();
  EXPECT_FALSE(IsWindow(box));
}

// The Send Assistant from the settings, each page from its stored layout,
// through with real input: the contact (a bad address first), the details,
// and a rectangle blacked out in the screenshot editor.
TEST_F(CrashWindows, SendAssistantPagesTakeRealInput) {
  std::optional<TAssistantDef> send = FindAssistant(*Settings, Settings->Text("SendAssis"));
  ASSERT_TRUE(send);
  ASSERT_EQ(send->Pages.size(), 3u);
  std::vector<std::string> headings;
  std::string badAddressProblem;
  bool continueBeforeAddress = true, continueWithBadAddress = true, continueBeforeDetails = true,
       continueWithDetails = false, continueWithAddress = false;
  SetAssistantHookForTesting([&](TForm& form) {
    ASSERT_TRUE(TXInput::WaitShown(ShownText(form.Widget())));
    if (form.Name() == "ScreenshotEditor") {
      auto* image = Find<classlib::TImage>(form, "EditImage");
      ASSERT_TRUE(image);
      const classlib::TRect at = image->PictureRect();
      ASSERT_EQ(at.Width(), 400) << "shown at its own size";
      // Picture pixels (150, 75) to (50, 25): dragged up and left.
      POINT from{at.Left + 150, at.Top + 75}, to{at.Left + 50, at.Top + 25};
      ClientToScreen(image->Widget(), &from);
      ClientToScreen(image->Widget(), &to);
      EXPECT_TRUE(TXInput::Drag(from, to));
      ClickOn(form, "OkBtn");
      return;
    }
    headings.push_back(Find<classlib::TLabel>(form, "TitleLabel")->Caption() + " / " +
                       ShownText(Find<classlib::TLabel>(form, "StepLabel")->Widget()));
    auto* next = Find<classlib::TButton>(form, "ContinueBtn");
    ASSERT_TRUE(next);
    auto enabled = [next] { return IsWindowEnabled(next->Widget()) != 0; };
    if (form.Name() == "ContactForm") {
      continueBeforeAddress = enabled();
      ASSERT_TRUE(ClickOn(form, "EmailEdit"));
      ASSERT_TRUE(TXInput::Type("ann@example"));
      auto* problem = Find<classlib::TLabel>(form, "EmailProblemLabel");
      PumpUntil([&] { return !problem->Caption().empty(); });
      badAddressProblem = ShownText(problem->Widget());
      continueWithBadAddress = enabled();
      ASSERT_TRUE(TXInput::Type(".org"));
      continueWithAddress = PumpUntil(enabled);
      EXPECT_EQ(problem->Caption(), "");
      ClickOn(form, "RememberCheck");
    } else if (form.Name() == "DetailsForm") {
      continueBeforeDetails = enabled();
      ASSERT_TRUE(ClickOn(form, "DetailsMemo"));
      ASSERT_TRUE(TXInput::Type("Saved twice."));
      continueWithDetails = PumpUntil(enabled);
    } else if (form.Name() == "ScrShotForm") {
      // The editor's own showing runs inside this click.
      ClickOn(form, "ScreenshotImage");
    }
    if (ClickOn(form, "ContinueBtn")) PumpUntil([&] { return form.ModalResult() != classlib::mrNone; });
    if (form.ModalResult() == classlib::mrNone) {
      ADD_FAILURE() << form.Name() << " was left open";
      form.Close();
    }
  });
  const TBitmap shot = Quarters();
  std::optional<TAssistantResult> result = RunAssistant(*send, shot);

  EXPECT_EQ(headings, (std::vector<std::string>{"Send Assistant / Contact Information (page 1 of 3)",
                                                "Send Assistant / Error Details (page 2 of 3)",
                                                "Send Assistant / Screenshot Configuration (page 3 of 3)"}));
  EXPECT_FALSE(continueBeforeAddress);
  EXPECT_FALSE(continueWithBadAddress);
  EXPECT_EQ(badAddressProblem,
            "The domain of the e-mail address (after the @) has no dot, as in example.org.");
  EXPECT_TRUE(continueWithAddress);
  EXPECT_FALSE(continueBeforeDetails);
  EXPECT_TRUE(continueWithDetails);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ContactEmail, "ann@example.org");
  EXPECT_EQ(result->Details, "Saved twice.");
  // "remember me", checked by the click, kept the address for the next report.
  const std::optional<detail::TContact> remembered = detail::LoadContact(detail::ContactFilePath());
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->Email, "ann@example.org");
  EXPECT_TRUE(fs::is_regular_file(AppData / "Quorvik" / "crash-contact"));

  // The dragged rectangle is black in the picture the report gets, and
  // nothing else changed.
  ASSERT_TRUE(result->AttachScreenshot);
  const TBitmap& edited = result->Screenshot;
  ASSERT_EQ(edited.Width(), shot.Width());
  ASSERT_EQ(edited.Height(), shot.Height());
  const classlib::TPixel black = classlib::PixelOf(0, 0, 0);
  int wrong = 0;
  for (int y = 0; y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x) {
      const bool inside = x >= 50 && x < 150 && y >= 25 && y < 75;
      const bool edge = x >= 49 && x <= 150 && y >= 24 && y <= 75 && !inside;
      if (edge) continue;  // the pixels the pointer's ends touch
      const classlib::TPixel want = inside ? black : shot.Pixel(x, y);
      if (edited.Pixel(x, y) != want && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(wrong, 0);
}

// The contact file in the user's application data: written whole over the
// old one, read back, a damaged one ignored, removed.
TEST_F(CrashWindows, RememberedContactLivesInTheApplicationData) {
  const std::string path = detail::ContactFilePath();
  EXPECT_EQ(fs::path(classlib::Wide(path)), AppData / "Quorvik" / "crash-contact");
  const detail::TContact first{"Ann", "ann@example.org"},
      second{"J\xC3\xB6rg Gr\xC3\xBC\xC3\x9F", "jg@example.de"};
  std::string error;
  ASSERT_TRUE(detail::SaveContact(path, first, &error)) << error;
  ASSERT_TRUE(detail::SaveContact(path, second, &error)) << error;
  std::optional<detail::TContact> loaded = detail::LoadContact(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Name, second.Name);
  EXPECT_EQ(loaded->Email, second.Email);
  // Only the contact is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(AppData / "Quorvik"), fs::directory_iterator()), 1);

  // A folder that cannot be made leaves an error and the old file.
  const fs::path blocker = AppData / "blocker";
  std::ofstream(blocker) << "a file";
  EXPECT_FALSE(detail::SaveContact(classlib::Narrow((blocker / "crash-contact").wstring()), first, &error));
  EXPECT_NE(error.find("blocker"), std::string::npos) << error;

  std::ofstream(fs::path(classlib::Wide(path)), std::ios::binary) << "quorvik-crash-contact 1\nname=Ann\n";
  EXPECT_FALSE(detail::LoadContact(path));
  EXPECT_TRUE(detail::ForgetContact(path, &error)) << error;
  EXPECT_FALSE(fs::exists(fs::path(classlib::Wide(path))));
  EXPECT_TRUE(detail::ForgetContact(path, &error)) << "nothing stored counts as forgotten";
}

}  // namespace
