#!/usr/bin/env bash
# The microphone stream and the tailnet, end to end:
#
#   tailnet_end_to_end.sh CASE DRIVER RECEIVER
#
# The stream runs in a laptop's namespace whose only route of its own is the default route
# into a LAN namespace; Tailscale is a real tun device with its routes as on Linux, carried to
# the computer's namespace (tailnet_services.sh). Each case prints what the LAN, the tailnet
# and the carrier saw, and no case may put one packet on the LAN.
#
# no-tailnet   Tailscale not running, the microphone there: start must throw "Tailscale does
#              not reach …" and leave no capture thread behind.
# not-a-peer   Tailscale up, the host in 100.64.0.0/10 but no peer (no route of its own in
#              table 52, so the main table's, into the LAN): refused with the same sentence.
# carrier-macvlan, carrier-bridge
#              no Tailscale, and the laptop's uplink a carrier's CGNAT line: a macvlan (or a
#              bridge) holding 100.72.3.4/10 with the default route through it, and the host
#              100.101.2.3 on its link: refused with the same sentence, and not one frame to
#              the carrier (not even the question for its address).
# up           the stream goes through the tailnet, whole and carrying the tone, from a socket
#              bound to tailscale0.
# restart      Tailscale restarted mid-stream: tailscale0 deleted, made anew a second later
#              with the same address; the stream must resume within a second of its
#              return, with no failure.
# withdrawn    the peer's route withdrawn from table 52 for two seconds while tailscale0 and
#              its address stay (where a socket that only had Tailscale's source address sent
#              on by the default route); nothing may go meanwhile, not even into tailscale0,
#              and the stream must resume within a second of the route's return, with no
#              failure.
# gone         Tailscale ends for good mid-stream: onFailure must come with "Tailscale no
#              longer reaches …" 5 to 7 seconds after.
set -euo pipefail

case_name=$1
driver=$2
receiver=$3
source "$(dirname "$0")/audio_services.sh"
source "$(dirname "$0")/tailnet_services.sh"


driver_text() {
  awk -v event="$1" '$1 == event { $1 = ""; if (event == "failure") $2 = ""; sub(/^ +/, ""); print; exit }' \
    "$AUDIO_WORK/driver.out"
}

# The receiver records at the computer.
receiver_start() { tailnet_receiver_start "$receiver"; }

receiver_stop() {
  kill -TERM "$TAILNET_RECEIVER_PID"
  wait "$TAILNET_RECEIVER_PID" || audio_fail "the receiver failed"
}

# The counts of the case, and none on the LAN (nor to the carrier, where there is one).
report_and_expect_clear_lan() {
  local lan tailnet carrier=none
  lan=$(lan_packets)
  tailnet=$(tailnet_packets)
  [ -z "$TAILNET_NS_CARRIER" ] || carrier=$(carrier_packets)
  echo "counts: lan $lan tailnet $tailnet carrier $carrier"
  audio_expect [ "$lan" -eq 0 ]
  [ "$carrier" = none ] || audio_expect [ "$carrier" -eq 0 ]
}

# expect_refused HOST: the driver, asked for HOST, must refuse with the tailnet's sentence,
# capturing nothing and sending nothing.
expect_refused() {
  local status=0
  "${TAILNET_IN_LAPTOP[@]}" "$driver" --host "$1" --seconds 2 >"$AUDIO_WORK/driver.out" ||
    status=$?
  cat "$AUDIO_WORK/driver.out"
  # What was sent, before any verdict, so that a stream that did start shows where it went.
  report_and_expect_clear_lan
  audio_expect [ "$status" -eq 2 ]
  audio_expect [ "$(driver_text error)" = \
    "Tailscale does not reach $1. Connect Tailscale, then try again." ]
  audio_expect [ "$(driver_text capture_threads)" = 0 ]
}

# The stream's socket, as ss shows it in the laptop's namespace: bound to tailscale0, it
# reads 100.100.0.1%tailscale0:5004.
expect_pinned() {
  local sockets
  sockets=$("${TAILNET_IN_LAPTOP[@]}" ss -Hnau 'sport = :5004')
  echo "socket: $sockets"
  audio_expect grep -q "%tailscale0:5004 " <<<"$sockets"
}

# expect_resumed SINCE: the stream must come back through the tailnet within a second of
# SINCE (when the tailnet did), and how long it took is printed.
expect_resumed() {
  local back=$1 before
  before=$(tailnet_packets)
  tailnet_wait_for_packets $((before + 1)) 1 || {
    echo "FAILED: the stream did not resume within a second"
    exit 1
  }
  echo "resumed after $((($(audio_now) - back) / 1000000)) ms (bound 1000)"
}

stream_start() { tailnet_stream_start "$driver" "$@"; }
stream_wait() { tailnet_stream_wait; }

audio_require_root
audio_services_init
tailnet_netns_start

case $case_name in
  no-tailnet)
    audio_server_start pulse
    expect_refused "$TAILNET_HOST"
    ;;
  not-a-peer)
    audio_server_start pulse
    tailnet_up
    expect_refused 100.64.0.9
    ;;
  carrier-macvlan | carrier-bridge)
    audio_server_start pulse
    tailnet_carrier_uplink "${case_name#carrier-}"
    expect_refused 100.101.2.3
    ;;
  up)
    audio_server_start pulse
    audio_tone_start 440
    tailnet_up
    receiver_start
    stream_start --seconds 3 --linger 1
    tailnet_wait_for_packets 50 15 || audio_fail "the stream did not reach the computer"
    expect_pinned
    audio_expect stream_wait
    audio_expect [ -z "$(audio_driver_time failure)" ]
    receiver_stop
    "$receiver" check "$AUDIO_WORK/capture" --tone 440 \
      --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)"
    report_and_expect_clear_lan
    ;;
  restart | withdrawn)
    audio_server_start pulse
    audio_tone_start 440
    tailnet_up
    receiver_start
    stream_start --seconds 7
    tailnet_wait_for_packets 100 15 || audio_fail "the stream did not reach the computer"
    if [ "$case_name" = restart ]; then
      tailnet_down
      sleep 1
      tailnet_up
    else
      tailnet_route_withdraw
      # What was on its way when the route went may still arrive; after that, nothing.
      sleep 0.2
      before=$(tailnet_packets)
      sleep 1.8
      while_away=$(($(tailnet_packets) - before))
      tailnet_route_restore
      echo "delivered while the route was away: $while_away"
      audio_expect [ "$while_away" -eq 0 ]
    fi
    expect_resumed "$(audio_now)"
    audio_expect stream_wait
    audio_expect [ -z "$(audio_driver_time failure)" ]
    receiver_stop
    report_and_expect_clear_lan
    ;;
  gone)
    audio_server_start pulse
    audio_tone_start 440
    tailnet_up
    receiver_start
    stream_start --until-failure --seconds 20
    tailnet_wait_for_packets 100 15 || audio_fail "the stream did not reach the computer"
    gone=$(audio_now)
    tailnet_down
    audio_expect stream_wait
    audio_expect [ "$(driver_text failure)" = "Tailscale no longer reaches $TAILNET_HOST." ]
    after=$((($(audio_driver_time failure) - gone) / 1000000))
    echo "failure after $after ms (bounds 5000 to 7000)"
    audio_expect [ "$after" -ge 5000 ]
    audio_expect [ "$after" -le 7000 ]
    receiver_stop
    report_and_expect_clear_lan
    ;;
  *)
    audio_fail "unknown case $case_name"
    ;;
esac
echo "PASSED"
