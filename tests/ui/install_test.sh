#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a desktop would: the files land
# in their standard places and validate, xdg-mime makes Ondrevo the ondrevo:// handler,
# xdg-open of a link starts the installed program with that link, a second xdg-open
# reaches the running window, and Ctrl+Q in the window ends it with success.
# Runs inside tests/tools/desktop_session.sh, which gives it a display and accessibility:
# Xvfb (keys sent with xdotool) or sway (keys sent with wtype, windows found with swaymsg).
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
texts="$(cd "$(dirname "$0")/../tools" && pwd)/window_texts.py"

if [ -n "${SWAYSOCK:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  desktop_tools=(swaymsg wtype)
  display_env=(WAYLAND_DISPLAY="$WAYLAND_DISPLAY" QT_QPA_PLATFORM=wayland)
elif [ -n "${DISPLAY:-}" ]; then
  desktop_tools=(xwininfo xdotool)
  display_env=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb)
else
  echo "skipped: no X display or sway (run through desktop_session.sh)"
  exit 77
fi
for tool in "${desktop_tools[@]}" xdg-mime xdg-open desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
chmod 700 "$work"
open_pid=
app_pid=
cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$open_pid" ] && kill "$open_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

desktop=$prefix/share/applications/ondrevo.desktop
metainfo=$prefix/share/metainfo/com.ondrevo.Ondrevo.metainfo.xml
for file in "$prefix/bin/ondrevo" "$desktop" "$metainfo" \
            "$prefix/share/icons/hicolor/scalable/apps/ondrevo.svg"; do
  [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
[ -x "$prefix/bin/ondrevo" ] || fail "the program is not executable"
desktop-file-validate "$desktop" || fail "desktop entry"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "metainfo"
grep -qx 'Exec=ondrevo %u' "$desktop" || fail "Exec line"
grep -qx 'MimeType=x-scheme-handler/ondrevo;' "$desktop" || fail "MimeType line"

# A desktop session of nobody in particular: its own home, configuration and runtime
# directory, only the scratch prefix for applications, no desktop environment's tools.
mkdir -p "$work/home" "$work/config" "$work/data"
mkdir -m 700 "$work/runtime"
session=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION
  -u GNOME_DESKTOP_SESSION_ID -u DISPLAY -u WAYLAND_DISPLAY -u BROWSER
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  XDG_DATA_DIRS="$prefix/share" XDG_RUNTIME_DIR="$work/runtime"
  PATH="$prefix/bin:$PATH" "${display_env[@]}")

"${session[@]}" xdg-mime default ondrevo.desktop x-scheme-handler/ondrevo
handler=$("${session[@]}" xdg-mime query default x-scheme-handler/ondrevo)
[ "$handler" = ondrevo.desktop ] || fail "handler is '$handler'"

# The program's window, once shown: an X window id, or sway's container id.
find_window() {
  if [ -n "${SWAYSOCK:-}" ]; then
    swaymsg -t get_tree -r 2>/dev/null | /usr/bin/python3 -c 'import json, sys
def walk(node):
    if node.get("pid") == int(sys.argv[1]) and node.get("visible"):
        print(node["id"])
        return True
    return any(walk(c) for c in node.get("nodes", []) + node.get("floating_nodes", []))
walk(json.load(sys.stdin))' "$app_pid"
  else
    xwininfo -root -children 2>/dev/null | awk '/\("ondrevo" "ondrevo"\)/ { print $1 }'
  fi
}

# Ctrl+Q in that window, as the user would type it with the window focused.
press_ctrl_q() {
  if [ -n "${SWAYSOCK:-}" ]; then
    swaymsg "[con_id=$window] focus" >/dev/null && wtype -M ctrl q -m ctrl
  else
    xdotool windowfocus --sync "$window" key ctrl+q
  fi
}

link='ondrevo://connect?host=100.64.0.9&bitrate=10&fps=60&dashboard=https://10.0.0.5/home'
"${session[@]}" xdg-open "$link" >"$work/open.log" 2>&1 &
open_pid=$!

# The installed program, started by xdg-open through the desktop entry, holding the link.
installed=$(readlink -f "$prefix/bin/ondrevo")
# Waits are bounded by the clock, not by a count of tries that a loaded machine stretches.
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$installed" ]; then
      app_pid=${proc#/proc/}
    fi
  done
  [ -n "$app_pid" ] && break
  sleep 0.1
done
[ -n "$app_pid" ] || { cat "$work/open.log"; fail "xdg-open started no ondrevo"; }
mapfile -d '' argv <"/proc/$app_pid/cmdline"
[ "${#argv[@]}" -eq 2 ] && [ "${argv[1]}" = "$link" ] || fail "arguments: ${argv[*]}"

window=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(find_window)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the started ondrevo showed no window"
echo "xdg-open started $installed with the link; window $window"
"$texts" "$app_pid" --contains 100.64.0.9 >/dev/null || fail "the window does not show the link"

# A link followed while Ondrevo runs reaches the running window; that launch ends at once.
second='ondrevo://connect?host=100.64.0.10&bitrate=10&fps=60&dashboard=https://10.0.0.5/home'
timeout 20 "${session[@]}" xdg-open "$second" || fail "second xdg-open"
"$texts" "$app_pid" --contains 100.64.0.10 >/dev/null ||
  fail "the running window did not get the second link"
echo "a second xdg-open reached the running window"

# xdg-open waits for the program and succeeds only when it exited with 0.
# The program itself is watched: the launch that started it may end before it does. A
# virtual keyboard's first keys can reach the compositor before the window has its keymap,
# and are lost then, on a loaded machine more often: the keys are typed again every 5 s, as
# a user would, which ends a program once as well as twice.
deadline=$((SECONDS + 30))
while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  press_ctrl_q || true
  retype=$((SECONDS + 5))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$retype" ]; do
    sleep 0.1
  done
done
kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+Q did not end ondrevo"
app_pid=
wait "$open_pid" || fail "ondrevo ended with a failure after Ctrl+Q"
open_pid=
echo "Ctrl+Q ended it cleanly"
