#!/usr/bin/python3
"""A link followed while Ondrevo runs brings its window to the front with the focus, where
the window manager or compositor lets a launch take the focus only with its startup id or
activation token.

X11: under metacity, started here on the display of tests/tools/desktop_session.sh; it
refuses an activation request made before the user's last input elsewhere, and takes the
launch time from a startup id.
Wayland: under the session's sway, told to focus a window whose activation it grants;
another application's window (TOKEN_CLIENT) holds the focus and obtains the tokens.
Needs ONDREVO and WINDOW_TEXTS in the environment, and TOKEN_CLIENT for Wayland."""

import json
import os
import select
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from launch_testing import FIRST, FIRST_SUMMARY, SECOND, SECOND_SUMMARY, wait_until  # noqa: E402

ONDREVO = os.environ["ONDREVO"]
WINDOW_TEXTS = os.environ["WINDOW_TEXTS"]



class Instance:
    """A running Ondrevo in a runtime directory of its own."""

    def __init__(self, test, env):
        self.test = test
        self.runtime = tempfile.TemporaryDirectory(prefix="ondrevo-runtime-")
        os.chmod(self.runtime.name, 0o700)
        self.env = dict(env, XDG_RUNTIME_DIR=self.runtime.name)
        self.env.pop("XDG_ACTIVATION_TOKEN", None)
        self.env.pop("DESKTOP_STARTUP_ID", None)
        self.process = None

    def start(self, *links, **extra):
        self.process = subprocess.Popen([ONDREVO, *links], env=dict(self.env, **extra),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.shows(FIRST_SUMMARY if links else "Open your Ondrevo dashboard")
        socket = os.path.join(self.runtime.name, "ondrevo.socket")
        wait_until(lambda: os.path.exists(socket), 10, "the instance listens")

    def launch(self, *links, **extra):
        done = subprocess.run([ONDREVO, *links], env=dict(self.env, **extra),
                              capture_output=True, timeout=15)
        self.test.assertEqual((done.returncode, done.stdout + done.stderr), (0, b""))

    def shows(self, text):
        done = subprocess.run([WINDOW_TEXTS, str(self.process.pid), "--wait", "10",
                               "--contains", text], capture_output=True, text=True, timeout=40)
        self.test.assertEqual(done.returncode, 0, f"no label holds {text!r}: {done.stdout}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.runtime.cleanup()


@unittest.skipUnless(os.environ.get("QT_QPA_PLATFORM") == "xcb", "an X11 session")
class X11(unittest.TestCase):
    def setUp(self):
        import x11_focus

        self.work = tempfile.TemporaryDirectory(prefix="ondrevo-x11-")
        self.session = x11_focus.Session()
        self.wm = x11_focus.start_window_manager(self.work.name)
        wait_until(self.session.window_manager, 10, "the window manager runs")
        self.other = x11_focus.OtherWindow(self.session)
        wait_until(lambda: self.session.managed(self.other.id()), 10, "the other window is managed")
        self.ondrevo = Instance(self, os.environ)

    def tearDown(self):
        self.ondrevo.stop()
        self.wm.terminate()
        self.wm.wait(10)
        self.session.close()
        self.work.cleanup()

    def focus_elsewhere(self, window):
        """The user moves to the other window and types there, once the window manager has
        taken the focus from Ondrevo's window; returns the server time of the typing. Then
        another client changes a property of Ondrevo's window, as a window manager does when
        it restacks or marks a window: the last X event Ondrevo has seen is then no older
        than the user's input, and a request stamped with it would take the focus."""
        self.other.take_focus()
        wait_until(lambda: self.session.active() == self.other.id()
                 and not self.session.has_state(window, "_NET_WM_STATE_FOCUSED"), 10,
                 "the other window has the focus")
        worked = self.other.work()
        self.session.touch(window)
        return worked

    def test_a_startup_id_with_a_later_time_moves_the_focus(self):
        self.ondrevo.start(FIRST)
        window = wait_until(lambda: self.session.client_of(self.ondrevo.process.pid), 10,
                          "Ondrevo's window is managed")
        worked = self.focus_elsewhere(window)

        # Without a startup id, or with one older than the user's work, the window manager
        # keeps the focus where the user is.
        self.ondrevo.launch(SECOND)
        self.ondrevo.shows(SECOND_SUMMARY)
        self.ondrevo.launch(FIRST, DESKTOP_STARTUP_ID=f"stale-0-host_TIME{worked - 1000}")
        self.ondrevo.shows(FIRST_SUMMARY)
        self.assertEqual(self.session.active(), self.other.id())

        # The launch a moment after it.
        fresh = self.session.server_time(self.other.window)
        self.ondrevo.launch(SECOND, DESKTOP_STARTUP_ID=f"launcher-1-host_TIME{fresh}")
        self.ondrevo.shows(SECOND_SUMMARY)
        wait_until(lambda: self.session.active() == window, 10, "Ondrevo has the focus")


def sway(*command):
    done = subprocess.run(["swaymsg", "-r", *command], capture_output=True, text=True,
                          timeout=10)
    if done.returncode != 0:
        raise AssertionError(f"swaymsg {' '.join(command)}: {done.stdout}{done.stderr}")
    return json.loads(done.stdout)


def sway_window(matches):
    """The first node of sway's tree for which `matches` holds, or None."""
    def walk(node):
        if matches(node):
            return node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = walk(child)
            if found is not None:
                return found
        return None
    return walk(sway("-t", "get_tree"))


def focused_pid():
    """The process whose window has the keyboard focus in sway, or None."""
    node = sway_window(lambda node: node.get("focused"))
    return node.get("pid") if node else None


def urgent(pid):
    """Whether sway marks the window of process `pid` urgent."""
    node = sway_window(lambda node: node.get("pid") == pid)
    return bool(node and node.get("urgent"))


class TokenClient:
    """Another application's window, which asks sway for activation tokens."""

    def __init__(self, test):
        self.process = subprocess.Popen([os.environ["TOKEN_CLIENT"]], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.test = test
        # Read from the pipe directly, not through the file's buffer: a line already in a
        # buffer (say "focused" and the token in one write) is one that select never reports.
        self.pending = b""
        test.assertEqual(self.line(), "mapped")

    def line(self):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.process.stdout], [], [], 10)
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                state = ("still running" if self.process.poll() is None
                         else f"ended with {self.process.returncode}")
                self.test.fail(f"the token client did not answer within 10 s ({state}; "
                               f"sway's focus is on pid {focused_pid()})")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().strip()

    def token(self, with_serial):
        self.process.stdin.write("token-serial\n" if with_serial else "token\n")
        self.process.stdin.flush()
        while True:
            line = self.line()
            if line not in ("focused", ""):
                return line

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


@unittest.skipUnless(os.environ.get("ONDREVO_DESKTOP") == "sway", "a sway session")
class Wayland(unittest.TestCase):
    def setUp(self):
        # Sway's default only marks the window urgent; desktops that honour a token
        # raise and focus it, and this makes sway do the same.
        sway("focus_on_window_activation", "focus")
        self.ondrevo = Instance(self, os.environ)
        self.ondrevo.start(FIRST)
        wait_until(lambda: focused_pid() == self.ondrevo.process.pid, 10, "Ondrevo is focused")
        self.other = TokenClient(self)
        wait_until(lambda: focused_pid() == self.other.process.pid, 10,
                 "the other window takes the focus")

    def tearDown(self):
        self.other.stop()
        self.ondrevo.stop()

    def test_a_token_from_the_focused_window_moves_the_focus_once(self):
        ondrevo = self.ondrevo.process.pid
        # Without a token the compositor keeps the focus where the user is.
        self.ondrevo.launch(SECOND)
        self.ondrevo.shows(SECOND_SUMMARY)
        self.assertEqual(focused_pid(), self.other.process.pid)
        self.assertFalse(urgent(ondrevo))

        # A token that carries the serial of the user's input in the window that asked for
        # it, as a launcher's does, activates. One without a serial activates under sway
        # 1.7; sway 1.10 takes it as valid but lets it only mark the window urgent, which
        # shows all the same that the token reached the compositor.
        for with_serial in (False, True):
            with self.subTest(with_serial=with_serial):
                token = self.other.token(with_serial)
                self.ondrevo.launch(FIRST, XDG_ACTIVATION_TOKEN=token)
                self.ondrevo.shows(FIRST_SUMMARY)
                if with_serial:
                    wait_until(lambda: focused_pid() == ondrevo, 10, "Ondrevo takes the focus")
                else:
                    wait_until(lambda: focused_pid() == ondrevo or urgent(ondrevo), 10,
                               "Ondrevo takes the focus or is marked urgent")

                # Back to the other window: the next launch has no token, and the spent one
                # is not used again.
                sway(f"[pid={self.other.process.pid}]", "focus")
                wait_until(lambda: focused_pid() == self.other.process.pid, 10,
                         "the other window has the focus again")
                self.ondrevo.launch(SECOND)
                self.ondrevo.shows(SECOND_SUMMARY)
                self.ondrevo.launch()
                self.assertEqual(focused_pid(), self.other.process.pid)


if __name__ == "__main__":
    unittest.main()
