// The screen's picture on Qt: the X root window read over xcb where the
// toolkit runs on X11, each screen through the toolkit otherwise.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classlib/screen.h"
#include "screen_p.h"

namespace classlib {

TBitmap BitmapOf(const QImage& image) {
  if (image.isNull()) return {};
  // ARGB32 holds a pixel in the same word as TPixel (0xAARRGGBB); RGB32 is
  // the same with a top byte that should be 0xFF and is not always (a
  // screen's grab on the offscreen platform leaves 0 where no window is).
  const bool alpha = image.hasAlphaChannel();
  const QImage argb = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const std::size_t width = static_cast<std::size_t>(argb.width());
  TBitmap bitmap(argb.width(), argb.height());
  for (int y = 0; y < argb.height(); ++y) {
    TPixel* row = bitmap.Bits() + static_cast<std::size_t>(y) * width;
    std::memcpy(row, argb.constScanLine(y), width * sizeof(TPixel));
    if (!alpha)
      for (std::size_t x = 0; x < width; ++x) row[x] |= 0xFF000000u;
  }
  return bitmap;
}

TBitmap GrabRootWindow() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  TBitmap picture;
  const xcb_setup_t* setup = xcb_connection_has_error(c) ? nullptr : xcb_get_setup(c);
  const xcb_screen_t* screen = setup ? xcb_setup_roots_iterator(setup).data : nullptr;
  // Depth 24 in 32-bit words, least significant byte first: in memory each
  // pixel is the word 0x??RRGGBB, a TPixel but for its undefined top byte.
  if (screen && screen->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
      screen->width_in_pixels > 0 && screen->height_in_pixels > 0) {
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const std::size_t row = static_cast<std::size_t>(width) * sizeof(TPixel);
    picture = TBitmap(width, height);
    // All stripes asked for at once, their replies read in order: the
    // display answers while the first ones are copied.
    constexpr int kStripe = 64;
    std::vector<xcb_get_image_cookie_t> cookies;
    for (int y = 0; y < height; y += kStripe)
      cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(y),
                                      static_cast<uint16_t>(width),
                                      static_cast<uint16_t>(std::min(kStripe, height - y)), ~0u));
    bool whole = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookies[i], nullptr);
      const int y = static_cast<int>(i) * kStripe, rows = std::min(kStripe, height - y);
      const std::size_t bytes = row * static_cast<std::size_t>(rows);
      if (whole && reply && reply->depth == 24 &&
          static_cast<std::size_t>(xcb_get_image_data_length(reply)) == bytes)
        std::memcpy(picture.Bits() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                    xcb_get_image_data(reply), bytes);
      else
        whole = false;  // the other replies are still read, so none is left behind
      std::free(reply);
    }
    if (whole) {
      TPixel* pixels = picture.Bits();
      const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      for (std::size_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
    } else {
      picture = TBitmap();
    }
  }
  xcb_disconnect(c);
  return picture;
}

TBitmap GrabScreen() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    TBitmap root = GrabRootWindow();
    if (!root.Empty()) return root;
  }
  const QList<QScreen*> screens = QGuiApplication::screens();
  // One screen: its pixels as they are (composing them again costs about
  // as much as reading them).
  if (screens.size() == 1) {
    QPixmap shot = screens.front()->grabWindow(0);
    if (!shot.isNull()) return BitmapOf(shot.toImage().convertToFormat(QImage::Format_RGB32));
  }
  // In the screens' own pixels: above a device ratio of 1 the toolkit's
  // geometry is in scaled units (2560x2048 pixels at ratio 2 are 1280x1024
  // of them), and the picture must keep every pixel.
  QRect all;
  qreal scale = 1;
  for (QScreen* s : screens) {
    all |= s->geometry();
    scale = std::max(scale, s->devicePixelRatio());
  }
  if (all.isEmpty()) return {};
  auto pixels = [scale](QPoint p) { return QPoint(qRound(p.x() * scale), qRound(p.y() * scale)); };
  const QPoint extent = pixels(QPoint(all.width(), all.height()));
  QImage image(extent.x(), extent.y(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  bool grabbed = false;
  for (QScreen* s : screens) {
    QPixmap shot = s->grabWindow(0);
    if (shot.isNull()) continue;
    const QPoint size = pixels(QPoint(s->geometry().width(), s->geometry().height()));
    shot.setDevicePixelRatio(1);
    painter.drawPixmap(QRect(pixels(s->geometry().topLeft() - all.topLeft()), QSize(size.x(), size.y())),
                       shot);
    grabbed = true;
  }
  painter.end();
  return grabbed ? BitmapOf(image) : TBitmap();
}

}  // namespace classlib
