#!/usr/bin/env bash
# The window and tailscaled's word, in the real program:
#
#   tailscale_window_test.sh ONDREVO FAKE_VIEWER RECEIVER
#
# As tailnet_window_test.sh, with a fake tailscaled (tailscaled_services.sh) at tailscaled's
# own path, in a mount namespace of the test's own. For each state of Tailscale that gives a
# reason, "Open desktop" and "Turn microphone on" must show its sentence and start nothing.
# With tailscaled slow (8 s) or without its socket, both must answer within 2 s, the route
# deciding (Tailscale down: its sentence). With the peer online the viewer starts and the
# microphone goes live; when the peer then goes offline, the status must say so within
# 10 s and the button offer "Turn microphone on" again. Nothing may reach the LAN.
# Runs inside desktop_session.sh (display, session bus).
set -euo pipefail

source "$(dirname "$0")/audio_services.sh"
source "$(dirname "$0")/tailnet_services.sh"
source "$(dirname "$0")/tailscaled_services.sh"
tailscaled_private_mounts "$0" "$@"

ondrevo=$1
fake_viewer=$2
receiver=$3
session_bus=$DBUS_SESSION_BUS_ADDRESS

source "$(dirname "$0")/window_steps.sh"

# Both buttons, each to show SENTENCE within S seconds and to start nothing.
both_refuse() {
  local sentence=$1 within=${2:-10}
  local pressed
  pressed=$(audio_now)
  press "Open desktop" || fail "no desktop button"
  shows "$sentence" "$within" || fail "Open desktop did not say: $sentence"
  echo "shown after $((($(audio_now) - pressed) / 1000000)) ms"
  [ ! -e "$viewer.args" ] || fail "a viewer started: $sentence"
  # The microphone's sentence replaces the desktop's; "Microphone is off." comes between
  # only when a stream stops, and none runs.
  press "Turn microphone on" || fail "no microphone button"
  shows "$sentence" "$within" || fail "the microphone did not say: $sentence"
}

audio_require_root
audio_services_init
audio_server_start pulse
audio_tone_start 440
tailnet_netns_start
tailnet_receiver_start "$receiver"
tailscaled_start running

tailnet_app_start "$ondrevo" "$fake_viewer" "$session_bus"
viewer=$TAILNET_VIEWER
app=$TAILNET_APP
shows "Computer: $TAILNET_HOST" 30 || fail "the window never showed the link"

# With Tailscale up as the kernel sees it, so that only tailscaled's word refuses. Two
# reasons in a row never show the same sentence, so each is seen anew.
tailnet_up
host=$TAILNET_HOST
while IFS='|' read -r scenario sentence; do
  tailscaled_says "$scenario"
  both_refuse "$sentence"
  echo "$scenario: refused"
done <<TABLE
needs-login|Tailscale is logged out. Log in to Tailscale, then try again.
stopped|Tailscale is not connected. Connect Tailscale, then try again.
needs-machine-auth|This computer is waiting for approval on your tailnet. Approve it, then try again.
starting|Tailscale is still starting. Try again in a moment.
no-tun|Tailscale runs without its network interface, so $host cannot be reached.
no-state|Tailscale is still starting. Try again in a moment.
not-on-tailnet|$host is not on your tailnet. Check that Tailscale is logged in to the right account.
offline|$host is offline on your tailnet (last seen 12 minutes ago).
offline-never-seen|$host is offline on your tailnet.
expired|$host's key has expired on your tailnet. Renew it, then try again.
TABLE

# tailscaled slow, and then without its socket: the route decides, within 2 s; Tailscale
# down as the kernel sees it, the route's sentence. The slow one would say "logged out".
refused="Tailscale does not reach $TAILNET_HOST. Connect Tailscale, then try again."
tailnet_down
tailscaled_says needs-login 8
both_refuse "$refused" 2
echo "tailscaled slow: the route decided"
# Another sentence between the two, so that the second is seen anew.
tailscaled_says stopped
press "Open desktop" || fail "no desktop button"
shows "Tailscale is not connected." || fail "Open desktop did not say Tailscale is stopped"
tailscaled_stop
both_refuse "$refused" 2
echo "no socket: the route decided"
tailscaled_start running

# The peer online: the viewer starts, the microphone goes live; then the peer goes offline.
tailnet_up
press "Open desktop" || fail "no desktop button"
shows "Desktop opened at" || fail "Open desktop with the peer online did not open it"
audio_wait_for_file "$viewer.args" 10 || fail "no viewer started with the peer online"
audio_track "$(head -n1 "$viewer.args")"

before=$(tailnet_packets)
press "Turn microphone on" || fail "no microphone button"
shows "● Microphone is live to $TAILNET_HOST" || fail "the microphone did not go live"
tailnet_wait_for_packets $((before + 100)) 15 || fail "the stream did not reach the computer"

said=$(audio_now)
tailscaled_says offline
shows "Microphone connection failed: $TAILNET_HOST went offline on your tailnet." 12 ||
  fail "the window did not tell that the peer went offline"
echo "failure shown after $((($(audio_now) - said) / 1000000)) ms (bound 10000)"
[ $((($(audio_now) - said) / 1000000)) -le 10000 ] || fail "the failure came too late"
press "Turn microphone on" || fail "the button did not return to \"Turn microphone on\""
shows "$host is offline on your tailnet (last seen 12 minutes ago)." ||
  fail "the microphone started again with the peer offline"

lan=$(lan_packets)
echo "counts: lan $lan tailnet $(tailnet_packets)"
[ "$lan" -eq 0 ] || fail "packets reached the LAN"
echo "PASSED"
