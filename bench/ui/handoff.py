#!/usr/bin/python3
"""handoff.py ONDREVO COUNT

Link hand-off from a second launch to the running window: starts ONDREVO with one link, then
COUNT times starts it again with a link to another host and times, from that start, how
long until the running window's detail text names the new host (read over AT-SPI), and how
long the second launch takes to end. Then, a tenth as often, with every place of the
instance held by silent clients: a second launch waits, one client goes, and it is timed
from that moment until the window names the new host. Run inside
tests/tools/desktop_session.sh."""

import os
import random
import socket
import statistics
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "tools"))
from window_texts import ACCESSIBLE, ROLE_LABEL, accessibility_bus, application_of, find  # noqa: E402


def link(host):
    return f"ondrevo://connect?host={host}&bitrate=12&fps=60&dashboard=https://10.0.0.5/home"


def find_label(bus, name, path, holding):
    """The object path of the first label whose text holds `holding`."""
    found = find(bus, name, path, ROLE_LABEL, lambda text: holding in text)
    return found[1] if found else None


def main():
    ondrevo, count = sys.argv[1], int(sys.argv[2])
    primary = subprocess.Popen([ondrevo, link("100.64.0.1")])
    try:
        bus = accessibility_bus()
        detail = None
        deadline = time.monotonic() + 15
        while detail is None and time.monotonic() < deadline:
            try:
                found = application_of(bus, primary.pid)
                if found:
                    detail = (found[0], find_label(bus, *found, "100.64.0.1"))
            except dbus.DBusException:
                pass
            if detail is None or detail[1] is None:
                detail = None
                time.sleep(0.1)
        if detail is None:
            print("the window never showed its detail text", file=sys.stderr)
            return 1
        name = dbus.Interface(bus.get_object(detail[0], detail[1], introspect=False),
                              "org.freedesktop.DBus.Properties")

        def shown_after(host, start):
            """Milliseconds from `start` until the detail text names `host`; None after 10 s.
            Polled as often as the bus answers, so the figure is the hand-off's, not a poll's."""
            while host not in str(name.Get(ACCESSIBLE, "Name")):
                if time.perf_counter() - start > 10:
                    return None
                time.sleep(0.0005)
            return (time.perf_counter() - start) * 1000

        reached, ended = [], []
        for i in range(count):
            host = f"100.64.{1 + i % 60}.{2 + i % 250}"
            start = time.perf_counter()
            second = subprocess.Popen([ondrevo, link(host)])
            shown = shown_after(host, start)
            if shown is None:
                print(f"hand-off {i} never arrived", file=sys.stderr)
                return 1
            reached.append(shown)
            if second.wait(10) != 0:
                print(f"second launch {i} failed", file=sys.stderr)
                return 1
            ended.append((time.perf_counter() - start) * 1000)

        def line(what, values):
            values = sorted(values)
            p90 = values[int(len(values) * 0.9) - 1]
            print(f"{what:<40} median {statistics.median(values):7.1f} ms   "
                  f"min {values[0]:7.1f}   p90 {p90:7.1f}")

        line("second launch -> window shows the link", reached)
        line("second launch -> second launch ended", ended)
        print(f"{count} hand-offs")

        # The same while every place is taken: the launch is turned away and tries again.
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "ondrevo.socket")
        freed = []
        for i in range(max(1, count // 10)):
            host = f"100.65.{1 + i % 60}.{2 + i % 250}"
            silent = []
            for _ in range(8):
                client = socket.socket(socket.AF_UNIX)
                client.connect(path)
                silent.append(client)
            with socket.socket(socket.AF_UNIX) as probe:
                probe.connect(path)
                if probe.recv(1) != b"\x15":
                    print("the instance had a place left", file=sys.stderr)
                    return 1
            second = subprocess.Popen([ondrevo, link(host)])
            # Long enough for the launch to have been turned away a few times, and at no fixed
            # phase of its attempts.
            time.sleep(0.3 + random.uniform(0, 0.05))
            start = time.perf_counter()
            silent.pop().close()
            shown = shown_after(host, start)
            if shown is None:
                print(f"waiting hand-off {i} never arrived", file=sys.stderr)
                return 1
            freed.append(shown)
            for client in silent:
                client.close()
            if second.wait(10) != 0:
                print(f"waiting launch {i} failed", file=sys.stderr)
                return 1
        line("a place frees -> window shows the link", freed)
        print(f"{len(freed)} hand-offs that waited for a place")
        return 0
    finally:
        primary.terminate()
        primary.wait(10)


if __name__ == "__main__":
    sys.exit(main())
