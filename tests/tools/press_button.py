#!/usr/bin/python3
"""press_button.py PID TITLE [--wait SECONDS]

Presses the push button titled TITLE in the window of the running program PID through its
accessibility interface, as a screen reader or switch device would, inside the session of
desktop_session.sh. Fails if there is no such button, or if the accessibility calls do not
end within the wait (10 s), naming the D-Bus error."""

import argparse
import sys

import dbus

from window_texts import Deadline, accessibility_bus, application_of, describe, find

ROLE_PUSH_BUTTON = 43  # ATSPI_ROLE_PUSH_BUTTON


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("title")
    parser.add_argument("--wait", type=float, default=10.0)
    args = parser.parse_args()

    deadline = Deadline(args.wait)
    try:
        bus = accessibility_bus(deadline)
        application = application_of(bus, args.pid, deadline)
        button = application and find(bus, *application, ROLE_PUSH_BUTTON,
                                       lambda name: name == args.title, deadline=deadline)
        if not button:
            print(f"no button {args.title!r} in the window of pid {args.pid}", file=sys.stderr)
            return 1
        node = bus.get_object(*button, introspect=False)
        dbus.Interface(node, "org.a11y.atspi.Action").DoAction(0, timeout=deadline.call_timeout())
    except dbus.DBusException as error:
        print(f"pressing {args.title!r} in the window of pid {args.pid}: {describe(error)}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
