#!/usr/bin/env python3
"""Prints the cursor the X server shows now, for the Windows window test.

Under Wine a Win32 cursor handle means something only inside the process
that loaded it, so the probe cannot tell from outside which shape the
program's pointer has; the X server can: Wine turns whatever the program sets
into the X cursor of its window. One line:

    name <name or -> size <w> <h> hot <x> <y> image <sha1 of the ARGB pixels>

The image's digest compares shapes whatever the cursor theme; the name is
shown for people (Wine names a themed cursor by its X cursor name).
Reads the display from DISPLAY through libX11 and libXfixes (XFixes 2 or
later, for the name), with ctypes so that no X binding for Python is needed.
"""
import ctypes
import hashlib
import sys


class XFixesCursorImage(ctypes.Structure):
    # <X11/extensions/Xfixes.h>
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort),
        ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        # Xlib hands out 32-bit pixels in unsigned longs.
        ("pixels", ctypes.POINTER(ctypes.c_ulong)),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


def main():
    try:
        x11 = ctypes.CDLL("libX11.so.6")
        xfixes = ctypes.CDLL("libXfixes.so.3")
    except OSError as error:
        sys.exit(f"x_cursor: {error}")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x_cursor: cannot open the display (is DISPLAY set?)")
    event, error, major, minor = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(2), ctypes.c_int(0)
    if not xfixes.XFixesQueryExtension(display, ctypes.byref(event), ctypes.byref(error)):
        sys.exit("x_cursor: the X server has no XFixes")
    # The client says which version it speaks before asking for anything.
    xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor))
    if major.value < 2:
        sys.exit(f"x_cursor: XFixes {major.value}.{minor.value} has no cursor names")
    found = xfixes.XFixesGetCursorImage(display)
    if not found:
        sys.exit("x_cursor: XFixesGetCursorImage failed")
    image = found.contents
    pixels = bytearray()
    for index in range(image.width * image.height):
        pixels += (image.pixels[index] & 0xFFFFFFFF).to_bytes(4, "little")
    name = image.name.decode("utf-8", "replace") if image.name else "-"
    print(f"name {name or '-'} size {image.width} {image.height} hot {image.xhot} {image.yhot} "
          f"image {hashlib.sha1(pixels).hexdigest()}")
    x11.XFree(found)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
