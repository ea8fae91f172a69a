// The picture control and the timer on Qt.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "classlib/dispatch.h"
#include "classlib_p.h"
#include "test_forms.h"
#include "widget_helpers.h"

using namespace classlib;

namespace {

constexpr TPixel Red = PixelOf(255, 0, 0), Blue = PixelOf(0, 0, 255);

// Two pixels side by side, red and blue.
TBitmap RedBlue() {
  TBitmap picture(2, 1, Red);
  picture.SetPixel(1, 0, Blue);
  return picture;
}

bool Dark(QRgb pixel) { return qGray(pixel) < 100; }

}  // namespace

// The frame is read from the pixels: all four sides, one pixel wide.
TEST(Image, BorderIsDrawnOnAllFourSides) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  TImage* image = form->Image1;
  for (bool bordered : {true, false}) {
    SCOPED_TRACE(bordered);
    image->SetBordered(bordered);
    const QImage shot = image->Widget()->grab().toImage();
    const int w = shot.width(), h = shot.height();
    ASSERT_EQ(QSize(w, h), QSize(100, 60));
    struct TSide {
      const char* Name;
      QPoint Edge, Inside;
    } sides[] = {{"top", {w / 2, 0}, {w / 2, 1}},
                 {"bottom", {w / 2, h - 1}, {w / 2, h - 2}},
                 {"left", {0, h / 2}, {1, h / 2}},
                 {"right", {w - 1, h / 2}, {w - 2, h / 2}}};
    for (const TSide& side : sides) {
      SCOPED_TRACE(side.Name);
      EXPECT_EQ(Dark(shot.pixel(side.Edge)), bordered);
      EXPECT_FALSE(Dark(shot.pixel(side.Inside)));
    }
  }
}

// A wide picture fills the width inside the frame and is centred in height;
// disabled, it is grey.
TEST(Image, PictureIsScaledToFitAndGreyedWhenDisabled) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  TImage* image = form->Image1;
  image->SetPicture(RedBlue());
  // Inside the frame and a pixel of space: 96 x 56; the picture 2:1.
  EXPECT_EQ(image->PictureRect(), (TRect{2, 6, 98, 54}));
  QImage shot = image->Widget()->grab().toImage();
  EXPECT_EQ(shot.pixel(10, 30), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(90, 30), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(50, 4), shot.pixel(50, 56)) << "outside the picture: background";
  EXPECT_NE(shot.pixel(50, 4), qRgb(255, 0, 0));

  image->SetEnabled(false);
  shot = image->Widget()->grab().toImage();
  const QRgb grey = shot.pixel(10, 30);
  EXPECT_TRUE(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey)) << std::hex << grey;
  EXPECT_GT(qGray(grey), 127) << "pulled towards white";

  image->SetPicture(TBitmap());
  EXPECT_TRUE(image->PictureRect().Empty());
}

// The mouse as the user drives it; a click only for a left press and
// release on the control.
TEST(Image, MouseEventsInClientCoordinatesAndClick) {
  auto form = BuildTestForm(ControlsLayout);
  testsupport::ShowActive(form->Widget());
  QWidget* widget = form->Image1->Widget();
  struct TCase {
    const char* What;
    std::function<void()> Act;
    std::vector<std::string> Calls;
  } cases[] = {
      {"left click",
       [&] {
         QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 20));
         QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(12, 22));
       },
       {"Down:left:10,20", "Up:left:12,22", "Clicked:Image1"}},
      {"press, drag out and release outside",
       [&] {
         QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 20));
         QTest::mouseMove(widget, QPoint(50, 30));
         QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(150, 20));
       },
       {"Down:left:10,20", "Move:50,30", "Up:left:150,20"}},
      {"right click",
       [&] { QTest::mouseClick(widget, Qt::RightButton, {}, QPoint(5, 5)); },
       {"Down:right:5,5", "Up:right:5,5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    form->Calls.clear();
    c.Act();
    // Moves that Qt Test sends on its own (to the press point) are not the case's.
    std::erase_if(form->Calls,
                  [](const std::string& s) { return s.starts_with("Move:") && s != "Move:50,30"; });
    EXPECT_EQ(form->Calls, c.Calls);
  }
}

TEST(Timer, TicksWhileEnabledAndStopsWithItsOwner) {
  auto form = BuildTestForm(ControlsLayout);
  auto* timer = new TTimer(form.get());
  int ticks = 0;
  struct TCounter {
    int* Ticks;
    void Tick(TObject*) { ++*Ticks; }
  } counter{&ticks};
  timer->SetInterval(10);
  timer->OnTimer = TNotifyEvent::Of<&TCounter::Tick>(&counter);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));

  timer->SetEnabled(false);
  ticks = 0;
  QTest::qWait(60);
  EXPECT_EQ(ticks, 0);
  timer->SetEnabled(true);
  timer->SetInterval(0);  // 0 stops it too
  QTest::qWait(60);
  EXPECT_EQ(ticks, 0);
  timer->SetInterval(10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 2000));
  form.reset();  // frees the timer: no tick reaches a dead handler
  QTest::qWait(40);
}

// A handler that throws reaches the exception handling; the timer goes on.
TEST(Timer, AnErrorInTheHandlerIsDispatched) {
  auto timer = std::make_unique<TTimer>(nullptr);
  int ticks = 0;
  struct TThrower {
    int* Ticks;
    void Tick(TObject*) {
      ++*Ticks;
      throw std::runtime_error("tick failed");
    }
  } thrower{&ticks};
  static int handled = 0;
  handled = 0;
  TExceptionHandler previous = SetExceptionHandler([](std::exception_ptr, const char*) { ++handled; });
  timer->SetInterval(10);
  timer->OnTimer = TNotifyEvent::Of<&TThrower::Tick>(&thrower);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
  SetExceptionHandler(previous);
  EXPECT_GE(handled, 2);
}
