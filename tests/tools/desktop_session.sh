#!/usr/bin/env bash
# desktop_session.sh COMMAND [ARG...]
# Runs COMMAND inside a desktop session of its own: an Xvfb display, a D-Bus session bus and
# the accessibility bus, so that a Qt program on the xcb platform exposes its widgets over
# AT-SPI (read them with window_texts.py). Everything started here is stopped afterwards;
# the exit status is COMMAND's. Nothing of the caller's own session is touched.
set -euo pipefail

session=$(mktemp -d)
xvfb_pid=
bus_pid=
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

# -displayfd picks a free display number and reports it once the server accepts clients.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null \
  >"$session/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 15 -u "$display_fd" display_number
exec {display_fd}<&-
export DISPLAY=":$display_number"

# A session bus of our own; the accessibility bus launcher and its registry are started on
# demand through the bus's standard service files.
dbus-daemon --session --nofork --nopidfile --print-address=3 \
  --address="unix:path=$session/bus" 3>"$session/bus.address" >"$session/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do
  [ -s "$session/bus.address" ] && break
  sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$session/bus.address")
export DBUS_SESSION_BUS_ADDRESS

export QT_QPA_PLATFORM=xcb
# Qt's bridge otherwise waits for a screen reader to ask for accessibility.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0

set +e
"$@"
status=$?
set -e
exit "$status"
