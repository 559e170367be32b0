"""The X11 side of the activation tests: a window manager of the test's own, a window that
holds the focus as if the user worked in it, the X server's time, and which window has the
focus. Runs inside tests/tools/desktop_session.sh, on its Xvfb display."""

import os
import subprocess

from Xlib import X, Xatom, display as xdisplay
from Xlib.protocol import event as xevent


class Session:
    def __init__(self):
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom

    def close(self):
        self.display.close()

    def property(self, window, name, kind=Xatom.CARDINAL):
        reply = window.get_full_property(self.atom(name), kind)
        return list(reply.value) if reply is not None else []

    def window_manager(self):
        """The name of the window manager running on the display, or None."""
        check = self.property(self.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
        if not check:
            return None
        reply = self.display.create_resource_object("window", check[0]).get_full_property(
            self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        return reply.value.decode() if reply is not None else ""

    def active(self):
        value = self.property(self.root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        return value[0] if value else 0

    def has_state(self, window, state):
        client = self.display.create_resource_object("window", window)
        return self.atom(state) in self.property(client, "_NET_WM_STATE", Xatom.ATOM)

    def managed(self, window):
        return window in self.property(self.root, "_NET_CLIENT_LIST", Xatom.WINDOW)

    def client_of(self, pid):
        """The managed top-level window of process pid, or None."""
        for window in self.property(self.root, "_NET_CLIENT_LIST", Xatom.WINDOW):
            client = self.display.create_resource_object("window", window)
            if self.property(client, "_NET_WM_PID") == [pid]:
                return window
        return None

    def touch(self, window):
        """Another client changes a property of the window, which its program hears of with
        the server's time now."""
        client = self.display.create_resource_object("window", window)
        client.change_property(self.atom("_ONDREVO_TEST_TOUCH"), Xatom.STRING, 8, b"t")
        self.display.sync()

    def server_time(self, window):
        """The X server's time now, read off the notice of a property change."""
        marker = self.atom("_ONDREVO_TEST_TIME")
        window.change_attributes(event_mask=X.PropertyChangeMask)
        window.change_property(marker, Xatom.STRING, 8, b"t")
        self.display.flush()
        # Notices of earlier changes may be queued before it; each change gives one notice.
        while True:
            notice = self.display.next_event()
            if (notice.type == X.PropertyNotify and notice.window == window and
                    notice.atom == marker):
                return notice.time


class OtherWindow:
    """A plain window that the window manager focuses, and in which "the user" has just
    worked: its user time is the server's time when it took the focus."""

    def __init__(self, session):
        self.session = session
        self.window = session.root.create_window(
            10, 10, 200, 100, 0, session.display.screen().root_depth,
            event_mask=X.PropertyChangeMask | X.FocusChangeMask)
        self.window.set_wm_name("Other")
        self.window.set_wm_class("other", "Other")
        self.window.change_property(session.atom("_NET_WM_PID"), Xatom.CARDINAL, 32,
                                    [os.getpid()])
        self.window.map()
        session.display.flush()

    def work(self):
        """The user types in this window: its user time becomes the server's time now."""
        now = self.session.server_time(self.window)
        self.window.change_property(self.session.atom("_NET_WM_USER_TIME"), Xatom.CARDINAL,
                                    32, [now])
        # A round trip, not only a flush: the server must have made the change before a
        # request of another client (Ondrevo's activation) can reach the window manager, or a
        # busy server may take that request first and the window manager judge it against
        # the user time of before.
        self.session.display.sync()
        return now

    def take_focus(self):
        """The window manager is asked for the focus as a pager would (source 2), which it
        grants at once."""
        now = self.work()
        message = xevent.ClientMessage(
            window=self.window, client_type=self.session.atom("_NET_ACTIVE_WINDOW"),
            data=(32, [2, now, 0, 0, 0]))
        self.session.root.send_event(
            message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.session.display.flush()

    def id(self):
        return self.window.id


def start_window_manager(workdir):
    """Metacity, without compositing (Xvfb has no GL) and with its settings in memory; it
    ignores an activation request made with a time before the user's last input, which it
    takes from the windows' _NET_WM_USER_TIME. Returns the process."""
    with open(os.path.join(workdir, "wm.log"), "wb") as log:
        return subprocess.Popen(
            ["metacity", "--sm-disable", "--compositor=none"], stdout=subprocess.DEVNULL,
            stderr=log,
            env=dict(os.environ, GSETTINGS_BACKEND="memory",
                     XDG_CONFIG_HOME=os.path.join(workdir, "config")))
