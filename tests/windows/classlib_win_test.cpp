// The class library's Win32 half, in process under Wine: the help chain from
// F1 and from the system's help message, the radio buttons' one group per
// form, the list's check marks across hiding the boxes, and its drop-target
// mark. Messages go through the class library's own message handling
// (Application->ProcessMessages), as the program's loop takes them.
#include <gtest/gtest.h>

#include <memory>

#include "../classlib/test_forms.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "help_recorder.h"

using namespace classlib;

namespace {

using testsupport::THelpRecorder;
using testsupport::THelpRequest;

const char* const ListLayout = R"(form TestForm : TTestForm
  Caption = "List"
  ClientWidth = 300
  ClientHeight = 200
  PixelsPerInch = 120
  TextHeight = 16
  control List1 : TListView
    Left = 0
    Top = 40
    Width = 300
    Height = 160
    ViewStyle = vsReport
    Checkboxes = true
    OnDragOver = Over
    column
      Caption = "A"
      Width = 130
    end
    item
      Caption = "Row 1"
    end
    item
      Caption = "Row 2"
    end
    item
      Caption = "Row 3"
    end
  end
end
)";

// Built and not shown: messages reach hidden windows alike, and Wine takes
// a while over mapping a window where there is no window manager.
std::unique_ptr<TTestForm> Build(const char* layout) {
  auto form = std::make_unique<TTestForm>(nullptr);
  form->LoadFromText(layout, "test");
  Application->ProcessMessages();
  return form;
}

// A key press as the system posts it: repeat count 1; bit 30 set when the
// key was already down (auto-repeat).
void PressKey(HWND window, WPARAM key, bool repeat = false) {
  PostMessageW(window, WM_KEYDOWN, key, 1 | (repeat ? 1 << 30 : 0));
  Application->ProcessMessages();
}

void SendHelpMessage(HWND form, HWND item) {
  HELPINFO info{};
  info.cbSize = sizeof info;
  info.iContextType = HELPINFO_WINDOW;
  info.hItemHandle = item;
  info.iCtrlId = 0;
  SendMessageW(form, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

UINT StateImage(HWND list, int row) { return ListView_GetItemState(list, row, LVIS_STATEIMAGEMASK) >> 12; }

class WinClasslib : public ::testing::Test {
 protected:
  void SetUp() override { Application->OnHelp = THelpEvent::Of<&THelpRecorder::Hook>(&FRecorder); }
  void TearDown() override { Application->OnHelp.Clear(); }
  THelpRecorder FRecorder;
};

TEST_F(WinClasslib, HelpKeyAndHelpMessageTakeOneChain) {
  auto form = Build(TestLayout);
  HWND button = form->Button1->Widget(), radio = form->Radio1->Widget();
  struct TCase {
    const char* What;
    std::function<void()> Ask;
    std::vector<THelpRequest> Expected;
  } cases[] = {
      {"F1 on the button: its own context", [&] { PressKey(button, VK_F1); }, {{HELP_CONTEXT, 42}}},
      {"F1 on a radio button: the form's", [&] { PressKey(radio, VK_F1); }, {{HELP_CONTEXT, 7}}},
      {"a held F1 asks once", [&] { PressKey(radio, VK_F1, true); }, {}},
      {"the system's F1 message is not a second request",
       [&] {
         PostMessageW(radio, 0x004D /* WM_KEYF1 */, 0, 0);
         Application->ProcessMessages();
       },
       {}},
      {"WM_HELP for the button", [&] { SendHelpMessage(form->Widget(), button); }, {{HELP_CONTEXT, 42}}},
      {"WM_HELP for the form", [&] { SendHelpMessage(form->Widget(), form->Widget()); }, {{HELP_CONTEXT, 7}}},
      {"another key asks nothing", [&] { PressKey(radio, VK_F2); }, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    FRecorder.Requests.clear();
    c.Ask();
    EXPECT_EQ(FRecorder.Requests, c.Expected);
  }
}

TEST_F(WinClasslib, HelpButtonInTheBorderMakesPopUpRequests) {
  std::string layout = TestLayout;
  layout.insert(layout.find("  OnCreate"), "  BorderIcons = [biSystemMenu, biHelp]\n");
  auto form = Build(layout.c_str());
  EXPECT_TRUE(GetWindowLongPtrW(form->Widget(), GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
  PressKey(form->Radio2->Widget(), VK_F1);
  EXPECT_EQ(FRecorder.Requests, (std::vector<THelpRequest>{{HELP_CONTEXTPOPUP, 7}}));
}

TEST_F(WinClasslib, RadioButtonsOfAFormAreOneGroup) {
  auto form = Build(TestLayout);
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Created"});  // the stored check raised nothing
  EXPECT_TRUE(form->Radio1->TabStop());
  EXPECT_FALSE(form->Radio2->TabStop());

  SendMessageW(form->Radio2->Widget(), BM_CLICK, 0, 0);
  Application->ProcessMessages();
  EXPECT_TRUE(form->Radio2->Checked());
  EXPECT_FALSE(form->Radio1->Checked());
  EXPECT_EQ(SendMessageW(form->Radio1->Widget(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(form->Radio1->TabStop());
  EXPECT_TRUE(form->Radio2->TabStop());

  SendMessageW(form->Radio2->Widget(), BM_CLICK, 0, 0);  // already checked: nothing
  Application->ProcessMessages();
  EXPECT_EQ(form->Calls, (std::vector<std::string>{"Created", "Clicked:Radio2"}));
}

TEST_F(WinClasslib, ListKeepsCheckMarksWhileTheBoxesAreHidden) {
  auto form = Build(ListLayout);
  HWND list = form->List1->Widget();
  ASSERT_EQ(ListView_GetItemCount(list), 3);
  EXPECT_TRUE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  EXPECT_EQ(StateImage(list, 1), 1u);

  // The user's click on a check box arrives as a change of the state image.
  ListView_SetItemState(list, 1, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
  EXPECT_TRUE(form->List1->Item(1)->Checked());

  form->List1->SetCheckboxes(false);
  EXPECT_FALSE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  EXPECT_EQ(StateImage(list, 1), 0u);
  EXPECT_TRUE(form->List1->Item(1)->Checked());

  form->List1->SetCheckboxes(true);
  EXPECT_TRUE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  EXPECT_EQ(StateImage(list, 0), 1u);
  EXPECT_EQ(StateImage(list, 1), 2u);
  EXPECT_EQ(StateImage(list, 2), 1u);
}

TEST_F(WinClasslib, DropTargetMarkFollowsTheDragAndGoesWithIt) {
  auto form = Build(ListLayout);
  HWND list = form->List1->Widget();
  RECT row{};
  ListView_GetItemRect(list, 2, &row, LVIR_LABEL);
  const int x = (row.left + row.right) / 2, y = (row.top + row.bottom) / 2;
  auto marked = [&] {
    std::vector<int> rows;
    for (int i = 0; i < 3; ++i)
      if (ListView_GetItemState(list, i, LVIS_DROPHILITED)) rows.push_back(i);
    return rows;
  };
  bool accept = false;
  form->List1->DragOver(form->List1, x, y, TDragState::dsDragEnter, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(marked(), std::vector<int>{2});
  EXPECT_EQ(form->List1->DropTarget(), form->List1->Item(2));
  form->List1->DragOver(form->List1, x, y, TDragState::dsDragLeave, accept);
  EXPECT_EQ(marked(), std::vector<int>{});
}

TEST_F(WinClasslib, FormHasTheStoredClientSizeAtItsDensity) {
  if (Screen->PixelsPerInch() != 120) GTEST_SKIP() << "the prefix is not at 120 dpi";
  auto form = Build(TestLayout);
  EXPECT_EQ(form->ClientWidth(), 300);
  EXPECT_EQ(form->ClientHeight(), 200);
  EXPECT_EQ(form->Button1->Left(), 150);
  EXPECT_EQ(form->Button1->Top(), 8);
  EXPECT_EQ(form->Button1->Width(), 90);
  EXPECT_EQ(form->Button1->Height(), 26);
  EXPECT_EQ(form->Caption(), "Test");
  EXPECT_EQ(form->Button1->Caption(), "Go");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static const TUnit units[] = {classlib::Unit()};
  TUnitsGuard modules = RunUnits(units, 1, argc, argv);
  return RUN_ALL_TESTS();
}
