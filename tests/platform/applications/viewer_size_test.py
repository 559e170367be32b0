#!/usr/bin/python3
"""The viewer's size on real desktops.

For each row of the table, the built program runs in a desktop session of its own
(tests/tools/desktop_session.sh): sway and weston headless at several output scales, Xvfb
with and without QT_SCALE_FACTOR. "Open desktop" is pressed over AT-SPI; a stand-in viewer,
installed in private XDG directories, records the command line it was started with. The
resolution it gets, and the size the status line repeats, must be the output's own pixel
size at every scale. Rows run side by side, each in its own session.

Needs ONDREVO (the program), FAKE_VIEWER (the stand-in) and TOOLS (tests/tools) in the
environment."""

import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = os.environ["TOOLS"]
sys.path.insert(0, TOOLS)

from launch_testing import wait_until  # noqa: E402

LINK = "ondrevo://connect?host=100.64.0.5&bitrate=10&fps=60&dashboard=https://10.0.0.5/home"

# desktop, output scale, QT_SCALE_FACTOR, the output the window opens on, the first output's
# turn, the pixels the viewer must get. The first Wayland output's mode is 1920x1080 pixels
# at every scale, sway's second 2560x1440 at scale 1.25; the Xvfb screen is 1280x800.
CASES = [
    ("sway", "1", None, None, None, (1920, 1080)),
    ("sway", "1.25", None, None, None, (1920, 1080)),
    ("sway", "1.5", None, None, None, (1920, 1080)),
    ("sway", "1.75", None, None, None, (1920, 1080)),
    ("sway", "2", None, None, None, (1920, 1080)),
    ("sway", "1.5", None, "HEADLESS-2", None, (2560, 1440)),
    ("sway", "1.5", None, None, "90", (1080, 1920)),
    ("weston", "1", None, None, None, (1920, 1080)),
    ("weston", "2", None, None, None, (1920, 1080)),
    ("x11", "1", "1", None, None, (1280, 800)),
    ("x11", "1", "1.5", None, None, (1280, 800)),
]


def sway_output_of(app_id):
    """The output sway shows the visible window of `app_id` on, or None."""
    tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree", "-r"], check=True,
                                     capture_output=True, text=True, timeout=10).stdout)

    def search(node, output):
        if node.get("type") == "output":
            output = node.get("name")
        if node.get("app_id") == app_id and node.get("visible"):
            return output
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = search(child, output)
            if found:
                return found
        return None

    return search(tree, None)


def in_tailnet(command):
    """The command in a network namespace of its own where the tailnet reaches the link's
    host as Tailscale's does on Linux: a tun device holding the machine's own 100.x/32, and a
    route of its own for the host in table 52 (tools/tailscale_routes.sh). The program opens
    the viewer only through the tailnet; its display and buses are unix sockets of the file
    system, which the namespace leaves alone."""
    routes = shlex.quote(os.path.join(TOOLS, "tailscale_routes.sh"))
    setup = (f"ip link set lo up && bash {routes} tailscale0 100.100.0.1 100.64.0.5 && "
             'exec "$0" "$@"')
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    return ["unshare", "--net", *user, "sh", "-c", setup, *command]


def inner():
    """Inside one session: open the desktop once and print what the viewer was given."""
    work = tempfile.mkdtemp(prefix="ondrevo-size-")
    os.chmod(work, 0o700)
    app = viewer_pid = None
    try:
        bin_dir = os.path.join(work, "bin")
        applications = os.path.join(work, "data", "applications")
        os.makedirs(bin_dir)
        os.makedirs(applications)
        os.makedirs(os.path.join(work, "system"))
        viewer = os.path.join(bin_dir, "moonlight")
        shutil.copy(os.environ["FAKE_VIEWER"], viewer)
        with open(os.path.join(applications, "com.moonlight_stream.Moonlight.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Viewer\nExec={viewer} %U\n")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_DATA_DIRS=os.path.join(work, "system"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"))

        output = os.environ.get("SIZE_ON_OUTPUT")
        if output:
            # New windows open on the focused output.
            subprocess.run(["swaymsg", "focus", "output", output], check=True,
                           stdout=subprocess.DEVNULL, timeout=10)
        app = subprocess.Popen(in_tailnet([os.environ["ONDREVO"], LINK]), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        texts = [os.path.join(TOOLS, "window_texts.py"), str(app.pid)]
        subprocess.run(texts + ["--contains", "Computer: 100.64.0.5"], check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        if output:
            # Shown there, sway has sent the window its output before this answer; one more
            # round over the accessibility bus lets the program take it in.
            wait_until(lambda: sway_output_of("ondrevo") == output, 10, f"the window on {output}")
            subprocess.run(texts, check=True, stdout=subprocess.DEVNULL, timeout=30)
        subprocess.run([os.path.join(TOOLS, "press_button.py"), str(app.pid), "Open desktop"],
                       check=True, timeout=30)

        record = viewer + ".args"
        wait_until(lambda: os.path.exists(record), 10, "the viewer to start")
        with open(record, "rb") as f:
            pid, _, arguments = f.read().partition(b"\n")
        viewer_pid = int(pid)
        arguments = [a.decode() for a in arguments.split(b"\0")[:-1]]
        done = subprocess.run(texts + ["--contains", "Desktop opened at"], check=True,
                              capture_output=True, text=True, timeout=30)
        status = next(t for t in done.stdout.splitlines() if t.startswith("Desktop opened at"))
        print(f"resolution={arguments[4]}")
        print(f"status={status}")
        return 0
    finally:
        if viewer_pid:
            os.kill(viewer_pid, 15)
        if app is not None:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        shutil.rmtree(work, ignore_errors=True)


def run_case(case):
    desktop, scale, factor, output, transform, _ = case
    env = dict(os.environ, ONDREVO_DESKTOP=desktop, ONDREVO_DESKTOP_SCALE=scale,
               ONDREVO_DESKTOP_OUTPUTS="2" if output else "1",
               ONDREVO_DESKTOP_TRANSFORM=transform or "normal")
    for name in ("QT_SCALE_FACTOR", "SIZE_ON_OUTPUT"):
        env.pop(name, None)
    if factor is not None:
        env["QT_SCALE_FACTOR"] = factor
    if output is not None:
        env["SIZE_ON_OUTPUT"] = output
    started = time.monotonic()
    done = subprocess.run([os.path.join(TOOLS, "desktop_session.sh"), sys.executable,
                           os.path.abspath(__file__), "--inner"],
                          env=env, capture_output=True, text=True, timeout=90)
    return done, time.monotonic() - started


class ViewerSize(unittest.TestCase):
    def test_the_viewer_gets_the_outputs_own_pixels(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(run_case, CASES))
        for case, (done, seconds) in zip(CASES, results):
            desktop, scale, factor, output, transform, (width, height) = case
            row = (f"{desktop} scale {scale}" + (f" QT_SCALE_FACTOR {factor}" if factor else "")
                   + (f" on {output}" if output else "")
                   + (f" turned {transform}" if transform else ""))
            with self.subTest(row):
                if done.returncode == 77:
                    self.skipTest(done.stdout.strip())
                self.assertEqual(done.returncode, 0, f"{row}: {done.stdout}{done.stderr}")
                found = dict(line.split("=", 1) for line in done.stdout.splitlines()
                             if "=" in line)
                print(f"{row}: {found.get('resolution')} ({seconds:.1f} s)", file=sys.stderr)
                self.assertEqual(found.get("resolution"), f"{width}x{height}", row)
                self.assertEqual(found.get("status"),
                                 f"Desktop opened at {width}\u00d7{height}. Microphone is off.",
                                 row)


if __name__ == "__main__":
    if sys.argv[1:] == ["--inner"]:
        sys.exit(inner())
    unittest.main()
