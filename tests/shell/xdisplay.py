"""The X display the shell runs on, seen from outside: its top-level windows,
keystrokes and window-close requests, through libX11 and the XTest extension."""

import ctypes
import ctypes.util
import os

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                    Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_void_p)]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_x11.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

# Windows come and go while they are looked at; Xlib's own handler would end
# the whole test process on the first BadWindow.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler(_ignore_errors)

_IS_VIEWABLE = 2
_REVERT_TO_PARENT = 2
_CLIENT_MESSAGE = 33


class TopLevel:
    def __init__(self, xid, name, pid, width, height):
        self.xid, self.name, self.pid, self.width, self.height = xid, name, pid, width, height

    def __repr__(self):
        return f"TopLevel({self.xid:#x}, {self.name!r}, pid={self.pid}, {self.width}x{self.height})"

    @property
    def is_app(self):
        """The program's own window: its title is "Ostrafel", or names the active tab before " — Ostrafel"."""
        return self.name == "Ostrafel" or self.name.endswith(" — Ostrafel")


class Display:
    def __init__(self, name=None):
        self._dpy = _x11.XOpenDisplay((name or os.environ["DISPLAY"]).encode())
        if not self._dpy:
            raise RuntimeError("cannot open the X display")
        self._root = _x11.XDefaultRootWindow(self._dpy)

    def _atom(self, name):
        return _x11.XInternAtom(self._dpy, name.encode(), 0)

    def _raw_property(self, xid, name, kind, length):
        """A window property as (item format in bits, item count, its bytes), or None when it is not set."""
        actual, fmt, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _x11.XGetWindowProperty(self._dpy, xid, self._atom(name), 0, length, 0, kind,
                                         ctypes.byref(actual), ctypes.byref(fmt), ctypes.byref(count),
                                         ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        # Xlib hands 32-bit items as C longs.
        size = {8: 1, 16: ctypes.sizeof(ctypes.c_short), 32: ctypes.sizeof(ctypes.c_long)}.get(fmt.value, 0)
        raw = ctypes.string_at(data.value, size * count.value)
        _x11.XFree(data)
        return fmt.value, count.value, raw

    def _property(self, xid, name, kind, length):
        """A window property of 32-bit items (`kind`: 4 XA_ATOM, 6 XA_CARDINAL), as a list."""
        got = self._raw_property(xid, name, kind, length)
        if not got or got[0] != 32:
            return []
        return list((ctypes.c_long * got[1]).from_buffer_copy(got[2]))

    def _title_of(self, xid):
        """The window's title: _NET_WM_NAME in UTF-8, else the X name (which carries only Latin-1)."""
        got = self._raw_property(xid, "_NET_WM_NAME", self._atom("UTF8_STRING"), 1024)
        if got and got[0] == 8:
            return got[2].decode("utf-8", "replace")
        name = ctypes.c_char_p()
        _x11.XFetchName(self._dpy, xid, ctypes.byref(name))
        title = name.value.decode("latin-1") if name.value else ""
        if name.value:
            _x11.XFree(name)
        return title

    def _pid_of(self, xid):
        pid = self._property(xid, "_NET_WM_PID", 6, 1)
        return pid[0] if len(pid) == 1 else None

    def menus(self):
        """The popups that are menus (not tooltips, nor the toolkit's hidden helpers)."""
        kinds = {self._atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"), self._atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")}
        return [w for w in self.top_levels(popups=True)
                if kinds & set(self._property(w.xid, "_NET_WM_WINDOW_TYPE", 4, 8))]

    def screen_size(self):
        """The width and height of the screen (the root window)."""
        attrs = XWindowAttributes()
        _x11.XGetWindowAttributes(self._dpy, self._root, ctypes.byref(attrs))
        return attrs.width, attrs.height

    def top_levels(self, popups=False):
        """The viewable windows directly under the root (there is no window manager);
        with popups, the override-redirect ones (menus, tooltips) instead."""
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        _x11.XQueryTree(self._dpy, self._root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count))
        found = []
        for i in range(count.value):
            xid = children[i]
            attrs = XWindowAttributes()
            if not _x11.XGetWindowAttributes(self._dpy, xid, ctypes.byref(attrs)):
                continue
            if attrs.map_state != _IS_VIEWABLE or bool(attrs.override_redirect) != popups:
                continue
            found.append(TopLevel(xid, self._title_of(xid), self._pid_of(xid), attrs.width, attrs.height))
        if children:
            _x11.XFree(children)
        return found

    def focus(self, window):
        _x11.XRaiseWindow(self._dpy, window.xid)
        _x11.XSetInputFocus(self._dpy, window.xid, _REVERT_TO_PARENT, 0)
        _x11.XSync(self._dpy, 0)

    def press(self, *keys):
        """Presses and releases a chord, e.g. press("Control_L", "l") or press("Escape")."""
        codes = [_x11.XKeysymToKeycode(self._dpy, _x11.XStringToKeysym(k.encode())) for k in keys]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self._dpy, code, 1, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self._dpy, code, 0, 0)
        _x11.XSync(self._dpy, 0)

    def click(self, x, y, button=1):
        """Moves the pointer to (x, y) on the screen and clicks `button` (3: the right one)."""
        _xtst.XTestFakeMotionEvent(self._dpy, -1, x, y, 0)
        _xtst.XTestFakeButtonEvent(self._dpy, button, 1, 0)
        _xtst.XTestFakeButtonEvent(self._dpy, button, 0, 0)
        _x11.XSync(self._dpy, 0)

    def button(self, button, down):
        """Presses (down) or lets go of a pointer button where the pointer is."""
        _xtst.XTestFakeButtonEvent(self._dpy, button, 1 if down else 0, 0)
        _x11.XSync(self._dpy, 0)

    def move(self, x, y):
        """Moves the pointer to (x, y) on the screen."""
        _xtst.XTestFakeMotionEvent(self._dpy, -1, x, y, 0)
        _x11.XSync(self._dpy, 0)

    def type_text(self, text):
        names = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
        for ch in text:
            if ch.isupper():
                self.press("Shift_L", ch)
            elif ch == "_":
                self.press("Shift_L", "minus")
            else:
                self.press(names.get(ch, ch))

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        event = XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window.xid
        event.xclient.message_type = self._atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self._atom("WM_DELETE_WINDOW")
        event.xclient.data[1] = 0  # CurrentTime
        _x11.XSendEvent(self._dpy, window.xid, 0, 0, ctypes.byref(event))
        _x11.XSync(self._dpy, 0)
