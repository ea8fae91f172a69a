#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <vector>

#include "classlib_p.h"
#include "builtin_help_boxes.h"
#include "test_forms.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

using testsupport::BuiltInHelpBoxes;
using testsupport::CloseBuiltInHelpBoxes;
using TRequest = testsupport::THelpRequest;
using TRecorder = testsupport::THelpRecorder;

class HelpTest : public testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TTestForm>(nullptr);
    form->LoadFromText(TestLayout, "test layout");
    Application->OnHelp = THelpEvent::Of<&TRecorder::Hook>(&recorder);
    Application->HelpFile = "Book.chm";
    testsupport::ShowActive(form->Widget());
    CloseBuiltInHelpBoxes();
  }
  void TearDown() override {
    Application->OnHelp.Clear();
    CloseBuiltInHelpBoxes();
  }
  std::unique_ptr<TTestForm> form;
  TRecorder recorder;
};

}  // namespace

// The class library's own help system is used only when the hook leaves
// CallHelp set and reports the request as not handled, or when there is no hook.
TEST_F(HelpTest, OwnHelpSystemOnlyWhenTheHookPassesTheRequestOn) {
  struct TCase {
    bool hook, clearCallHelp, result;
    bool builtIn, handled;
  } cases[] = {
      {true, true, true, false, true},   {true, true, false, false, false},  {true, false, true, false, true},
      {true, false, false, true, false}, {false, false, false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "hook " << c.hook << " clear " << c.clearCallHelp << " result "
                                    << c.result);
    recorder = TRecorder{{}, c.result, c.clearCallHelp};
    if (!c.hook) Application->OnHelp.Clear();
    EXPECT_EQ(Application->HelpContext(100), c.handled);
    EXPECT_EQ(recorder.Requests.size(), c.hook ? 1u : 0u);
    EXPECT_EQ(BuiltInHelpBoxes(), c.builtIn ? 1 : 0);
    CloseBuiltInHelpBoxes();
    Application->OnHelp = THelpEvent::Of<&TRecorder::Hook>(&recorder);
  }
}

TEST_F(HelpTest, OwnHelpSystemSaysItHasNoHelpForFileAndContext) {
  Application->OnHelp.Clear();
  Application->HelpContext(100);
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "classlib.builtinhelp" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(box->text().contains("\"Book.chm\", context 100")) << box->text().toStdString();
}

TEST_F(HelpTest, ActiveFormsOwnHookComesFirst) {
  form->OnHelp = THelpEvent::Of<&TTestForm::Help>(form.get());
  form->HookResult = true;
  Application->HelpContext(5);
  EXPECT_TRUE(recorder.Requests.empty());
  EXPECT_EQ(form->Calls.back(), "FormHelp:1:5");
}

// F1 takes the nearest help context from the focused control up to its form;
// a form with the help border icon asks for a pop-up instead.
TEST_F(HelpTest, F1LooksUpTheContextFromTheFocusedControl) {
  form->Radio1->SetFocus();
  QTest::keyClick(form->Radio1->Widget(), Qt::Key_F1);
  form->Button1->SetFocus();
  QTest::keyClick(form->Button1->Widget(), Qt::Key_F1);
  EXPECT_EQ(recorder.Requests, (std::vector<TRequest>{{HELP_CONTEXT, 7}, {HELP_CONTEXT, 42}}));

  recorder.Requests.clear();
  form->SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biHelp});
  testsupport::ShowActive(form->Widget());
  form->Radio1->SetFocus();
  QTest::keyClick(form->Radio1->Widget(), Qt::Key_F1);
  EXPECT_EQ(recorder.Requests, (std::vector<TRequest>{{HELP_CONTEXTPOPUP, 7}}));
}

// A held F1 asks once; each new press asks again. Repeats come marked by
// Qt; as a release and a press with one timestamp that Qt did not mark (X
// without detectable auto-repeat); or as presses without releases (X's
// detectable auto-repeat). Times are X server milliseconds; 0 is an event
// sent without one, as QTest sends them.
TEST_F(HelpTest, F1AsksOncePerPressHoweverTheKeyRepeats) {
  enum TWhat { Press, Release, Deactivate };
  struct TEvent {
    TWhat What;
    ulong Time;
    bool Marked = false;     // isAutoRepeat()
    bool Elsewhere = false;  // to another window of the program (the help viewer took the focus)
  };
  auto pairs = [](std::vector<TEvent> events, bool marked) {  // a press, then X's repeats from 660 ms on
    for (ulong t = 1660; t <= 2500; t += 40) {
      events.push_back({Release, t, marked});
      events.push_back({Press, t, marked});
    }
    events.push_back({Release, 2540});
    return events;
  };
  const std::vector<TEvent> press = {{Press, 1000}};
  struct TCase {
    const char* Name;
    std::vector<TEvent> Events;
    std::size_t Requests;
  } cases[] = {
      {"two presses", {{Press, 1000}, {Release, 1100}, {Press, 2000}, {Release, 2100}}, 2},
      {"repeats Qt marked", pairs(press, true), 1},
      {"repeats as release and press at one time", pairs(press, false), 1},
      {"repeats without releases",
       {{Press, 1000}, {Press, 1660}, {Press, 1700}, {Press, 1740}, {Release, 1780}},
       1},
      {"repeats, then a new press",
       [&] {
         auto events = pairs(press, false);
         events.insert(events.end(), {{Press, 3000}, {Release, 3100}});
         return events;
       }(),
       2},
      {"repeats reaching another window",
       {{Press, 1000},
        {Release, 1660, false, true},
        {Press, 1660, false, true},
        {Release, 1700},
        {Press, 1700},
        {Release, 1740, false, true}},
       1},
      {"release lost while the program was not active",
       {{Press, 1000}, {Deactivate, 0}, {Press, 5000}, {Release, 5100}},
       2},
      {"no timestamps", {{Press, 0}, {Release, 0}, {Press, 0}, {Release, 0}}, 2},
  };
  QWidget elsewhere;  // not a control: F1 there asks for nothing
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    recorder.Requests.clear();
    form->Radio1->SetFocus();
    for (const TEvent& e : c.Events) {
      if (e.What == Deactivate) {
        QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
        QApplication::sendEvent(qApp, &inactive);
        continue;
      }
      QKeyEvent key(e.What == Press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier,
                    QString(), e.Marked);
      key.setTimestamp(e.Time);
      QApplication::sendEvent(e.Elsewhere ? &elsewhere : form->Radio1->Widget(), &key);
    }
    EXPECT_EQ(recorder.Requests.size(), c.Requests);
    for (const TRequest& r : recorder.Requests) EXPECT_EQ(r, (TRequest{HELP_CONTEXT, 7}));
  }
}

TEST_F(HelpTest, KeywordHelpPassesTheKeywordsAddress) {
  std::string seen;
  struct TKeyword {
    std::string* Seen;
    bool Hook(std::uint16_t command, std::intptr_t data, bool& callHelp) {
      callHelp = false;
      if (command == HELP_COMMAND) *Seen = reinterpret_cast<const char*>(data);
      return true;
    }
  } keyword{&seen};
  Application->OnHelp = THelpEvent::Of<&TKeyword::Hook>(&keyword);
  Application->HelpKeyword("dragging");
  EXPECT_EQ(seen, "dragging");
}
