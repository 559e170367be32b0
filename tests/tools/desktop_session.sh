#!/usr/bin/env bash
# desktop_session.sh COMMAND [ARG...]
# Runs COMMAND inside a desktop session of its own: a display server, a D-Bus session bus and
# the accessibility bus, so that a Qt program exposes its widgets over AT-SPI (read them with
# window_texts.py, press them with press_button.py). Everything started here is stopped
# afterwards; the exit status is COMMAND's. Nothing of the caller's own session is touched,
# and no two sessions share a socket, a bus or a directory, however many run at once.
#
# The environment chooses the display server:
#   ONDREVO_DESKTOP        x11 (default): Xvfb, one 1280x800 screen;
#                          sway: sway headless (pixman), one output HEADLESS-1;
#                          weston: weston headless (pixman, desktop shell), one output.
#   ONDREVO_DESKTOP_SCALE  the Wayland output's scale (default 1); sway takes fractions,
#                          weston whole numbers only. The output's mode is 1920x1080 device
#                          pixels at every scale. Not read under x11 (use QT_SCALE_FACTOR).
#   ONDREVO_DESKTOP_OUTPUTS  sway only: 2 adds a second output, HEADLESS-2, 2560x1440 pixels
#                          at scale 1.25, right of the first (default 1).
#   ONDREVO_DESKTOP_TRANSFORM  sway only: the first output's turn, normal (default), 90, 180
#                          or 270; its mode stays 1920x1080, so a quarter turn shows 1080x1920.
# Inside COMMAND these are set:
#   QT_QPA_PLATFORM        xcb, or wayland;
#   DISPLAY                the Xvfb display (x11), unset otherwise;
#   WAYLAND_DISPLAY        the compositor's socket as an absolute path (sway, weston), unset
#                          under x11;
#   XDG_RUNTIME_DIR        a private directory (0700) of this session alone: the session bus,
#                          the accessibility bus and the program's own sockets live there;
#   DBUS_SESSION_BUS_ADDRESS  the session bus;
#   SWAYSOCK               sway's IPC socket, so that swaymsg works (sway only); sway's seat
#                          has a keyboard from the start, so keys typed with wtype arrive;
#   ONDREVO_DESKTOP, ONDREVO_DESKTOP_SCALE, ONDREVO_DESKTOP_OUTPUTS  as chosen;
#   LSAN_OPTIONS           under sway and weston, suppressions for what Qt's Wayland plugin
#                          leaves at exit (wayland_leaks.supp), before the caller's own.
# sway refuses to run as root, so when this runs as root the compositors run as the
# unprivileged user ondrevo-desktop (created here if missing, by one session at a time), in a
# runtime directory of their own; COMMAND keeps the caller's user and reaches the compositor
# by the absolute path.
# A compositor that cannot be started is a skip (77) when its program is missing, else a
# failure.
set -euo pipefail

desktop=${ONDREVO_DESKTOP:-x11}
scale=${ONDREVO_DESKTOP_SCALE:-1}
outputs=${ONDREVO_DESKTOP_OUTPUTS:-1}
transform=${ONDREVO_DESKTOP_TRANSFORM:-normal}
export ONDREVO_DESKTOP=$desktop ONDREVO_DESKTOP_SCALE=$scale ONDREVO_DESKTOP_OUTPUTS=$outputs
compositor_user=ondrevo-desktop

session=$(mktemp -d)
compositor_dir=
server_pid=
bus_pid=
keyboard_pid=
cleanup() {
  [ -n "$keyboard_pid" ] && kill "$keyboard_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$session"
  [ -n "$compositor_dir" ] && rm -rf "$compositor_dir"
  true
}
trap cleanup EXIT
fail() {
  echo "desktop_session: $*" >&2
  for log in "$session"/*.log ${compositor_dir:+"$compositor_dir"/*.log}; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Waits for COMMAND to succeed, for up to a minute of the clock (not a count of tries, which
# a loaded machine stretches), giving up early if the process it depends on has died:
#   wait_for PID COMMAND [ARG...]
# The bound is generous because a start that takes long is only slow; one that never comes
# still fails.
wait_for() {
  local pid=$1 deadline=$((SECONDS + 60))
  shift
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { "$@"; return; }
    sleep 0.05
  done
  return 1
}

runtime=$session/runtime
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK

# Makes the compositor's user if it is missing. Sessions that start together must not each
# add it: useradd checks for the name before it locks the user database and, once it holds
# the lock, writes its entry by name, so a second useradd replaces the first one's user with
# a new uid and gid. A session that had already given its directory to the first uid would
# then start its compositor as the second, which cannot open its own runtime directory
# (sway: "Unable to open wayland socket"). So the check and the add are one step under a lock
# that every session takes: /etc itself, which useradd never replaces (it does replace
# /etc/passwd, by rename, so that file would not be one lock for all).
compositor_user_made() {
  local users
  exec {users}</etc
  flock -w 60 "$users" || fail "waited a minute for another session to add $compositor_user"
  if ! id -u "$compositor_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "$compositor_user" || fail "could not add the user $compositor_user"
  fi
  exec {users}<&-
}

# Runs a compositor as the unprivileged user when we are root, with nothing of our own
# environment but what it needs. Only for `as_compositor ... &`: it replaces its shell.
as_compositor() {
  local run=()
  if [ "$(id -u)" -eq 0 ]; then
    run=(setpriv --reuid="$compositor_user" --regid="$compositor_user" --clear-groups)
  fi
  # exec: started in the background, this subshell must become the compositor, so that the
  # pid the clean-up ends is the compositor's own (setpriv and env exec in turn).
  exec "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$compositor_dir" \
    XDG_RUNTIME_DIR="$compositor_dir" "$@"
}

# The first listening Wayland socket in the compositor's directory.
wayland_socket() {
  local socket
  for socket in "$compositor_dir"/wayland-*; do
    case $socket in *.lock) continue ;; esac
    [ -S "$socket" ] && { echo "$socket"; return 0; }
  done
  return 1
}

case $desktop in
x11)
  # -displayfd picks a free display number and reports it once the server accepts clients.
  # -noreset: by default the server resets whenever its last client leaves (say the
  # accessibility bus launcher, once it has set its root window property), and a client
  # that connects during the reset is refused ("could not connect to display").
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null -noreset \
    >"$session/xvfb.log" 2>&1 &
  server_pid=$!
  # A minute, as wait_for: the number comes as soon as the server is up.
  read -r -t 60 -u "$display_fd" display_number || fail "Xvfb did not start"
  exec {display_fd}<&-
  export DISPLAY=":$display_number"
  export QT_QPA_PLATFORM=xcb
  ;;
sway | weston)
  command -v "$desktop" >/dev/null || { echo "skipped: $desktop is not installed"; exit 77; }
  compositor_dir=$(mktemp -d)
  chmod 700 "$compositor_dir"
  if [ "$(id -u)" -eq 0 ]; then
    compositor_user_made
    chown "$compositor_user:" "$compositor_dir"
  fi
  if [ "$desktop" = sway ]; then
    # Fixed-size windows float at their own size; nothing else runs in the session.
    {
      printf 'output HEADLESS-1 mode 1920x1080 scale %s position 0 0 transform %s\n' \
        "$scale" "$transform"
      [ "$outputs" = 2 ] && printf 'output HEADLESS-2 mode 2560x1440 scale 1.25 position 4000 0\n'
      printf 'xwayland disable\n'
    } >"$compositor_dir/config"
    export SWAYSOCK=$compositor_dir/sway.sock
    as_compositor WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS="$outputs" \
      SWAYSOCK="$SWAYSOCK" sway --config "$compositor_dir/config" \
      >"$compositor_dir/sway.log" 2>&1 &
    server_pid=$!
    # Ready once every output carries its configured mode and scale.
    sway_ready() {
      swaymsg -t get_outputs -r 2>/dev/null |
        /usr/bin/python3 -c 'import json, sys
want = {"HEADLESS-1": (1920, float(sys.argv[1]))}
if sys.argv[2] == "2":
    want["HEADLESS-2"] = (2560, 1.25)
have = {o["name"]: (o["current_mode"]["width"], o["scale"]) for o in json.load(sys.stdin)}
sys.exit(0 if all(n in have and have[n][0] == w and abs(have[n][1] - s) < 1e-6
                  for n, (w, s) in want.items()) else 1)' \
          "$scale" "$outputs" 2>/dev/null
    }
    wait_for "$server_pid" sway_ready || fail "sway did not start with a 1920x1080 output at scale $scale"
    # The headless seat has no keyboard, and a client binds one only when the seat gains
    # it: keys from a short-lived virtual keyboard (wtype) could reach a client before it
    # has bound its keyboard, and be lost. A virtual keyboard that idles for the session
    # gives the seat its keyboard from the start.
    if command -v wtype >/dev/null; then
      WAYLAND_DISPLAY=$(wayland_socket) wtype -s 1800000 -k Shift_L >/dev/null 2>&1 &
      keyboard_pid=$!
      sway_keyboard() { swaymsg -t get_inputs -r 2>/dev/null | grep -q '"type": "keyboard"'; }
      wait_for "$server_pid" sway_keyboard || fail "sway's seat got no keyboard"
    fi
  else
    case $scale in
    *[!0-9]* | '' | 0) fail "weston takes whole scales only, not $scale" ;;
    esac
    [ $((1920 % scale)) -eq 0 ] && [ $((1080 % scale)) -eq 0 ] ||
      fail "1920x1080 is not a whole number of points at scale $scale"
    # The headless output's size is given in points; its mode is that times the scale.
    as_compositor weston --backend=headless-backend.so --use-pixman --no-config --idle-time=0 \
      --width=$((1920 / scale)) --height=$((1080 / scale)) --scale="$scale" \
      --socket=wayland-ondrevo --log="$compositor_dir/weston.log" \
      >"$compositor_dir/weston.out.log" 2>&1 &
    server_pid=$!
    wait_for "$server_pid" grep -q "Output 'headless' enabled" "$compositor_dir/weston.log" 2>/dev/null ||
      fail "weston did not start"
  fi
  wait_for "$server_pid" wayland_socket >/dev/null || fail "$desktop opened no Wayland socket"
  WAYLAND_DISPLAY=$(wayland_socket)
  export WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=wayland
  # For sanitizer builds: what Qt's Wayland plugin leaves at exit is not the program's. The
  # suppressions name frames deep in the stack, which only the slow unwinder sees.
  callers_lsan=${LSAN_OPTIONS:-}
  LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/wayland_leaks.supp"
  LSAN_OPTIONS+=":fast_unwind_on_malloc=0${callers_lsan:+:$callers_lsan}"
  export LSAN_OPTIONS
  ;;
*)
  fail "ONDREVO_DESKTOP is x11, sway or weston, not '$desktop'"
  ;;
esac

# A session bus of our own, its socket in the private runtime directory; the accessibility
# bus launcher and its registry are started on demand through the bus's standard service
# files, and put their own socket in XDG_RUNTIME_DIR too.
dbus-daemon --session --nofork --nopidfile --print-address=3 \
  --address="unix:path=$runtime/bus" 3>"$session/bus.address" >"$session/bus.log" 2>&1 &
bus_pid=$!
# It prints its address once it listens there.
wait_for "$bus_pid" test -s "$session/bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$session/bus.address")
export DBUS_SESSION_BUS_ADDRESS

# Qt's bridge otherwise waits for a screen reader to ask for accessibility.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0

set +e
"$@"
status=$?
set -e
# A failure may be the session's rather than the program's: its servers say so in their logs.
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  for log in "$session"/*.log ${compositor_dir:+"$compositor_dir"/*.log}; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
fi
exit "$status"
