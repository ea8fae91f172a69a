// The screenshot a bug report may carry: the screens grabbed as they are,
// and the picture stored as an 8-bit indexed PNG. Needs a QGuiApplication for
// grabbing; main thread only. Not for signal handlers.
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crashreport {

// The whole virtual desktop now, in the screens' own pixels: one screen as
// grabWindow(0) gives it; several placed at their positions in the virtual
// geometry, scaled by the highest pixel ratio among them. Areas no screen
// covers are black. An empty image when there is no application or no
// screen, or when no screen could be grabbed.
QImage GrabScreen();

// The whole X screen (the root window of the default screen of DISPLAY,
// every monitor on it) in its own pixels, read with a connection of its
// own: faster in a fresh process than the toolkit's grab, which matters to
// the crash box, which takes it while a user waits. Null when there is no
// X display, or its pixels are not 24-bit true colour in 32 bits (then
// GrabScreen).
QImage GrabRootWindow();

// The image as a PNG of colour type 3 (palette), bit depth 8, with a palette
// of at most 2^depth colours (depth clamped to 1..8: an indexed PNG holds at
// most 256). Alpha is dropped (a screenshot is opaque). An image with that
// few colours keeps them exactly; others are reduced by median cut and each
// pixel takes its nearest palette colour, undithered. Empty for a null image.
std::string EncodeIndexedPng(const QImage& image, int depth);

// What an indexed PNG's header says, read back without decoding the pixels.
struct TPngInfo {
  int Width = 0, Height = 0;
  int BitDepth = 0, ColourType = 0;
  int PaletteSize = 0;  // PLTE entries, 0 without one
};

// The header of a PNG, or nothing when the data is not a PNG, a chunk's
// CRC is wrong, a chunk runs past the end, or IHDR is missing.
std::optional<TPngInfo> InspectPng(std::string_view png);

}  // namespace crashreport
