#!/usr/bin/env bash
# Start-up and memory of the window, against a one-label Qt Widgets program, in the same
# run and on the same private Xvfb display.
#   bench/ui/run.sh BUILD_DIR
set -euo pipefail
build=$1
runs=${ONDREVO_BENCH_RUNS:-30}

work=$(mktemp -d)
chmod 700 "$work"
xvfb_pid=
cleanup() {
  set +e
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

mkdir -m 700 "$work/runtime"
echo "-- start-up to the shown window, and memory at rest"
env -u WAYLAND_DISPLAY DISPLAY=":$(tr -d '\n' <"$work/display")" QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$work/runtime" \
  "$build/bench/ui/ui_startup" "$runs" "$build/src/ondrevo" "$build/bench/ui/ui_minimal_label"

# Hand-off: the running window is read over accessibility, in a desktop session of its own.
root=$(cd "$(dirname "$0")/../.." && pwd)
echo "-- link hand-off from a second launch to the running window"
env -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" \
  "$root/tests/tools/desktop_session.sh" \
  /usr/bin/python3 "$root/bench/ui/handoff.py" "$build/src/ondrevo" "${ONDREVO_BENCH_HANDOFFS:-100}"
