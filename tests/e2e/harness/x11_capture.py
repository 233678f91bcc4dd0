"""Fast looks at the X display through libX11 (ctypes), for tests that must
see a window from the first moment it is on screen: listing the top-level
windows with their map state, and grabbing a rectangle of the screen as it
is shown, in a few milliseconds.

    display = XDisplay()
    for window in display.toplevels(): ...
    frame = display.grab(x, y, width, height)
    frame.pixel(10, 20)  # (r, g, b)
"""

import ctypes
import ctypes.util
import os

_X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

IS_VIEWABLE = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
Z_PIXMAP = 2


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class _XImage(ctypes.Structure):
    # Only the leading fields are read; the structure is never allocated here.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XDefaultRootWindow.restype = ctypes.c_ulong
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
_X.XGetImage.restype = ctypes.POINTER(_XImage)
_X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                         ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_X.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
_X.XFree.argtypes = [ctypes.c_void_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]

# Windows come and go between a listing and a look at one of them; Xlib's
# default answer to the error that follows would end the test process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_IGNORE_ERRORS = _ERROR_HANDLER(lambda display, event: 0)
_X.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_X.XSetErrorHandler.restype = ctypes.c_void_p
_X.XSetErrorHandler(_IGNORE_ERRORS)


class Toplevel:
    __slots__ = ("id", "x", "y", "width", "height", "viewable")

    def __init__(self, window, attributes):
        self.id = window
        self.x, self.y = attributes.x, attributes.y
        self.width, self.height = attributes.width, attributes.height
        self.viewable = attributes.map_state == IS_VIEWABLE


class Frame:
    """A grabbed rectangle: 32-bit pixels, blue first, row by row."""

    def __init__(self, width, height, stride, data):
        self.width, self.height, self.stride, self.data = width, height, stride, data

    def pixel(self, x, y):
        i = y * self.stride + x * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]


class XDisplay:
    def __init__(self, name=None):
        self._display = _X.XOpenDisplay((name or os.environ["DISPLAY"]).encode())
        if not self._display:
            raise RuntimeError("cannot open the X display")
        self._root = _X.XDefaultRootWindow(self._display)

    def close(self):
        if self._display:
            _X.XCloseDisplay(self._display)
            self._display = None

    def toplevels(self):
        """The root window's children, in stacking order."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not _X.XQueryTree(self._display, self._root, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return []
        ids = [children[i] for i in range(count.value)]
        if children:
            _X.XFree(children)
        found = []
        for window in ids:
            attributes = _XWindowAttributes()
            if _X.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
                found.append(Toplevel(window, attributes))
        return found

    def grab(self, x, y, width, height):
        """What the screen shows in the rectangle, now."""
        image = _X.XGetImage(self._display, self._root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            contents = image.contents
            if contents.bits_per_pixel != 32:
                raise RuntimeError(f"{contents.bits_per_pixel} bits per pixel")
            data = ctypes.string_at(contents.data, contents.bytes_per_line * contents.height)
            return Frame(contents.width, contents.height, contents.bytes_per_line, data)
        finally:
            _X.XDestroyImage(image)
