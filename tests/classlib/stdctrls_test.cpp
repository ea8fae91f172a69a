// The standard controls on Qt: labels, edits, memos, check boxes, and a
// form's first focus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <memory>

#include "classlib_p.h"
#include "test_forms.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

// The lowest row of widget's picture with a pixel darker than the
// background, or -1.
int LowestInk(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  for (int y = image.height() - 1; y >= 0; --y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) return y;
  return -1;
}

}  // namespace

TEST(Label, WrapsItsCaptionOnlyWithWordWrap) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  const int line = QFontMetrics(form->Label1->Widget()->font()).height();
  const int oneLine = LowestInk(form->Label1->Widget());
  ASSERT_GE(oneLine, 0);
  EXPECT_LT(oneLine, line);
  form->Label1->SetWordWrap(true);
  EXPECT_GT(LowestInk(form->Label1->Widget()), line);
  // A caption is text, not markup; a label never takes the focus.
  form->Label1->SetCaption("<b>bold</b>");
  EXPECT_EQ(static_cast<QLabel*>(form->Label1->Widget())->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->Label1->Widget()->focusPolicy(), Qt::NoFocus);
}

// What the user types and what code sets both raise OnChange; the text
// stored in the layout raises nothing.
TEST(Edits, TypingAndSettingRaiseOnChange) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  EXPECT_EQ(form->Calls, std::vector<std::string>{});
  EXPECT_EQ(form->Edit1->Text(), "stored");
  struct TCase {
    const char* What;
    TCustomEdit* Edit;
    std::function<void()> Act;
    std::string Text;
    std::vector<std::string> Calls;
  } cases[] = {
      {"typing in the edit",
       form->Edit1,
       [&] { QTest::keyClicks(form->Edit1->Widget(), "!?"); },
       "stored!?",
       {"Changed:Edit1:stored!", "Changed:Edit1:stored!?"}},
      {"setting the edit", form->Edit1, [&] { form->Edit1->SetText("new"); }, "new", {"Changed:Edit1:new"}},
      {"typing lines in the memo",
       form->Memo1,
       [&] {
         QTest::keyClicks(form->Memo1->Widget(), "a");
         QTest::keyClick(form->Memo1->Widget(), Qt::Key_Return);
         QTest::keyClicks(form->Memo1->Widget(), "b");
       },
       "a\nb",
       {"Changed:Memo1:a", "Changed:Memo1:a\n", "Changed:Memo1:a\nb"}},
      {"setting the memo",
       form->Memo1,
       [&] { form->Memo1->SetText("x\ny"); },
       "x\ny",
       {"Changed:Memo1:x\ny"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    form->Calls.clear();
    c.Edit->SetFocus();
    c.Act();
    EXPECT_EQ(c.Edit->Text(), c.Text);
    EXPECT_EQ(form->Calls, c.Calls);
  }
  // Enter in the memo was a new line, not the default button.
  EXPECT_EQ(std::count(form->Calls.begin(), form->Calls.end(), "Clicked:OkBtn"), 0);

  form->Edit1->SetReadOnly(true);
  form->Calls.clear();
  QTest::keyClicks(form->Edit1->Widget(), "z");
  EXPECT_EQ(form->Edit1->Text(), "new");
  EXPECT_TRUE(form->Calls.empty());
}

// Lines makes a memo tall enough for that many lines of its font, at the
// layout's density and scaled to another.
TEST(Memo, GrowsToShowItsLines) {
  for (int ppi : {120, 96, 144}) {
    SCOPED_TRACE(ppi);
    std::string layout = ControlsLayout;
    layout.replace(layout.find("PixelsPerInch = 120"), 19, "PixelsPerInch = " + std::to_string(ppi));
    auto form = BuildTestForm(layout);
    auto* memo = static_cast<QPlainTextEdit*>(form->Memo1->Widget());
    EXPECT_GE(form->Memo1->Height(), 4 * memo->fontMetrics().lineSpacing() + 2 * memo->frameWidth());
    EXPECT_EQ(form->Memo1->VisibleLines(), 4);
  }
  // A memo taller than its lines need keeps its height.
  auto form = BuildTestForm(ControlsLayout);
  form->Memo1->SetBounds(120, 40, 180, 150);
  form->Memo1->SetVisibleLines(2);
  EXPECT_EQ(form->Memo1->Height(), 150);
}

TEST(CheckBox, EveryChangeRaisesOnClickButTheStoredOne) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  EXPECT_TRUE(form->Check1->Checked());
  EXPECT_EQ(form->Calls, std::vector<std::string>{});
  auto* box = static_cast<QCheckBox*>(form->Check1->Widget());
  // Anywhere in the bounds, as for radio buttons.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 2, box->height() / 2));
  EXPECT_FALSE(form->Check1->Checked());
  form->Check1->SetChecked(true);
  form->Check1->SetChecked(true);  // no change: nothing
  EXPECT_TRUE(form->Check1->Checked());
  EXPECT_EQ(form->Calls, (std::vector<std::string>{"Clicked:Check1", "Clicked:Check1"}));
}

TEST(Form, ActiveControlHasTheFocusOnceShown) {
  auto form = BuildTestForm(ControlsLayout);
  EXPECT_FALSE(form->Edit1->Focused());
  testsupport::ShowActive(form->Widget());
  EXPECT_TRUE(form->Edit1->Focused());
  EXPECT_EQ(form->ActiveControl(), form->Edit1);
  form->SetActiveControl(form->Memo1);  // shown: at once
  EXPECT_TRUE(form->Memo1->Focused());
}
