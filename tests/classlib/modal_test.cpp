// Showing forms modally, the message box and the clipboard on Qt.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib/extctrls.h"
#include "test_forms.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

// Sets its form's modal result from a timer's tick.
struct TResultTimer {
  // Form is not owned here. Timer has no owner and lives inside the struct, so it goes when the
  // struct is deleted.
  TForm* Form;
  TTimer Timer{nullptr};
  // Sets 100, the result that the timer case expects from ShowModal.
  void Tick(TObject*) { Form->SetModalResult(100); }
};

// Deletes the line that marks CancelBtn as the cancel button; 18 is the length of that line,
// newline included.
std::string WithoutCancelButton() {
  std::string layout = ControlsLayout;
  layout.replace(layout.find("    Cancel = true\n"), 18, "");
  return layout;
}

}  // namespace

// How a modal showing ends: the action runs inside the modal loop.
TEST(ShowModal, EndsWithTheResultOfWhatEndedIt) {
  // Each case builds a fresh form and runs Act from a zero timer inside the modal loop. It then
  // expects ShowModal's result and exactly the listed handler calls.
  struct TCase {
    const char* What;
    std::string Layout;
    std::function<void(TTestForm&)> Act;
    TModalResult Result;
    std::vector<std::string> Calls;
  } cases[] = {
      {"clicking OK",
       ControlsLayout,
       [](TTestForm& f) { QTest::mouseClick(f.OkBtn->Widget(), Qt::LeftButton); },
       mrOk,
       {"Clicked:OkBtn"}},
      {"Enter in the edit clicks the default button",
       ControlsLayout,
       [](TTestForm& f) { QTest::keyClick(f.Edit1->Widget(), Qt::Key_Return); },
       mrOk,
       {"Clicked:OkBtn"}},
      {"Escape clicks the cancel button",
       ControlsLayout,
       [](TTestForm& f) { QTest::keyClick(f.Edit1->Widget(), Qt::Key_Escape); },
       mrCancel,
       {"Clicked:CancelBtn"}},
      {"Escape without a cancel button",
       WithoutCancelButton(),
       [](TTestForm& f) { QTest::keyClick(f.Edit1->Widget(), Qt::Key_Escape); },
       mrCancel,
       {}},
      {"closing the window", ControlsLayout, [](TTestForm& f) { f.Close(); }, mrCancel, {}},
      {"code sets a result", ControlsLayout, [](TTestForm& f) { f.SetModalResult(mrRetry); }, mrRetry, {}},
      {"a button with a result of the program's own",
       ControlsLayout,
       [](TTestForm& f) {
         f.OkBtn->SetModalResult(101);
         QTest::mouseClick(f.OkBtn->Widget(), Qt::LeftButton);
       },
       101,
       {"Clicked:OkBtn"}},
      {"a timer's handler sets a result",
       ControlsLayout,
       [](TTestForm& f) {
         // The ender must outlive this lambda, so it is allocated on the heap and deleted when the
         // form's widget is destroyed.
         auto* ender = new TResultTimer{&f};
         ender->Timer.OnTimer = TNotifyEvent::Of<&TResultTimer::Tick>(ender);
         ender->Timer.SetInterval(10);
         QObject::connect(f.Widget(), &QObject::destroyed, [ender] { delete ender; });
       },
       100,
       {}},
      {"a disabled default button is not clicked",
       ControlsLayout,
       [](TTestForm& f) {
         // With OkBtn disabled, Return clicks nothing, so the explicit mrIgnore ends the loop and
         // Calls stays empty.
         f.OkBtn->SetEnabled(false);
         QTest::keyClick(f.Edit1->Widget(), Qt::Key_Return);
         f.SetModalResult(mrIgnore);
       },
       mrIgnore,
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto form = BuildTestForm(c.Layout);
    bool wasModal = false;
    // wasModal is sampled inside the loop, where the form must be modal, showing and Qt's active
    // modal widget all at once.
    QTimer::singleShot(0, [&] {
      wasModal = form->Modal() && form->Showing() && QApplication::activeModalWidget() == form->Widget();
      c.Act(*form);
    });
    QTimer watchdog;  // a loop that never ends fails instead of hanging
    watchdog.setSingleShot(true);
    // The watchdog ends a loop that never finishes with -1, which matches no case's result, so the
    // case fails rather than blocking.
    QObject::connect(&watchdog, &QTimer::timeout, [&] { form->SetModalResult(-1); });
    watchdog.start(5000);
    EXPECT_EQ(form->ShowModal(), c.Result);
    EXPECT_TRUE(wasModal);
    // After ShowModal returns, the form is neither modal nor showing.
    EXPECT_FALSE(form->Modal());
    EXPECT_FALSE(form->Showing());
    // Nothing is blocked by it any longer.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_EQ(form->Calls, c.Calls);
  }
}

TEST(ShowModal, AButtonWithoutAResultLeavesTheFormOpen) {
  auto form = BuildTestForm(ControlsLayout);
  form->OkBtn->SetModalResult(mrNone);
  // With mrNone, Click() leaves the form showing; CancelBtn then ends the showing with mrCancel.
  QTimer::singleShot(0, [&] {
    form->OkBtn->Click();
    EXPECT_TRUE(form->Showing());
    form->CancelBtn->Click();
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // Outside a modal showing, a button's result ends nothing.
  form->Show();
  form->OkBtn->SetModalResult(mrOk);
  form->OkBtn->Click();
  EXPECT_TRUE(form->Showing());
}

// A box opened from a modal form, and owned by it, takes the user's clicks
// while the owner is modal; the owner stays modal to the program's other
// windows.
TEST(OwnedForm, TakesInputWhileItsOwnerIsModal) {
  auto owner = BuildTestForm(ControlsLayout);
  auto other = BuildTestForm(TestLayout);
  testsupport::ShowActive(other->Widget());
  // A click as the window system delivers it, which Qt refuses to windows
  // a modal window blocks.
  auto click = [](TControl* control) {
    // The click goes to the QWindow at a point mapped into window coordinates, so it passes
    // through Qt's modal blocking as a window system click would.
    QWidget* widget = control->Widget();
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(widget->window(), widget->rect().center()));
  };
  std::unique_ptr<TTestForm> owned;
  QTimer::singleShot(0, [&] {
    // owned is created inside the modal loop with owner as its owner. Its cancel click must
    // arrive, while the click on other's Button1 must be blocked, leaving other->Calls at
    // "Created".
    owned = std::make_unique<TTestForm>(owner.get());
    owned->LoadFromText(ControlsLayout, "owned");
    owned->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(owned->Widget()));
    click(owned->CancelBtn);
    click(other->Button1);
    owner->SetModalResult(mrOk);
  });
  EXPECT_EQ(owner->ShowModal(), mrOk);
  ASSERT_TRUE(owned);
  // The owned form's window must be transient for the owner's window.
  EXPECT_EQ(owned->Widget()->windowHandle()->transientParent(), owner->Widget()->windowHandle());
  EXPECT_EQ(owned->Calls, std::vector<std::string>{"Clicked:CancelBtn"});
  EXPECT_EQ(other->Calls, std::vector<std::string>{"Created"});
  owned.reset();  // before its owner, which would free it otherwise
}

TEST(MessageBox, ReturnsTheChosenButton) {
  struct TCase {
    TMsgDlgButtons Buttons;
    std::function<void(QMessageBox*)> Choose;
    TModalResult Result;
  } cases[] = {
      {TMsgDlgButtons::mbOK, [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, mrOk},
      {TMsgDlgButtons::mbOK, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, mrOk},
      {TMsgDlgButtons::mbYesNoCancel, [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, mrNo},
      {TMsgDlgButtons::mbYesNoCancel, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, mrCancel},
      {TMsgDlgButtons::mbOKCancel, [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); }, mrCancel},
      {TMsgDlgButtons::mbRetryCancel, [](QMessageBox* b) { b->button(QMessageBox::Retry)->click(); },
       mrRetry},
      {TMsgDlgButtons::mbAbortRetryIgnore, [](QMessageBox* b) { b->button(QMessageBox::Ignore)->click(); },
       mrIgnore},
      // Escape does nothing where no button means "cancel".
      {TMsgDlgButtons::mbYesNo,
       [](QMessageBox* b) {
         // Escape leaves a Yes/No box open, so the Yes click ends it with mrYes. If Escape had
         // closed the box, the click would be skipped and the result would not be mrYes.
         QTest::keyClick(b, Qt::Key_Escape);
         if (b->isVisible()) b->button(QMessageBox::Yes)->click();
       },
       mrYes},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Buttons));
    QString title, text;
    testsupport::WhenModal([&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_TRUE(box);
      title = box->windowTitle();
      text = box->text();
      c.Choose(box);
    });
    // Markup in the text comes back unchanged from box->text().
    EXPECT_EQ(MessageBox("Title", "<i>text</i>", c.Buttons, TMsgDlgType::mtWarning), c.Result);
    EXPECT_EQ(title, "Title");
    EXPECT_EQ(text, "<i>text</i>");
  }
}

TEST(Clipboard, HoldsTheTextPutOnIt) {
  // The text holds a newline, a tab and bytes above 0x7F, so the round trip checks that all of
  // them are kept.
  const std::string text = "Zeile 1 \xC3\xA4\nline 2\t\xE2\x82\xAC";
  EXPECT_TRUE(SetClipboardText(text));
  EXPECT_EQ(ClipboardText(), text);
  // Setting an empty text also succeeds and reads back empty.
  EXPECT_TRUE(SetClipboardText(""));
  EXPECT_EQ(ClipboardText(), "");
}
