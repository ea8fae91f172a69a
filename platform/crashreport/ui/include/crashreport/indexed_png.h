// The screenshot a bug report carries, stored as an 8-bit indexed PNG.
// Toolkit-free; allocates, so not for signal handlers.
#pragma once

#include <string>

#include "classlib/graphics.h"

namespace crashreport {

// The picture as a PNG of colour type 3 (palette), bit depth 8, with a
// palette of at most 2^depth colours (depth clamped to 1..8: an indexed PNG
// holds at most 256). Alpha is dropped (a screenshot is opaque). A picture
// with that few colours keeps them exactly; others are reduced by median cut
// and each pixel takes its nearest palette colour, undithered. Empty for an
// empty picture.
std::string EncodeIndexedPng(const classlib::TBitmap& image, int depth);

}  // namespace crashreport
