#!/usr/bin/env bash
# Benchmarks of the microphone stream; figures are printed, nothing is asserted.
#
#   bench/audio/run.sh BUILD_DIR
#
# 1. Conversion and packetising on their own: CPU seconds per minute of 44 100 Hz stereo
#    float input (Google Benchmark).
# 2. The whole stream on the virtual microphone of a private audio server, against
#    GStreamer's senders of the same stream (L16, 48 kHz mono, 10 ms packets, payload type
#    127, from and to UDP port 5004), one after the other in the same run: on PulseAudio
#    `pulsesrc`, on PipeWire (with wireplumber and pipewire-pulse) `pipewiresrc`, each as
#    shipped and as tuned for live sending. Figures: latency from a click played into the
#    microphone to the first datagram that carries it, CPU seconds per minute of streaming
#    (the sender alone, and with the audio server's processes), peak memory, the spread of
#    the intervals between datagrams and the receiver's RFC 3550 jitter; on PipeWire also
#    the quantum the graph runs while each records. Needs root (namespaces).
# 3. Where Ondrevo's delay goes on each server: fragment, resampler, hand-over to the work
#    thread, packet fill and the pacer's hold (delay_breakdown).
#
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${ONDREVO_BENCH_STREAM_SECONDS:-30}
warmup=3

receiver=$build/tests/modules/microphone/rtp_receiver
driver=$build/tests/modules/microphone/microphone_driver
injector=$build/bench/audio/click_injector
conversion=$build/bench/audio/audio_conversion_benchmark
breakdown=$build/bench/audio/delay_breakdown
clickdelay=$build/bench/audio/click_delay

echo "-- conversion and packetising"
if [ -x "$conversion" ]; then
  "$conversion" --benchmark_counters_tabular=true
else
  echo "(not built)"
fi

echo "-- whole stream against GStreamer's senders (${seconds} s each)"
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

ticks=$(getconf CLK_TCK)
results=$(mktemp -d "${TMPDIR:-/tmp}/ondrevo-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT

# bench_server SERVER: both senders on one server of its own, figures into
# $results/SERVER.NAME.figures. Runs in a subshell, whose exit ends the server.
bench_server() (
  local server=$1
  source "$root/tests/modules/microphone/audio_services.sh"
  audio_services_init
  audio_server_start "$server"
  audio_netns_start

  "$injector" --out "$AUDIO_WORK/clicks" 2>"$AUDIO_WORK/injector.log" &
  audio_track $!
  sleep 1.5

  # utime + stime of processes, in clock ticks.
  cpu_ticks() {
    local pid total=0
    for pid in "$@"; do
      total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
  }
  peak_kib() {
    awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
  }
  server_pids=("$AUDIO_PULSE_PID")
  if [ "$server" = pipewire ]; then
    server_pids+=("$AUDIO_PIPEWIRE_PID" "$AUDIO_WIREPLUMBER_PID")
  fi

  # The graph's quantum and rate, as pw-top shows them for the virtual microphone's driver.
  graph_quantum() {
    TERM=xterm timeout 2 script -qc "stty cols 200 rows 50; pw-top" /dev/null 2>/dev/null | python3 -c '
import re, sys
screen = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\([A-Z]", "", sys.stdin.read())
found = re.findall(r"R\s+\d+\s+(\d+)\s+(\d+)\s+[\d.]+[mu]s\s+[\d.]+[mu]s[^R]*?ondrevo_mic", screen)
print("%s/%s" % found[-1] if found else "unknown")' || echo unknown
  }

  # measure NAME COMMAND...: runs the sender in the stream's namespace, measures it over
  # $seconds of steady streaming after $warmup seconds, and leaves "name value" lines in
  # $results/SERVER.NAME.figures.
  measure() {
    local name=$1
    shift
    local capture=$AUDIO_WORK/$name.capture figures=$results/$server.$name.figures
    audio_receiver_start "$receiver" "$capture"
    local receiver_pid=$AUDIO_RECEIVER_PID

    "${AUDIO_IN_MIC[@]}" "$@" >"$AUDIO_WORK/$name.out" 2>&1 &
    local sender=$!
    audio_track "$sender"
    sleep "$warmup"
    if ! kill -0 "$sender" 2>/dev/null; then
      echo "$name did not keep running on $server:"
      cat "$AUDIO_WORK/$name.out"
      kill -TERM "$receiver_pid"
      wait "$receiver_pid" || true
      : >"$figures"
      return 0
    fi
    local quantum=-
    if [ "$server" = pipewire ] && command -v pw-top >/dev/null; then
      quantum=$(graph_quantum)
    fi
    local sender0 server0 sender1 server1 peak
    sender0=$(cpu_ticks "$sender")
    server0=$(cpu_ticks "${server_pids[@]}")
    sleep "$seconds"
    sender1=$(cpu_ticks "$sender")
    server1=$(cpu_ticks "${server_pids[@]}")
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
      echo "graph_quantum $quantum"
      "$receiver" report "$capture"
      "$receiver" latency "$capture" "$AUDIO_WORK/clicks"
      if [ -x "$clickdelay" ]; then
        "$clickdelay" "$capture" "$AUDIO_WORK/clicks"
      fi
    } >"$figures"
  }

  # Every sender is ended by SIGTERM right after the measurement (a background job of a
  # script ignores SIGINT), so all streams last as long. GStreamer's senders share their
  # tail; "tuned" is what an audio engineer would set for live sending: a short capture
  # buffer and a sink that sends as buffers come instead of holding them to the clock.
  local tail=(audioconvert ! audioresample ! audio/x-raw,format=S16BE,rate=48000,channels=1
    ! rtpL16pay pt=127 min-ptime=10000000 max-ptime=10000000
    ! udpsink host="$AUDIO_PEER_ADDRESS" port=5004 bind-port=5004)
  measure ondrevo "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds $((seconds + warmup + 60))
  if [ "$server" = pulse ] || [ -z "$native_pipewire" ]; then
    measure gst_pulsesrc gst-launch-1.0 -q pulsesrc ! "${tail[@]}"
    measure gst_pulsesrc_tuned gst-launch-1.0 -q pulsesrc latency-time=5000 buffer-time=20000 \
      ! "${tail[@]}" sync=false
  fi
  if [ "$server" = pipewire ]; then
    measure gst_pipewiresrc gst-launch-1.0 -q pipewiresrc ! "${tail[@]}"
    measure gst_pipewiresrc_tuned gst-launch-1.0 -q pipewiresrc \
      stream-properties="props,node.latency=480/48000" ! "${tail[@]}" sync=false
  fi

  # Where Ondrevo's delay goes, stage by stage, measured on the same virtual microphone.
  if [ -x "$breakdown" ]; then
    "$breakdown" --seconds 10 >"$results/$server.breakdown" 2>&1 || true
  fi
)

figure() {
  awk -v k="$2" '$1 == k { print $2; exit }' "$results/$1.figures" 2>/dev/null
}

# The sender each server is judged against, and the others shown beside it.
native_pipewire=
if gst-inspect-1.0 pipewiresrc >/dev/null 2>&1; then
  native_pipewire=yes
fi
for server in pulse pipewire; do
  if [ "$server" = pipewire ] && ! command -v pipewire-pulse >/dev/null; then
    echo "skipped PipeWire: pipewire-pulse is not installed"
    continue
  fi
  if [ "$server" = pulse ]; then
    senders=(ondrevo gst_pulsesrc gst_pulsesrc_tuned)
    peer=gst_pulsesrc_tuned
  elif [ -n "$native_pipewire" ]; then
    senders=(ondrevo gst_pipewiresrc gst_pipewiresrc_tuned)
    peer=gst_pipewiresrc_tuned
  else
    echo "(pipewiresrc is not installed: GStreamer's PulseAudio source stands in on PipeWire)"
    senders=(ondrevo gst_pulsesrc gst_pulsesrc_tuned)
    peer=gst_pulsesrc_tuned
  fi
  bench_server "$server"
  echo
  echo "-- on $([ "$server" = pulse ] && echo PulseAudio || echo "PipeWire (with wireplumber and pipewire-pulse)")"
  {
    printf '%s' figure
    for sender in "${senders[@]}"; do printf ' %s' "$sender"; done
    printf ' %s\n' "ondrevo/tuned"
    for key in latency_p50_ms latency_min_ms latency_max_ms click_beyond_fill_p50_ms \
      click_fill_p50_ms cpu_s_per_min cpu_with_server_s_per_min \
      peak_rss_mib interval_p50_ms interval_p99_ms interval_max_ms jitter_mean_ms jitter_max_ms \
      rate found graph_quantum; do
      printf '%s' "$key"
      for sender in "${senders[@]}"; do
        value=$(figure "$server.$sender" "$key")
        printf ' %s' "${value:--}"
      done
      awk -v a="$(figure "$server.ondrevo" "$key")" -v b="$(figure "$server.$peer" "$key")" 'BEGIN {
        printf " %s\n", (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b + 0 != 0) ? sprintf("%.2f", a / b) : "-"
      }'
    done
  } | column -t
  if [ -f "$results/$server.breakdown" ]; then
    echo
    echo "-- where Ondrevo's delay goes on $([ "$server" = pulse ] && echo PulseAudio || echo PipeWire)"
    cat "$results/$server.breakdown"
  fi
done
echo
echo "(ondrevo/tuned = Ondrevo / the tuned GStreamer sender of that server; CPU is user + system"
echo " time over the steady ${seconds} s; over the veth pair the kernel's delivery to the receiver"
echo " is charged to the sender, alike for all; 'with_server' adds the audio server's own time"
echo " while each ran (on PipeWire: pipewire, wireplumber and pipewire-pulse alike, whichever the"
echo " sender talks to); jitter is the receiver's RFC 3550 estimate at 48 kHz; graph_quantum is"
echo " the quantum/rate pw-top shows for the virtual microphone's driver; click_beyond_fill is"
echo " the click latency less the packet's wait for the samples after the click, click_fill that"
echo " wait, which depends on where each stream's packets happen to fall against the clicks)"
