#!/usr/bin/python3
"""window_texts.py PID [--wait SECONDS] [--contains TEXT] [--buttons]

Prints the texts of the labels of the running program PID, one label a line (line feeds in
a label's text shown as \\n), in the order of the accessibility tree. Reads the AT-SPI tree
over D-Bus inside the session of desktop_session.sh. With --contains, waits until some
label's text, written as printed, holds TEXT, and fails if none does in time. Every D-Bus
call ends by the deadline; a failure names the last D-Bus error, if there was one. With
--buttons, push buttons are printed too, in their place in the tree, as "[button] TITLE"."""

import argparse
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROLE_LABEL = 29  # ATSPI_ROLE_LABEL
ROLE_PUSH_BUTTON_SHOWN = 43  # ATSPI_ROLE_PUSH_BUTTON, printed with --buttons
ROOT = "/org/a11y/atspi/accessible/root"

# One call's bound when the caller gives no deadline: below dbus-python's own 25 s, which
# would outlast any test's wait.
DEFAULT_CALL_SECONDS = 5.0


class Deadline:
    """The time left for a whole search; each D-Bus call gets what remains, so a program that
    stops answering cannot hold a caller past its deadline."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def passed(self):
        return time.monotonic() >= self.end

    def call_timeout(self):
        # dbus-python reads zero or less as "its default"; a call is never given that.
        return max(0.01, self.end - time.monotonic())


def _timeout(deadline):
    return deadline.call_timeout() if deadline is not None else DEFAULT_CALL_SECONDS


def accessibility_bus(deadline=None):
    session = dbus.SessionBus()
    launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus", introspect=False)
    address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress(timeout=_timeout(deadline))
    return dbus.bus.BusConnection(str(address))


def application_of(bus, pid, deadline=None):
    """The bus name under which the process exposes its tree, or None."""
    daemon = dbus.Interface(
        bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus", introspect=False),
        "org.freedesktop.DBus")
    registry = bus.get_object("org.a11y.atspi.Registry", ROOT, introspect=False)
    children = dbus.Interface(registry, ACCESSIBLE).GetChildren(timeout=_timeout(deadline))
    for name, path in children:
        try:
            if int(daemon.GetConnectionUnixProcessID(name, timeout=_timeout(deadline))) == pid:
                return str(name), str(path)
        except dbus.DBusException:
            # An application that left between the two calls.
            continue
    return None


def _name_and_role(bus, name, path, deadline):
    node = bus.get_object(name, path, introspect=False)
    accessible = dbus.Interface(node, ACCESSIBLE)
    role = int(accessible.GetRole(timeout=_timeout(deadline)))
    return node, accessible, role


def _accessible_name(node, deadline):
    properties = dbus.Interface(node, "org.freedesktop.DBus.Properties")
    return str(properties.Get(ACCESSIBLE, "Name", timeout=_timeout(deadline)))


def labels(bus, name, path, depth=0, deadline=None, buttons=False):
    if depth > 32:
        return
    node, accessible, role = _name_and_role(bus, name, path, deadline)
    if role == ROLE_LABEL:
        yield _accessible_name(node, deadline)
    elif buttons and role == ROLE_PUSH_BUTTON_SHOWN:
        yield "[button] " + _accessible_name(node, deadline)
    for child_name, child_path in accessible.GetChildren(timeout=_timeout(deadline)):
        yield from labels(bus, str(child_name), str(child_path), depth + 1, deadline, buttons)


def find(bus, name, path, role, accept, depth=0, deadline=None):
    """(bus name, object path) of the first object of `role` whose accessible name passes
    `accept`, in the order of the tree, or None."""
    if depth > 32:
        return None
    node, accessible, own_role = _name_and_role(bus, name, path, deadline)
    if own_role == role and accept(_accessible_name(node, deadline)):
        return name, path
    for child_name, child_path in accessible.GetChildren(timeout=_timeout(deadline)):
        found = find(bus, str(child_name), str(child_path), role, accept, depth + 1, deadline)
        if found is not None:
            return found
    return None


def describe(error):
    """A D-Bus error as the failure text shows it: its name and its message."""
    name = error.get_dbus_name() if isinstance(error, dbus.DBusException) else None
    return f"{name or type(error).__name__}: {error.get_dbus_message() or error}"


def read_texts(pid, deadline=None, buttons=False):
    bus = accessibility_bus(deadline)
    found = application_of(bus, pid, deadline)
    if found is None:
        return None
    # One line a label: a line feed inside a text is shown as \\n.
    return [text.replace("\n", "\\n")
            for text in labels(bus, *found, deadline=deadline, buttons=buttons)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--wait", type=float, default=10.0)
    parser.add_argument("--contains")
    parser.add_argument("--buttons", action="store_true")
    args = parser.parse_args()

    deadline = Deadline(args.wait)
    texts = None
    error = None
    while True:
        try:
            texts = read_texts(args.pid, deadline, args.buttons)
            error = None
        except dbus.DBusException as failure:
            texts, error = None, failure
        done = texts is not None and (
            args.contains is None or any(args.contains in text for text in texts))
        if done or deadline.passed():
            break
        time.sleep(0.1)

    for text in texts or []:
        print(text)
    if error is not None:
        print(f"reading the window of pid {args.pid}: {describe(error)}", file=sys.stderr)
        return 1
    if texts is None:
        print(f"no accessible application with pid {args.pid}", file=sys.stderr)
        return 1
    if args.contains is not None and not any(args.contains in t for t in texts):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
