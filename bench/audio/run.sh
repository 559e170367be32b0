#!/usr/bin/env bash
# Benchmarks of the microphone stream; figures are printed, nothing is asserted.
#
#   bench/audio/run.sh BUILD_DIR
#
# 1. Conversion and packetising on their own: CPU seconds per minute of 44 100 Hz stereo
#    float input (Google Benchmark).
# 2. The whole stream on the virtual microphone of a private audio server, against the stock
#    GStreamer pipeline that sends the same stream (L16, 48 kHz mono, 10 ms packets, payload
#    type 127, from and to UDP port 5004), one after the other in the same run: latency from
#    a click played into the microphone to the first datagram that carries it, CPU seconds
#    per minute of streaming (the sender alone, and with the audio server's share), peak
#    memory, and the spread of the intervals between datagrams. Needs root (namespaces).
#
# ONDREVO_BENCH_STREAM_SECONDS sets how long each stream is measured (default 30).
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${ONDREVO_BENCH_STREAM_SECONDS:-30}
warmup=3

receiver=$build/tests/platform/audio/rtp_receiver
driver=$build/tests/platform/audio/microphone_driver
injector=$build/bench/audio/click_injector
conversion=$build/bench/audio/audio_conversion_benchmark

echo "-- conversion and packetising"
if [ -x "$conversion" ]; then
  "$conversion" --benchmark_counters_tabular=true
else
  echo "(not built)"
fi

echo "-- whole stream against GStreamer (${seconds} s each)"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: network namespaces need root"
  exit 0
fi
for tool in "$receiver" "$driver" "$injector"; do
  if [ ! -x "$tool" ]; then
    echo "skipped: $tool is not built (configure with the tests on)"
    exit 0
  fi
done
command -v gst-launch-1.0 >/dev/null || { echo "skipped: gst-launch-1.0 is not installed"; exit 0; }

source "$root/tests/platform/audio/audio_services.sh"
audio_services_init
audio_pulse_start
audio_netns_start

"$injector" --out "$AUDIO_WORK/clicks" 2>"$AUDIO_WORK/injector.log" &
audio_track $!
sleep 1.5

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
peak_kib() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

# measure NAME COMMAND...: runs the sender in the stream's namespace, measures it over
# $seconds of steady streaming after $warmup seconds, and leaves "name value" lines in
# $AUDIO_WORK/NAME.figures.
measure() {
  local name=$1
  shift
  local capture=$AUDIO_WORK/$name.capture
  audio_receiver_start "$receiver" "$capture"
  local receiver_pid=$AUDIO_RECEIVER_PID

  "${AUDIO_IN_MIC[@]}" "$@" >"$AUDIO_WORK/$name.out" 2>&1 &
  local sender=$!
  audio_track "$sender"
  sleep "$warmup"
  if ! kill -0 "$sender" 2>/dev/null; then
    echo "$name did not keep running:"
    cat "$AUDIO_WORK/$name.out"
    kill -TERM "$receiver_pid"
    wait "$receiver_pid" || true
    : >"$AUDIO_WORK/$name.figures"
    return 0
  fi
  local sender0 server0 sender1 server1 peak
  sender0=$(cpu_ticks "$sender")
  server0=$(cpu_ticks "$AUDIO_PULSE_PID")
  sleep "$seconds"
  sender1=$(cpu_ticks "$sender")
  server1=$(cpu_ticks "$AUDIO_PULSE_PID")
  peak=$(peak_kib "$sender")
  kill -TERM "$sender" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  sleep 0.5
  kill -TERM "$receiver_pid"
  wait "$receiver_pid" || true

  {
    awk -v a="$sender0" -v b="$sender1" -v t="$ticks" -v s="$seconds" \
      'BEGIN { printf "cpu_s_per_min %.3f\n", (b - a) / t / s * 60 }'
    awk -v a="$sender0" -v b="$sender1" -v c="$server0" -v d="$server1" -v t="$ticks" -v s="$seconds" \
      'BEGIN { printf "cpu_with_server_s_per_min %.3f\n", ((b - a) + (d - c)) / t / s * 60 }'
    echo "peak_rss_mib $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
    "$receiver" report "$capture"
    "$receiver" latency "$capture" "$AUDIO_WORK/clicks"
  } >"$AUDIO_WORK/$name.figures"
}

# Both senders are ended by SIGTERM right after the measurement (a background job of a
# script ignores SIGINT), so both streams last as long.
measure ondrevo "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds $((seconds + warmup + 60))
measure gstreamer gst-launch-1.0 -q pulsesrc ! audioconvert ! audioresample \
  ! audio/x-raw,format=S16BE,rate=48000,channels=1 \
  ! rtpL16pay pt=127 min-ptime=10000000 max-ptime=10000000 \
  ! udpsink host="$AUDIO_PEER_ADDRESS" port=5004 bind-port=5004

figure() {
  awk -v k="$2" '$1 == k { print $2; exit }' "$AUDIO_WORK/$1.figures"
}

printf '%-28s %12s %12s %8s\n' figure Ondrevo GStreamer ratio
for key in latency_p50_ms latency_min_ms latency_max_ms cpu_s_per_min cpu_with_server_s_per_min \
  peak_rss_mib interval_p50_ms interval_p99_ms interval_max_ms rate; do
  a=$(figure ondrevo "$key")
  b=$(figure gstreamer "$key")
  awk -v k="$key" -v a="${a:-nan}" -v b="${b:-nan}" 'BEGIN {
    r = (b + 0 != 0) ? sprintf("%.2f", a / b) : "-"
    printf "%-28s %12s %12s %8s\n", k, a, b, r
  }'
done
echo "(ratio = Ondrevo / GStreamer; clicks found: Ondrevo $(figure ondrevo found), GStreamer $(figure gstreamer found);"
echo " CPU is user + system time over the steady ${seconds} s; over the veth pair the kernel's"
echo " delivery to the receiver is charged to the sender, alike for both; 'with_server' adds"
echo " the audio server's own time while each ran)"
