#!/usr/bin/env bash
# The real microphone stream, end to end:
#
#   microphone_end_to_end.sh tone|port-taken|no-server DRIVER RECEIVER
#
# tone        a 440 Hz tone plays into the virtual microphone; the stream is started to the
#             peer namespace, runs four seconds and is stopped; the receiver must have got
#             the whole stream, unbroken, carrying the tone, and nothing after stop.
# port-taken  another socket holds UDP port 5004; the stream's failure text must reach
#             onFailure.
# no-server   no audio server at all; start must throw "No microphone is available.".
set -euo pipefail

case_name=$1
driver=$2
receiver=$3
source "$(dirname "$0")/audio_services.sh"

expect() {
  if ! "$@"; then
    echo "FAILED: $*"
    exit 1
  fi
}

driver_time() {
  awk -v event="$1" '$1 == event { print $2; exit }' "$AUDIO_WORK/driver.out"
}

run_tone() {
  audio_require_root
  audio_services_init
  audio_pulse_start
  audio_tone_start 440
  audio_netns_start

  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID

  local status=0
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 4 --linger 1.5 \
    >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  expect [ "$status" -eq 0 ]
  # Stopping the stream must not be reported as a failure of its connection.
  expect [ -z "$(driver_time failure)" ]

  kill -TERM "$receiver_pid"
  wait "$receiver_pid" || audio_fail "the receiver failed"
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 \
    --started-at "$(driver_time starting)" --stopped-at "$(driver_time stopped)"
}

run_port_taken() {
  audio_require_root
  audio_services_init
  audio_pulse_start
  audio_netns_start

  # The holder sits in the stream's own namespace, bound to 0.0.0.0:5004 without sharing.
  "${AUDIO_IN_MIC[@]}" "$receiver" record --port 5004 --out /dev/null \
    --ready "$AUDIO_WORK/ready" &
  audio_track $!
  audio_wait_for_file "$AUDIO_WORK/ready" 10 || audio_fail "the port holder did not start"

  local status=0
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 20 \
    --until-failure >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  expect [ "$status" -eq 0 ]
  local text
  text=$(awk '$1 == "failure" { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$AUDIO_WORK/driver.out")
  # The socket's own wording of EADDRINUSE, whatever it is exactly, names the address in use.
  expect grep -qi 'in use' <<<"$text"
}

run_no_server() {
  audio_services_init
  audio_pulse_absent
  local status=0
  # Loopback: even a stream that wrongly started could send nowhere but this machine.
  "$driver" --host 127.0.0.1 --seconds 1 >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  expect [ "$status" -eq 2 ]
  expect grep -qx 'error No microphone is available\.' "$AUDIO_WORK/driver.out"
}

case $case_name in
  tone) run_tone ;;
  port-taken) run_port_taken ;;
  no-server) run_no_server ;;
  *) echo "unknown case $case_name" >&2; exit 64 ;;
esac
echo "PASSED: $case_name"
