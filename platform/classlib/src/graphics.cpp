// TBitmap and fitting a picture into an area: no toolkit.
#include "classlib/graphics.h"

#include <algorithm>

namespace classlib {

TBitmap::TBitmap(int width, int height, TPixel fill)
    : FWidth(std::max(0, width)),
      FHeight(std::max(0, height)),
      FPixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), fill) {
  if (FPixels.empty()) FWidth = FHeight = 0;
}

TPixel TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
  return FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth) +
                 static_cast<std::size_t>(x)];
}

void TBitmap::SetPixel(int x, int y, TPixel pixel) { FillRect({x, y, x + 1, y + 1}, pixel); }

void TBitmap::FillRect(TRect rect, TPixel pixel) {
  const int left = std::max(rect.Left, 0), right = std::min(rect.Right, FWidth);
  const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, FHeight);
  if (left >= right) return;
  for (int y = top; y < bottom; ++y) {
    TPixel* row = FPixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(FWidth);
    std::fill(row + left, row + right, pixel);
  }
}

TBitmap TBitmap::Greyed() const {
  TBitmap grey = *this;
  for (TPixel& p : grey.FPixels) {
    // Luminance weights as the toolkits' grey conversions use (ITU-R 601).
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const int level = ((r * 11 + g * 16 + b * 5) / 32 + 255) / 2;
    p = PixelOf(level, level, level, static_cast<int>(p >> 24));
  }
  return grey;
}

TRect FitPicture(int pictureWidth, int pictureHeight, TRect area) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || area.Empty()) return {};
  // The largest size with the picture's proportions: full width, unless the
  // height would then overflow. 64-bit products: no overflow for any int.
  long long width = area.Width();
  long long height = width * pictureHeight / pictureWidth;
  if (height > area.Height()) {
    height = area.Height();
    width = height * pictureWidth / pictureHeight;
  }
  width = std::max(1LL, width);
  height = std::max(1LL, height);
  const int left = area.Left + static_cast<int>((area.Width() - width) / 2);
  const int top = area.Top + static_cast<int>((area.Height() - height) / 2);
  return {left, top, left + static_cast<int>(width), top + static_cast<int>(height)};
}

}  // namespace classlib
