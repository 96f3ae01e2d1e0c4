#!/usr/bin/env python3
"""Real X input for the settings bench, through the XTest extension of the running display.

Reads one command a line on stdin and answers each with the wall-clock time in milliseconds
(the page's performance.timeOrigin + performance.now() clock) at which the X server had the
events: "key ctrl+comma" presses and releases a chord, "move X Y" moves the pointer, "click X Y"
moves there and clicks the first button. Staying up for the whole run keeps a program's start-up
out of the figures.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")

names = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", ",": "comma"}


def keycode(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(names.get(name, name).encode()))
    if not code:
        raise ValueError(f"no key {name}")
    return code


def chord(spec):
    codes = [keycode(part) for part in spec.split("+")]
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, True, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, False, 0)


def move(x, y):
    xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)


def click(x, y):
    move(x, y)
    xtst.XTestFakeButtonEvent(display, 1, True, 0)
    xtst.XTestFakeButtonEvent(display, 1, False, 0)


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    try:
        if parts[0] == "key":
            chord(parts[1])
        elif parts[0] == "move":
            move(*map(float, parts[1:3]))
        elif parts[0] == "click":
            click(*map(float, parts[1:3]))
        else:
            raise ValueError(f"unknown command {parts[0]}")
        x11.XSync(display, False)
        print(f"{time.time() * 1000:.3f}", flush=True)
    except ValueError as error:
        print(f"error {error}", flush=True)
