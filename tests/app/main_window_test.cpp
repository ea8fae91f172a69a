// The main window as the program builds it: stored values, check boxes,
// radio buttons, help requests and dragging, driven with real input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "classlib/dispatch.h"
#include "classlib_p.h"
#include "dispatch_p.h"
#include "builtin_help_boxes.h"
#include "scaling_p.h"
#include "uquorvik.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

using TRequest = testsupport::THelpRequest;
// Records every help request; SetUp clears it and installs it as Application->OnHelp before each
// test, so each test sees only the requests it caused.
testsupport::THelpRecorder hook;

// Handler names reported by the dispatch observer; filled only while a test has installed
// RecordDispatch with SetDispatchObserver, which TearDown removes again.
std::vector<std::string> dispatched;
void RecordDispatch(const char* handler) { dispatched.push_back(handler); }

using testsupport::BuiltInHelpBoxes;

// The list view's Qt widget, taken as a QTreeWidget so that tests can reach its rows, check states
// and column widths directly.
QTreeWidget* Tree() { return static_cast<QTreeWidget*>(Form1->ListView1->Widget()); }
// Mouse events go to the viewport, because visualItemRect gives row rectangles in the viewport's
// coordinates.
QWidget* Viewport() { return Tree()->viewport(); }

// The centre of a row, in the viewport's coordinates.
QPoint RowCentre(int row) { return Tree()->visualItemRect(Tree()->topLevelItem(row)).center(); }

// Captions as the class library stores them, read through its item API rather than through Qt's
// tree.
std::vector<std::string> Captions() {
  std::vector<std::string> captions;
  for (int i = 0; i < Form1->ListView1->ItemCount(); ++i)
    captions.push_back(Form1->ListView1->Item(i)->Caption());
  return captions;
}

// Check marks from the item API; a snapshot taken before an action is compared with one taken
// after.
std::vector<bool> Checks() {
  std::vector<bool> checks;
  for (int i = 0; i < Form1->ListView1->ItemCount(); ++i)
    checks.push_back(Form1->ListView1->Item(i)->Checked());
  return checks;
}

struct TBounds {
  const char* Name;
  int Left, Top, Width, Height;
};

// Looks each control up by name; SCOPED_TRACE names it in any failure, and ASSERT_TRUE leaves
// ExpectBounds when the name is not found instead of reading through a null pointer.
void ExpectBounds(const std::vector<TBounds>& expected) {
  for (const TBounds& b : expected) {
    SCOPED_TRACE(b.Name);
    auto* c = static_cast<TControl*>(Form1->FindComponent(b.Name));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Left(), b.Left);
    EXPECT_EQ(c->Top(), b.Top);
    EXPECT_EQ(c->Width(), b.Width);
    EXPECT_EQ(c->Height(), b.Height);
  }
}

// One main window for the whole run, made as the program makes it.
class MainWindowEnvironment : public testing::Environment {
 public:
  // HelpFile is emptied before the form is created, so the check that it is "Quorvik.chm" shows
  // that creating the form set it; every test then shares this one Form1.
  void SetUp() override {
    Application->HelpFile = "";
    Application->CreateForm(Form1);
    Form1->Show();
    testsupport::ShowActive(Form1->Widget());
  }
};
// Registered at static initialization, so gtest runs the environment's SetUp once before any test.
const auto* const environment = testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

class MainWindow : public testing::Test {
 protected:
  // Each test starts with the window active, empty recorders, and help requests routed to the
  // recorder rather than to built-in handling.
  void SetUp() override {
    testsupport::ShowActive(Form1->Widget());
    hook.Requests.clear();
    dispatched.clear();
    Application->OnHelp = THelpEvent::Of<&testsupport::THelpRecorder::Hook>(&hook);
  }
  // Form1 outlives each test, so TearDown undoes what tests change: the help hook, the observer,
  // every check mark, and hidden boxes (selecting rbShowCheckboxes shows them again).
  void TearDown() override {
    Application->OnHelp.Clear();
    SetDispatchObserver(nullptr);
    for (int i = 0; i < Form1->ListView1->ItemCount(); ++i) Form1->ListView1->Item(i)->SetChecked(false);
    if (!Form1->rbShowCheckboxes->Checked()) Form1->rbShowCheckboxes->SetChecked(true);
  }
};

using MainWindowAt96 = MainWindow;

}  // namespace

// Every expected number below assumes 120 pixels per inch; the ASSERT stops the test on any other
// screen.
TEST_F(MainWindow, HasEveryStoredValueAt120PixelsPerInch) {
  ASSERT_EQ(Screen->PixelsPerInch(), 120);
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_EQ(Application->HelpFile, "Quorvik.chm");  // set by the creation handler
  EXPECT_EQ(Form1->Caption(), "Quorvik");
  EXPECT_EQ(Form1->Left(), 560);
  EXPECT_EQ(Form1->Top(), 335);
  EXPECT_EQ(Form1->ClientWidth(), 295);
  EXPECT_EQ(Form1->ClientHeight(), 160);
  EXPECT_EQ(Form1->HelpContext(), 100);
  EXPECT_EQ(Form1->BorderIcons(),
            (TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize}));
  EXPECT_FALSE(Form1->AutoScroll());
  EXPECT_EQ(Form1->Color(), TColor::clBtnFace);
  EXPECT_EQ(Form1->Font(), (TFont{"Arial", -14, "DEFAULT_CHARSET", TColor::clWindowText, {}, TFontPitch::fpDefault}));
  EXPECT_EQ(Form1->rbShowCheckboxes->Font(), Form1->Font());
  EXPECT_FALSE(Form1->rbShowCheckboxes->ParentFont());
  EXPECT_EQ(TextHeightOf(Form1->Font()), 16);
  EXPECT_EQ(Form1->TextHeight(), 16);

  ExpectBounds({{"ListView1", 0, 48, 295, 112},
                {"rbShowCheckboxes", 8, 6, 169, 17},
                {"rbNoCheckboxes", 8, 26, 165, 17},
                {"Button1", 192, 14, 90, 26}});
  EXPECT_EQ(Form1->ListView1->Align(), TAlign::alBottom);
  EXPECT_EQ(Form1->rbShowCheckboxes->Caption(), "Show Checkboxes");
  EXPECT_EQ(Form1->rbNoCheckboxes->Caption(), "No Checkboxes");
  EXPECT_EQ(Form1->Button1->Caption(), "Help");
  EXPECT_TRUE(Form1->rbShowCheckboxes->Checked());
  EXPECT_FALSE(Form1->rbNoCheckboxes->Checked());
  for (TControl* c : Form1->Controls()) EXPECT_EQ(c->HelpContext(), 0) << c->Name();

  // Tab order, and Tab really walking it: the unchecked radio button is no stop.
  EXPECT_EQ(Form1->ListView1->TabOrder(), 0);
  EXPECT_EQ(Form1->rbShowCheckboxes->TabOrder(), 1);
  EXPECT_EQ(Form1->rbNoCheckboxes->TabOrder(), 2);
  EXPECT_EQ(Form1->Button1->TabOrder(), 3);
  // From ListView1, four Tabs visit the checked radio button, skip the unchecked one, reach
  // Button1, wrap to ListView1, then the checked radio button again.
  Form1->ListView1->SetFocus();
  std::vector<std::string> walk;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    TControl* focused = Form1->ActiveControl();
    walk.push_back(focused ? focused->Name() : "?");
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"rbShowCheckboxes", "Button1", "ListView1", "rbShowCheckboxes"}));

  TListView* list = Form1->ListView1;
  EXPECT_EQ(list->ViewStyle(), TViewStyle::vsReport);
  EXPECT_TRUE(list->Checkboxes());
  EXPECT_TRUE(list->RowSelect());
  EXPECT_FALSE(list->HideSelection());
  EXPECT_EQ(list->DragMode(), TDragMode::dmAutomatic);
  ASSERT_EQ(list->ColumnCount(), 2);
  EXPECT_EQ(list->Column(0).Caption, "Column 1");
  EXPECT_EQ(list->Column(1).Caption, "Column 2");
  EXPECT_EQ(list->Column(0).Width, 130);
  // The stored column width of 130 must also reach the Qt tree's column.
  EXPECT_EQ(Tree()->columnWidth(1), 130);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Line 1", "Line 2", "Line 3", "Line 4", "Line 5", "Line 6",
                                                  "Line 7", "Line 8", "Line 9"}));
  for (int i = 0; i < list->ItemCount(); ++i) {
    SCOPED_TRACE(i);
    TListItem* item = list->Item(i);
    // Only the first row holds a sub-item, and it is empty; the other rows hold none.
    EXPECT_EQ(item->SubItems(), i == 0 ? std::vector<std::string>{""} : std::vector<std::string>{});
    EXPECT_EQ(item->ImageIndex, 0);
    EXPECT_EQ(item->StateIndex, -1);
    EXPECT_EQ(item->OverlayIndex, -1);
    EXPECT_EQ(item->Data, nullptr);
    EXPECT_FALSE(item->Checked());
    EXPECT_EQ(Tree()->topLevelItem(i)->checkState(0), Qt::Unchecked);  // a box is shown, empty
    EXPECT_EQ(Tree()->topLevelItem(i)->text(1), "");
  }
}

// Runs only with a 96 pixels-per-inch screen; the ASSERT stops it elsewhere.
TEST_F(MainWindowAt96, FollowsTheScalingRule) {
  ASSERT_EQ(Screen->PixelsPerInch(), 96);
  // Font by 96/120: -14 becomes -11, whose text height is 12; positions and
  // sizes then by 12/16, rounded half away from zero. The stored position of
  // the window is kept.
  EXPECT_EQ(Form1->Font().Height, -11);
  EXPECT_EQ(Form1->rbShowCheckboxes->Font().Height, -11);
  EXPECT_EQ(Form1->TextHeight(), 12);
  EXPECT_EQ(Form1->PixelsPerInch(), 96);
  EXPECT_EQ(Form1->Left(), 560);
  EXPECT_EQ(Form1->Top(), 335);
  EXPECT_EQ(Form1->ClientWidth(), 221);
  EXPECT_EQ(Form1->ClientHeight(), 120);
  // Each value is the 120-dpi value times 12/16, rounded half away from zero: top 48 gives 36,
  // width 169 gives 126.75 so 127, left 6 gives 4.5 so 5, height 26 gives 19.5 so 20, width 90
  // gives 67.5 so 68.
  ExpectBounds({{"ListView1", 0, 36, 221, 84},
                {"rbShowCheckboxes", 6, 5, 127, 13},
                {"rbNoCheckboxes", 6, 20, 124, 13},
                {"Button1", 144, 11, 68, 20}});
  // Column width 130 times 12/16 is 97.5, rounded to 98.
  EXPECT_EQ(Form1->ListView1->Column(0).Width, 98);
  EXPECT_EQ(Tree()->columnWidth(0), 98);
}

TEST_F(MainWindow, CheckMarksSurviveHidingAndShowingTheBoxes) {
  // Check rows 2 and 5 by clicking their boxes.
  for (int row : {1, 4}) {
    QRect rect = Tree()->visualItemRect(Tree()->topLevelItem(row));
    // Ten pixels in from the row's left edge lands on the check box, so the click toggles the mark
    // rather than only selecting the row.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 10, rect.center().y()));
  }
  const std::vector<bool> checked{false, true, false, false, true, false, false, false, false};
  ASSERT_EQ(Checks(), checked);
  // A selection set before hiding the boxes, checked afterwards to show that toggling them keeps
  // it.
  Form1->ListView1->Item(6)->SetSelected(true);

  QTest::mouseClick(Form1->rbNoCheckboxes->Widget(), Qt::LeftButton);
  EXPECT_FALSE(Form1->ListView1->Checkboxes());
  // With the boxes hidden the rows hold no check-state data at all, so Qt draws no box, not an
  // empty one.
  for (int i = 0; i < 9; ++i)
    EXPECT_FALSE(Tree()->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid()) << i;

  QTest::mouseClick(Form1->rbShowCheckboxes->Widget(), Qt::LeftButton);
  EXPECT_TRUE(Form1->ListView1->Checkboxes());
  EXPECT_EQ(Checks(), checked);
  EXPECT_EQ(Tree()->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(Tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  // Nothing else of the list changed.
  EXPECT_EQ(Captions().front(), "Line 1");
  EXPECT_EQ(Form1->ListView1->ItemCount(), 9);
  EXPECT_EQ(Form1->ListView1->Selected(), Form1->ListView1->Item(6));
  EXPECT_EQ(Form1->ListView1->ColumnCount(), 2);
}

TEST_F(MainWindow, ClickingTheCheckedRadioButtonRunsNoHandler) {
  SetDispatchObserver(RecordDispatch);
  QTest::mouseClick(Form1->rbShowCheckboxes->Widget(), Qt::LeftButton);
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(Form1->ListView1->Checkboxes());
  // The second click lands on an already checked button, so exactly one rbCheckboxesClick is
  // expected from the two clicks.
  QTest::mouseClick(Form1->rbNoCheckboxes->Widget(), Qt::LeftButton);
  QTest::mouseClick(Form1->rbNoCheckboxes->Widget(), Qt::LeftButton);
  EXPECT_EQ(dispatched, std::vector<std::string>{"rbCheckboxesClick"});
  EXPECT_FALSE(Form1->ListView1->Checkboxes());
}

TEST_F(MainWindow, F1AndTheHelpButtonAskForContext100) {
  // Every control has HelpContext 0 (checked in the first test), yet F1 on each of them asks for
  // 100, the form's context.
  for (TControl* control :
       {static_cast<TControl*>(Form1->ListView1), static_cast<TControl*>(Form1->rbShowCheckboxes),
        static_cast<TControl*>(Form1->rbNoCheckboxes), static_cast<TControl*>(Form1->Button1)}) {
    SCOPED_TRACE(control->Name());
    hook.Requests.clear();
    control->SetFocus();
    ASSERT_TRUE(control->Focused());
    QTest::keyClick(control->Widget(), Qt::Key_F1);
    EXPECT_EQ(hook.Requests, (std::vector<TRequest>{{HELP_CONTEXT, 100}}));
  }
  hook.Requests.clear();
  QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
  EXPECT_EQ(hook.Requests, (std::vector<TRequest>{{HELP_CONTEXT, 100}}));
  // The recorder took every request, so no built-in help box was counted.
  EXPECT_EQ(BuiltInHelpBoxes(), 0);
}

TEST_F(MainWindow, DraggingOverTheListMarksRowsAndADropChangesNothing) {
  TListView* list = Form1->ListView1;
  QWidget* view = Viewport();
  // One checked row, so that a drop which changed check marks would show in the comparison at the
  // end.
  Form1->ListView1->Item(2)->SetChecked(true);
  const std::vector<std::string> captions = Captions();
  const std::vector<bool> checks = Checks();

  QTest::mousePress(view, Qt::LeftButton, {}, RowCentre(0));
  // A one-pixel move stays under the drag threshold, so no drag may start yet.
  QTest::mouseMove(view, RowCentre(0) + QPoint(1, 1));  // below the threshold
  EXPECT_FALSE(DragStatus().Active);
  QTest::mouseMove(view, RowCentre(3));
  ASSERT_TRUE(DragStatus().Active);
  EXPECT_EQ(DragStatus().Source, list);
  EXPECT_EQ(DragStatus().Target, list);
  EXPECT_TRUE(DragStatus().Accepted);
  EXPECT_EQ(DragStatus().Cursor, TCursor::crDrag);
  ASSERT_TRUE(DragStatus().ImageWindow);
  EXPECT_TRUE(DragStatus().ImageWindow->isVisible());
  EXPECT_EQ(list->DropTarget(), list->Item(3));

  QTest::mouseMove(view, RowCentre(2));
  EXPECT_EQ(list->DropTarget(), list->Item(2));  // the mark moves with the pointer
  EXPECT_FALSE(list->Item(3)->DropTarget());

  // Over the Help button nothing accepts: the mark goes, the pointer refuses.
  QPoint overButton = view->mapFromGlobal(Form1->Button1->Widget()->mapToGlobal(QPoint(45, 13)));
  // The point is computed through global coordinates, because the events still go to the viewport
  // that holds the mouse button down.
  QTest::mouseMove(view, overButton);
  EXPECT_EQ(DragStatus().Target, Form1->Button1);
  EXPECT_FALSE(DragStatus().Accepted);
  EXPECT_EQ(DragStatus().Cursor, TCursor::crNoDrop);
  EXPECT_EQ(list->DropTarget(), nullptr);

  QTest::mouseMove(view, RowCentre(3));
  EXPECT_EQ(list->DropTarget(), list->Item(3));
  // Releasing over row 3 ends the drag and removes the mark; captions and checks must equal the
  // snapshot taken before the press.
  QTest::mouseRelease(view, Qt::LeftButton, {}, RowCentre(3));
  EXPECT_FALSE(DragStatus().Active);
  EXPECT_EQ(list->DropTarget(), nullptr);
  EXPECT_EQ(DragStatus().Cursor, TCursor::crDefault);
  EXPECT_EQ(Captions(), captions);
  EXPECT_EQ(Checks(), checks);
}
