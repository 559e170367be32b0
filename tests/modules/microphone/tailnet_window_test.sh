#!/usr/bin/env bash
# The window without and with the tailnet, in the real program:
#
#   tailnet_window_test.sh ONDREVO FAKE_VIEWER RECEIVER
#
# Ondrevo runs in a laptop's namespace whose only route of its own leads into a LAN
# (tailnet_services.sh), with a stand-in viewer installed in private XDG directories; its
# buttons are pressed through accessibility. Without Tailscale, "Open desktop" must show
# "Tailscale does not reach …" and start no viewer; with it, start the viewer as before.
# Without Tailscale the microphone must not start, with the same sentence; with it, it goes
# live, and when Tailscale then ends for good, the status must tell that it no longer reaches
# the host and the button offer "Turn microphone on" again. Nothing may reach the LAN.
# Runs inside desktop_session.sh (display, session bus).
set -euo pipefail

ondrevo=$1
fake_viewer=$2
receiver=$3
session_bus=$DBUS_SESSION_BUS_ADDRESS
source "$(dirname "$0")/audio_services.sh"
source "$(dirname "$0")/tailnet_services.sh"

source "$(dirname "$0")/window_steps.sh"

audio_require_root
audio_services_init
audio_server_start pulse
audio_tone_start 440
tailnet_netns_start
tailnet_receiver_start "$receiver"

tailnet_app_start "$ondrevo" "$fake_viewer" "$session_bus"
viewer=$TAILNET_VIEWER
app=$TAILNET_APP
shows "Computer: $TAILNET_HOST" 30 || fail "the window never showed the link"

refused="Tailscale does not reach $TAILNET_HOST. Connect Tailscale, then try again."
press "Open desktop" || fail "no desktop button"
shows "$refused" || fail "Open desktop without the tailnet did not say so"
# The sentence takes the launch's place in the same step: had a viewer been asked for, it
# would be recorded by now or never.
[ ! -e "$viewer.args" ] || fail "a viewer started without the tailnet"

tailnet_up
press "Open desktop" || fail "no desktop button"
shows "Desktop opened at" || fail "Open desktop with the tailnet did not open it"
audio_wait_for_file "$viewer.args" 10 || fail "no viewer started with the tailnet"
audio_track "$(head -n1 "$viewer.args")"

tailnet_down
press "Turn microphone on" || fail "no microphone button"
shows "$refused" || fail "the microphone without the tailnet did not say so"
before=$(tailnet_packets)

tailnet_up
press "Turn microphone on" || fail "the button did not stay \"Turn microphone on\""
shows "● Microphone is live to $TAILNET_HOST" || fail "the microphone did not go live"
tailnet_wait_for_packets $((before + 100)) 15 || fail "the stream did not reach the computer"

tailnet_down
shows "Microphone connection failed: Tailscale no longer reaches $TAILNET_HOST." 10 ||
  fail "the window did not tell that the tailnet is gone"
press "Turn microphone on" || fail "the button did not return to \"Turn microphone on\""
shows "$refused" || fail "the microphone started again without the tailnet"

lan=$(lan_packets)
echo "counts: lan $lan tailnet $(tailnet_packets)"
[ "$lan" -eq 0 ] || fail "packets reached the LAN"
echo "PASSED"
