#!/usr/bin/python3
"""The window's title bar on Wayland: never a maximise control, always the title and the
fixed size.

Each row runs the built program in a desktop session of its own
(tests/tools/desktop_session.sh) with the client's Wayland protocol log on (WAYLAND_DEBUG):
- sway offers xdg-decoration: the compositor draws the title bar (sway's has no buttons),
  and the program draws none of its own;
- weston offers none: Qt's own title bar (which always has a maximise button) is gone, and
  the program's title bar shows the title, Minimize and Close, read and pressed over AT-SPI.
In both the toplevel has the title and equal minimum and maximum sizes.

Needs ONDREVO (the program) and TOOLS (tests/tools) in the environment."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.environ["TOOLS"]
LINK = "ondrevo://connect?host=100.64.0.5&bitrate=10&fps=60&dashboard=https://10.0.0.5/home"
TITLE = "Ondrevo \u00b7 AWS trial"

# desktop, whether the compositor draws the title bar
CASES = [("sway", True), ("weston", False)]

# How the protocol log names an object: "xdg_toplevel@15" in libwayland 1.21 (Debian 12),
# "xdg_toplevel#15" in 1.23 (Debian 13).
OBJECT = r"[@#]\d+"


def tool(name, *args, check=True):
    return subprocess.run([os.path.join(TOOLS, name), *args], capture_output=True, text=True,
                          timeout=30, check=check)


def inner():
    """Inside one session: report what the window offers, then close it from the window."""
    with tempfile.TemporaryDirectory() as work:
        log_path = os.path.join(work, "wayland.log")
        with open(log_path, "w") as log:
            app = subprocess.Popen([os.environ["ONDREVO"], LINK],
                                   env=dict(os.environ, WAYLAND_DEBUG="client"),
                                   stdout=subprocess.DEVNULL, stderr=log)
        try:
            texts = tool("window_texts.py", str(app.pid), "--contains", "Computer: 100.64.0.5")
            print("labels=" + "|".join(texts.stdout.splitlines()))
            # press_button.py fails on a button that is not there; Close comes last.
            for button in ("Minimize", "Maximize"):
                pressed = tool("press_button.py", str(app.pid), button, check=False)
                print(f"{button}={'pressed' if pressed.returncode == 0 else 'absent'}")
            closed = tool("press_button.py", str(app.pid), "Close", check=False)
            if closed.returncode == 0:
                print(f"Close=pressed exit={app.wait(10)}")
            else:
                print("Close=absent")
        finally:
            if app.poll() is None:
                app.terminate()
                app.wait(10)
        with open(log_path, errors="replace") as log:
            sys.stdout.write(log.read())
    return 0


def run_case(desktop):
    env = dict(os.environ, ONDREVO_DESKTOP=desktop, ONDREVO_DESKTOP_SCALE="1")
    return subprocess.run([os.path.join(TOOLS, "desktop_session.sh"), sys.executable,
                           os.path.abspath(__file__), "--inner"],
                          env=env, capture_output=True, text=True, timeout=90)


class TitleBar(unittest.TestCase):
    def test_no_maximise_control_and_the_title_and_fixed_size_kept(self):
        for desktop, compositor_decorates in CASES:
            with self.subTest(desktop):
                done = run_case(desktop)
                if done.returncode == 77:
                    self.skipTest(done.stdout.strip())
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                out = done.stdout
                self.assertIn(f'set_title("{TITLE}")', out)
                sizes = re.findall(
                    r"xdg_toplevel" + OBJECT + r"\.set_(min|max)_size\((\d+), (\d+)\)", out)
                last = {kind: (w, h) for kind, w, h in sizes}
                self.assertIn("min", last, out)
                self.assertEqual(last.get("min"), last.get("max"))
                self.assertEqual(last["min"][0], "550")
                self.assertIn("Maximize=absent", out)
                self.assertNotIn("set_maximized", out)
                if compositor_decorates:
                    # The compositor chose its own decorations (mode 2, server side).
                    self.assertRegex(
                        out, r"zxdg_toplevel_decoration_v1" + OBJECT + r"\.configure\(2\)")
                    self.assertIn("Minimize=absent", out)
                    self.assertIn("Close=absent", out)
                else:
                    # No frame of Qt's around the surface: the window geometry starts at
                    # the surface's corner and is exactly the fixed size.
                    geometry = re.findall(r"set_window_geometry\((\d+), (\d+), (\d+), (\d+)\)",
                                          out)
                    self.assertTrue(geometry, out)
                    self.assertEqual(geometry[-1][:3], ("0", "0", "550"))
                    self.assertIn(TITLE, out.split("labels=", 1)[1].split("\n", 1)[0])
                    self.assertIn("Minimize=pressed", out)
                    self.assertIn("set_minimized", out)
                    self.assertIn("Close=pressed exit=0", out)


if __name__ == "__main__":
    if sys.argv[1:] == ["--inner"]:
        sys.exit(inner())
    unittest.main()
