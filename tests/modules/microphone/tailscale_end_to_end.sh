#!/usr/bin/env bash
# The microphone stream and tailscaled's word, end to end:
#
#   tailscale_end_to_end.sh CASE DRIVER RECEIVER
#
# As tailnet_end_to_end.sh, with Tailscale up as the kernel sees it (tailscale0, the route in
# table 52), and a fake tailscaled (tailscaled_services.sh) at tailscaled's own path in a
# mount namespace of the test's own, saying what the case needs. No case may put one packet
# on the LAN.
#
# refused      each state of Tailscale that gives a reason: start must throw its sentence,
#              leave no capture thread behind and send nothing
# online       the peer online: the stream goes through the tailnet, with no failure
# slow         tailscaled answers only after 8 s (and would say it is logged out): start
#              returns within 2 s and the route decides, so the stream goes
# no-socket    no tailscaled at all: the route decides, the stream goes
# offline      the peer goes offline mid-stream: onFailure with "… went offline on your
#              tailnet." within 10 s of tailscaled saying so
# silent       tailscaled stops answering mid-stream (each question held for 8 s): nothing
#              fails
set -euo pipefail

source "$(dirname "$0")/audio_services.sh"
source "$(dirname "$0")/tailnet_services.sh"
source "$(dirname "$0")/tailscaled_services.sh"
tailscaled_private_mounts "$0" "$@"

case_name=$1
driver=$2
receiver=$3

driver_text() {
  awk -v event="$1" '$1 == event { $1 = ""; if (event == "failure") $2 = ""; sub(/^ +/, ""); print; exit }' \
    "$AUDIO_WORK/driver.out"
}

receiver_start() { tailnet_receiver_start "$receiver"; }

stream_start() { tailnet_stream_start "$driver" "$@"; }
stream_wait() { tailnet_stream_wait; }

# A stream of some seconds that must go through and not fail.
expect_stream_goes() {
  stream_start --seconds 3
  tailnet_wait_for_packets 100 15 || audio_fail "the stream did not reach the computer"
  audio_expect stream_wait
  audio_expect [ -z "$(audio_driver_time failure)" ]
}

report_and_expect_clear_lan() {
  local lan
  lan=$(lan_packets)
  echo "counts: lan $lan tailnet $(tailnet_packets)"
  audio_expect [ "$lan" -eq 0 ]
}

audio_require_root
audio_services_init
tailnet_netns_start
audio_server_start pulse
# A microphone that someone speaks into: an idle virtual microphone (a null sink with nothing
# playing) runs at its longest latency and hands its first samples over only after 2 s.
audio_tone_start 440
tailnet_up

case $case_name in
  refused)
    tailscaled_start running
    host=$TAILNET_HOST
    while IFS='|' read -r scenario sentence; do
      tailscaled_says "$scenario"
      status=0
      stream_start --seconds 2
      stream_wait || status=$?
      echo "$scenario: status $status"
      audio_expect [ "$status" -eq 2 ]
      audio_expect [ "$(driver_text error)" = "$sentence" ]
      audio_expect [ "$(driver_text capture_threads)" = 0 ]
    done <<TABLE
needs-login|Tailscale is logged out. Log in to Tailscale, then try again.
stopped|Tailscale is not connected. Connect Tailscale, then try again.
needs-machine-auth|This computer is waiting for approval on your tailnet. Approve it, then try again.
no-state|Tailscale is still starting. Try again in a moment.
starting|Tailscale is still starting. Try again in a moment.
no-tun|Tailscale runs without its network interface, so $host cannot be reached.
not-on-tailnet|$host is not on your tailnet. Check that Tailscale is logged in to the right account.
offline|$host is offline on your tailnet (last seen 12 minutes ago).
offline-never-seen|$host is offline on your tailnet.
expired|$host's key has expired on your tailnet. Renew it, then try again.
TABLE
    audio_expect [ "$(tailnet_packets)" -eq 0 ]
    ;;
  online)
    tailscaled_start running
    receiver_start
    expect_stream_goes
    ;;
  slow)
    tailscaled_start needs-login 8
    receiver_start
    expect_stream_goes
    took=$((($(audio_driver_time started) - $(audio_driver_time starting)) / 1000000))
    echo "start took $took ms (bound 2000)"
    audio_expect [ "$took" -lt 2000 ]
    ;;
  no-socket)
    tailscaled_absent
    receiver_start
    expect_stream_goes
    ;;
  offline | silent)
    tailscaled_start running
    receiver_start
    stream_start --until-failure --seconds 16
    tailnet_wait_for_packets 100 15 || audio_fail "the stream did not reach the computer"
    said=$(audio_now)
    if [ "$case_name" = offline ]; then
      tailscaled_says offline
      audio_expect stream_wait
      audio_expect [ "$(driver_text failure)" = "$TAILNET_HOST went offline on your tailnet." ]
      after=$((($(audio_driver_time failure) - said) / 1000000))
      echo "failure after $after ms (bound 10000)"
      audio_expect [ "$after" -le 10000 ]
    else
      tailscaled_says running 8
      status=0
      stream_wait || status=$?
      # 4: the stream ran its whole time without a failure.
      audio_expect [ "$status" -eq 4 ]
    fi
    ;;
  *)
    audio_fail "unknown case $case_name"
    ;;
esac
report_and_expect_clear_lan
echo "PASSED"
