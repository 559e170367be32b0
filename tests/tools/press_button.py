#!/usr/bin/python3
"""press_button.py PID TITLE

Presses the push button titled TITLE in the window of the running program PID through its
accessibility interface, as a screen reader or switch device would, inside the session of
desktop_session.sh. Fails if there is no such button."""

import sys

import dbus

from window_texts import ACCESSIBLE, accessibility_bus, application_of

ROLE_PUSH_BUTTON = 43  # ATSPI_ROLE_PUSH_BUTTON


def find_button(bus, name, path, title, depth=0):
    if depth > 32:
        return None
    node = bus.get_object(name, path, introspect=False)
    accessible = dbus.Interface(node, ACCESSIBLE)
    if int(accessible.GetRole()) == ROLE_PUSH_BUTTON:
        properties = dbus.Interface(node, "org.freedesktop.DBus.Properties")
        if str(properties.Get(ACCESSIBLE, "Name")) == title:
            return node
    for child_name, child_path in accessible.GetChildren():
        found = find_button(bus, str(child_name), str(child_path), title, depth + 1)
        if found is not None:
            return found
    return None


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    bus = accessibility_bus()
    application = application_of(bus, pid)
    button = application and find_button(bus, *application, title)
    if button is None:
        print(f"no button {title!r} in the window of pid {pid}", file=sys.stderr)
        return 1
    dbus.Interface(button, "org.a11y.atspi.Action").DoAction(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
