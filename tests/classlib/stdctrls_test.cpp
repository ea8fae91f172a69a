// The standard controls on Qt: labels, edits, memos, check boxes, and a
// form's first focus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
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

// What content needs, at the density this test runs at (it runs at 120 and
// at 96 per inch); the layout, made at 120, is scaled to it.
TEST(PreferredSize, AWrappedLabelGrowsWithItsTextAndButtonsFitTheirCaptions) {
  auto form = BuildTestForm(ControlsLayout);
  const QFontMetrics metrics(form->Label1->Widget()->font());
  const int line = metrics.height();

  TLabel* label = form->Label1;
  label->SetWordWrap(true);
  label->SetCaption("short");
  const TSize oneLine = label->PreferredSize(200);
  EXPECT_EQ(oneLine.Width, 200);
  EXPECT_GE(oneLine.Height, line);
  EXPECT_LT(oneLine.Height, 2 * line);
  label->SetCaption("a caption that takes a few lines when it has to fit into a narrow label");
  const TSize lines = label->PreferredSize(120);
  EXPECT_GE(lines.Height, 3 * line);
  EXPECT_LT(label->PreferredSize(400).Height, lines.Height);
  EXPECT_EQ(label->PreferredSize().Width, label->Width());  // 0: at its own width
  label->SetWordWrap(false);
  EXPECT_LT(label->PreferredSize().Height, 2 * line);
  EXPECT_GE(label->PreferredSize().Width,
            metrics.horizontalAdvance(QString::fromStdString(label->Caption())));

  // A button's caption with the style's margins, and at least its usual size.
  TButton* button = form->OkBtn;
  const TSize ok = button->PreferredSize();
  button->SetCaption("Send the report to the developers now");
  const TSize wide = button->PreferredSize();
  EXPECT_GE(wide.Width, metrics.horizontalAdvance(QString::fromStdString(button->Caption())) + 8);
  EXPECT_GT(wide.Width, ok.Width);
  EXPECT_GE(ok.Width, 2 * ok.Height);
  EXPECT_GE(ok.Height, line + 4);

  // A check box: its mark and caption side by side, one line high.
  const QStyle* style = form->Check1->Widget()->style();
  const TSize check = form->Check1->PreferredSize();
  EXPECT_GE(check.Width, style->pixelMetric(QStyle::PM_IndicatorWidth) +
                             metrics.horizontalAdvance(QString::fromStdString(form->Check1->Caption())));
  EXPECT_LT(check.Height, 2 * line);
  // An edit: one line in its frame, at its own width.
  const TSize edit = form->Edit1->PreferredSize();
  EXPECT_EQ(edit.Width, form->Edit1->Width());
  EXPECT_GT(edit.Height, line);
  EXPECT_LT(edit.Height, 2 * line);
}

// A report view: a fixed-pitch font, and long lines that scroll sideways.
TEST(Memo, WithoutWordWrapLongLinesScrollSideways) {
  for (bool wrap : {true, false}) {
    SCOPED_TRACE(wrap);
    std::string layout = ControlsLayout;
    if (!wrap) layout.insert(layout.find("    Lines = 4"), "    WordWrap = false\n");
    auto form = BuildTestForm(layout);
    EXPECT_EQ(form->Memo1->WordWrap(), wrap);
    form->Memo1->SetText(std::string(200, 'x') + "\nend");
    testsupport::ShowActive(form->Widget());
    auto* memo = static_cast<QPlainTextEdit*>(form->Memo1->Widget());
    EXPECT_EQ(memo->horizontalScrollBar()->maximum() > 0, !wrap);
    EXPECT_EQ(memo->document()->firstBlock().layout()->lineCount() > 1, wrap);
  }
  auto form = BuildTestForm(ControlsLayout);
  TFont fixed;
  fixed.Name = "Courier New";
  fixed.Pitch = TFontPitch::fpFixed;
  form->Memo1->SetFont(fixed);
  const QFontInfo font(form->Memo1->Widget()->font());
  EXPECT_TRUE(font.fixedPitch());
  EXPECT_EQ(font.family(), "Liberation Mono");
}
