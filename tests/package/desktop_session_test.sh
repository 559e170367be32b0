#!/usr/bin/env bash
# desktop_session_test.sh TOOLS: desktop sessions started all at once, as the suite starts
# them on a busy machine, on a system that has no compositor user yet (a fresh root): each
# one starts, and none shares a display, a Wayland socket, a bus or a runtime directory with
# another. Runs as root, in a mount namespace of its own whose /etc is a throwaway layer over
# the system's, so that the user the sessions add is gone with it.
set -euo pipefail
tools=${1:?usage: desktop_session_test.sh TOOLS}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root, to add the compositor's user"; exit 77; }
for program in sway weston Xvfb dbus-daemon; do
  command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done

if [ "${2:-}" != --inside ]; then
  exec unshare --mount --propagation private "$0" "$tools" --inside
fi

work=$(mktemp -d)
trap 'umount -l /etc 2>/dev/null; umount -l "$work" 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs -o mode=700 tmpfs "$work"
mkdir "$work/upper" "$work/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/upper,workdir=$work/work" /etc
user=ondrevo-desktop
# Not userdel: it refuses while another test's compositor runs as the user.
for file in passwd group shadow gshadow; do
  [ -e "/etc/$file" ] && sed -i "/^$user:/d" "/etc/$file"
done
! id -u "$user" >/dev/null 2>&1 || { echo "FAIL: could not take $user away"; exit 1; }

# Each session reports what it was given, and proves its display server answers.
# shellcheck disable=SC2016 # expanded by the session's shell
report='printf "%s %s %s\n" "${WAYLAND_DISPLAY:-$DISPLAY}" "$XDG_RUNTIME_DIR" "$DBUS_SESSION_BUS_ADDRESS"
  if [ "$ONDREVO_DESKTOP" = sway ]; then swaymsg -t get_version >/dev/null
  elif [ "$ONDREVO_DESKTOP" = x11 ]; then xdpyinfo >/dev/null
  else [ -S "$WAYLAND_DISPLAY" ]; fi
  dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId >/dev/null'
desktops=(sway sway sway sway sway sway weston weston x11 x11 x11)
pids=()
for i in "${!desktops[@]}"; do
  ONDREVO_DESKTOP=${desktops[$i]} ONDREVO_DESKTOP_SCALE=1 \
    "$tools/desktop_session.sh" sh -c "$report" >"$work/$i.out" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!desktops[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL: session $i (${desktops[$i]}) did not run:"
    cat "$work/$i.out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

# Every display, runtime directory and bus address is one session's alone.
for column in 1 2 3; do
  shared=$(cat "$work"/*.out | cut -d' ' -f"$column" | sort | uniq -d)
  [ -z "$shared" ] || { echo "FAIL: sessions shared $shared"; exit 1; }
done
[ "$(grep -c "^$user:" /etc/passwd)" -eq 1 ] || { echo "FAIL: $user is not in /etc/passwd once"; exit 1; }
echo "${#desktops[@]} sessions started at once (${desktops[*]}), each with its own display, runtime directory and bus"
