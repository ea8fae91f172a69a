/*
 * Tests the form side of the class library on Qt: building a form from layout text, the errors a
 * bad layout raises, radio button clicks, exceptions that escape event handlers, coordinate
 * scaling, forms built in code, closing and repainting. Most tests build a TTestForm from a
 * layout, show it, drive its widgets through Qt Test, and compare the form's Calls log with the
 * handler calls they expect. Handler exceptions are checked by swapping the process-wide handler
 * with SetExceptionHandler. The previous handler is put back before any assertion runs.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "classlib/dispatch.h"
#include "classlib_p.h"
#include "scaling_p.h"
#include "test_forms.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

// The form gets no owner, so the returned unique_ptr owns it. Errors from LoadFromText pass
// straight to the caller, which the bad-layout test relies on.
std::unique_ptr<TTestForm> Build(const std::string& text = TestLayout) {
  auto form = std::make_unique<TTestForm>(nullptr);
  form->LoadFromText(text, "test layout");
  return form;
}

// Only the first occurrence of from is replaced; for example, Replace("ab ab", "ab", "x") gives "x
// ab". A missing from is reported as a test failure naming it, and the text comes back unchanged
// so the test can go on.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

TEST(FormLoader, BuildsControlsFillsFieldsAndRaisesCreateOnce) {
  auto form = Build();
  ASSERT_TRUE(form->Radio1 && form->Radio2 && form->Button1);
  EXPECT_EQ(form->Name(), "TestForm");
  EXPECT_EQ(form->Button1->Caption(), "Go");
  EXPECT_EQ(form->Button1->Widget()->parentWidget(), form->Widget());
  // Stored state is applied before events are bound: building runs no click.
  EXPECT_TRUE(form->Radio1->Checked());
  // Calls holds only "Created": OnCreate ran once, and the stored Checked state of Radio1 logged
  // no Clicked entry.
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Created"});
}

// A layout the loader cannot apply names the line and the property.
TEST(FormLoader, BadLayoutsNameLineAndProperty) {
  struct TCase {
    const char* from;
    const char* to;
    int line;
    const char* property;
    const char* reason;
  } cases[] = {
      {"    Caption = \"Go\"", "    Capton = \"Go\"", 31, "Capton", "no such property of TButton"},
      {"    Left = 150", "    Left = \"150\"", 27, "Left", "expected a number"},
      {"    Checked = true", "    Checked = yes", 15, "Checked", "expected true or false"},
      {"    OnClick = Clicked\n  end\n  control Button1", "    OnClick = Clickd\n  end\n  control Button1",
       24, "OnClick", "no handler 'Clickd' in TTestForm"},
      {"  OnCreate = Created", "  OnCreate = Over", 8, "OnCreate", "does not fit this event"},
      {"control Button1 : TButton", "control Button1 : TSpinner", 26, "Button1", "unknown control class"},
      {"control Button1 : TButton", "control Button1 : TRadioButton", 26, "Button1",
       "does not take a TRadioButton"},
      {"form TestForm : TTestForm", "form TestForm : TOtherForm", 1, "TestForm", "not TTestForm"},
      {"    Height = 26", "    Height = -26", 30, "Height", "out of range"},
      {"    Height = 26", "    column\n    end", 30, "", "no collection 'column' in TButton"},
  };
  // Build runs inside try so that a layout that loads anyway is reported by ADD_FAILURE. An
  // exception other than ELayoutError would leave the loop and fail the whole test.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.to);
    try {
      Build(Replace(TestLayout, c.from, c.to));
      ADD_FAILURE() << "no error";
    } catch (const ELayoutError& e) {
      EXPECT_EQ(e.Line(), c.line) << e.what();
      EXPECT_EQ(e.Property(), c.property) << e.what();
      // The reason is matched as a substring, so the loader's message may carry more text than the
      // fragment.
      EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(RadioButtons, OnlyABecomingCheckedButtonRaisesItsClick) {
  auto form = Build();
  testsupport::ShowActive(form->Widget());
  form->Calls.clear();
  // Clicks go to the underlying QRadioButton widgets, so Qt's own toggling drives the controls'
  // state.
  auto* one = static_cast<QRadioButton*>(form->Radio1->Widget());
  auto* two = static_cast<QRadioButton*>(form->Radio2->Widget());

  QTest::mouseClick(one, Qt::LeftButton);  // already checked
  EXPECT_TRUE(form->Calls.empty());

  QTest::mouseClick(two, Qt::LeftButton);
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Clicked:Radio2"});
  EXPECT_FALSE(form->Radio1->Checked());
  // Only the checked button of the group is a tab stop.
  EXPECT_TRUE(form->Radio2->TabStop());
  EXPECT_FALSE(form->Radio1->TabStop());
}

namespace {
// RecordError holds no state of its own, so it records "handler: message" strings into this
// namespace-level vector.
std::vector<std::string> handled;
void RecordError(std::exception_ptr error, const char* handler) {
  try {
    // The exception is rethrown only to read its message. Only std::exception is caught here.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    handled.push_back(std::string(handler) + ": " + e.what());
  }
}
}  // namespace

TEST(Dispatch, AnEscapingErrorReachesTheExceptionHandlingAndTheWindowGoesOn) {
  auto form = Build();
  testsupport::ShowActive(form->Widget());
  handled.clear();
  // The exception handler is process-wide. The previous one is restored before the assertions, so
  // a failed expectation cannot leave RecordError installed for later tests.
  TExceptionHandler previous = SetExceptionHandler(RecordError);
  form->ThrowOnClick = true;
  auto* button = static_cast<QPushButton*>(form->Button1->Widget());
  QTest::mouseClick(button, Qt::LeftButton);
  form->ThrowOnClick = false;
  // A second click with ThrowOnClick off shows the button still dispatches after a failed handler.
  QTest::mouseClick(button, Qt::LeftButton);
  SetExceptionHandler(previous);
  EXPECT_EQ(handled, std::vector<std::string>{"Clicked: handler failed"});
  // Both clicks log "Clicked:Button1" while handled has a single entry, so the throwing handler
  // logged its call before it threw.
  EXPECT_EQ(form->Calls, (std::vector<std::string>{"Created", "Clicked:Button1", "Clicked:Button1"}));
  // InDispatch is false afterwards, so the dispatch state is reset even when a handler's exception
  // escapes.
  EXPECT_FALSE(InDispatch());
}

TEST(Dispatch, DefaultHandlingShowsTheMessageTitledWithTheApplication) {
  auto form = Build();
  testsupport::ShowActive(form->Widget());
  form->ThrowOnClick = true;
  QString title, text;
  // WhenModal's callback gets the modal box once it appears. It records the title and text and
  // closes the box so that Click() below can return.
  testsupport::WhenModal([&](QWidget* box) {
    title = box->windowTitle();
    if (auto* message = qobject_cast<QMessageBox*>(box)) text = message->text();
    box->close();
  });
  // Click() runs the handler directly rather than through a mouse event, and the throw still
  // reaches the default handling.
  form->Button1->Click();
  EXPECT_EQ(title.toStdString(), Application->Title());
  EXPECT_EQ(Application->Title(), "classlib_test");
  EXPECT_EQ(text, "handler failed");
}

TEST(Scaling, MulDivRoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(-14, 96, 120), -11);
  EXPECT_EQ(MulDiv(295, 12, 16), 221);
  EXPECT_EQ(MulDiv(6, 12, 16), 5);  // 4.5
  EXPECT_EQ(MulDiv(-6, 12, 16), -5);
}

// Code that adds controls after building places them as the loader placed
// the stored ones: Scale() is the loader's own scaling, here from a layout
// made at 96 per inch to the test's 120.
TEST(FormInCode, ControlsInsertedAfterBuildingAreScaledAndComeLastInTheTabOrder) {
  // With the layout stored at 96 per inch and the test running at 120, the loader scales stored
  // coordinates. Scale(90) and Scale(150) must therefore equal Button1's width and left after
  // loading.
  auto form = Build(Replace(TestLayout, "PixelsPerInch = 120", "PixelsPerInch = 96"));
  ASSERT_NE(form->TextHeight(), 16);
  EXPECT_EQ(form->Scale(90), form->Button1->Width());
  EXPECT_EQ(form->Scale(150), form->Button1->Left());

  // The form is passed as owner. InsertControl then makes the button's widget a child of the
  // form's widget.
  auto* added = new TButton(form.get());
  form->InsertControl(added);
  added->SetBounds(form->Scale(150), form->Scale(40), form->Scale(90), form->Scale(26));
  EXPECT_EQ(added->Widget()->parentWidget(), form->Widget());
  EXPECT_EQ(added->Left(), form->Button1->Left());
  EXPECT_EQ(form->Controls().back(), added);
  // The inserted control takes the next tab order after the stored controls, and Qt's focus chain
  // runs from Button1 straight to it.
  EXPECT_EQ(added->TabOrder(), 3);
  EXPECT_EQ(form->Button1->Widget()->nextInFocusChain(), added->Widget());
  EXPECT_EQ(added->Font(), form->Font());

  // At the layout's own density nothing is scaled.
  EXPECT_EQ(Build()->Scale(90), 90);
}

TEST(FormInCode, AFormWithoutALayoutShowsResizesAndEndsAModalShowing) {
  TTestForm form(nullptr);
  form.SetClientSize(200, 120);
  // A form without a layout has no stored density, so Scale leaves 37 as it is.
  EXPECT_EQ(form.Scale(37), 37);
  auto* ok = new TButton(&form);
  form.InsertControl(ok);
  ok->SetBounds(10, 10, 80, 26);
  ok->SetModalResult(mrOk);
  form.Show();
  EXPECT_TRUE(form.Showing());
  EXPECT_EQ(form.ClientWidth(), 200);
  EXPECT_EQ(form.ClientHeight(), 120);
  form.Hide();
  // The click is queued by a zero timer so it runs only once ShowModal has entered its loop. A
  // button's result ends only a modal showing, as the ShowModal tests check.
  QTimer::singleShot(0, [&] { QTest::mouseClick(ok->Widget(), Qt::LeftButton); });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(form.Showing());
}

// However a window is closed, OnClose is raised once and the form is hidden,
// not freed; a modal showing ends with mrCancel.
TEST(FormClose, RaisesOnCloseAndHidesTheForm) {
  // OnClose = Clicked is inserted before ActiveControl, so each close logs "Clicked:ControlsForm",
  // using the form's name.
  const std::string layout =
      Replace(ControlsLayout, "  ActiveControl", "  OnClose = Clicked\n  ActiveControl");
  auto byCode = [](TForm& f) { f.Close(); };
  // What the window manager does for the title bar's button or Alt+F4.
  auto byUser = [](TForm& f) { f.Widget()->windowHandle()->close(); };
  struct TCase {
    const char* What;
    bool Modal;
    std::function<void(TForm&)> Close;
  } cases[] = {
      {"modeless, by Close()", false, byCode},
      {"modeless, by the user", false, byUser},
      {"modal, by Close()", true, byCode},
      {"modal, by the user", true, byUser},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto form = Build(layout);
    form->Calls.clear();
    if (c.Modal) {
      // For the modal cases, the close runs from inside the modal loop through a zero timer, and
      // ShowModal is expected to return mrCancel.
      QTimer::singleShot(0, [&] { c.Close(*form); });
      EXPECT_EQ(form->ShowModal(), mrCancel);
    } else {
      testsupport::ShowActive(form->Widget());
      c.Close(*form);
    }
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(form->Calls, std::vector<std::string>{"Clicked:ControlsForm"});
    // Show() bringing the same form back confirms that the close only hid it.
    form->Show();  // the form lives on
    EXPECT_TRUE(form->Showing());
  }
}

TEST(FormClose, EscapeOnAModelessFormClicksItsCancelButton) {
  auto form = Build(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  // Escape is sent to the edit, not the form, yet it must reach the button marked Cancel in
  // ControlsLayout.
  QTest::keyClick(form->Edit1->Widget(), Qt::Key_Escape);
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Clicked:CancelBtn"});
}

// A box shown just before the program goes busy shows its text: Repaint()
// draws into the window at once, with no event loop running afterwards.
TEST(FormRepaint, DrawsTheWindowNowWithoutAnEventLoop) {
  auto form = Build(ControlsLayout);
  form->Label1->SetCaption("Please wait");
  const QRect label = form->Label1->Widget()->geometry();
  // The ink in the label's part of the window as the screen has it.
  auto ink = [&] {
    // grabWindow reads what the screen holds for the window rather than rendering the widget anew,
    // so it shows only what was actually painted. Pixels with a grey value below 100 inside the
    // label's rectangle count as ink, and the rectangle is clipped to the shot's size.
    const QImage shot = form->Widget()->screen()->grabWindow(form->Widget()->winId()).toImage();
    int dark = 0;
    for (int y = label.top(); y <= label.bottom() && y < shot.height(); ++y)
      for (int x = label.left(); x <= label.right() && x < shot.width(); ++x)
        dark += qGray(shot.pixel(x, y)) < 100;
    return dark;
  };
  form->Show();
  // After Show() alone, no event loop has run, so nothing is painted yet and the count is 0.
  // Repaint() must put the caption's dark pixels on screen before it returns.
  const int before = ink();
  form->Repaint();
  EXPECT_EQ(before, 0);
  EXPECT_GT(ink(), 20);
}
