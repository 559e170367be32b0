#!/usr/bin/env bash
# The window's microphone button, end to end, in the real program:
#
#   app_microphone_test.sh ONDREVO RECEIVER [SERVER]
#
# SERVER, as for microphone_end_to_end.sh, is pulse unless given.
# Ondrevo runs in the stream's namespace with a link to the peer namespace; its microphone
# button is pressed through accessibility, as a user's assistive tool would. The status must
# turn live, the receiver must get the tone, and after the second press the status must read
# off and nothing more may arrive. Then, live again, the audio server is killed: the status
# must leave the live text for the failure sentence and the button offer "Turn microphone
# on" again, which, with the server back, starts a new stream. Runs inside
# desktop_session.sh (display, session bus).
set -euo pipefail

ondrevo=$1
receiver=$2
server=${3:-pulse}
tools="$(cd "$(dirname "$0")/../../tools" && pwd)"
session_bus=$DBUS_SESSION_BUS_ADDRESS
source "$(dirname "$0")/audio_services.sh"

# The accessibility tools talk to the desktop session, not to the private audio server.
in_session() { DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/bin/python3 "$@"; }

fail() {
  echo "FAILED: $*"
  exit 1
}

audio_require_root
audio_services_init
audio_server_start "$server"
audio_tone_start 440
audio_netns_start

audio_receiver_start "$receiver" "$AUDIO_WORK/capture"

runtime="$AUDIO_WORK/app-runtime"
mkdir -m 0700 "$runtime"
"${AUDIO_IN_MIC[@]}" env DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$runtime" \
  "$ondrevo" "ondrevo://connect?host=$AUDIO_PEER_ADDRESS&dashboard=https://dashboard.example" &
app=$!
audio_track "$app"

in_session "$tools/window_texts.py" "$app" --wait 30 --contains "Computer: $AUDIO_PEER_ADDRESS" \
  >/dev/null || fail "the window never showed the link"

started=$(audio_now)
in_session "$tools/press_button.py" "$app" "Turn microphone on" || fail "no microphone button"
in_session "$tools/window_texts.py" "$app" --contains "● Microphone is live to $AUDIO_PEER_ADDRESS" \
  >/dev/null || fail "the status never turned live"
if [ "$server" != pulse ]; then
  audio_native_client "$(basename "$ondrevo")" || fail "Ondrevo is no native client of PipeWire"
fi
sleep 4

in_session "$tools/press_button.py" "$app" "Turn microphone off" || fail "the button did not turn"
in_session "$tools/window_texts.py" "$app" --contains "Microphone is off." >/dev/null ||
  fail "the status never turned off"
stopped=$(audio_now)
sleep 1.5

kill -TERM "$AUDIO_RECEIVER_PID"
wait "$AUDIO_RECEIVER_PID" || audio_fail "the receiver failed"
"$receiver" check "$AUDIO_WORK/capture" --tone 440 --started-at "$started" --stopped-at "$stopped" ||
  fail "the stream was not sound"

in_session "$tools/press_button.py" "$app" "Turn microphone on" || fail "no microphone button"
in_session "$tools/window_texts.py" "$app" --contains "● Microphone is live to $AUDIO_PEER_ADDRESS" \
  >/dev/null || fail "the status never turned live again"
# shellcheck disable=SC2119 # the audio server itself, which no argument names
audio_server_kill
in_session "$tools/window_texts.py" "$app" --wait 5 \
  --contains "Microphone connection failed: The audio server stopped the microphone." \
  >/dev/null || fail "the window did not tell of the audio server's end"
audio_server_restart
audio_tone_start 440
in_session "$tools/press_button.py" "$app" "Turn microphone on" ||
  fail "the button did not return to \"Turn microphone on\""
in_session "$tools/window_texts.py" "$app" --contains "● Microphone is live to $AUDIO_PEER_ADDRESS" \
  >/dev/null || fail "no new stream once the server was back"
in_session "$tools/press_button.py" "$app" "Turn microphone off" || fail "the button did not turn"
echo "PASSED"
