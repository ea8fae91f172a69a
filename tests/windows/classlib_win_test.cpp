// The class library's Win32 half, in process under Wine: the help chain from
// F1 and from the system's help message, the radio buttons' one group per
// form, the list's check marks across hiding the boxes, and its drop-target
// mark; the standard controls, the picture control, timers, modal forms,
// the message box and the clipboard. Messages go through the class library's own message handling
// (Application->ProcessMessages), as the program's loop takes them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../classlib/test_forms.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib/screen.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "classlib_p.h"
#include "help_recorder.h"
#include "x_input.h"

using namespace classlib;

namespace {

using testsupport::PumpUntil;
using testsupport::THelpRecorder;
using testsupport::THelpRequest;

// A form holding only a report-style list with check boxes on, one column and three unchecked
// rows, stored at 120 dpi; the check-mark and drop-target tests build it, and its OnDragOver binds
// the list's drag-over to the form's Over handler.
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
  // No owner: the unique_ptr alone frees the form, at the end of the test that built it.
  auto form = std::make_unique<TTestForm>(nullptr);
  form->LoadFromText(layout, "test");
  // Lets the messages queued while the windows were made be handled now, so each test starts with
  // an empty queue and sees only what it causes.
  Application->ProcessMessages();
  return form;
}

// A key press as the system posts it: repeat count 1; bit 30 set when the
// key was already down (auto-repeat).
void PressKey(HWND window, WPARAM key, bool repeat = false) {
  // The lParam holds the repeat count in its low 16 bits and the previous key state in bit 30, so
  // a repeat gives 0x40000001 and a first press gives 1. The message is posted rather than sent,
  // so it takes the message loop's path as real input does, and the next line delivers it.
  PostMessageW(window, WM_KEYDOWN, key, 1 | (repeat ? 1 << 30 : 0));
  Application->ProcessMessages();
}

// Builds the HELPINFO the system sends with WM_HELP for a window, naming item as the one help is
// asked for.
void SendHelpMessage(HWND form, HWND item) {
  HELPINFO info{};
  info.cbSize = sizeof info;
  info.iContextType = HELPINFO_WINDOW;
  info.hItemHandle = item;
  info.iCtrlId = 0;
  // Sent and not posted: SendMessageW returns only after the form has handled it, which keeps the
  // pointer to this stack HELPINFO valid for the whole handling.
  SendMessageW(form, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

// The state image index lives in bits 12 to 15 of an item's state: 0 is no box, 1 an empty box, 2
// a checked one; INDEXTOSTATEIMAGEMASK(2) is 0x2000, and shifting right by 12 gives back 2.
UINT StateImage(HWND list, int row) { return ListView_GetItemState(list, row, LVIS_STATEIMAGEMASK) >> 12; }

// Every test routes the application's help requests to one recorder, which by default answers that
// it handled them and clears callHelp, so no real help system is asked.
class WinClasslib : public ::testing::Test {
 protected:
  void SetUp() override { Application->OnHelp = THelpEvent::Of<&THelpRecorder::Hook>(&FRecorder); }
  // Application outlives the fixture, so the hook is cleared before the recorder it points to is
  // destroyed.
  void TearDown() override { Application->OnHelp.Clear(); }
  THelpRecorder FRecorder;
};

// F1 and the system's WM_HELP must reach the same hook with the same context: 42 for the button,
// which has its own, and 7 for the form, which a radio button without one falls back to.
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
         // Posted directly, as the system can post it after an F1 key-down; the case expects no
         // request, so F1 is answered once, from the key press alone.
         PostMessageW(radio, 0x004D /* WM_KEYF1 */, 0, 0);
         Application->ProcessMessages();
       },
       {}},
      {"WM_HELP for the button", [&] { SendHelpMessage(form->Widget(), button); }, {{HELP_CONTEXT, 42}}},
      {"WM_HELP for the form", [&] { SendHelpMessage(form->Widget(), form->Widget()); }, {{HELP_CONTEXT, 7}}},
      {"another key asks nothing", [&] { PressKey(radio, VK_F2); }, {}},
  };
  // The cases share one form and run in order; clearing the recorder before each one compares only
  // that case's requests, and SCOPED_TRACE names the case that fails.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    FRecorder.Requests.clear();
    c.Ask();
    EXPECT_EQ(FRecorder.Requests, c.Expected);
  }
}

TEST_F(WinClasslib, HelpButtonInTheBorderMakesPopUpRequests) {
  std::string layout = TestLayout;
  // Puts the property line before the form's OnCreate line of TestLayout; if that text were
  // missing, find would return npos and insert would throw std::out_of_range.
  layout.insert(layout.find("  OnCreate"), "  BorderIcons = [biSystemMenu, biHelp]\n");
  auto form = Build(layout.c_str());
  // WS_EX_CONTEXTHELP is the extended style that puts the help button in the title bar.
  EXPECT_TRUE(GetWindowLongPtrW(form->Widget(), GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
  PressKey(form->Radio2->Widget(), VK_F1);
  // With the border's help button, F1 asks for a pop-up (HELP_CONTEXTPOPUP) with the form's
  // context 7 instead of HELP_CONTEXT.
  EXPECT_EQ(FRecorder.Requests, (std::vector<THelpRequest>{{HELP_CONTEXTPOPUP, 7}}));
}

TEST_F(WinClasslib, RadioButtonsOfAFormAreOneGroup) {
  auto form = Build(TestLayout);
  // The radio button checked in the layout was checked while loading, and that raised no click
  // event.
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Created"});  // the stored check raised nothing
  // Only the checked button of the group takes the tab stop, so Tab enters the group at its
  // checked member.
  EXPECT_TRUE(form->Radio1->TabStop());
  EXPECT_FALSE(form->Radio2->TabStop());

  SendMessageW(form->Radio2->Widget(), BM_CLICK, 0, 0);
  Application->ProcessMessages();
  EXPECT_TRUE(form->Radio2->Checked());
  EXPECT_FALSE(form->Radio1->Checked());
  // Also checks the system control's own state, not just the class library's Checked, so both
  // agree that Radio1 was unchecked.
  EXPECT_EQ(SendMessageW(form->Radio1->Widget(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(form->Radio1->TabStop());
  EXPECT_TRUE(form->Radio2->TabStop());

  SendMessageW(form->Radio2->Widget(), BM_CLICK, 0, 0);  // already checked: nothing
  Application->ProcessMessages();
  // One Clicked:Radio2 across both clicks: the first raised it, and the second, on a button
  // already checked, raised none.
  EXPECT_EQ(form->Calls, (std::vector<std::string>{"Created", "Clicked:Radio2"}));
}

TEST_F(WinClasslib, ListKeepsCheckMarksWhileTheBoxesAreHidden) {
  auto form = Build(ListLayout);
  HWND list = form->List1->Widget();
  ASSERT_EQ(ListView_GetItemCount(list), 3);
  EXPECT_TRUE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  // Row 2 (index 1) starts with an empty box: state image 1.
  EXPECT_EQ(StateImage(list, 1), 1u);

  // The user's click on a check box arrives as a change of the state image.
  ListView_SetItemState(list, 1, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
  EXPECT_TRUE(form->List1->Item(1)->Checked());

  // Hiding the boxes clears every state image to 0, while the class library keeps each item's
  // Checked on its own.
  form->List1->SetCheckboxes(false);
  EXPECT_FALSE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  EXPECT_EQ(StateImage(list, 1), 0u);
  EXPECT_TRUE(form->List1->Item(1)->Checked());

  // Turning the boxes back on gives each row its image from the kept marks: 1, 2, 1, with only row
  // index 1 checked.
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
  // The centre of the third row's label is a point the list finds as row index 2.
  ListView_GetItemRect(list, 2, &row, LVIR_LABEL);
  const int x = (row.left + row.right) / 2, y = (row.top + row.bottom) / 2;
  // The rows among the three that carry the drop-highlight mark.
  auto marked = [&] {
    std::vector<int> rows;
    for (int i = 0; i < 3; ++i)
      if (ListView_GetItemState(list, i, LVIS_DROPHILITED)) rows.push_back(i);
    return rows;
  };
  bool accept = false;
  // accept starts false, so true afterwards shows the drag-over handling accepted the drag; the
  // list is its own drag source here.
  form->List1->DragOver(form->List1, x, y, TDragState::dsDragEnter, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(marked(), std::vector<int>{2});
  EXPECT_EQ(form->List1->DropTarget(), form->List1->Item(2));
  // Leaving takes the mark off every row.
  form->List1->DragOver(form->List1, x, y, TDragState::dsDragLeave, accept);
  EXPECT_EQ(marked(), std::vector<int>{});
}

TEST_F(WinClasslib, FormHasTheStoredClientSizeAtItsDensity) {
  // The layout is stored at 120 dpi, so only at that screen density are its sizes taken unscaled;
  // elsewhere the numbers below would not hold.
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

// Runs an action once, from a timer's tick, as soon as ready() holds: inside
// whatever loop is running by then (a modal form's, a message box's).
class TLater {
 public:
  // act runs on a timer tick, not before, so it runs inside whatever message loop is active by
  // then; ready is asked on each tick, and a false answer waits for the next one.
  TLater(
      std::function<void()> act, int delayMs = 20, std::function<bool()> ready = [] { return true; })
      : FAct(std::move(act)), FReady(std::move(ready)), FTimer(nullptr) {
    FTimer.OnTimer = TNotifyEvent::Of<&TLater::Tick>(this);
    FTimer.SetInterval(delayMs);
  }

 private:
  void Tick(TObject*) {
    if (!FReady()) return;
    // The timer is stopped before act, so act runs once even when it runs a nested loop of its own
    // (a modal form, a message box) in which further ticks would arrive.
    FTimer.SetEnabled(false);
    FAct();
  }
  std::function<void()> FAct;
  std::function<bool()> FReady;
  // Declared last: made after, and destroyed before, the two functions its ticks call.
  TTimer FTimer;
};

// The pixels of a control as it paints itself.
struct TShot {
  // Paints the control into a memory bitmap through WM_PRINTCLIENT, so it works on forms that are
  // built but never shown. The client rectangle's left and top are 0, so right and bottom are the
  // width and height.
  explicit TShot(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    Width = r.right;
    Height = r.bottom;
    HDC screen = GetDC(nullptr);
    Dc = CreateCompatibleDC(screen);
    Bitmap = CreateCompatibleBitmap(screen, Width, Height);
    ReleaseDC(nullptr, screen);
    // The DC's first bitmap is kept so that it can be put back before the bitmap is deleted, since
    // GDI does not delete a bitmap still selected into a DC.
    Old = SelectObject(Dc, Bitmap);
    SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(Dc), PRF_CLIENT);
  }
  ~TShot() {
    SelectObject(Dc, Old);
    DeleteObject(Bitmap);
    DeleteDC(Dc);
  }
  COLORREF Pixel(int x, int y) const { return GetPixel(Dc, x, y); }
  bool Dark(int x, int y) const {
    const COLORREF c = Pixel(x, y);
    // Weighs red, green and blue by 11, 16 and 5 out of 32 and calls anything under 100 of 255
    // dark: mid grey (128,128,128) gives 128 and is not dark, while pure red (255,0,0) gives 87
    // and is.
    return (GetRValue(c) * 11 + GetGValue(c) * 16 + GetBValue(c) * 5) / 32 < 100;
  }
  int Width = 0, Height = 0;
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
};

// Posts only: the key waits in the queue until a running loop takes it, such as ShowModal's, which
// is why the modal cases below use this and not PressKey.
void PostKey(HWND window, WPARAM key) { PostMessageW(window, WM_KEYDOWN, key, 1); }

TEST_F(WinClasslib, EditsAndCheckBoxRaiseTheirEventsForEveryChangeButTheStoredOne) {
  auto form = Build(ControlsLayout);
  // Neither the stored text nor the stored check raised an event while loading.
  EXPECT_EQ(form->Calls, std::vector<std::string>{});
  EXPECT_EQ(form->Edit1->Text(), "stored");
  EXPECT_TRUE(form->Check1->Checked());
  struct TCase {
    const char* What;
    std::function<void()> Act;
    std::vector<std::string> Calls;
  } cases[] = {
      {"a character typed in the edit",
       [&] {
         // Puts the caret after the six characters of "stored", so the typed '!' is appended.
         SendMessageW(form->Edit1->Widget(), EM_SETSEL, 6, 6);
         SendMessageW(form->Edit1->Widget(), WM_CHAR, L'!', 1);
       },
       {"Changed:Edit1:stored!"}},
      {"the edit set", [&] { form->Edit1->SetText("new"); }, {"Changed:Edit1:new"}},
      {"lines set in the memo", [&] { form->Memo1->SetText("a\nb"); }, {"Changed:Memo1:a\nb"}},
      {"the check box clicked",
       [&] { SendMessageW(form->Check1->Widget(), BM_CLICK, 0, 0); },
       {"Clicked:Check1"}},
      {"the check box set to what it is", [&] { form->Check1->SetChecked(false); }, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    form->Calls.clear();
    c.Act();
    // Delivers the notifications the controls posted, which is where change and click events come
    // from.
    Application->ProcessMessages();
    EXPECT_EQ(form->Calls, c.Calls);
  }
  EXPECT_FALSE(form->Check1->Checked());
  // The memo's window holds CRLF line ends, and Text() gives back the LF the program set.
  EXPECT_EQ(WindowText(form->Memo1->Widget()), "a\r\nb");  // the system's line ends inside
  EXPECT_EQ(form->Memo1->Text(), "a\nb");
}

TEST_F(WinClasslib, LabelWrapsOnlyWithWordWrapAndMemoShowsItsLines) {
  auto form = Build(ControlsLayout);
  auto type = [&] { return GetWindowLongPtrW(form->Label1->Widget(), GWL_STYLE) & SS_TYPEMASK; };
  // Without WordWrap the label is a static control of type SS_LEFTNOWORDWRAP; setting it changes
  // the style to SS_LEFT on the same window.
  EXPECT_EQ(type(), SS_LEFTNOWORDWRAP);
  form->Label1->SetWordWrap(true);
  EXPECT_EQ(type(), SS_LEFT);
  EXPECT_FALSE(form->Label1->TabStop());

  // Measures the line height with the font the memo itself uses, taken by WM_GETFONT and selected
  // into its own DC.
  HDC dc = GetDC(form->Memo1->Widget());
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(form->Memo1->Widget(), WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(form->Memo1->Widget(), dc);
  // The layout gives the memo Lines = 4, so its height must hold at least four lines of that font.
  EXPECT_GE(form->Memo1->Height(), 4 * metrics.tmHeight);
}

TEST_F(WinClasslib, ImageDrawsItsBorderOnFourSidesAndThePictureFitted) {
  auto form = Build(ControlsLayout);
  TImage* image = form->Image1;
  for (bool bordered : {true, false}) {
    SCOPED_TRACE(bordered);
    image->SetBordered(bordered);
    TShot shot(image->Widget());
    // The image's size in ControlsLayout; the pixel positions below depend on it.
    ASSERT_EQ(shot.Width, 100);
    ASSERT_EQ(shot.Height, 60);
    const int w = shot.Width, h = shot.Height;
    EXPECT_EQ(shot.Dark(w / 2, 0), bordered) << "top";
    EXPECT_EQ(shot.Dark(w / 2, h - 1), bordered) << "bottom";
    EXPECT_EQ(shot.Dark(0, h / 2), bordered) << "left";
    EXPECT_EQ(shot.Dark(w - 1, h / 2), bordered) << "right";
    // The row just under the top edge is not dark, with or without a border.
    EXPECT_FALSE(shot.Dark(w / 2, 1));
  }
  // A wide picture, red on the left and blue on the right, fills the width
  // inside the frame; disabled, it is grey.
  image->SetBordered(true);
  // A 40 by 20 picture, red on its left half and blue on its right.
  TBitmap picture(40, 20, PixelOf(255, 0, 0));
  picture.FillRect({20, 0, 40, 20}, PixelOf(0, 0, 255));
  image->SetPicture(picture);
  // Inside a 2-pixel frame the area is 96 by 56; the 2:1 picture scaled to width 96 is 48 high,
  // and centred in the 56 it starts at 2 + (56 - 48) / 2 = 6, giving {2, 6, 98, 54}.
  EXPECT_EQ(image->PictureRect(), (TRect{2, 6, 98, 54}));
  auto reddish = [](COLORREF c) { return GetRValue(c) > 200 && GetBValue(c) < 60; };
  auto bluish = [](COLORREF c) { return GetBValue(c) > 200 && GetRValue(c) < 60; };
  TShot shot(image->Widget());
  EXPECT_TRUE(reddish(shot.Pixel(10, 30))) << std::hex << shot.Pixel(10, 30);
  EXPECT_TRUE(bluish(shot.Pixel(90, 30))) << std::hex << shot.Pixel(90, 30);
  // Row 4 lies inside the frame but above the picture's top at 6.
  EXPECT_FALSE(reddish(shot.Pixel(10, 4)) || bluish(shot.Pixel(10, 4))) << "above the picture";
  image->SetEnabled(false);
  TShot grey(image->Widget());
  const COLORREF c = grey.Pixel(10, 30);
  // Disabled, the picture is drawn with equal red, green and blue.
  EXPECT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) << std::hex << c;
}

TEST_F(WinClasslib, ImageMouseEventsAndClick) {
  auto form = Build(ControlsLayout);
  HWND image = form->Image1->Widget();
  auto post = [&](UINT message, WPARAM keys, int x, int y) {
    // Casting to WORD keeps a negative x in the low word (-5 as 0xFFFB); the "Move:-5,30"
    // expectation shows the class library reads the coordinates back as signed.
    PostMessageW(image, message, keys, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    Application->ProcessMessages();
  };
  struct TCase {
    const char* What;
    std::function<void()> Act;
    std::vector<std::string> Calls;
  } cases[] = {
      {"left click",
       [&] {
         post(WM_LBUTTONDOWN, MK_LBUTTON, 10, 20);
         post(WM_LBUTTONUP, 0, 12, 22);
       },
       {"Down:left:10,20", "Up:left:12,22", "Clicked:Image1"}},
      {"released outside",
       [&] {
         post(WM_LBUTTONDOWN, MK_LBUTTON, 10, 20);
         post(WM_MOUSEMOVE, MK_LBUTTON, -5, 30);
         // 150 is right of the 100-pixel-wide image, so this release raises Up but no click.
         post(WM_LBUTTONUP, 0, 150, 20);
       },
       {"Down:left:10,20", "Move:-5,30", "Up:left:150,20"}},
      {"right click",
       [&] {
         post(WM_RBUTTONDOWN, MK_RBUTTON, 5, 5);
         post(WM_RBUTTONUP, 0, 5, 5);
       },
       {"Down:right:5,5", "Up:right:5,5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    form->Calls.clear();
    c.Act();
    EXPECT_EQ(form->Calls, c.Calls);
  }
  // The mouse capture taken on a button's press is released again once the cases end.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WinClasslib, TimerTicksWhileEnabled) {
  TTimer timer(nullptr);
  int ticks = 0;
  struct TCounter {
    int* Ticks;
    void Tick(TObject*) { ++*Ticks; }
  } count{&ticks};
  timer.OnTimer = TNotifyEvent::Of<&TCounter::Tick>(&count);
  timer.SetInterval(10);
  // Pumps messages until the 10 ms timer has ticked at least three times.
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
  timer.SetEnabled(false);
  // Handles any tick already queued before disabling, so the reset counter then counts only ticks
  // that come after it.
  Application->ProcessMessages();
  ticks = 0;
  // The condition never holds, so the pump runs until the limit given by its second argument, long
  // enough for a still-running timer to tick.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(ticks, 0);
}

TEST_F(WinClasslib, ShowModalEndsWithTheResultOfWhatEndedIt) {
  // One form for every case: each showing costs Wine a while where there is
  // no window manager. A result set by code is the platform-free half's.
  auto form = Build(ControlsLayout);
  struct TCase {
    const char* What;
    bool CancelButton;
    std::function<void(TTestForm&)> Act;
    TModalResult Result;
    std::vector<std::string> Calls;
  } cases[] = {
      {"clicking OK",
       true,
       [](TTestForm& f) { SendMessageW(f.OkBtn->Widget(), BM_CLICK, 0, 0); },
       mrOk,
       {"Clicked:OkBtn"}},
      {"Enter in the edit clicks the default button",
       true,
       [](TTestForm& f) { PostKey(f.Edit1->Widget(), VK_RETURN); },
       mrOk,
       {"Clicked:OkBtn"}},
      {"Escape clicks the cancel button",
       true,
       [](TTestForm& f) { PostKey(f.Edit1->Widget(), VK_ESCAPE); },
       mrCancel,
       {"Clicked:CancelBtn"}},
      {"Escape in the memo",
       true,
       [](TTestForm& f) { PostKey(f.Memo1->Widget(), VK_ESCAPE); },
       mrCancel,
       {"Clicked:CancelBtn"}},
      {"Escape without a cancel button",
       false,
       [](TTestForm& f) { PostKey(f.Edit1->Widget(), VK_ESCAPE); },
       mrCancel,
       {}},
      {"closing the window",
       true,
       [](TTestForm& f) { PostMessageW(f.Widget(), WM_CLOSE, 0, 0); },
       mrCancel,
       {}},
      {"a timer's handler sets a result of the program's own",
       true,
       [](TTestForm& f) { f.SetModalResult(100); },
       100,
       {}},
      {"a button with a result of the program's own",
       true,
       [](TTestForm& f) {
         // Last case, since it leaves OkBtn's result at 101, which would change the result the
         // cases before it expect.
         f.OkBtn->SetModalResult(101);
         SendMessageW(f.OkBtn->Widget(), BM_CLICK, 0, 0);
       },
       101,
       {"Clicked:OkBtn"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case sets whether the form has a cancel button, so Escape's result is tested with and
    // without one.
    form->CancelBtn->SetCancel(c.CancelButton);
    form->Calls.clear();
    bool wasModal = false;
    // Waits until ShowModal has shown the form, then records whether the form reported itself
    // modal, and acts inside the modal loop.
    TLater act(
        [&] {
          wasModal = form->Modal();
          c.Act(*form);
        },
        20, [&] { return form->Showing(); });
    // If nothing ends the loop within 5000 ms, it ends with -1, so a case that fails returns a
    // wrong result and does not hang.
    TLater watchdog([&] { form->SetModalResult(-1); }, 5000);
    EXPECT_EQ(form->ShowModal(), c.Result);
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(form->Calls, c.Calls);
  }
}

// The program's other windows take no input while a form is modal.
TEST_F(WinClasslib, AModalFormDisablesTheOtherWindowsUntilItEnds) {
  auto owner = Build(TestLayout);
  owner->Show();
  auto dialog = Build(ControlsLayout);
  bool ownerEnabled = true;
  TLater act(
      [&] {
        // Read while the dialog is modal; afterwards the owner must be enabled again.
        ownerEnabled = IsWindowEnabled(owner->Widget()) != 0;
        dialog->OkBtn->Click();
      },
      20, [&] { return dialog->Showing(); });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_FALSE(ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner->Widget()));
  owner->Hide();
}

// A box opened from a modal form, and owned by it, takes input while the
// owner is modal; the program's other windows stay disabled.
TEST_F(WinClasslib, AFormOwnedByAModalFormIsEnabledAndOwnedByIt) {
  auto other = Build(TestLayout);
  other->Show();
  auto owner = Build(ControlsLayout);
  std::unique_ptr<TTestForm> owned;
  bool ownedEnabled = false, otherEnabled = true;
  TLater act(
      [&] {
        // Made inside the modal loop with the modal form as its owner, as a box opened from that
        // form would be.
        owned = std::make_unique<TTestForm>(owner.get());
        owned->LoadFromText(ControlsLayout, "owned");
        owned->Show();
        // Both the owned form and a control on it must take input while its owner is modal.
        ownedEnabled = IsWindowEnabled(owned->Widget()) && IsWindowEnabled(owned->CancelBtn->Widget());
        otherEnabled = IsWindowEnabled(other->Widget()) != 0;
        SendMessageW(owned->CancelBtn->Widget(), BM_CLICK, 0, 0);
        // Ends the owner's modal loop; the owned form, shown modeless, stays shown.
        owner->SetModalResult(mrOk);
      },
      20, [&] { return owner->Showing(); });
  EXPECT_EQ(owner->ShowModal(), mrOk);
  ASSERT_TRUE(owned);
  EXPECT_TRUE(ownedEnabled);
  EXPECT_FALSE(otherEnabled);
  // The owned form's window is owned by the modal form's window.
  EXPECT_EQ(GetWindow(owned->Widget(), GW_OWNER), owner->Widget());
  EXPECT_EQ(owned->Calls, std::vector<std::string>{"Clicked:CancelBtn"});
  EXPECT_TRUE(owned->Showing());  // modeless: the owner's end is not its end
  owned.reset();
  other->Hide();
}

// However a window is closed, OnClose is raised once and the form is hidden,
// not freed; Escape on a modeless form clicks its Cancel button.
TEST_F(WinClasslib, ClosingRaisesOnCloseAndHidesTheForm) {
  std::string layout = ControlsLayout;
  // Binds OnClose to the Clicked handler, so a close is recorded as a click of the form itself,
  // "Clicked:ControlsForm".
  layout.insert(layout.find("  ActiveControl"), "  OnClose = Clicked\n");
  auto form = Build(layout.c_str());
  struct TCase {
    const char* What;
    bool Modal;
    std::function<void()> Close;
  } cases[] = {
      {"modeless, by Close()", false, [&] { form->Close(); }},
      {"modeless, by the user", false, [&] { PostMessageW(form->Widget(), WM_CLOSE, 0, 0); }},
      {"modal, by the user", true, [&] { PostMessageW(form->Widget(), WM_CLOSE, 0, 0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    form->Calls.clear();
    if (c.Modal) {
      // Scoped to this branch, so its timer is gone once ShowModal returns.
      TLater act(c.Close, 20, [&] { return form->Showing(); });
      EXPECT_EQ(form->ShowModal(), mrCancel);
    } else {
      form->Show();
      c.Close();
      Application->ProcessMessages();
    }
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(form->Calls, std::vector<std::string>{"Clicked:ControlsForm"});
  }
  form->Show();
  form->Calls.clear();
  // A modeless form answers Escape with a click of its cancel button, and that click does not
  // close it.
  PostKey(form->Edit1->Widget(), VK_ESCAPE);
  Application->ProcessMessages();
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Clicked:CancelBtn"});
  EXPECT_TRUE(form->Showing());
  form->Hide();
}

// Repaint() paints the form and what is on it before the message loop runs
// again: nothing is left to paint.
TEST_F(WinClasslib, RepaintLeavesNothingToPaint) {
  auto form = Build(ControlsLayout);
  form->Show();
  Application->ProcessMessages();
  HWND label = form->Label1->Widget();
  form->Label1->SetCaption("Please wait");
  // Marks the label as needing paint, so the assertion after it proves there was something left
  // for Repaint to do.
  InvalidateRect(label, nullptr, TRUE);  // as a change the static control does not paint at once
  ASSERT_TRUE(GetUpdateRect(label, nullptr, FALSE));
  form->Repaint();
  // Repaint has painted both the label and the form before the next message loop runs.
  EXPECT_FALSE(GetUpdateRect(label, nullptr, FALSE));
  EXPECT_FALSE(GetUpdateRect(form->Widget(), nullptr, FALSE));
  form->Hide();
}

// Built in code: controls inserted after building, placed with the loader's
// scaling; and a form with no layout at all.
TEST_F(WinClasslib, FormsBuiltInCode) {
  std::string layout = TestLayout;
  // Replaces the 19 characters of "PixelsPerInch = 120" so the loader scales the stored sizes by
  // 96 dpi, and Scale applies the same factor as the loader did to Button1.
  layout.replace(layout.find("PixelsPerInch = 120"), 19, "PixelsPerInch = 96");
  auto form = Build(layout.c_str());
  EXPECT_EQ(form->Scale(90), form->Button1->Width());
  // The form owns the button as its owner; InsertControl makes it a child window of the form.
  auto* added = new TButton(form.get());
  form->InsertControl(added);
  added->SetBounds(form->Scale(150), form->Scale(40), form->Scale(90), form->Scale(26));
  EXPECT_EQ(GetParent(added->Widget()), form->Widget());
  EXPECT_EQ(added->Left(), form->Button1->Left());
  // The added window follows Button1 in the window list, which is the order Tab moves in.
  EXPECT_EQ(GetWindow(form->Button1->Widget(), GW_HWNDNEXT), added->Widget());  // next in the tab order

  TTestForm bare(nullptr);
  bare.SetClientSize(200, 120);
  EXPECT_EQ(bare.ClientWidth(), 200);
  EXPECT_EQ(bare.ClientHeight(), 120);
  // A form with no layout has no stored density, so Scale leaves values as they are: 37 stays 37.
  EXPECT_EQ(bare.Scale(37), 37);
  auto* ok = new TButton(&bare);
  bare.InsertControl(ok);
  ok->SetBounds(10, 10, 80, 26);
  // The button's modal result is what ShowModal returns when it is clicked.
  ok->SetModalResult(mrOk);
  TLater click([&] { SendMessageW(ok->Widget(), BM_CLICK, 0, 0); }, 20, [&] { return bare.Showing(); });
  TLater watchdog([&] { bare.SetModalResult(-1); }, 5000);
  EXPECT_EQ(bare.ShowModal(), mrOk);
  EXPECT_FALSE(bare.Showing());
}

// What content needs, with the control's font and the system's metrics.
TEST_F(WinClasslib, PreferredSizeFitsTheContent) {
  auto form = Build(ControlsLayout);
  TLabel* label = form->Label1;
  // One line of the form's font, the unit the size checks below are measured against.
  const int line = TextHeightOf(form->Font());
  label->SetWordWrap(true);
  label->SetCaption("short");
  // With word wrap the width given is the width returned, and the height follows from wrapping the
  // text at it.
  const TSize oneLine = label->PreferredSize(200);
  EXPECT_EQ(oneLine.Width, 200);
  EXPECT_LT(oneLine.Height, 2 * line);
  label->SetCaption("a caption that takes a few lines when it has to fit into a narrow label");
  EXPECT_GE(label->PreferredSize(120).Height, 3 * line);
  EXPECT_LT(label->PreferredSize(400).Height, label->PreferredSize(120).Height);
  label->SetWordWrap(false);
  // Without word wrap the label asks for one line as wide as the whole caption.
  EXPECT_LT(label->PreferredSize().Height, 2 * line);
  EXPECT_GT(label->PreferredSize().Width, 400);

  const TSize ok = form->OkBtn->PreferredSize();
  EXPECT_GE(ok.Width, 2 * ok.Height);  // the usual button for a short caption
  EXPECT_GT(ok.Height, line);
  form->OkBtn->SetCaption("Send the report to the developers now");
  EXPECT_GT(form->OkBtn->PreferredSize().Width, label->PreferredSize().Width / 2);
  const TSize check = form->Check1->PreferredSize();
  // A check box needs the system's check-mark width plus its caption.
  EXPECT_GT(check.Width, GetSystemMetrics(SM_CXMENUCHECK) + 20);
  EXPECT_LT(check.Height, 2 * line);
  // An edit keeps its own width and asks only for a height above one line.
  EXPECT_EQ(form->Edit1->PreferredSize().Width, form->Edit1->Width());
  EXPECT_GT(form->Edit1->PreferredSize().Height, line);
}

// A report view: long lines scroll sideways without WordWrap, which makes
// the edit anew (its wrapping is fixed when it is made), keeping its text
// and place; and a fixed-pitch font.
TEST_F(WinClasslib, MemoWithoutWordWrapKeepsLongLinesWhole) {
  auto form = Build(ControlsLayout);
  // Under word wrap the 200 x's wrap into more than one line, so the memo holds more than two
  // lines.
  form->Memo1->SetText(std::string(200, 'x') + "\nend");
  auto lines = [&] { return SendMessageW(form->Memo1->Widget(), EM_GETLINECOUNT, 0, 0); };
  EXPECT_GT(lines(), 2);
  form->Calls.clear();
  form->Memo1->SetWordWrap(false);
  EXPECT_EQ(lines(), 2);
  EXPECT_TRUE(GetWindowLongPtrW(form->Memo1->Widget(), GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(form->Memo1->Text(), std::string(200, 'x') + "\nend");
  // The window made anew is still found as Memo1.
  EXPECT_EQ(ControlOf(form->Memo1->Widget()), form->Memo1);
  EXPECT_EQ((TSize{form->Memo1->Left(), form->Memo1->Top()}), (TSize{120, 40}));
  EXPECT_TRUE(form->Memo1->TabStop());
  // Making the edit anew raised no change event, although its text was set again.
  EXPECT_EQ(form->Calls, std::vector<std::string>{});
  form->Memo1->SetText("typed");
  EXPECT_EQ(form->Calls, std::vector<std::string>{"Changed:Memo1:typed"});

  std::string layout = ControlsLayout;
  // Puts the line in the memo's block, before its Lines = 4; the form built from it is freed at
  // the end of the statement.
  layout.insert(layout.find("    Lines = 4"), "    WordWrap = false\n");
  EXPECT_FALSE(Build(layout.c_str())->Memo1->WordWrap());

  TFont fixed;
  fixed.Name = "Courier New";
  fixed.Pitch = TFontPitch::fpFixed;
  form->Memo1->SetFont(fixed);
  HDC dc = GetDC(form->Memo1->Widget());
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(form->Memo1->Widget(), WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  wchar_t face[LF_FACESIZE]{};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(form->Memo1->Widget(), dc);
  EXPECT_FALSE(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) << Narrow(face);  // the bit means variable
}

TEST_F(WinClasslib, MessageBoxReturnsTheChosenButton) {
  // "#32770" is the system's dialog class, the class of a message box's window; the box is found
  // by its title.
  auto box = [] { return FindWindowW(L"#32770", L"Title"); };
  // Each case's button id is captured by value; box, a local of this test, is captured by
  // reference.
  auto click = [&](int id) { return [&, id] { SendMessageW(GetDlgItem(box(), id), BM_CLICK, 0, 0); }; };
  auto escape = [&] { PostKey(box(), VK_ESCAPE); };
  struct TCase {
    TMsgDlgButtons Buttons;
    std::function<void()> Choose;
    TModalResult Result;
  } cases[] = {
      {TMsgDlgButtons::mbOK, click(IDOK), mrOk},
      {TMsgDlgButtons::mbOK, escape, mrOk},
      {TMsgDlgButtons::mbYesNoCancel, click(IDNO), mrNo},
      {TMsgDlgButtons::mbYesNoCancel, escape, mrCancel},
      {TMsgDlgButtons::mbRetryCancel, click(IDRETRY), mrRetry},
      {TMsgDlgButtons::mbAbortRetryIgnore, click(IDIGNORE), mrIgnore},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Buttons));
    std::string text;
    TLater choose(
        [&] {
          // Read before the choice, because the box closes once a button is chosen.
          text = WindowText(GetDlgItem(box(), 0xFFFF));  // the box's text
          c.Choose();
        },
        20, [&] { return IsWindowVisible(box()) != 0; });
    // Closes a box still open after 5000 ms, so a case that fails ends instead of hanging.
    TLater watchdog([&] { PostMessageW(box(), WM_CLOSE, 0, 0); }, 5000);
    EXPECT_EQ(MessageBox("Title", "the text", c.Buttons, TMsgDlgType::mtWarning), c.Result);
    EXPECT_EQ(text, "the text");
  }
}

TEST_F(WinClasslib, ClipboardHoldsTheTextPutOnIt) {
  // UTF-8 text with an LF, a tab, and characters outside ASCII (ä and €).
  const std::string text = "Zeile 1 \xC3\xA4\nline 2\t\xE2\x82\xAC";
  ASSERT_TRUE(SetClipboardText(text));
  EXPECT_EQ(ClipboardText(), text);
  // Other programs get the system's line ends.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(data);
  // The text is copied into the wstring before the memory is unlocked and the clipboard closed.
  const std::wstring wide(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  // The same text in UTF-16, with the LF turned into CRLF.
  EXPECT_EQ(wide, L"Zeile 1 \u00e4\r\nline 2\t\u20ac");
}

// Whose text the clipboard holds: ours until another program empties it.
TEST_F(WinClasslib, ClipboardIsOwnedUntilAnotherWindowTakesIt) {
  ASSERT_TRUE(SetClipboardText("ours"));
  EXPECT_TRUE(ClipboardOwned());
  // A message-only window stands for another program's window.
  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(OpenClipboard(other));
  // EmptyClipboard makes the window that opened the clipboard its owner, which takes ownership
  // from the class library.
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(ClipboardOwned());
  DestroyWindow(other);
}

TEST_F(WinClasslib, ScreenGrabCoversTheVirtualScreen) {
  const TBitmap shot = GrabScreen();
  // The virtual screen spans every monitor, so the grab is as large as all of them together, not
  // just the primary one.
  EXPECT_EQ(shot.Width(), GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(shot.Height(), GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

}  // namespace
