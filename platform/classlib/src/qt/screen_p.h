// Private to the class library and its tests: pictures between the toolkit
// and TBitmap, and the screen grab's X11 path.
#pragma once

#include <QImage>

#include "classlib/graphics.h"

namespace classlib {

// The image's pixels as a TBitmap (alpha kept; an image without alpha is
// opaque). Empty for a null image.
TBitmap BitmapOf(const QImage& image);

// The whole X screen (the root window of the default screen of DISPLAY,
// every monitor on it) in its own pixels, read over a connection of its
// own. Empty when there is no X display or its pixels are not 24-bit true
// colour in 32 bits; GrabScreen() then asks the toolkit.
TBitmap GrabRootWindow();

}  // namespace classlib
