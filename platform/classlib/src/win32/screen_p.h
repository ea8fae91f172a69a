// Private to the class library: pictures drawn by GDI into memory.
#pragma once

#include "classlib/windows.h"

namespace classlib {

// A width x height 32-bit DIB section, rows from the top as TBitmap keeps
// them, each pixel the word 0x00RRGGBB; all zeros. bits receives its
// memory. nullptr when the system has no memory for it. The caller frees it
// with DeleteObject.
HBITMAP CreateTopDownDib(int width, int height, void** bits);

}  // namespace classlib
