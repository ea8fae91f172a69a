// Pictures the class library draws: TBitmap, a 32-bit pixel buffer of its
// own, so that code which makes or reads pictures (a screenshot, a preview)
// needs no toolkit. Toolkit-free.
#pragma once

#include <cstdint>
#include <vector>

namespace classlib {

// A colour with alpha, 0xAARRGGBB: the word both toolkits keep a 32-bit pixel
// in (Qt's ARGB32, a Windows 32-bit DIB in memory).
using TPixel = std::uint32_t;

constexpr TPixel PixelOf(int r, int g, int b, int a = 255) {
  return (TPixel(a & 0xFF) << 24) | (TPixel(r & 0xFF) << 16) | (TPixel(g & 0xFF) << 8) | TPixel(b & 0xFF);
}

// A rectangle: left and top inside, right and bottom just outside.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TRect&) const = default;
};

class TBitmap {
 public:
  // An empty picture (0 x 0).
  TBitmap() = default;
  // A width x height picture filled with fill; a negative size counts as 0.
  TBitmap(int width, int height, TPixel fill = PixelOf(0, 0, 0));

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // The pixel at x, y; 0 (transparent black) outside the picture.
  TPixel Pixel(int x, int y) const;
  // Sets the pixel at x, y; nothing outside the picture.
  void SetPixel(int x, int y, TPixel pixel);
  // Fills the part of rect that lies inside the picture.
  void FillRect(TRect rect, TPixel pixel);
  // The same picture in grey, the grey pulled halfway to white: how a
  // disabled control shows its picture.
  TBitmap Greyed() const;

  // Rows from the top, each Width() pixels, with no gap between them.
  const TPixel* Bits() const { return FPixels.data(); }
  TPixel* Bits() { return FPixels.data(); }

  bool operator==(const TBitmap&) const = default;

 private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<TPixel> FPixels;
};

// Where a picture of pictureWidth x pictureHeight is drawn to fit inside
// area: as large as fits (smaller or larger than itself), its proportions
// kept, and centred. Empty when the picture or area is.
TRect FitPicture(int pictureWidth, int pictureHeight, TRect area);

}  // namespace classlib
