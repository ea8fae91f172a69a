#include "crashreport/screenshot.h"

#include <sys/mman.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace crashreport {
namespace {

// Median cut over the image's histogram. Screenshots are mostly flat areas
// with antialiased text: a palette fitted to the picture keeps the greys of
// the interface and the text's edges, where a fixed colour cube (what Qt's
// table-less Indexed8 conversion falls back to) bands and dithers them.
// Dithering is left out on purpose: it adds noise to flat areas and text and
// makes the PNG larger.
struct TColour {
  QRgb Rgb;
  std::uint32_t Count;
};

int Channel(QRgb c, int channel) { return channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : qBlue(c); }

struct TBox {
  std::size_t Begin, End;  // range of the colour list
  std::uint64_t Count = 0;
  int WidestChannel = 0, Range = 0;

  void Measure(const std::vector<TColour>& colours) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    Count = 0;
    for (std::size_t i = Begin; i < End; ++i) {
      Count += colours[i].Count;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], Channel(colours[i].Rgb, c));
        hi[c] = std::max(hi[c], Channel(colours[i].Rgb, c));
      }
    }
    Range = -1;
    for (int c = 0; c < 3; ++c)
      if (hi[c] - lo[c] > Range) Range = hi[c] - lo[c], WidestChannel = c;
  }
  // Spread boxes that many pixels fall into are split first.
  double Score() const { return End - Begin < 2 ? -1.0 : double(Range) * double(Count); }
};

std::vector<QRgb> MedianCut(std::vector<TColour> colours, std::size_t maxColours) {
  std::vector<TBox> boxes{{0, colours.size()}};
  boxes[0].Measure(colours);
  while (boxes.size() < maxColours) {
    auto it = std::max_element(boxes.begin(), boxes.end(),
                               [](const TBox& a, const TBox& b) { return a.Score() < b.Score(); });
    if (it->Score() < 0) break;  // every box holds one colour
    TBox box = *it;
    int channel = box.WidestChannel;
    std::sort(colours.begin() + box.Begin, colours.begin() + box.End, [channel](const TColour& a, const TColour& b) {
      return Channel(a.Rgb, channel) < Channel(b.Rgb, channel);
    });
    // The weighted median, keeping at least one colour on each side.
    std::uint64_t half = box.Count / 2, seen = 0;
    std::size_t cut = box.Begin + 1;
    for (std::size_t i = box.Begin; i + 1 < box.End; ++i) {
      seen += colours[i].Count;
      cut = i + 1;
      if (seen >= half) break;
    }
    TBox low{box.Begin, cut}, high{cut, box.End};
    low.Measure(colours);
    high.Measure(colours);
    *it = low;
    boxes.push_back(high);
  }
  std::vector<QRgb> palette;
  for (const TBox& box : boxes) {
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::size_t i = box.Begin; i < box.End; ++i)
      for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t(Channel(colours[i].Rgb, c)) * colours[i].Count;
    auto mean = [&](int c) { return int((sum[c] + box.Count / 2) / box.Count); };
    palette.push_back(qRgb(mean(0), mean(1), mean(2)));
  }
  return palette;
}

std::uint8_t Nearest(const std::vector<QRgb>& palette, QRgb c) {
  std::size_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]), db = qBlue(c) - qBlue(palette[i]);
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return std::uint8_t(best);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

std::uint32_t Get32(std::string_view s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// A chunk: length, type, data, CRC-32 of type and data (PNG, chunk layout).
void PutChunk(std::string& out, const char* type, std::string_view data) {
  Put32(out, std::uint32_t(data.size()));
  std::size_t typeAt = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + typeAt), uInt(data.size() + 4));
  Put32(out, std::uint32_t(crc));
}

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

}  // namespace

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
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory != MAP_FAILED) {
      auto* pixels = static_cast<uchar*>(memory);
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

std::string EncodeIndexedPng(const QImage& source, int depth) {
  if (source.isNull()) return {};
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int width = image.width(), height = image.height();
  const std::size_t maxColours = std::size_t(1) << std::clamp(depth, 1, 8);

  std::unordered_map<QRgb, std::uint32_t> histogram;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) ++histogram[line[x] | 0xff000000u];
  }
  std::vector<TColour> colours;
  colours.reserve(histogram.size());
  for (auto [rgb, count] : histogram) colours.push_back({rgb, count});
  std::vector<QRgb> palette;
  if (colours.size() <= maxColours) {
    for (const TColour& c : colours) palette.push_back(c.Rgb);
  } else {
    palette = MedianCut(std::move(colours), maxColours);
  }
  std::unordered_map<QRgb, std::uint8_t> index;
  index.reserve(histogram.size());
  for (auto [rgb, count] : histogram) index.emplace(rgb, Nearest(palette, rgb));

  // Filter type 0 on every row: the PNG format's own advice for palette
  // images, whose indices do not predict one another.
  std::string raw;
  raw.reserve(std::size_t(width + 1) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) raw.push_back(char(index.at(line[x] | 0xff000000u)));
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::string out(kSignature);
  std::string header;
  Put32(header, std::uint32_t(width));
  Put32(header, std::uint32_t(height));
  header += std::string{char(8), char(3), char(0), char(0), char(0)};  // depth, palette, deflate, filter 0, no interlace
  PutChunk(out, "IHDR", header);
  std::string plte;
  for (QRgb c : palette) plte += std::string{char(qRed(c)), char(qGreen(c)), char(qBlue(c))};
  PutChunk(out, "PLTE", plte);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

std::optional<TPngInfo> InspectPng(std::string_view png) {
  if (png.substr(0, kSignature.size()) != kSignature) return {};
  TPngInfo info;
  bool header = false;
  for (std::size_t at = kSignature.size();;) {
    if (png.size() - at < 12) return {};
    std::uint32_t length = Get32(png, at);
    if (length > png.size() - at - 12) return {};
    std::string_view type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(length + 4));
    if (Get32(png, at + 8 + length) != std::uint32_t(crc)) return {};
    if (!header) {
      if (type != "IHDR" || length != 13) return {};
      info.Width = int(Get32(data, 0));
      info.Height = int(Get32(data, 4));
      info.BitDepth = std::uint8_t(data[8]);
      info.ColourType = std::uint8_t(data[9]);
      header = true;
    } else if (type == "PLTE") {
      if (length % 3 != 0) return {};
      info.PaletteSize = int(length / 3);
    } else if (type == "IEND") {
      return info;
    }
    at += 12 + length;
  }
}

}  // namespace crashreport
