// The screen's picture and the clipboard where the toolkit runs on a real X
// display (a private Xvfb, tools/xvfb-session): the root window read
// straight from the display, and a clipboard that goes with its owner.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/screen.h"
#include "classlib/stdctrls.h"
#include "screen_p.h"

using namespace classlib;

namespace {

TEST(GrabScreenX11, ReadsTheRootWindowWithAWindowOfAKnownColourAtItsPlace) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(10, 200, 30));
  window.setPalette(palette);
  window.setGeometry(100, 80, 120, 60);  // no window manager moves it
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(100);
  const TBitmap root = GrabRootWindow();
  // The screen tools/xvfb-session makes.
  ASSERT_EQ(root.Width(), 1280);
  ASSERT_EQ(root.Height(), 1024);
  const TPixel green = PixelOf(10, 200, 30);
  EXPECT_EQ(root.Pixel(100, 80), green);
  EXPECT_EQ(root.Pixel(219, 139), green);
  EXPECT_NE(root.Pixel(99, 79), green);
  EXPECT_NE(root.Pixel(220, 140), green);
  EXPECT_EQ(root.Pixel(0, 0) >> 24, 0xFFu) << "opaque, whatever the display's padding byte";
  // GrabScreen takes this path here.
  EXPECT_EQ(GrabScreen(), root);
}

// A form shown just before the program goes busy shows its text once
// Repaint() returns: on a real display the window is not yet exposed when it
// is shown, and a paint before that draws nothing.
TEST(RepaintX11, AFormJustShownShowsItsTextWhenRepaintReturns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TForm form(nullptr);
    form.SetCaption("Busy");
    form.SetClientSize(300, 80);
    auto* label = new TLabel(&form);
    form.InsertControl(label);
    TFont font = form.Font();
    font.Height = -40;
    label->SetFont(font);
    label->SetCaption("WWWWWW");
    label->SetBounds(10, 10, 280, 60);
    form.Show();
    form.Repaint();
    // No message is handled from here on, as when the main thread is busy.
    const TBitmap root = GrabRootWindow();
    const auto* widget = form.Widget();
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    // Dark text on the light face; a window not drawn yet is all black
    // (Xvfb's root shows through).
    int dark = 0, light = 0;
    for (int y = at.y() + 10; y < at.y() + 70; ++y)
      for (int x = at.x() + 10; x < at.x() + 290; ++x) {
        const unsigned green = (root.Pixel(x, y) >> 8) & 0xFFu;
        dark += green < 0x60;
        light += green > 0xC0;
      }
    EXPECT_GT(dark, 500) << "the label's text is not on the screen";
    EXPECT_GT(light, 5000) << "the form is not drawn";
    form.Hide();
  }
}

// While text is kept, the clipboard serves it; another program taking the
// clipboard ends the keeping long before its time, and nobody taking it
// ends it at its time.
TEST(ClipboardX11, KeepingServesTheTextUntilAnotherProgramTakesItOrTheTimeIsUp) {
  ASSERT_TRUE(ClipboardGoesWithProgram());
  ASSERT_FALSE(ClipboardManagerRuns());
  using namespace std::chrono;
  {
    const auto start = steady_clock::now();
    EXPECT_TRUE(KeepClipboardText("alone", 300));
    EXPECT_GE(steady_clock::now() - start, milliseconds(300));
    EXPECT_TRUE(ClipboardOwned());
  }
  {
    const std::string read = testing::TempDir() + "/clipboard-read";
    std::thread other([&] {
      std::this_thread::sleep_for(milliseconds(200));
      // Reads what the keeper serves, then takes the clipboard (xclip
      // serves "other" until the clipboard is taken or 3 s pass).
      EXPECT_EQ(std::system(("xclip -o -selection clipboard > " + read).c_str()), 0);
      EXPECT_EQ(
          std::system("printf other | timeout 3 xclip -quiet -selection clipboard -i >/dev/null 2>&1 &"), 0);
    });
    const auto start = steady_clock::now();
    EXPECT_TRUE(KeepClipboardText("kept report", 20000));
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    other.join();
    EXPECT_FALSE(ClipboardOwned());
    FILE* file = std::fopen(read.c_str(), "r");
    ASSERT_TRUE(file);
    char text[64] = {};
    EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text - 1, file)), "kept report");
    std::fclose(file);
  }
}

}  // namespace
