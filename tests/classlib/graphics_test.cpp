// The class library's own pictures and fitting a picture into an area.
#include "classlib/graphics.h"

#include <gtest/gtest.h>

using namespace classlib;

TEST(FitPicture, KeepsProportionsAndCentres) {
  struct TCase {
    int Width, Height;
    TRect Area, Fitted;
  } cases[] = {
      {200, 100, {0, 0, 100, 100}, {0, 25, 100, 75}},     // wide: full width
      {100, 200, {0, 0, 100, 100}, {25, 0, 75, 100}},     // tall: full height
      {10, 10, {2, 2, 42, 22}, {12, 2, 32, 22}},          // small: made larger
      {1920, 1080, {2, 2, 362, 178}, {26, 2, 338, 178}},  // a screen into a preview
      {3, 1, {0, 0, 2, 100}, {0, 49, 2, 50}},             // never thinner than a pixel
      {0, 10, {0, 0, 10, 10}, {}},                        // no picture
      {10, 10, {5, 5, 5, 20}, {}},                        // no area
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Width << "x" << c.Height);
    EXPECT_EQ(FitPicture(c.Width, c.Height, c.Area), c.Fitted);
  }
}

TEST(Bitmap, DrawsOnlyInsideItself) {
  TBitmap picture(4, 3, PixelOf(255, 255, 255));
  picture.FillRect({-10, 1, 2, 100}, PixelOf(0, 0, 0));
  picture.SetPixel(4, 0, PixelOf(1, 2, 3));  // just outside: nothing
  picture.SetPixel(-1, -1, PixelOf(1, 2, 3));
  const char* expected[] = {"wwww", "bbww", "bbww"};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(picture.Pixel(x, y), expected[y][x] == 'w' ? PixelOf(255, 255, 255) : PixelOf(0, 0, 0))
          << x << "," << y;
  EXPECT_EQ(picture.Pixel(4, 0), 0u);
  EXPECT_TRUE(TBitmap(-3, 5).Empty());
  EXPECT_EQ(TBitmap(0, 5).Height(), 0);
}

TEST(Bitmap, GreyedIsGreyAndLighterKeepingAlpha) {
  TBitmap picture(2, 1, PixelOf(0, 0, 0, 128));
  picture.SetPixel(1, 0, PixelOf(255, 255, 255));
  const TBitmap grey = picture.Greyed();
  EXPECT_EQ(grey.Pixel(0, 0), PixelOf(127, 127, 127, 128));
  EXPECT_EQ(grey.Pixel(1, 0), PixelOf(255, 255, 255));
}
