// For tests only: what an indexed PNG's header says.
#pragma once

#include <optional>
#include <string_view>

namespace crashreport {

struct TPngInfo {
  int Width = 0, Height = 0;
  int BitDepth = 0, ColourType = 0;
  int PaletteSize = 0;  // PLTE entries, 0 without one
};

// The header of a PNG, read back without decoding the pixels; nothing when
// the data is not a PNG, a chunk's CRC is wrong, a chunk runs past the end,
// or IHDR is missing.
std::optional<TPngInfo> InspectPng(std::string_view png);

}  // namespace crashreport
