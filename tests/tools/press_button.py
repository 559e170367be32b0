#!/usr/bin/python3
"""press_button.py PID TITLE

Presses the push button titled TITLE in the window of the running program PID through its
accessibility interface, as a screen reader or switch device would, inside the session of
desktop_session.sh. Fails if there is no such button."""

import sys

import dbus

from window_texts import accessibility_bus, application_of, find

ROLE_PUSH_BUTTON = 43  # ATSPI_ROLE_PUSH_BUTTON


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    bus = accessibility_bus()
    application = application_of(bus, pid)
    button = application and find(bus, *application, ROLE_PUSH_BUTTON, lambda name: name == title)
    if not button:
        print(f"no button {title!r} in the window of pid {pid}", file=sys.stderr)
        return 1
    node = bus.get_object(*button, introspect=False)
    dbus.Interface(node, "org.a11y.atspi.Action").DoAction(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
