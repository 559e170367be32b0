#!/usr/bin/python3
"""Link hand-off between real launches of the built program.

Runs inside tests/tools/desktop_session.sh, so every launch is a real window on an Xvfb
display whose label texts are read back over AT-SPI. Needs ONDREVO (the program) and
WINDOW_TEXTS (tests/tools/window_texts.py) in the environment."""

import os
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools"))

from launch_testing import FIRST, FIRST_SUMMARY, SECOND, SECOND_SUMMARY  # noqa: E402

ONDREVO = os.environ["ONDREVO"]
WINDOW_TEXTS = os.environ["WINDOW_TEXTS"]

INVALID = "This connection link is invalid."

MAGIC = b"ONDREVO\x02"
ACK = b"\x06"
BUSY = b"\x15"
NO_TOKEN = struct.pack(">I", 0)


def message(*links, token=b""):
    out = MAGIC + struct.pack(">I", len(token)) + token + struct.pack(">I", len(links))
    for link in links:
        data = link.encode()
        out += struct.pack(">I", len(data)) + data
    return out


class Launches(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.TemporaryDirectory(prefix="ondrevo-runtime-")
        os.chmod(self.runtime.name, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime.name)
        self.socket_path = os.path.join(self.runtime.name, "ondrevo.socket")
        self.running = []

    def tearDown(self):
        for process in self.running:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.runtime.cleanup()

    def start(self, *args):
        process = subprocess.Popen([ONDREVO, *args], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.running.append(process)
        return process

    def launch(self, *args, timeout=10):
        """A launch expected to hand over and end; returns its exit status and output."""
        done = subprocess.run([ONDREVO, *args], env=self.env, capture_output=True,
                              timeout=timeout)
        return done.returncode, done.stdout + done.stderr

    def texts(self, process, contains=None, wait=10, buttons=False):
        command = [WINDOW_TEXTS, str(process.pid), "--wait", str(wait)]
        if buttons:
            command.append("--buttons")
        if contains is not None:
            command += ["--contains", contains]
        done = subprocess.run(command, capture_output=True, text=True, timeout=wait + 20)
        if contains is not None and done.returncode != 0:
            state = "still running"
            if process.poll() is not None:
                output = b"".join(stream.read() for stream in (process.stdout, process.stderr)
                                  if stream is not None)
                state = f"ended with {process.returncode}: {output.decode(errors='replace')}"
            self.fail(f"no label holds {contains!r}: {done.stdout}{done.stderr}"
                      f"(the program is {state})")
        return done.stdout.splitlines()

    def primary(self, *args, showing):
        process = self.start(*args)
        self.texts(process, contains=showing)
        self.wait_for_socket()
        return process

    def wait_for_socket(self):
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket_path):
            self.assertLess(time.monotonic(), deadline, "the instance never listened")
            time.sleep(0.05)
        # Listening only once launch has finished: the socket file is there a moment
        # before it accepts; a real launch retries, this fixture waits.
        deadline = time.monotonic() + 10
        while True:
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(self.socket_path)
                return
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the instance never accepted")
                time.sleep(0.05)

    def raw(self):
        client = socket.socket(socket.AF_UNIX)
        client.settimeout(10)
        client.connect(self.socket_path)
        return client

    def assert_dropped(self, client, within):
        """The instance closes the connection without an answer, within `within` seconds."""
        started = time.monotonic()
        try:
            answer = client.recv(1)
        except ConnectionResetError:
            answer = b""
        self.assertEqual(answer, b"")
        self.assertLess(time.monotonic() - started, within)
        client.close()


class HandOff(Launches):
    def test_second_launch_hands_over_and_replaces_the_target(self):
        first = self.primary(FIRST, showing=FIRST_SUMMARY)

        status, output = self.launch(SECOND)
        self.assertEqual((status, output), (0, b""))
        self.texts(first, contains=SECOND_SUMMARY)

        # Only the first link of a launch counts, as for a link the system delivers.
        status, _ = self.launch(INVALID, SECOND)
        self.assertEqual(status, 0)
        self.texts(first, contains=INVALID)
        self.assertIsNone(first.poll())

    def test_a_screen_reader_reads_the_window_in_its_visual_order(self):
        first = self.primary(FIRST, showing=FIRST_SUMMARY)
        self.assertEqual(self.texts(first, buttons=True), [
            "Your computer, through this PC.",
            FIRST_SUMMARY,
            "[button] Open desktop",
            "[button] Open dashboard",
            "[button] Turn microphone on",
            "Microphone is off.",
            "Requires Moonlight and Tailscale. Pair in the dashboard first.\\nThe Super key "
            "goes to the cloud computer. Control\u2013Alt\u2013Shift\u2013Q releases the "
            "desktop.\\nClosing the viewer leaves the cloud computer running until its stop "
            "policy applies.",
        ])

    def test_launch_without_link_only_raises_the_window(self):
        first = self.primary(FIRST, showing=FIRST_SUMMARY)
        before = self.texts(first)
        self.assertEqual(self.launch(), (0, b""))
        # The instance hands a message on in the same turn of its event loop in which it
        # acknowledges it, so whatever the launch did is done before the texts are read.
        self.assertEqual(self.texts(first), before)

    def test_every_argument_is_a_link(self):
        # Were the toolkit to see these, the window would go offscreen, out of the
        # accessibility tree, and the second launch would print its help.
        first = self.primary("-platform", "offscreen", showing=INVALID)
        self.assertEqual(self.launch(FIRST), (0, b""))
        self.texts(first, contains=FIRST_SUMMARY)
        self.assertEqual(self.launch("--help"), (0, b""))
        self.texts(first, contains=INVALID)

    def test_stale_socket_after_a_crash(self):
        crashed = self.primary(FIRST, showing=FIRST_SUMMARY)
        crashed.send_signal(signal.SIGKILL)
        crashed.wait()
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.socket_path).st_mode))

        successor = self.primary(SECOND, showing=SECOND_SUMMARY)
        self.assertEqual(self.launch(FIRST), (0, b""))
        self.texts(successor, contains=FIRST_SUMMARY)

    def test_racing_launches_leave_one_instance(self):
        links = [f"ondrevo://connect?host=100.64.0.{n}&bitrate=12&fps=60"
                 f"&dashboard=https://10.0.0.5/" for n in range(1, 6)]
        launches = [self.start(link) for link in links]

        deadline = time.monotonic() + 20
        while sum(p.poll() is None for p in launches) > 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        alive = [p for p in launches if p.poll() is None]
        self.assertEqual(len(alive), 1)
        self.assertEqual([p.returncode for p in launches if p not in alive], [0] * 4)

        shown = self.texts(alive[0], contains="Computer: 100.64.0.")
        self.assertTrue(any(f"Computer: 100.64.0.{n} " in " ".join(shown) for n in range(1, 6)))
        # The one left is the instance that later launches reach.
        self.assertEqual(self.launch(SECOND), (0, b""))
        self.texts(alive[0], contains=SECOND_SUMMARY)


class BadInput(Launches):
    """Whatever a local client sends, the running window keeps what it shows, and the
    instance goes on taking hand-offs."""

    def setUp(self):
        super().setUp()
        self.first = self.primary(FIRST, showing=FIRST_SUMMARY)
        self.before = self.texts(self.first)

    def tearDown(self):
        try:
            self.assertIsNone(self.first.poll(), "the instance ended")
            self.assertEqual(self.texts(self.first), self.before)
            self.assertEqual(self.launch(SECOND), (0, b""))
            self.texts(self.first, contains=SECOND_SUMMARY)
        finally:
            super().tearDown()

    def test_malformed_messages_are_dropped(self):
        cases = {
            "another protocol": b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
            "a later version": b"ONDREVO\x03" + message(SECOND)[8:],
            "the earlier version": b"ONDREVO\x01" + struct.pack(">I", 0),
            "a token too long": MAGIC + struct.pack(">I", 1025) + b"t" * 1025,
            "a token with a space": message(SECOND, token=b"two words"),
            "too many links": MAGIC + NO_TOKEN + struct.pack(">I", 65),
            "a link too long": MAGIC + NO_TOKEN + struct.pack(">II", 1, 128 * 1024 + 1),
            "links too long together": MAGIC + NO_TOKEN + struct.pack(">II", 3, 128 * 1024)
            + b"a" * 128 * 1024 + struct.pack(">I", 128 * 1024) + b"b" * 128 * 1024
            + struct.pack(">I", 1),
            "bytes past the end": message(SECOND) + b"!",
        }
        for what, data in cases.items():
            with self.subTest(what):
                client = self.raw()
                client.sendall(data)
                self.assert_dropped(client, within=2)

    def test_a_flood_is_cut_off(self):
        client = self.raw()
        sent = 0
        with self.assertRaises((BrokenPipeError, ConnectionResetError)):
            chunk = MAGIC + NO_TOKEN + b"\xff" * (1 << 16)
            while sent < 64 << 20:
                client.sendall(chunk)
                sent += len(chunk)
        client.close()
        self.assertLess(sent, 64 << 20)

    def test_a_client_that_never_finishes_is_dropped_and_blocks_no_one(self):
        stalled = self.raw()
        stalled.sendall(message(SECOND)[:-1])
        # Others are served meanwhile.
        self.assertEqual(self.launch(INVALID), (0, b""))
        self.texts(self.first, contains=INVALID)
        self.assertEqual(self.launch(FIRST), (0, b""))
        self.texts(self.first, contains=FIRST_SUMMARY)
        # Never completed, so never delivered; dropped after its time is up.
        self.assert_dropped(stalled, within=6)

    def test_a_message_cut_short_is_not_delivered(self):
        client = self.raw()
        client.sendall(message(SECOND)[:-1])
        # Ended from this side: once the instance has let it go it has seen the whole of it,
        # so a delivery, had there been one, is behind us when tearDown reads the window.
        client.shutdown(socket.SHUT_WR)
        self.assert_dropped(client, within=2)

    def test_stranger_clients_past_the_limit_are_turned_away(self):
        # Accepted in the order they connect, so the ninth finds the eight in their places.
        stalled = [self.raw() for _ in range(8)]
        # Answered busy at once, unread, and let go.
        late = self.raw()
        self.assertEqual(late.recv(1), BUSY)
        self.assert_dropped(late, within=2)
        for client in stalled:
            client.close()

    def test_a_launch_waits_for_a_place_and_its_link_arrives(self):
        silent = [self.raw() for _ in range(8)]
        # Every place is taken once the instance has accepted all eight: a ninth is busy.
        probe = self.raw()
        self.assertEqual(probe.recv(1), BUSY)
        probe.close()

        started = time.monotonic()
        launch = subprocess.Popen([ONDREVO, SECOND], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        self.running.append(launch)
        # The silent clients lose their places when their time is up (3 s each).
        ready, _, _ = select.select(silent, [], [], 10)
        freed = time.monotonic()
        self.assertTrue(ready, "no place was ever freed")
        output, _ = launch.communicate(timeout=15)
        ended = time.monotonic()
        self.assertEqual((launch.returncode, output), (0, b""))
        self.texts(self.first, contains=SECOND_SUMMARY)
        # It waited for the place rather than giving up, and got in soon after it freed.
        self.assertGreater(ended, freed)
        self.assertLess(ended - started, 6)
        print(f"\nlaunch waited {freed - started:.3f} s for a place; handed over "
              f"{(ended - freed) * 1000:.0f} ms after it freed", flush=True)
        for client in silent:
            client.close()
        # The instance takes the next launch as ever (the shared check after each test).
        self.before = self.texts(self.first)


if __name__ == "__main__":
    unittest.main()
