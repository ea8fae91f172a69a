#include "crashreport/screenshot.h"

#include <sys/mman.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace crashreport {

QImage GrabRootWindow() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  QImage image;
  const xcb_setup_t* setup = xcb_connection_has_error(c) ? nullptr : xcb_get_setup(c);
  xcb_screen_t* screen = setup ? xcb_setup_roots_iterator(setup).data : nullptr;
  if (screen && screen->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
      screen->width_in_pixels > 0 && screen->height_in_pixels > 0) {
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const std::size_t row = std::size_t(width) * 4, size = row * std::size_t(height);
    // The picture's memory in one go (MAP_POPULATE), and the pixels in
    // stripes whose replies reuse one buffer: touching 5 MB a page at a
    // time costs more than reading it from the display.
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory != MAP_FAILED) {
      auto* pixels = static_cast<uchar*>(memory);
      constexpr int kStripe = 64;
      std::vector<xcb_get_image_cookie_t> cookies;
      for (int y = 0; y < height; y += kStripe)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0,
                                        static_cast<int16_t>(y), static_cast<uint16_t>(width),
                                        static_cast<uint16_t>(std::min(kStripe, height - y)), ~0u));
      bool whole = true;
      for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookies[i], nullptr);
        const int y = static_cast<int>(i) * kStripe, rows = std::min(kStripe, height - y);
        if (whole && reply && reply->depth == 24 &&
            std::size_t(xcb_get_image_data_length(reply)) == row * std::size_t(rows))
          std::memcpy(pixels + row * std::size_t(y), xcb_get_image_data(reply), row * std::size_t(rows));
        else
          whole = false;
        std::free(reply);
      }
      if (whole) {
        // The padding byte is undefined; an RGB32 image has it opaque.
        for (std::size_t at = 3; at < size; at += 4) pixels[at] = 0xff;
        struct TMapping {
          void* Memory;
          std::size_t Size;
        };
        image = QImage(
            pixels, width, height, static_cast<qsizetype>(row), QImage::Format_RGB32,
            [](void* info) {
              auto* mapping = static_cast<TMapping*>(info);
              ::munmap(mapping->Memory, mapping->Size);
              delete mapping;
            },
            new TMapping{memory, size});
      } else {
        ::munmap(memory, size);
      }
    }
  }
  xcb_disconnect(c);
  return image;
}

QImage GrabScreen() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  const QList<QScreen*> screens = QGuiApplication::screens();
  // One screen: its pixels as they are (composing them again costs about
  // as much as reading them).
  if (screens.size() == 1) {
    QPixmap shot = screens.front()->grabWindow(0);
    if (!shot.isNull()) return shot.toImage().convertToFormat(QImage::Format_RGB32);
  }
  // In the screens' own pixels: at a density above 96 dpi the toolkit's
  // geometry is in scaled units (1280x1024 pixels at 120 dpi are 1024x819
  // of them), and the picture must keep every pixel.
  QRect all;
  qreal scale = 1;
  for (QScreen* s : screens) {
    all |= s->geometry();
    scale = std::max(scale, s->devicePixelRatio());
  }
  if (all.isEmpty()) return {};
  auto pixels = [scale](QPoint p) { return QPoint(qRound(p.x() * scale), qRound(p.y() * scale)); };
  QPoint extent = pixels(QPoint(all.width(), all.height()));
  QImage image(extent.x(), extent.y(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  bool grabbed = false;
  for (QScreen* s : screens) {
    QPixmap shot = s->grabWindow(0);
    if (shot.isNull()) continue;
    QPoint size = pixels(QPoint(s->geometry().width(), s->geometry().height()));
    QRect place(pixels(s->geometry().topLeft() - all.topLeft()), QSize(size.x(), size.y()));
    shot.setDevicePixelRatio(1);
    painter.drawPixmap(place, shot);
    grabbed = true;
  }
  painter.end();
  return grabbed ? image : QImage();
}

}  // namespace crashreport
