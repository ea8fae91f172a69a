/*
 * Encodes a bitmap as an 8-bit palette PNG, and reads a PNG's header back. EncodeIndexedPng counts
 * each distinct colour with alpha ignored. If at most 2^depth colours occur, it takes them as the
 * palette; otherwise MedianCut reduces them. It then maps each colour to its nearest palette
 * entry, writes each row as a filter byte plus indices, deflates the rows with zlib and wraps them
 * in IHDR, PLTE, IDAT and IEND through PutChunk. The bit depth written is always 8; depth only
 * caps the palette size. InspectPng walks the chunks, checking lengths and CRCs.
 */
#include "crashreport/indexed_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "indexed_png_p.h"

namespace crashreport {
namespace {

using classlib::TPixel;

// Red sits in bits 16-23, green in 8-15 and blue in 0-7; the top byte is never read.
int Red(TPixel c) { return int((c >> 16) & 0xff); }
int Green(TPixel c) { return int((c >> 8) & 0xff); }
int Blue(TPixel c) { return int(c & 0xff); }

// Median cut over the image's histogram. Screenshots are mostly flat areas
// with antialiased text: a palette fitted to the picture keeps the greys of
// the interface and the text's edges, where a fixed colour cube (what Qt's
// table-less Indexed8 conversion falls back to) bands and dithers them.
// Dithering is left out on purpose: it adds noise to flat areas and text and
// makes the PNG larger.
struct TColour {
  TPixel Rgb;
  // The number of pixels of this colour; it weights medians and means.
  std::uint32_t Count;
};

int Channel(TPixel c, int channel) { return channel == 0 ? Red(c) : channel == 1 ? Green(c) : Blue(c); }

// A box is a contiguous slice [Begin, End) of the colour list. Boxes never overlap, so sorting one
// slice leaves the others intact.
struct TBox {
  std::size_t Begin, End;  // range of the colour list
  std::uint64_t Count = 0;
  int WidestChannel = 0, Range = 0;

  void Measure(const std::vector<TColour>& colours) {
    // The bounds start at opposite ends, so the first colour sets both.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    Count = 0;
    for (std::size_t i = Begin; i < End; ++i) {
      Count += colours[i].Count;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], Channel(colours[i].Rgb, c));
        hi[c] = std::max(hi[c], Channel(colours[i].Rgb, c));
      }
    }
    // Starting at -1 lets the first channel always win; a tie keeps the earlier channel, with red
    // before green before blue.
    Range = -1;
    for (int c = 0; c < 3; ++c)
      if (hi[c] - lo[c] > Range) Range = hi[c] - lo[c], WidestChannel = c;
  }
  // Spread boxes that many pixels fall into are split first.
  double Score() const { return End - Begin < 2 ? -1.0 : double(Range) * double(Count); }
};

// Repeatedly splits the highest-scoring box at the weighted median of its widest channel, until
// there are maxColours boxes. Each palette entry is the count-weighted mean of one box.
std::vector<TPixel> MedianCut(std::vector<TColour> colours, std::size_t maxColours) {
  std::vector<TBox> boxes{{0, colours.size()}};
  boxes[0].Measure(colours);
  while (boxes.size() < maxColours) {
    auto it = std::max_element(boxes.begin(), boxes.end(),
                               [](const TBox& a, const TBox& b) { return a.Score() < b.Score(); });
    // Only boxes with fewer than two colours score below zero, so a negative maximum means nothing
    // can be split.
    if (it->Score() < 0) break;  // every box holds one colour
    TBox box = *it;
    int channel = box.WidestChannel;
    std::sort(colours.begin() + box.Begin, colours.begin() + box.End,
              [channel](const TColour& a, const TColour& b) {
                return Channel(a.Rgb, channel) < Channel(b.Rgb, channel);
              });
    // The weighted median, keeping at least one colour on each side.
    std::uint64_t half = box.Count / 2, seen = 0;
    // cut stays within Begin+1..End-1. For counts 1, 1, 10, half is 6: seen reaches 2 at the last
    // pass, so cut = Begin+2 and the halves are {1, 1} and {10}.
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
  std::vector<TPixel> palette;
  for (const TBox& box : boxes) {
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::size_t i = box.Begin; i < box.End; ++i)
      for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t(Channel(colours[i].Rgb, c)) * colours[i].Count;
    // A rounded mean: for a sum of 5 over 2 pixels, (5 + 1) / 2 = 3. Count is never zero, because
    // every box holds at least one counted colour.
    auto mean = [&](int c) { return int((sum[c] + box.Count / 2) / box.Count); };
    palette.push_back(classlib::PixelOf(mean(0), mean(1), mean(2)));
  }
  return palette;
}

// Uses squared RGB distance, and ties keep the lower index. The index fits a byte because the
// palette never exceeds 256 entries.
std::uint8_t Nearest(const std::vector<TPixel>& palette, TPixel c) {
  std::size_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    int dr = Red(c) - Red(palette[i]), dg = Green(c) - Green(palette[i]), db = Blue(c) - Blue(palette[i]);
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return std::uint8_t(best);
}

void Put32(std::string& out, std::uint32_t v) {
  // Big-endian, as PNG stores its integers.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

std::uint32_t Get32(std::string_view s, std::size_t at) {
  // Reads four bytes big-endian; callers check the bounds first.
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// A chunk: length, type, data, CRC-32 of type and data (PNG, chunk layout).
void PutChunk(std::string& out, const char* type, std::string_view data) {
  Put32(out, std::uint32_t(data.size()));
  std::size_t typeAt = out.size();
  out.append(type, 4);
  out.append(data);
  // The CRC covers the type and the data, not the length, so it starts at typeAt.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + typeAt), uInt(data.size() + 4));
  Put32(out, std::uint32_t(crc));
}

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

}  // namespace

std::string EncodeIndexedPng(const classlib::TBitmap& image, int depth) {
  // An empty image gives an empty string, as a compression failure does.
  if (image.Empty()) return {};
  const int width = image.Width(), height = image.Height();
  // depth is clamped to 1..8, so at most 2 to 256 colours are kept: depth 4 allows 16.
  const std::size_t maxColours = std::size_t(1) << std::clamp(depth, 1, 8);

  std::unordered_map<TPixel, std::uint32_t> histogram;
  for (int y = 0; y < height; ++y) {
    const TPixel* line = image.Bits() + std::size_t(y) * std::size_t(width);
    // Forcing alpha to 0xff merges colours that differ only in alpha; the lookup below uses the
    // same mask, so it always finds the colour.
    for (int x = 0; x < width; ++x) ++histogram[line[x] | 0xff000000u];
  }
  std::vector<TColour> colours;
  colours.reserve(histogram.size());
  for (auto [rgb, count] : histogram) colours.push_back({rgb, count});
  std::vector<TPixel> palette;
  // With few enough colours, the palette is exact and nothing is lost; entry order follows the
  // hash map.
  if (colours.size() <= maxColours) {
    for (const TColour& c : colours) palette.push_back(c.Rgb);
  } else {
    palette = MedianCut(std::move(colours), maxColours);
  }
  std::unordered_map<TPixel, std::uint8_t> index;
  index.reserve(histogram.size());
  // Nearest runs once per distinct colour rather than once per pixel.
  for (auto [rgb, count] : histogram) index.emplace(rgb, Nearest(palette, rgb));

  // Filter type 0 on every row: the PNG format's own advice for palette
  // images, whose indices do not predict one another.
  std::string raw;
  // Each row takes one filter byte plus one index byte per pixel.
  raw.reserve(std::size_t(width + 1) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    const TPixel* line = image.Bits() + std::size_t(y) * std::size_t(width);
    for (int x = 0; x < width; ++x) raw.push_back(char(index.at(line[x] | 0xff000000u)));
  }
  // compressBound gives the worst case; compress2 then sets packedSize to the real length.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::string out(kSignature);
  std::string header;
  Put32(header, std::uint32_t(width));
  Put32(header, std::uint32_t(height));
  header += std::string{char(8), char(3), char(0), char(0),
                        char(0)};  // depth, palette, deflate, filter 0, no interlace
  PutChunk(out, "IHDR", header);
  std::string plte;
  // Three bytes per entry, in palette order, matching the indices written above.
  for (TPixel c : palette) plte += std::string{char(Red(c)), char(Green(c)), char(Blue(c))};
  PutChunk(out, "PLTE", plte);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

std::optional<TPngInfo> InspectPng(std::string_view png) {
  // Returns nothing at the first check that fails; an IEND chunk ends the walk successfully.
  if (png.substr(0, kSignature.size()) != kSignature) return {};
  TPngInfo info;
  bool header = false;
  for (std::size_t at = kSignature.size();;) {
    // Every chunk needs 12 bytes for length, type and CRC; running out before IEND gives nothing.
    if (png.size() - at < 12) return {};
    std::uint32_t length = Get32(png, at);
    // The length is checked against what remains, so adding it never overflows.
    if (length > png.size() - at - 12) return {};
    std::string_view type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(length + 4));
    if (Get32(png, at + 8 + length) != std::uint32_t(crc)) return {};
    if (!header) {
      // The first chunk must be a 13-byte IHDR; width, height, bit depth and colour type are taken
      // from it.
      if (type != "IHDR" || length != 13) return {};
      info.Width = int(Get32(data, 0));
      info.Height = int(Get32(data, 4));
      info.BitDepth = std::uint8_t(data[8]);
      info.ColourType = std::uint8_t(data[9]);
      header = true;
    } else if (type == "PLTE") {
      // Palette entries are three bytes each, so any other length is rejected.
      if (length % 3 != 0) return {};
      info.PaletteSize = int(length / 3);
    } else if (type == "IEND") {
      return info;
    }
    // Chunks other than IHDR, PLTE and IEND, IDAT included, are only CRC-checked and skipped.
    at += 12 + length;
  }
}

}  // namespace crashreport
