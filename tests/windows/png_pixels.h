// The pixels of an 8-bit indexed PNG (as the crash reporter mails the
// screen), read back with zlib for a test to look at: each pixel's colour
// as 0xRRGGBB. Nothing when the PNG is not one such or is damaged.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// A decoded image: Rgb holds Width*Height colours, so At(x, y) is entry y*Width+x; for example (2,
// 1) in a 320-wide image is entry 322.
struct TPngPixels {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Rgb;  // row by row
  std::uint32_t At(int x, int y) const { return Rgb[static_cast<std::size_t>(y) * Width + x]; }
};

inline std::optional<TPngPixels> PngPixels(const std::string& png) {
  auto get32 = [&png](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  if (png.size() < 33 || png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return {};
  TPngPixels out;
  std::vector<std::uint32_t> palette;
  std::string data;
  // Walks the chunks, each a 4-byte length, a 4-byte type, the body and a 4-byte CRC that is
  // skipped unchecked.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t size = get32(at);
    const std::string type = png.substr(at + 4, 4);
    // Written as a subtraction, which cannot wrap since the loop keeps at+12 within the size, so a
    // chunk claiming more bytes than remain ends the read.
    if (size > png.size() - at - 12) return {};
    const std::size_t body = at + 8;
    if (type == "IHDR") {
      out.Width = static_cast<int>(get32(body));
      out.Height = static_cast<int>(get32(body + 4));
      // Bytes 8, 9 and 12 of the header are bit depth, colour type and interlace method: only
      // 8-bit, indexed, non-interlaced images pass.
      if (png[body + 8] != 8 || png[body + 9] != 3 || png[body + 12] != 0) return {};
    } else if (type == "PLTE") {
      // Three bytes per entry, packed as 0xRRGGBB; a trailing partial triple is dropped.
      for (std::size_t i = 0; i + 2 < size; i += 3)
        palette.push_back(static_cast<unsigned char>(png[body + i]) << 16 |
                          static_cast<unsigned char>(png[body + i + 1]) << 8 |
                          static_cast<unsigned char>(png[body + i + 2]));
    } else if (type == "IDAT") {
      // The zlib stream may span several IDAT chunks, so they are joined before inflating.
      data += png.substr(body, size);
    }
    at = body + size + 4;
  }
  if (out.Width <= 0 || out.Height <= 0 || palette.empty()) return {};
  // Each row is a filter-type byte then one byte per pixel: 320 wide gives 321 bytes.
  const std::size_t stride = static_cast<std::size_t>(out.Width) + 1;
  std::vector<unsigned char> raw(stride * out.Height);
  uLongf length = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &length, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK ||
      length != raw.size())
    return {};
  // Undoes each row's filter (one byte a pixel).
  std::vector<unsigned char> previous(out.Width, 0), row(out.Width);
  out.Rgb.reserve(static_cast<std::size_t>(out.Width) * out.Height);
  for (int y = 0; y < out.Height; ++y) {
    const unsigned char* line = raw.data() + y * stride;
    for (int x = 0; x < out.Width; ++x) {
      // a is left, b above, c above-left; the first row sees zeros above.
      const int a = x > 0 ? row[x - 1] : 0, b = previous[x], c = x > 0 ? previous[x - 1] : 0;
      int predicted = 0;
      // Types 1 to 4 predict from a, b, their mean or the Paeth choice; 0 or any other adds
      // nothing.
      switch (line[0]) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      // The sum wraps modulo 256 through the cast.
      row[x] = static_cast<unsigned char>(line[1 + x] + predicted);
      if (row[x] >= palette.size()) return {};
      out.Rgb.push_back(palette[row[x]]);
    }
    previous = row;
  }
  return out;
}
