// Calls from other threads, the screen's picture, the message box icons and
// the clipboard's fate, through the public headers alone: the same tests run
// on Qt and, under Wine, on Win32.
#include "classlib/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib/dispatch.h"
#include "test_forms.h"

using namespace classlib;

namespace {

// Handles messages until done() or 5 s pass; whether done() came.
template <typename F>
bool HandleMessagesUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> errors;
void RecordError(std::exception_ptr error, const char* handler) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    errors.push_back(std::string(handler) + ": " + e.what());
  }
}

TEST(Queue, CallsFromOtherThreadsRunOnTheMainThreadInTheirOrder) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::pair<int, int>> ran;  // (thread, call); touched by the main thread alone
  bool elsewhere = false;
  constexpr int kThreads = 3, kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        Application->Queue([&, t, i] {
          elsewhere |= std::this_thread::get_id() != mainThread;
          ran.emplace_back(t, i);
        });
    });
  for (std::thread& thread : threads) thread.join();
  // HandleMessage waits for each: every call has its message by now.
  while (ran.size() < kThreads * kCalls) Application->HandleMessage();
  EXPECT_FALSE(elsewhere);
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : ran) {
    ASSERT_EQ(i, next[t]) << "thread " << t << ": a call out of its order";
    ++next[t];
  }
}

TEST(Queue, AnErrorInACallGoesToTheExceptionHandlingAndLaterCallsStillRun) {
  errors.clear();
  TExceptionHandler previous = SetExceptionHandler(RecordError);
  bool later = false;
  std::thread([&] {
    Application->Queue([] { throw std::runtime_error("queued call failed"); });
    Application->Queue([&] { later = true; });
  }).join();
  EXPECT_TRUE(HandleMessagesUntil([&] { return later; }));
  SetExceptionHandler(previous);
  EXPECT_EQ(errors, std::vector<std::string>{"Queue: queued call failed"});
}

// A form whose whole client area is one picture of a colour found nowhere
// else on the screen.
const char* const ColourLayout = R"(form TestForm : TTestForm
  Caption = "Colour"
  ClientWidth = 160
  ClientHeight = 100
  PixelsPerInch = 96
  TextHeight = 16
  control Image1 : TImage
    Left = 0
    Top = 0
    Width = 160
    Height = 100
  end
end
)";

TEST(GrabScreen, ShowsAFormOfAKnownColourWhole) {
  const TPixel colour = PixelOf(10, 200, 30);
  std::unique_ptr<TTestForm> form = BuildTestForm(ColourLayout);
  TImage* image = form->Image1;
  image->SetPicture(TBitmap(image->Width(), image->Height(), colour));
  form->Show();
  // Where the colour lies in the picture: its bounding box and how many.
  TRect box;
  long long count = 0;
  TBitmap shot;
  const bool shown = HandleMessagesUntil([&] {
    shot = GrabScreen();
    box = {shot.Width(), shot.Height(), 0, 0};
    count = 0;
    for (int y = 0; y < shot.Height(); ++y)
      for (int x = 0; x < shot.Width(); ++x)
        if (shot.Pixel(x, y) == colour) {
          ++count;
          box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                 std::max(box.Bottom, y + 1)};
        }
    return count > 0;
  });
  ASSERT_TRUE(shown) << "the form's colour is nowhere in a " << shot.Width() << "x" << shot.Height()
                     << " grab";
  EXPECT_EQ(box.Width(), image->Width());
  EXPECT_EQ(box.Height(), image->Height());
  EXPECT_EQ(count, static_cast<long long>(box.Width()) * box.Height()) << "the rectangle has holes";
  for (int y = 0; y < shot.Height(); y += 7)
    for (int x = 0; x < shot.Width(); x += 7) ASSERT_EQ(shot.Pixel(x, y) >> 24, 0xFFu) << x << "," << y;
}

TEST(MessageIcon, EachTypeHasAPictureOfTheSizeAsked) {
  const TMsgDlgType types[] = {TMsgDlgType::mtInformation, TMsgDlgType::mtWarning, TMsgDlgType::mtError,
                               TMsgDlgType::mtConfirmation};
  // 32 as the systems have it; 48 and 20 drawn from another size.
  for (int size : {32, 48, 20}) {
    std::vector<TBitmap> icons;
    for (TMsgDlgType type : types) {
      SCOPED_TRACE("type " + std::to_string(static_cast<int>(type)) + ", size " + std::to_string(size));
      TBitmap icon = MessageIcon(type, size);
      ASSERT_EQ(icon.Width(), size);
      ASSERT_EQ(icon.Height(), size);
      bool oneColour = true, seeThrough = false;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          oneColour &= icon.Pixel(x, y) == icon.Pixel(size / 2, size / 2);
          seeThrough |= (icon.Pixel(x, y) >> 24) < 0x80;
        }
      EXPECT_FALSE(oneColour);
      EXPECT_TRUE(seeThrough) << "no transparent pixel around the icon";
      for (const TBitmap& other : icons) EXPECT_NE(icon, other) << "two types, one picture";
      icons.push_back(std::move(icon));
    }
  }
}

// On the offscreen platform and on Windows the clipboard outlives the
// program: nothing to keep, and keeping returns at once with the text put.
TEST(Clipboard, KeepingWhereTheClipboardOutlivesTheProgramReturnsAtOnce) {
  ASSERT_FALSE(ClipboardGoesWithProgram());
  EXPECT_FALSE(ClipboardManagerRuns());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(KeepClipboardText("kept text", 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ClipboardText(), "kept text");
}

}  // namespace
