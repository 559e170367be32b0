#!/usr/bin/python3
"""window_texts.py PID [--wait SECONDS] [--contains TEXT]

Prints the texts of the labels of the running program PID, one label a line (line feeds in
a label's text shown as \\n), in the order of the accessibility tree. Reads the AT-SPI tree
over D-Bus inside the session of desktop_session.sh. With --contains, waits until some
label's text, written as printed, holds TEXT, and fails if none does in time."""

import argparse
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROLE_LABEL = 29  # ATSPI_ROLE_LABEL
ROOT = "/org/a11y/atspi/accessible/root"


def accessibility_bus():
    session = dbus.SessionBus()
    launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
    address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress()
    return dbus.bus.BusConnection(str(address))


def application_of(bus, pid):
    """The bus name under which the process exposes its tree, or None."""
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    registry = bus.get_object("org.a11y.atspi.Registry", ROOT)
    for name, path in dbus.Interface(registry, ACCESSIBLE).GetChildren():
        try:
            if int(daemon.GetConnectionUnixProcessID(name)) == pid:
                return str(name), str(path)
        except dbus.DBusException:
            continue
    return None


def labels(bus, name, path, depth=0):
    if depth > 32:
        return
    node = bus.get_object(name, path, introspect=False)
    accessible = dbus.Interface(node, ACCESSIBLE)
    if int(accessible.GetRole()) == ROLE_LABEL:
        properties = dbus.Interface(node, "org.freedesktop.DBus.Properties")
        yield str(properties.Get(ACCESSIBLE, "Name"))
    for child_name, child_path in accessible.GetChildren():
        yield from labels(bus, str(child_name), str(child_path), depth + 1)


def find(bus, name, path, role, accept, depth=0):
    """(bus name, object path) of the first object of `role` whose accessible name passes
    `accept`, in the order of the tree, or None."""
    if depth > 32:
        return None
    node = bus.get_object(name, path, introspect=False)
    accessible = dbus.Interface(node, ACCESSIBLE)
    if int(accessible.GetRole()) == role:
        properties = dbus.Interface(node, "org.freedesktop.DBus.Properties")
        if accept(str(properties.Get(ACCESSIBLE, "Name"))):
            return name, path
    for child_name, child_path in accessible.GetChildren():
        found = find(bus, str(child_name), str(child_path), role, accept, depth + 1)
        if found is not None:
            return found
    return None


def read_texts(pid):
    bus = accessibility_bus()
    found = application_of(bus, pid)
    if found is None:
        return None
    # One line a label: a line feed inside a text is shown as \\n.
    return [text.replace("\n", "\\n") for text in labels(bus, *found)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--wait", type=float, default=10.0)
    parser.add_argument("--contains")
    args = parser.parse_args()

    deadline = time.monotonic() + args.wait
    texts = None
    while True:
        try:
            texts = read_texts(args.pid)
        except dbus.DBusException:
            texts = None
        done = texts is not None and (
            args.contains is None or any(args.contains in text for text in texts))
        if done or time.monotonic() >= deadline:
            break
        time.sleep(0.1)

    for text in texts or []:
        print(text)
    if texts is None:
        print(f"no accessible application with pid {args.pid}", file=sys.stderr)
        return 1
    if args.contains is not None and not any(args.contains in t for t in texts):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
