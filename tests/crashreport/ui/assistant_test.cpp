// The assistants over real forms of the class library on the offscreen
// platform, and the remembered contact.
#include "crashreport/assistant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "../../support/form_controls.h"
#include "../../support/scoped_env.h"
#include "box_hooks_p.h"
#include "classlib/application.h"
#include "classlib/extctrls.h"
#include "classlib/stdctrls.h"
#include "crashreport/remembered_contact_p.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;
using classlib::TBitmap;
using classlib::TForm;

// Runs a nested event loop for the given time so that timers and repaints due in that time
// actually happen, which a plain sleep would block.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Builds a left-button mouse event sent straight to the widget. Press and move carry the left
// button as held; release carries no button, because after it the button is up. sendEvent delivers
// the event before returning.
void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

void Drag(QWidget* w, QPoint from, QPoint to) {
  Mouse(w, QEvent::MouseButtonPress, from);
  // The midpoint move gives the widget's handler motion between press and end point, as a real
  // drag would.
  Mouse(w, QEvent::MouseMove, (from + to) / 2);
  Mouse(w, QEvent::MouseMove, to);
  Mouse(w, QEvent::MouseButtonRelease, to);
}

// A press and release at the centre of the image's widget count as one click on it.
void ClickImage(classlib::TImage* image) {
  const QPoint middle = image->Widget()->rect().center();
  Mouse(image->Widget(), QEvent::MouseButtonPress, middle);
  Mouse(image->Widget(), QEvent::MouseButtonRelease, middle);
}

// Used as the base colour of Quarters. The greying test reads its high red and low green back from
// the top-left quarter of the preview.
constexpr classlib::TPixel kRed = classlib::PixelOf(220, 30, 30);

// A picture of four coloured quarters, so that an edit and a grey preview
// show in its pixels.
TBitmap Quarters(int width = 400, int height = 200) {
  // The whole picture starts red and the three fills cover the other quarters. With the default
  // 400 by 200, w is 200 and h is 100, so the top-left 200 by 100 stays red, the top right is
  // green, the bottom left blue and the bottom right yellow.
  TBitmap picture(width, height, kRed);
  const int w = width / 2, h = height / 2;
  picture.FillRect({w, 0, width, h}, classlib::PixelOf(30, 200, 30));
  picture.FillRect({0, h, w, height}, classlib::PixelOf(30, 30, 220));
  picture.FillRect({w, h, width, height}, classlib::PixelOf(240, 200, 20));
  return picture;
}

// The assistant's pages are the forms whose names end in "Form". The editor and the failure box
// have other names, and the hook handles them in their own branches.
bool IsPage(const TForm& form) { return form.Name().ends_with("Form"); }

class Assistant : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char name[] = "/tmp/crashreport_assistant_XXXXXX";
    Dir = ::mkdtemp(name);
    // Pointing XDG_CONFIG_HOME into the temporary folder makes the remembered contact land under
    // Dir/config, where ContactFile looks. Holding it in an optional lets TearDown restore the
    // variable before the folder is removed.
    Config.emplace("XDG_CONFIG_HOME", (Dir + "/config").c_str());
    Settings = ReadEmbeddedSettings();
    ASSERT_TRUE(Settings);
    // Every test needs this definition, so a missing one stops the test here.
    auto def = FindAssistant(*Settings, "SendAssistant");
    ASSERT_TRUE(def);
    Send = *def;
  }
  void TearDown() override {
    // The hook is cleared so that a later test never runs a lambda that captures this fixture
    // after the fixture is gone.
    SetAssistantHookForTesting(nullptr);
    Config.reset();
    fs::remove_all(Dir);
  }
  // Runs the assistant def (the Send Assistant by default), drive answering
  // each page. The editor, when it opens, goes to Edit (Cancel without
  // one); the message boxes are kept in Messages ("name: text") and closed.
  std::optional<TAssistantResult> RunWith(std::function<void(TForm&)> drive, const TBitmap& shot = Quarters(),
                                          const TAssistantDef* def = nullptr) {
    // The hook is called for each form the assistant shows. Every form name is appended to Shown,
    // in order, before it is handled.
    SetAssistantHookForTesting([this, drive](TForm& form) {
      Shown.push_back(form.Name());
      // The box's label text is recorded as "name: text" and the box is dismissed with OK, so the
      // run can continue past it.
      if (form.Name() == "RememberFailedBox") {
        Messages.push_back(form.Name() + ": " + Find<classlib::TLabel>(form, "MessageLabel")->Caption());
        Press(form, "OkBtn");
      } else if (form.Name() == "ScreenshotEditor") {
        if (Edit)
          Edit(form);
        else
          Press(form, "CancelBtn");
      } else if (IsPage(form)) {
        drive(form);
        // A page left with no modal result would keep the run from returning. The failure is
        // recorded and the form is closed, so the test ends instead of hanging.
        if (form.ModalResult() == classlib::mrNone) {
          ADD_FAILURE() << form.Name() << " was left open";
          form.Close();
        }
      }
    });
    // The result is empty when the run is cancelled; the tests below check this on every page.
    return RunAssistant(def ? *def : Send, shot);
  }
  // This matches where the contact lands under the XDG_CONFIG_HOME set in SetUp.
  std::string ContactFile() const { return Dir + "/config/Quorvik/crash-contact"; }

  std::string Dir;
  // Neither list is cleared between runs, so a test that runs the assistant more than once clears
  // them itself.
  std::vector<std::string> Messages, Shown;
  // A test sets this to drive the screenshot editor. While it is empty, each editor that opens is
  // cancelled.
  std::function<void(TForm&)> Edit;
  std::optional<TScopedEnv> Config;
  std::optional<TCrashSettings> Settings;
  TAssistantDef Send;
};

// Fills the contact and details pages and continues past them.
void PastContactAndDetails(TForm& page, const char* email = "ann@example.org") {
  // Other pages are left alone. The screenshot page must be answered by the caller, or the hook
  // reports it as left open.
  if (page.Name() == "ContactForm") {
    Find<classlib::TEdit>(page, "NameEdit")->SetText("Ann Smith");
    Find<classlib::TEdit>(page, "EmailEdit")->SetText(email);
    Press(page, "ContinueBtn");
  } else if (page.Name() == "DetailsForm") {
    Find<classlib::TMemo>(page, "DetailsMemo")->SetText("saving a file");
    Press(page, "ContinueBtn");
  }
}

// Lookup is by exact name, so the assistant's title "Send Assistant" and the empty name both find
// nothing. Pages are listed by their resource names, in the order they are shown.
TEST_F(Assistant, FindsEachAssistantByNameWithItsPagesInOrder) {
  struct TCase {
    const char* Name;
    std::optional<std::vector<std::string>> Pages;
    const char* Title;
  } cases[] = {
      {"SendAssistant", std::vector<std::string>{"TCRCONTACTFORM", "TCRDETAILSFORM", "TCRSCRSHOTFORM"},
       "Send Assistant"},
      {"SaveAssistant", std::vector<std::string>{"TCRCONTACTFORM", "TCRDETAILSFORM"}, "Save Assistant"},
      {"PrintAssistant", std::vector<std::string>{"TCRCONTACTFORM", "TCRDETAILSFORM"}, "Print Assistant"},
      {"Send Assistant", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto def = FindAssistant(*Settings, c.Name);
    ASSERT_EQ(def.has_value(), c.Pages.has_value());
    if (!def) continue;
    EXPECT_EQ(def->Title, c.Title);
    EXPECT_EQ(def->Pages, *c.Pages);
  }
}

// Each page in turn, with its heading: the assistant's title, and the
// page's title with where the user is.
TEST_F(Assistant, SendAssistantShowsItsPagesInOrderWithTheirFieldsAndButtons) {
  struct TSeenPage {
    std::string Name, Title;
    std::vector<std::string> Items;  // the page's controls: class:name[=caption][+checked]
    bool Continue, Skip, Cancel;
    std::string Focus;
  };
  const std::vector<TSeenPage> expected = {
      {"ContactForm",
       "Contact Information",
       {"TLabel:NameLabel=your name:", "TEdit:NameEdit", "TLabel:EmailLabel=your email:", "TEdit:EmailEdit",
        "TCheckBox:RememberCheck=remember me", "TLabel:EmailProblemLabel=", "TButton:ContinueBtn=Continue",
        "TButton:SkipBtn=Skip", "TButton:CancelBtn=Cancel", "TLabel:TitleLabel=Send Assistant",
        "TLabel:StepLabel=Contact Information (page 1 of 3)"},
       false,
       false,
       true,
       "NameEdit"},  // Continue held: no address yet
      {"DetailsForm",
       "Error Details",
       {"TLabel:DetailsLabel=in which situation did the error occur?", "TMemo:DetailsMemo",
        "TButton:ContinueBtn=Continue", "TButton:SkipBtn=Skip", "TButton:CancelBtn=Cancel",
        "TLabel:TitleLabel=Send Assistant", "TLabel:StepLabel=Error Details (page 2 of 3)"},
       false,
       true,
       true,
       "DetailsMemo"},  // Continue held: nothing written yet
      {"ScrShotForm",
       "Screenshot Configuration",
       {"TCheckBox:AttachCheck=attach a screenshot to the bug report+checked", "TImage:ScreenshotImage",
        "TLabel:EditHintLabel=(click to edit image)", "TButton:ContinueBtn=Continue", "TButton:SkipBtn=Skip",
        "TButton:CancelBtn=Cancel", "TLabel:TitleLabel=Send Assistant",
        "TLabel:StepLabel=Screenshot Configuration (page 3 of 3)"},
       true,
       false,
       true,
       "ContinueBtn"},
  };
  std::vector<TSeenPage> seen;
  int memoLines = 0;
  auto result = RunWith([&](TForm& page) {
    // Buttons start all false and Focus starts empty, so a page with no active control records an
    // empty focus.
    TSeenPage s{page.Name(), page.Caption(), {}, false, false, false, ""};
    for (classlib::TControl* c : page.Controls()) {
      std::string item = c->ClassName() + ":" + c->Name();
      // Only labels and buttons get "=caption". Edits, memos and images appear as class and name
      // only.
      if (dynamic_cast<classlib::TLabel*>(c) || dynamic_cast<classlib::TButton*>(c) ||
          dynamic_cast<classlib::TButtonControl*>(c))
        item += "=" + c->Caption();
      if (auto* check = dynamic_cast<classlib::TCheckBox*>(c); check && check->Checked()) item += "+checked";
      s.Items.push_back(item);
    }
    s.Continue = Find<classlib::TButton>(page, "ContinueBtn")->Enabled();
    s.Skip = Find<classlib::TButton>(page, "SkipBtn")->Enabled();
    s.Cancel = Find<classlib::TButton>(page, "CancelBtn")->Enabled();
    // What has the keyboard once the window is the active one.
    EXPECT_TRUE(QTest::qWaitForWindowActive(page.Widget()));
    if (classlib::TControl* focused = page.ActiveControl()) s.Focus = focused->Name();
    seen.push_back(s);
    // The name and address are filled in, so Continue becomes enabled and the run moves to the
    // next page.
    if (page.Name() == "ContactForm") {
      Find<classlib::TEdit>(page, "NameEdit")->SetText("Ann Smith");
      Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
    } else if (page.Name() == "DetailsForm") {
      auto* memo = static_cast<QPlainTextEdit*>(Find<classlib::TMemo>(page, "DetailsMemo")->Widget());
      // The number of whole lines visible is the viewport height divided by the line spacing, with
      // the remainder dropped. The check below asks for at least 9.
      memoLines = memo->viewport()->height() / memo->fontMetrics().lineSpacing();
      Find<classlib::TMemo>(page, "DetailsMemo")->SetText("opening the second file\nafter a restore");
    }
    Press(page, "ContinueBtn");
  });
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(seen[i].Name, expected[i].Name);
    EXPECT_EQ(seen[i].Title, expected[i].Title);
    EXPECT_EQ(seen[i].Items, expected[i].Items);
    EXPECT_EQ(seen[i].Continue, expected[i].Continue);
    EXPECT_EQ(seen[i].Skip, expected[i].Skip);
    EXPECT_EQ(seen[i].Cancel, expected[i].Cancel);
    EXPECT_EQ(seen[i].Focus, expected[i].Focus);
  }
  EXPECT_GE(memoLines, 9);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ContactName, "Ann Smith");
  EXPECT_EQ(result->ContactEmail, "ann@example.org");
  EXPECT_EQ(result->Details, "opening the second file\nafter a restore");
  EXPECT_TRUE(result->AttachScreenshot);
  // The picture comes back unchanged, because the hook cancels the editor if it opens and this run
  // never opens it.
  EXPECT_TRUE(result->Screenshot == Quarters());

  // An assistant of two pages counts two.
  std::vector<std::string> steps;
  // A second run, of the two-page Save Assistant, checks that the step label counts "of 2" instead
  // of "of 3".
  auto save = FindAssistant(*Settings, "SaveAssistant");
  ASSERT_TRUE(save);
  RunWith(
      [&](TForm& page) {
        steps.push_back(Find<classlib::TLabel>(page, "TitleLabel")->Caption() + ": " +
                        Find<classlib::TLabel>(page, "StepLabel")->Caption());
        PastContactAndDetails(page);
      },
      Quarters(), &*save);
  EXPECT_EQ(steps, (std::vector<std::string>{"Save Assistant: Contact Information (page 1 of 2)",
                                             "Save Assistant: Error Details (page 2 of 2)"}));
}

// The window is as large as what it shows: its client area ends a small
// margin below the lowest control, the heading sits above the page's
// controls, and no two controls overlap. Run at several densities (the
// test's entries set QT_FONT_DPI).
TEST_F(Assistant, EachPageIsAsTallAsHeadingPageAndButtons) {
  std::vector<std::string> pages;
  RunWith([&](TForm& page) {
    SCOPED_TRACE(page.Name());
    pages.push_back(page.Name());
    auto* title = Find<classlib::TLabel>(page, "TitleLabel");
    auto* step = Find<classlib::TLabel>(page, "StepLabel");
    ASSERT_TRUE(title && step);
    // The heading's lines are whole, title above step.
    EXPECT_GE(title->Height(), title->PreferredSize().Height);
    EXPECT_GE(step->Height(), step->PreferredSize().Height);
    EXPECT_LE(title->Top() + title->Height(), step->Top());
    const int headingBottom = step->Top() + step->Height();
    int lowest = 0;
    const std::vector<classlib::TControl*>& controls = page.Controls();
    // Starting the inner loop at i + 1 checks each pair of controls once. Two rectangles are apart
    // when one lies wholly to the left of, right of, above or below the other. Edges that touch
    // count as apart, because the comparisons use <=.
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const classlib::TControl* c = controls[i];
      SCOPED_TRACE(c->Name());
      lowest = std::max(lowest, c->Top() + c->Height());
      EXPECT_LE(c->Left() + c->Width(), page.ClientWidth()) << "cut off at the right";
      // Only the two heading labels may sit above the bottom of the heading.
      if (c != title && c != step) {
        EXPECT_GE(c->Top(), headingBottom) << "under the heading";
      }
      for (std::size_t j = i + 1; j < controls.size(); ++j) {
        const classlib::TControl* d = controls[j];
        const bool apart = c->Left() + c->Width() <= d->Left() || d->Left() + d->Width() <= c->Left() ||
                           c->Top() + c->Height() <= d->Top() || d->Top() + d->Height() <= c->Top();
        EXPECT_TRUE(apart) << "overlaps " << d->Name();
      }
    }
    EXPECT_GE(page.ClientHeight(), lowest) << "cut off at the bottom";
    // The allowed blank band is 16 scaled by the page, so the limit follows the density the test
    // runs at.
    EXPECT_LE(page.ClientHeight() - lowest, page.Scale(16)) << "a blank band below the buttons";
    PastContactAndDetails(page);
    // PastContactAndDetails does not answer the screenshot page, so it is continued here.
    if (page.Name() == "ScrShotForm") Press(page, "ContinueBtn");
  });
  EXPECT_EQ(pages, (std::vector<std::string>{"ContactForm", "DetailsForm", "ScrShotForm"}));
}

// The mail's one rule for addresses (IsPlainAddress); the page says what
// is wrong with one it holds back.
TEST_F(Assistant, ContinueWaitsForAPlainAddressAndSaysWhatIsWrong) {
  // The local part is exactly 64 characters, which the cases accept; one more is refused. long254
  // is 2 + 63 + 1 + 63 + 1 + 63 + 1 + 60 = 254 characters, accepted, and adding "g" makes 255,
  // which is refused.
  const std::string local64 = std::string(64, 'a') + "@example.org";
  const std::string long254 = "a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(63, 'd') + "." + std::string(60, 'e');
  struct TCase {
    std::string Email;
    bool Continues;
    std::string Problem;  // a part of the line shown
  } cases[] = {
      {"", false, ""},  // nothing typed yet: nothing to say
      {"ann@example.org", true, ""},
      {"  ann.smith+bugs@mail.example.org ", true, ""},  // blanks at the ends are not part of it
      {"ann", false, "lacks the @"},
      {"ann@", false, "no domain after the @"},
      {"@example.org", false, "nothing before the @"},
      {"ann@example", false, "has no dot"},
      {"ann@example..org", false, "no domain name"},
      {"ann@.example.org", false, "no domain name"},
      {"ann@example.org.", false, "no domain name"},
      {"ann@@example.org", false, "more than one @"},
      {"ann@b@example.org", false, "more than one @"},
      {"ann smith@example.org", false, "holds a space"},
      {"ann@example.org\r\nBcc: all@example.org", false, "line break"},
      {"ann@example.org\tx", false, "control character"},
      {"Ann <ann@example.org>", false, "angle bracket"},
      {"ann@example.org, bob@example.org", false, "holds a space"},
      {"ann@example.org,bob@example.org", false, "more than one @"},
      {"\"ann\"@example.org", false, "may not hold: \""},
      {"änn@example.org", false, "outside plain ASCII"},
      {local64, true, ""},
      {"a" + local64, false, "longer than 64"},
      {long254, true, ""},
      {long254 + "g", false, "longer than 254"},
      {std::string(10000, 'a') + "@example.org", false, "longer than 254"},
  };
  bool heldOnPage = false;
  RunWith([&](TForm& page) {
    auto* email = Find<classlib::TEdit>(page, "EmailEdit");
    auto* problem = Find<classlib::TLabel>(page, "EmailProblemLabel");
    auto* next = Find<classlib::TButton>(page, "ContinueBtn");
    // All the cases run on the one contact page. Each SetText re-checks the address, so each case
    // sees only its own text.
    for (const TCase& c : cases) {
      // The trace is cut to 80 characters so the 10000-character case does not flood the output.
      SCOPED_TRACE(c.Email.substr(0, 80));
      email->SetText(c.Email);
      EXPECT_EQ(next->Enabled(), c.Continues);
      const std::string shown = problem->Caption();
      if (c.Problem.empty()) {
        EXPECT_EQ(shown, "");
      } else {
        EXPECT_NE(shown.find(c.Problem), std::string::npos) << shown;
      }
    }
    // Held: Enter, the Default button's key, does not move on either.
    email->SetText("ann@example");
    page.DialogKey(TForm::TDialogKey::dkEnter);
    // A modal result still at mrNone means the page stayed open.
    heldOnPage = page.ModalResult() == classlib::mrNone;
    Press(page, "CancelBtn");
  });
  EXPECT_TRUE(heldOnPage);
}

TEST_F(Assistant, DetailsAreRequiredAndSkipMovesOnWithoutThem) {
  bool emptyHeld = false, blanksHeld = false, textContinues = false;
  auto result = RunWith([&](TForm& page) {
    if (page.Name() == "ContactForm") {
      Find<classlib::TEdit>(page, "EmailEdit")->SetText("ann@example.org");
      Press(page, "ContinueBtn");
    } else if (page.Name() == "DetailsForm") {
      auto* memo = Find<classlib::TMemo>(page, "DetailsMemo");
      auto* next = Find<classlib::TButton>(page, "ContinueBtn");
      // Continue is read in three states: an empty memo, one holding only blanks and line breaks,
      // and one holding text.
      emptyHeld = !next->Enabled();
      memo->SetText("  \n\t\n");
      blanksHeld = !next->Enabled();
      memo->SetText("clicked print");
      textContinues = next->Enabled();
      Press(page, "SkipBtn");  // written, then skipped: not kept
    } else {
      Press(page, "ContinueBtn");
    }
  });
  EXPECT_EQ(Shown, (std::vector<std::string>{"ContactForm", "DetailsForm", "ScrShotForm"}));
  EXPECT_TRUE(emptyHeld);
  EXPECT_TRUE(blanksHeld);
  EXPECT_TRUE(textContinues);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ContactEmail, "ann@example.org");
  EXPECT_EQ(result->Details, "");
  EXPECT_TRUE(result->AttachScreenshot);
}

TEST_F(Assistant, CancelOnAnyPageGivesNothing) {
  const char* pages[] = {"ContactForm", "DetailsForm", "ScrShotForm"};
  // Each page is cancelled both by the Cancel button and by closing the window, six runs in all.
  // Shown is cleared each time, so its last entry is the page where the run stopped.
  for (const char* at : pages) {
    SCOPED_TRACE(at);
    for (bool closeWindow : {false, true}) {
      Shown.clear();
      auto result = RunWith([&](TForm& page) {
        // Pages before the one under test are filled and passed, so the run reaches the page to be
        // cancelled.
        if (page.Name() != at) return PastContactAndDetails(page);
        if (closeWindow)
          page.Close();  // closing the window is Cancel too
        else
          Press(page, "CancelBtn");
      });
      EXPECT_FALSE(result);
      EXPECT_EQ(Shown.back(), at) << "went on after Cancel";
    }
  }
}

TEST_F(Assistant, RememberMeFillsTheNextRunAndUncheckingForgets) {
  // First run: remembered.
  auto first = RunWith([](TForm& page) {
    if (page.Name() == "ContactForm") {
      EXPECT_FALSE(Find<classlib::TCheckBox>(page, "RememberCheck")->Checked());
      Find<classlib::TCheckBox>(page, "RememberCheck")->SetChecked(true);
    }
    PastContactAndDetails(page);
    if (page.Name() == "ScrShotForm") Press(page, "ContinueBtn");
  });
  ASSERT_TRUE(first);
  struct stat st {};
  // The contact file is readable and writable by its owner only, and its folder is open to its
  // owner only.
  ASSERT_EQ(::stat(ContactFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((Dir + "/config/Quorvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A cancelled run loses nothing of it.
  EXPECT_FALSE(RunWith([](TForm& page) {
    Find<classlib::TCheckBox>(page, "RememberCheck")->SetChecked(false);
    Press(page, "CancelBtn");
  }));

  // Second run: filled in; unchecked and continued, forgotten.
  std::string name, email;
  bool checked = false, canContinue = false;
  // The second run unchecks the box and continues past the contact page, then cancels on the next
  // page. The file is already gone at that point, so forgetting happens on leaving the contact
  // page, not at the end of the run.
  auto second = RunWith([&](TForm& page) {
    if (page.Name() != "ContactForm")
      return Press(page, "CancelBtn");  // forgetting does not wait for the end
    name = Find<classlib::TEdit>(page, "NameEdit")->Text();
    email = Find<classlib::TEdit>(page, "EmailEdit")->Text();
    checked = Find<classlib::TCheckBox>(page, "RememberCheck")->Checked();
    canContinue = Find<classlib::TButton>(page, "ContinueBtn")->Enabled();
    Find<classlib::TCheckBox>(page, "RememberCheck")->SetChecked(false);
    Press(page, "ContinueBtn");
  });
  EXPECT_FALSE(second);
  EXPECT_EQ(name, "Ann Smith");
  EXPECT_EQ(email, "ann@example.org");
  EXPECT_TRUE(checked);
  EXPECT_TRUE(canContinue);
  EXPECT_FALSE(fs::exists(ContactFile()));

  // Third run: nothing filled in.
  RunWith([&](TForm& page) {
    email = Find<classlib::TEdit>(page, "EmailEdit")->Text();
    checked = Find<classlib::TCheckBox>(page, "RememberCheck")->Checked();
    Press(page, "CancelBtn");
  });
  EXPECT_EQ(email, "");
  EXPECT_FALSE(checked);
}

TEST_F(Assistant, ADamagedContactFileIsIgnored) {
  // An intact file is a "quorvik-crash-contact 1" header line, then a name line, then an email
  // line, each ending in a newline. Each other case changes one of these things.
  const std::string good = "quorvik-crash-contact 1\nname=Ann\nemail=ann@example.org\n";
  struct TCase {
    const char* What;
    std::string Text;
    bool Loads;
  } cases[] = {
      {"intact", good, true},
      {"empty", "", false},
      {"other format", "quorvik-crash-contact 2\nname=Ann\nemail=ann@example.org\n", false},
      {"cut short", good.substr(0, good.size() - 5), false},
      {"no final line break", good.substr(0, good.size() - 1), false},
      {"bad address", "quorvik-crash-contact 1\nname=Ann\nemail=ann@\n", false},
      {"address with a header", "quorvik-crash-contact 1\nname=Ann\nemail=a@b.c\rBcc: x@y.z\n", false},
      {"lines swapped", "quorvik-crash-contact 1\nemail=ann@example.org\nname=Ann\n", false},
      {"trailing data", good + "x\n", false},
      {"too large", good + std::string(5000, '#'), false},
      {"binary", std::string("\0\xff\x01quorvik", 10), false},
  };
  const std::string path = ContactFile();
  fs::create_directories(fs::path(path).parent_path());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case truncates the file and writes its bytes unchanged, replacing the previous case's
    // text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Text;
    // Each case is checked both by the loader directly and by what the contact page shows.
    auto contact = detail::LoadContact(path);
    ASSERT_EQ(contact.has_value(), c.Loads);
    std::string shown;
    RunWith([&](TForm& page) {
      shown = Find<classlib::TEdit>(page, "EmailEdit")->Text();
      Press(page, "CancelBtn");
    });
    EXPECT_EQ(shown, c.Loads ? "ann@example.org" : "");
  }
  // Not through a link, not a folder.
  fs::remove(path);
  // The link points at a file with intact contents, and it is still refused, so a link is rejected
  // on its own account, not for its contents.
  fs::create_symlink(Dir + "/elsewhere", path);
  std::ofstream(Dir + "/elsewhere") << good;
  EXPECT_FALSE(detail::LoadContact(path));
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(detail::LoadContact(path));
}

TEST_F(Assistant, SavingTheContactIsAtomicAndFailsCleanly) {
  const std::string path = ContactFile();
  // The folders under Dir/config do not exist yet in this test, so the save creates them. Each of
  // \r and \n in the name becomes a space, giving the two spaces in "Ann  Bcc: x".
  ASSERT_TRUE(detail::SaveContact(path, {"Ann\r\nBcc: x", "ann@example.org"}));
  auto contact = detail::LoadContact(path);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->Name, "Ann  Bcc: x");  // no line breaks into a header
  // A loose existing folder is tightened; no temporary files stay behind.
  ::chmod((Dir + "/config/Quorvik").c_str(), 0755);
  ASSERT_TRUE(detail::SaveContact(path, {"Bob", "bob@example.org"}));
  struct stat st {};
  ASSERT_EQ(::stat((Dir + "/config/Quorvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Exactly one entry is left in the folder, the contact file itself, so nothing temporary stays
  // behind after the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir + "/config/Quorvik"), fs::directory_iterator()), 1);
  EXPECT_EQ(detail::LoadContact(path)->Email, "bob@example.org");
  // A folder that cannot be made: an error, no success.
  std::string blocked = Dir + "/file/Quorvik/crash-contact";
  std::ofstream(Dir + "/file") << "x";
  std::string error;
  EXPECT_FALSE(detail::SaveContact(blocked, {"Ann", "ann@example.org"}, &error));
  EXPECT_NE(error.find(Dir + "/file"), std::string::npos) << error;
  // An address that fails the check is not saved, and the file keeps the earlier contact, as the
  // next line confirms.
  EXPECT_FALSE(detail::SaveContact(path, {"Ann", "not an address"}, &error));
  EXPECT_EQ(detail::LoadContact(path)->Email, "bob@example.org");
  // Where it goes.
  {
    // A relative XDG_CONFIG_HOME is not used; the path falls back to HOME/.config. Both variables
    // are restored when the scope ends, so the check after it sees Dir/config again.
    TScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    TScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(detail::ContactFilePath(), "/home/ann/.config/Quorvik/crash-contact");
  }
  EXPECT_EQ(detail::ContactFilePath(), path);
}

// "remember me" where the contact cannot be written: the user is told so,
// and why; the report goes on, and nothing is written through a link.
TEST_F(Assistant, AContactThatCannotBeRememberedIsSaidSo) {
  struct TCase {
    const char* Name;
    bool Link;  // the folder a link to another; else a file in its place
    const char* Why;
  } cases[] = {
      {"the folder is a link", true, "/config/Quorvik is a link"},
      {"a file in the folder's place", false, "/config/Quorvik is not a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both folders are rebuilt for each case, so the link or file from one case does not carry
    // into the next.
    fs::remove_all(Dir + "/config");
    fs::remove_all(Dir + "/elsewhere");
    fs::create_directories(Dir + "/config");
    fs::create_directories(Dir + "/elsewhere");
    if (c.Link)
      fs::create_directory_symlink(Dir + "/elsewhere", Dir + "/config/Quorvik");
    else
      std::ofstream(Dir + "/config/Quorvik") << "x";
    Messages.clear();
    auto result = RunWith([](TForm& page) {
      if (page.Name() == "ContactForm") Find<classlib::TCheckBox>(page, "RememberCheck")->SetChecked(true);
      PastContactAndDetails(page);
      if (page.Name() == "ScrShotForm") Press(page, "ContinueBtn");
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ContactEmail, "ann@example.org");
    // Exactly one message box is shown, and the run still returns a result: the report goes on
    // without the remembered contact.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(
        Messages[0].rfind("RememberFailedBox: Your contact could not be remembered for the next report: ", 0),
        0u)
        << Messages[0];
    EXPECT_NE(Messages[0].find(Dir + c.Why), std::string::npos) << Messages[0];
    // Nothing is written into the link's target.
    EXPECT_TRUE(fs::is_empty(Dir + "/elsewhere"));
  }
}

TEST_F(Assistant, TheEditorBlacksOutAndDrawsOverTheScreenshot) {
  const TBitmap shot = Quarters();
  QImage previewAfterEdit;
  bool cancelledKeepsImage = false;
  auto result = RunWith(
      [&](TForm& page) {
        if (page.Name() != "ScrShotForm") return PastContactAndDetails(page);
        auto* preview = Find<classlib::TImage>(page, "ScreenshotImage");
        // Cancel first: nothing changes.
        Edit = [](TForm& editor) {
          auto* image = Find<classlib::TImage>(editor, "EditImage");
          Drag(image->Widget(), {0, 0}, {image->Width(), image->Height()});
          Press(editor, "CancelBtn");
        };
        // Clicking the preview opens the editor, which the hook passes to Edit.
        ClickImage(preview);
        cancelledKeepsImage = preview->Picture() == shot;
        // Black out the top left quarter's middle, then draw across the bottom.
        Edit = [](TForm& editor) {
          auto* image = Find<classlib::TImage>(editor, "EditImage");
          // Adding the picture's offset turns picture coordinates into widget coordinates. The
          // width check confirms the picture is not scaled, so the offsets below map one to one
          // onto pixels.
          const classlib::TRect at = image->PictureRect();
          ASSERT_EQ(at.Width(), 400) << "shown at its own size";
          const QPoint origin(at.Left, at.Top);
          // Dragged from (150, 75) back to (50, 25), the black area is still x 50 to 149 and y 25
          // to 74, as the pixel check expects.
          Drag(image->Widget(), origin + QPoint(150, 75), origin + QPoint(50, 25));  // dragged up and left
          Find<classlib::TRadioButton>(editor, "DrawTool")->SetChecked(true);
          // The line runs across y 180 from x 10 to 390. The check treats x 12 to 388 within one
          // row of 180 as black. It leaves the ends and the rows up to 8 away unchecked, and
          // compares every pixel farther away with the original.
          Drag(image->Widget(), origin + QPoint(10, 180), origin + QPoint(390, 180));
          Press(editor, "OkBtn");
        };
        ClickImage(preview);
        // Cleared so that any later editor opening is cancelled.
        Edit = nullptr;
        Wait(400);  // a tick of the page's timer
        previewAfterEdit = preview->Widget()->grab().toImage();
        Press(page, "ContinueBtn");
      },
      shot);
  EXPECT_TRUE(cancelledKeepsImage);
  ASSERT_TRUE(result);
  const TBitmap& edited = result->Screenshot;
  ASSERT_EQ(edited.Width(), shot.Width());
  ASSERT_EQ(edited.Height(), shot.Height());
  const classlib::TPixel black = classlib::PixelOf(0, 0, 0);
  for (int y = 0; y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x) {
      const classlib::TPixel got = edited.Pixel(x, y);
      if (x >= 50 && x < 150 && y >= 25 && y < 75) {
        ASSERT_EQ(got, black) << x << "," << y;
      } else if (std::abs(y - 180) <= 1 && x >= 12 && x <= 388) {
        ASSERT_EQ(got, black) << x << "," << y;  // the drawn line
      } else if (std::abs(y - 180) > 8) {
        ASSERT_EQ(got, shot.Pixel(x, y)) << x << "," << y;
      }
    }
  // The preview shows the edit: black in the top left quarter's middle.
  ASSERT_FALSE(previewAfterEdit.isNull());
  // The black area's centre, (100, 50) in a 400 by 200 picture, is a quarter of the width and
  // height from the top-left corner. The sample point is the preview's centre moved up and left by
  // a quarter of its size, plus 2 rows, so it lands in the blacked-out area at any preview scale.
  QPoint middle = previewAfterEdit.rect().center();
  QRgb blackedOut = previewAfterEdit.pixel(middle.x() - previewAfterEdit.width() / 4,
                                           middle.y() - previewAfterEdit.height() / 4 + 2);
  EXPECT_LT(qGray(blackedOut), 40) << std::hex << blackedOut;
}

// A picture larger than the screen is shown smaller, its proportions kept,
// in an editor that fits the screen's work area.
TEST_F(Assistant, TheEditorOfALargePictureFitsTheScreen) {
  // A 4000 by 2000 picture makes the editor shrink it to fit.
  classlib::TRect work, shown;
  int editorWidth = 0, editorHeight = 0;
  Edit = [&](TForm& editor) {
    work = classlib::Screen->WorkArea();
    shown = Find<classlib::TImage>(editor, "EditImage")->PictureRect();
    editorWidth = editor.Widget()->frameGeometry().width();
    editorHeight = editor.Widget()->frameGeometry().height();
    Press(editor, "CancelBtn");
  };
  RunWith(
      [&](TForm& page) {
        if (page.Name() != "ScrShotForm") return PastContactAndDetails(page);
        ClickImage(Find<classlib::TImage>(page, "ScreenshotImage"));
        Press(page, "CancelBtn");
      },
      Quarters(4000, 2000));
  // A non-empty work area keeps the size comparisons below meaningful.
  ASSERT_FALSE(work.Empty());
  EXPECT_LE(editorWidth, work.Width());
  EXPECT_LE(editorHeight, work.Height());
  EXPECT_LE(shown.Width(), work.Width() * 4 / 5);
  // The source is twice as wide as it is high, so the shown width must stay within 2 pixels of
  // twice the shown height.
  EXPECT_NEAR(shown.Width(), 2 * shown.Height(), 2);
}

// The preview's frame, read from its pixels: dark on all four sides, with
// a pixel of space inside it.
TEST_F(Assistant, ThePreviewIsFramedOnAllFourSides) {
  QImage shot;
  RunWith([&](TForm& page) {
    if (page.Name() != "ScrShotForm") return PastContactAndDetails(page);
    shot = Find<classlib::TImage>(page, "ScreenshotImage")->Widget()->grab().toImage();
    Press(page, "ContinueBtn");
  });
  ASSERT_FALSE(shot.isNull());
  // Each side is sampled a third of the way along: its outermost pixel must be dark, and the pixel
  // one step inside must be light, which is the space between the frame and the picture.
  const int w = shot.width(), h = shot.height();
  struct TSide {
    const char* Name;
    QPoint Edge, Inside;
  } sides[] = {{"top", {w / 3, 0}, {w / 3, 1}},
               {"bottom", {w / 3, h - 1}, {w / 3, h - 2}},
               {"left", {0, h / 3}, {1, h / 3}},
               {"right", {w - 1, h / 3}, {w - 2, h / 3}}};
  for (const TSide& side : sides) {
    SCOPED_TRACE(side.Name);
    EXPECT_LT(qGray(shot.pixel(side.Edge)), 100) << std::hex << shot.pixel(side.Edge);
    EXPECT_GT(qGray(shot.pixel(side.Inside)), 150) << std::hex << shot.pixel(side.Inside);
  }
}

TEST_F(Assistant, UncheckedAttachGreysThePreviewAndAttachesNothing) {
  QImage before, after;
  auto result = RunWith([&](TForm& page) {
    if (page.Name() != "ScrShotForm") return PastContactAndDetails(page);
    auto* preview = Find<classlib::TImage>(page, "ScreenshotImage");
    // The wait gives the preview time to repaint before each grab.
    Wait(300);
    before = preview->Widget()->grab().toImage();
    Find<classlib::TCheckBox>(page, "AttachCheck")->SetChecked(false);
    Wait(300);
    after = preview->Widget()->grab().toImage();
    // A click on the greyed preview opens no editor, which the count of ScreenshotEditor in Shown
    // confirms.
    ClickImage(preview);  // greyed: no editor
    Press(page, "ContinueBtn");
  });
  EXPECT_EQ(std::count(Shown.begin(), Shown.end(), "ScreenshotEditor"), 0);
  // Left of the centre by an eighth of the width and 10 pixels above it, this point falls in the
  // red top-left quarter. Before unchecking it reads high red and low green; after, its three
  // channels must be equal.
  QPoint red = {before.width() / 2 - before.width() / 8, before.height() / 2 - 10};
  EXPECT_GT(qRed(before.pixel(red)), 180);
  EXPECT_LT(qGreen(before.pixel(red)), 80);
  QRgb grey = after.pixel(red);
  EXPECT_EQ(qRed(grey), qGreen(grey));
  EXPECT_EQ(qGreen(grey), qBlue(grey));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->AttachScreenshot);
  // With attaching turned off, the result carries no picture at all.
  EXPECT_TRUE(result->Screenshot.Empty());
}

TEST_F(Assistant, WithoutAScreenshotThereIsNothingToAttach) {
  bool attachEnabled = true;
  // An empty TBitmap stands for having no screenshot, so the attach box is disabled and clicking
  // the preview opens no editor.
  auto result = RunWith(
      [&](TForm& page) {
        if (page.Name() != "ScrShotForm") return PastContactAndDetails(page);
        attachEnabled = Find<classlib::TCheckBox>(page, "AttachCheck")->Enabled();
        ClickImage(Find<classlib::TImage>(page, "ScreenshotImage"));  // nothing to edit
        Press(page, "ContinueBtn");
      },
      TBitmap());
  EXPECT_FALSE(attachEnabled);
  EXPECT_EQ(std::count(Shown.begin(), Shown.end(), "ScreenshotEditor"), 0);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->AttachScreenshot);
}

}  // namespace
