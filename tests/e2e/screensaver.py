#!/usr/bin/env python3
"""Watches the X server's own screensaver through its XScreenSaver extension.

  screensaver.py comes-on SECONDS   exit 0 once the screensaver comes on, 1 if not within SECONDS
  stays-off SECONDS                 exit 0 if it stays off for SECONDS, 1 as soon as it comes on

Either way the server's screensaver is first set to come on after one idle second and its idle
time reset, so a client that suspends it is seen within a second of its failing to.
"""
import ctypes
import sys
import time

SCREEN_SAVER_ON = 1
DONT_PREFER_BLANKING = 0
ALLOW_EXPOSURES = 1
SCREEN_SAVER_RESET = 0
POLL_SECONDS = 0.1


class ScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("event_mask", ctypes.c_ulong)]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("comes-on", "stays-off"):
        sys.exit("usage: screensaver.py comes-on|stays-off SECONDS")
    want_on = sys.argv[1] == "comes-on"
    seconds = float(sys.argv[2])

    xlib = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSetScreenSaver.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 4
    xlib.XForceScreenSaver.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(ScreenSaverInfo)]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("screensaver.py: cannot open the display")
    info = ScreenSaverInfo()
    if not xss.XScreenSaverQueryInfo(display, xlib.XDefaultRootWindow(display),
                                     ctypes.byref(info)):
        sys.exit("screensaver.py: the X server has no XScreenSaver extension")

    xlib.XSetScreenSaver(display, 1, 0, DONT_PREFER_BLANKING, ALLOW_EXPOSURES)
    xlib.XForceScreenSaver(display, SCREEN_SAVER_RESET)
    xlib.XSync(display, 0)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        xss.XScreenSaverQueryInfo(display, xlib.XDefaultRootWindow(display), ctypes.byref(info))
        if info.state == SCREEN_SAVER_ON:
            print(f"on after {info.idle} ms idle")
            sys.exit(0 if want_on else 1)
        time.sleep(POLL_SECONDS)
    print(f"off, {info.idle} ms idle")
    sys.exit(1 if want_on else 0)


main()
