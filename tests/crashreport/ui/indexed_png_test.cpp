// The screenshot's PNG: made from the class library's pictures, checked by
// decoding it with the toolkit's own reader.
#include "crashreport/indexed_png.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstring>

#include "indexed_png_p.h"

using namespace crashreport;

namespace {

// Converts to ARGB32 first so every source row is width*4 bytes in one pixel layout, then copies
// each row into the bitmap starting y*width elements past Bits().
classlib::TBitmap BitmapOf(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  classlib::TBitmap bitmap(argb.width(), argb.height());
  for (int y = 0; y < argb.height(); ++y)
    std::memcpy(bitmap.Bits() + std::size_t(y) * std::size_t(argb.width()), argb.constScanLine(y),
                std::size_t(argb.width()) * 4);
  return bitmap;
}

// A picture of four coloured quarters.
QImage Quarters(QSize size = {400, 200}) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  int w = size.width() / 2, h = size.height() / 2;
  p.fillRect(0, 0, w, h, QColor(220, 30, 30));
  p.fillRect(w, 0, w, h, QColor(30, 200, 30));
  p.fillRect(0, h, w, h, QColor(30, 30, 220));
  p.fillRect(w, h, w, h, QColor(240, 200, 20));
  return image;
}

// Mean absolute difference per channel.
double Difference(const QImage& a, const QImage& b) {
  // Both images must be the same size, and a sets the loop bounds. The sum of per-channel
  // differences is divided by 3*w*h, so one channel off by 30 on every pixel gives 30/3 = 10.0.
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// Something like a window: a gradient title bar, flat panels, antialiased text.
QImage ScreenLike() {
  // The gradient and the antialiased text edges give far more colours than any palette here can
  // hold, so this picture can only be approximated, with looser tolerances at lower depths.
  QImage image(640, 360, QImage::Format_RGB32);
  image.fill(QColor(236, 236, 236));
  QPainter p(&image);
  QLinearGradient bar(0, 0, 640, 0);
  bar.setColorAt(0, QColor(40, 80, 160));
  bar.setColorAt(1, QColor(120, 180, 240));
  p.fillRect(0, 0, 640, 30, bar);
  p.fillRect(20, 50, 300, 280, Qt::white);
  p.fillRect(340, 50, 280, 140, QColor(250, 220, 120));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::black);
  for (int i = 0; i < 12; ++i) p.drawText(30, 70 + 20 * i, "The quick brown fox jumps over the lazy dog");
  p.setBrush(QColor(200, 40, 40));
  p.drawEllipse(QPoint(480, 270), 60, 50);
  return image;
}

TEST(IndexedPng, IsAPaletteImageOfTheRightSizeThatDecodesToNearlyThePicture) {
  // Depth is the requested bit depth, MaxPalette the largest palette allowed, and MaxDifference
  // the largest mean per-channel error allowed after decoding. The two out-of-range screen cases
  // expect 32 to behave like 8 (up to 256 entries) and 0 like 1 (up to 2 entries).
  struct TCase {
    const char* What;
    QImage Image;
    int Depth;
    int MaxPalette;
    double MaxDifference;
  } cases[] = {
      {"screen, 8 bits", ScreenLike(), 8, 256, 1.5},
      {"screen, 4 bits", ScreenLike(), 4, 16, 8.0},
      {"screen, 1 bit", ScreenLike(), 1, 2, 60.0},
      {"screen, depth above 8", ScreenLike(), 32, 256, 1.5},
      {"screen, depth below 1", ScreenLike(), 0, 2, 60.0},
      {"four colours, exact", Quarters(), 8, 4, 0.0},
      {"all black", QImage(64, 48, QImage::Format_RGB32), 8, 1, 0.0},  // filled below
      {"one pixel", Quarters({1, 1}), 8, 1, 0.0},
      {"translucent", Quarters().convertToFormat(QImage::Format_ARGB32), 8, 4, 0.0},
  };
  // Index 6 is "all black"; the aggregate can only hold a fresh image, so it is filled here, and
  // reordering the cases would fill the wrong one.
  cases[6].Image.fill(Qt::black);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string png = EncodeIndexedPng(BitmapOf(c.Image), c.Depth);
    auto info = InspectPng(png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ColourType, 3);
    // The stored bit depth is 8 whatever Depth asks for, so Depth only limits how many palette
    // entries are used.
    EXPECT_EQ(info->BitDepth, 8);
    EXPECT_GE(info->PaletteSize, 1);
    EXPECT_LE(info->PaletteSize, c.MaxPalette);
    EXPECT_EQ(QSize(info->Width, info->Height), c.Image.size());
    // Qt's own PNG reader checks the file independently of InspectPng.
    QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.size(), c.Image.size());
    // Converting both images to RGB32 means only colour is compared, so the "translucent" case is
    // judged on its colours.
    EXPECT_LE(Difference(decoded.convertToFormat(QImage::Format_RGB32),
                         c.Image.convertToFormat(QImage::Format_RGB32)),
              c.MaxDifference);
  }
  // An empty bitmap gives an empty string, not a PNG.
  EXPECT_EQ(EncodeIndexedPng(classlib::TBitmap(), 8), "");
}

TEST(IndexedPng, InspectingRejectsWhatIsNotAnIntactPng) {
  std::string png = EncodeIndexedPng(BitmapOf(Quarters()), 8);
  ASSERT_TRUE(InspectPng(png));
  std::string flipped = png;
  flipped[20] ^= 1;  // inside IHDR: its CRC no longer matches
  // Dropping the last 12 bytes removes exactly the final IEND chunk (4-byte length, 4-byte type,
  // 4-byte CRC).
  std::string noEnd = png.substr(0, png.size() - 12);
  EXPECT_FALSE(InspectPng(flipped));
  EXPECT_FALSE(InspectPng(noEnd));
  // The 8-byte signature plus the 25-byte IHDR chunk take 33 bytes, so 30 bytes end inside IHDR.
  EXPECT_FALSE(InspectPng(png.substr(0, 30)));
  EXPECT_FALSE(InspectPng("GIF89a"));
  EXPECT_FALSE(InspectPng(""));
}

}  // namespace
