#!/usr/bin/env python3
"""Presses a chord on the X display of $DISPLAY as a keyboard would, through
the XTEST extension: the keys go down in order and up in reverse, to the
window under the pointer (the pointer is moved to the screen's centre).

  press_keys.py KEYSYM...        e.g. press_keys.py Shift_L F5

Exits with 1 when the display or the extension is missing."""
import ctypes
import ctypes.util
import sys


def load(name):
    path = ctypes.util.find_library(name)
    if not path:
        sys.exit('press_keys: no lib%s' % name)
    return ctypes.CDLL(path)


def main(keysyms):
    x11, xtst = load('X11'), load('Xtst')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit('press_keys: cannot open the display')
    codes = []
    for name in keysyms:
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
        if not code:
            sys.exit('press_keys: no key for %s' % name)
        codes.append(code)
    screen = x11.XDefaultScreen(display)
    xtst.XTestFakeMotionEvent(display, screen, x11.XDisplayWidth(display, screen) // 2,
                              x11.XDisplayHeight(display, screen) // 2, 0)
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, 0, 30)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
