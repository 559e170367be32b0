#!/usr/bin/env bash
# Benchmarks of the microphone stream; figures are printed, nothing is asserted.
#
#   bench/audio/run.sh BUILD_DIR [ONDREVO_BUILD_DIR...]
#
# BUILD_DIR is a build of this tree with the tests and the benchmarks on; its tools record and
# judge. Ondrevo's sender is BUILD_DIR's own microphone_driver, or, when build trees are
# named after it, each of theirs in turn (any build with the tests on), beside each other in
# the same run: "ondrevo" the first, "ondrevo_2" and on the others.
#
# 1. Conversion and packetising on their own: CPU seconds per minute of 44 100 Hz stereo
#    float input (Google Benchmark).
# 2. The whole stream on the virtual microphone of a private audio server, against
#    GStreamer's senders of the same stream (L16, 48 kHz mono, 10 ms packets, payload type
#    127, from and to UDP port 5004), one after the other in the same run: on PulseAudio
#    `pulsesrc`, on PipeWire (with wireplumber and pipewire-pulse) `pipewiresrc`, each as
#    shipped and as tuned for live sending. Figures: each packet's wait beyond its fill (from
#    its last sample being played into the microphone to its arrival), p50 and p99 over every
#    packet of the steady stream, the sender's RTP clock anchored by clicks played into the
#    microphone every 1013 ms (click_injector.cpp says why that period); the latency from a
#    click to the first datagram that carries it; CPU seconds per minute of streaming (the
#    sender alone, and with the audio server's processes), peak memory, the spread of the
#    intervals between datagrams and the receiver's RFC 3550 jitter; on PipeWire also the
#    quantum the graph runs while each records. Needs root (namespaces).
# 3. A busy desktop: PipeWire with wireplumber, the microphone an in-graph test tone (a node
#    of PipeWire's own audiotestsrc), every core running an ordinary busy loop while each
#    sender streams, and no priority given to the stream from outside (the audio server's
#    threads take theirs as on any desktop). Ondrevo against the tuned GStreamer sender:
#    the intervals' p99 and maximum, the jitter, and whether the tone came through whole.
#    The same on a loaded PulseAudio machine ("pulse-loaded"): half the cores run ordinary
#    busy loops while each sender streams, as other work beside a call does; the wait rows
#    against the tuned GStreamer sender.
# 4. Where Ondrevo's delay goes on each server: fragment, resampler, hand-over to the work
#    thread, packet fill and the pacer's hold (delay_breakdown, for each Ondrevo build that
#    has it).
#
# ONDREVO_BENCH_STREAM_SECONDS sets how long each sender is measured (30 s);
# ONDREVO_BENCH_SETTINGS which settings run, of "pulse pulse-loaded pipewire busy" (all by
# default), e.g.
# ONDREVO_BENCH_SETTINGS=busy for the busy desktop alone.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${ONDREVO_BENCH_STREAM_SECONDS:-30}
read -r -a settings <<<"${ONDREVO_BENCH_SETTINGS:-pulse pulse-loaded pipewire busy}"
warmup=3

receiver=$build/tests/modules/microphone/rtp_receiver
injector=$build/bench/audio/click_injector
conversion=$build/bench/audio/audio_conversion_benchmark
waits=$build/bench/audio/wait_beyond_fill

# The Ondrevo senders: label, and the build tree each comes from.
ondrevo_labels=()
ondrevo_trees=()
if [ $# -eq 0 ]; then
  set -- "$build"
fi
for tree in "$@"; do
  tree=$(cd "$tree" && pwd)
  label=ondrevo
  [ ${#ondrevo_labels[@]} -eq 0 ] || label=ondrevo_$((${#ondrevo_labels[@]} + 1))
  ondrevo_labels+=("$label")
  ondrevo_trees+=("$tree")
done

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
for tool in "$receiver" "$injector" "$waits"; do
  if [ ! -x "$tool" ]; then
    echo "skipped: $tool is not built (configure with the tests and the benchmarks on)"
    exit 0
  fi
done
for i in "${!ondrevo_trees[@]}"; do
  driver=${ondrevo_trees[$i]}/tests/modules/microphone/microphone_driver
  [ -x "$driver" ] || { echo "skipped: $driver is not built (configure with the tests on)"; exit 0; }
  echo "${ondrevo_labels[$i]}: ${ondrevo_trees[$i]} ($(git -C "${ondrevo_trees[$i]}" rev-parse --short HEAD 2>/dev/null ||
    git -C "$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "${ondrevo_trees[$i]}/CMakeCache.txt" 2>/dev/null)" \
      rev-parse --short HEAD 2>/dev/null || echo "no commit known"))"
done
command -v gst-launch-1.0 >/dev/null || { echo "skipped: gst-launch-1.0 is not installed"; exit 0; }

ticks=$(getconf CLK_TCK)
results=$(mktemp -d "${TMPDIR:-/tmp}/ondrevo-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT

# bench_server SETTING: every sender on one server of its own, figures into
# $results/SETTING.NAME.figures. SETTING is pulse, pipewire, or busy (PipeWire, an in-graph
# tone, every core busy). Runs in a subshell, whose exit ends the server.
bench_server() (
  local setting=$1 server=$1
  [ "$setting" = busy ] && server=pipewire
  [ "$setting" = pulse-loaded ] && server=pulse
  source "$root/tests/modules/microphone/audio_services.sh"
  audio_services_init
  audio_server_start "$server"
  audio_netns_start

  # The virtual microphone drives the graph, the in-graph tone too.
  local source_node=ondrevo_mic
  if [ "$setting" = busy ]; then
    # The in-graph tone that the microphone tests use too.
    audio_tone_source_start
  else
    "$injector" --out "$AUDIO_WORK/clicks" 2>"$AUDIO_WORK/injector.log" &
    audio_track $!
    sleep 1.5
  fi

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

  # The graph's quantum and rate, as pw-top shows them for the microphone's driver.
  graph_quantum() {
    TERM=xterm timeout 2 script -qc "stty cols 200 rows 50; pw-top" /dev/null 2>/dev/null | python3 -c '
import re, sys
screen = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\([A-Z]", "", sys.stdin.read())
found = re.findall(r"R\s+\d+\s+(\d+)\s+(\d+)\s+[\d.]+[mu]s\s+[\d.]+[mu]s[^R]*?" + sys.argv[1], screen)
print("%s/%s" % found[-1] if found else "unknown")' "$source_node" || echo unknown
  }

  # Every core runs an ordinary busy loop (the default policy, the default nice value) until
  # busy_stop; each dies with this script however it ends.
  busy_pids=()
  busy_start() {
    for _ in $(seq "${1:-$(nproc)}"); do
      setpriv --pdeathsig KILL bash -c 'while :; do :; done' &
      busy_pids+=($!)
      audio_track $!
    done
  }
  busy_stop() {
    audio_end "${busy_pids[@]}"
    busy_pids=()
  }

  # measure NAME COMMAND...: runs the sender in the stream's namespace, measures it over
  # $seconds of steady streaming after $warmup seconds, and leaves "name value" lines in
  # $results/SETTING.NAME.figures. A sender that ran but sent nothing (seen once in a while
  # of pipewiresrc on a busy desktop, left unlinked) is said so, and measured once more.
  measure() {
    measure_once "$@" && return 0
    echo "($1 sent nothing on $setting; its output, then the session manager's last words:" >&2
    tail -n 5 "$AUDIO_WORK/$1.out" "$AUDIO_WORK/pulse/wireplumber.log" >&2 2>/dev/null || true
    echo " measured once more)" >&2
    measure_once "$@" || echo "($1 sent nothing on $setting again)" >&2
  }
  measure_once() {
    local name=$1
    shift
    local capture=$AUDIO_WORK/$name.capture figures=$results/$setting.$name.figures
    if [ "$setting" = busy ]; then
      echo "(busy desktop: every core busy for ${name} from $(date -u +%H:%M:%S) UTC)" >&2
      busy_start
    elif [ "$setting" = pulse-loaded ]; then
      echo "(loaded machine: $(($(nproc) / 2)) busy loops for ${name} from $(date -u +%H:%M:%S) UTC)" >&2
      busy_start $(($(nproc) / 2))
    fi
    audio_receiver_start "$receiver" "$capture"
    local receiver_pid=$AUDIO_RECEIVER_PID

    "${AUDIO_IN_MIC[@]}" "$@" >"$AUDIO_WORK/$name.out" 2>&1 &
    local sender=$!
    audio_track "$sender"
    sleep "$warmup"
    if ! kill -0 "$sender" 2>/dev/null; then
      echo "$name did not keep running on $setting:"
      cat "$AUDIO_WORK/$name.out"
      kill -TERM "$receiver_pid"
      wait "$receiver_pid" || true
      busy_stop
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
    busy_stop

    {
      awk -v a="$sender0" -v b="$sender1" -v t="$ticks" -v s="$seconds" \
        'BEGIN { printf "cpu_s_per_min %.3f\n", (b - a) / t / s * 60 }'
      awk -v a="$sender0" -v b="$sender1" -v c="$server0" -v d="$server1" -v t="$ticks" -v s="$seconds" \
        'BEGIN { printf "cpu_with_server_s_per_min %.3f\n", ((b - a) + (d - c)) / t / s * 60 }'
      echo "peak_rss_mib $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
      echo "graph_quantum $quantum"
      if [ "$setting" = busy ]; then
        "$receiver" report "$capture" --tone 440
      else
        "$receiver" report "$capture"
        "$receiver" latency "$capture" "$AUDIO_WORK/clicks"
        # Only the steady stream, as the CPU figures.
        "$waits" "$capture" "$AUDIO_WORK/clicks" --settle-s "$warmup"
      fi
    } >"$figures"
    ! grep -qx 'datagrams 0' "$figures"
  }

  # Every sender is ended by SIGTERM right after the measurement (a background job of a
  # script ignores SIGINT), so all streams last as long. GStreamer's senders share their
  # tail; "tuned" is what an audio engineer would set for live sending: a short capture
  # buffer and a sink that sends as buffers come instead of holding them to the clock.
  # shellcheck disable=SC2054 # GStreamer's caps: the commas are its own
  local tail=(audioconvert ! audioresample ! audio/x-raw,format=S16BE,rate=48000,channels=1
    ! rtpL16pay pt=127 min-ptime=10000000 max-ptime=10000000
    ! udpsink host="$AUDIO_PEER_ADDRESS" port=5004 bind-port=5004)
  local i
  for i in "${!ondrevo_labels[@]}"; do
    measure "${ondrevo_labels[$i]}" "${ondrevo_trees[$i]}/tests/modules/microphone/microphone_driver" \
      --host "$AUDIO_PEER_ADDRESS" --seconds $((seconds + warmup + 60))
  done
  local pulse_senders=1 pipewire_senders=
  if [ "$server" = pipewire ] && [ -n "$native_pipewire" ]; then
    pulse_senders=
    pipewire_senders=1
  fi
  # The busy desktop is judged against the tuned sender alone.
  if [ -n "$pulse_senders" ]; then
    case $setting in busy | pulse-loaded) ;; *) measure gst_pulsesrc gst-launch-1.0 -q pulsesrc ! "${tail[@]}" ;; esac
    measure gst_pulsesrc_tuned gst-launch-1.0 -q pulsesrc latency-time=5000 buffer-time=20000 \
      ! "${tail[@]}" sync=false
  fi
  if [ -n "$pipewire_senders" ]; then
    [ "$setting" = busy ] || measure gst_pipewiresrc gst-launch-1.0 -q pipewiresrc ! "${tail[@]}"
    measure gst_pipewiresrc_tuned gst-launch-1.0 -q pipewiresrc \
      stream-properties="props,node.latency=480/48000" ! "${tail[@]}" sync=false
  fi

  # Where Ondrevo's delay goes, stage by stage, measured on the same virtual microphone.
  if [ "$setting" = pulse ] || [ "$setting" = pipewire ]; then
    for i in "${!ondrevo_labels[@]}"; do
      local breakdown=${ondrevo_trees[$i]}/bench/audio/delay_breakdown
      if [ -x "$breakdown" ]; then
        "$breakdown" --seconds 10 >"$results/$setting.${ondrevo_labels[$i]}.breakdown" 2>&1 || true
      fi
    done
  fi
)

figure() {
  awk -v k="$2" '$1 == k { print $2; exit }' "$results/$1.figures" 2>/dev/null
}

# table SETTING PEER KEY...: a row for each figure, a column for each sender, then for each
# Ondrevo sender its ratio to the peer and its difference from it.
table() {
  local setting=$1 peer=$2
  shift 2
  {
    printf '%s' figure
    for sender in "${senders[@]}"; do printf ' %s' "$sender"; done
    for label in "${ondrevo_labels[@]}"; do printf ' %s/tuned %s-tuned' "$label" "$label"; done
    printf '\n'
    for key in "$@"; do
      printf '%s' "$key"
      for sender in "${senders[@]}"; do
        value=$(figure "$setting.$sender" "$key")
        printf ' %s' "${value:--}"
      done
      for label in "${ondrevo_labels[@]}"; do
        awk -v a="$(figure "$setting.$label" "$key")" -v b="$(figure "$setting.$peer" "$key")" 'BEGIN {
          number = "^-?[0-9.]+$"
          printf " %s", (a ~ number && b ~ number && b + 0 != 0) ? sprintf("%.2f", a / b) : "-"
          printf " %s", (a ~ number && b ~ number) ? sprintf("%+.2f", a - b) : "-"
        }'
      done
      printf '\n'
    done
  } | column -t
}

# The sender each server is judged against, and the others shown beside it.
native_pipewire=
if gst-inspect-1.0 pipewiresrc >/dev/null 2>&1; then
  native_pipewire=yes
fi
for setting in "${settings[@]}"; do
  if [ "${setting#pulse}" = "$setting" ] && ! command -v pipewire-pulse >/dev/null; then
    echo "skipped $setting: pipewire-pulse is not installed"
    continue
  fi
  if [ "$setting" = busy ] && ! ls -d /usr/lib/*/spa-0.2/audiotestsrc >/dev/null 2>&1; then
    echo "skipped the busy desktop: PipeWire's audiotestsrc plugin is not installed"
    continue
  fi
  if [ "${setting#pulse}" != "$setting" ] || [ -z "$native_pipewire" ]; then
    [ "${setting#pulse}" != "$setting" ] || echo "(pipewiresrc is not installed: GStreamer's PulseAudio source stands in on PipeWire)"
    senders=("${ondrevo_labels[@]}" gst_pulsesrc gst_pulsesrc_tuned)
    peer=gst_pulsesrc_tuned
  else
    senders=("${ondrevo_labels[@]}" gst_pipewiresrc gst_pipewiresrc_tuned)
    peer=gst_pipewiresrc_tuned
  fi
  [ "$setting" = busy ] || [ "$setting" = pulse-loaded ] && senders=("${ondrevo_labels[@]}" "$peer")
  bench_server "$setting"
  echo
  case $setting in
    pulse) echo "-- on PulseAudio" ;;
    pulse-loaded) echo "-- on PulseAudio, $(($(nproc) / 2)) busy loops beside each sender" ;;
    pipewire) echo "-- on PipeWire (with wireplumber and pipewire-pulse)" ;;
    busy) echo "-- on a busy desktop: PipeWire (with wireplumber and pipewire-pulse), an in-graph tone, $(nproc) busy loops" ;;
  esac
  if [ "$setting" = busy ]; then
    table "$setting" "$peer" interval_p50_ms interval_p99_ms interval_max_ms jitter_mean_ms \
      jitter_max_ms min_tone_fraction min_tone_at_s rate graph_quantum
  else
    table "$setting" "$peer" wait_p50_ms wait_p99_ms wait_max_ms wait_anchor_spread_ms \
      wait_anchor_drift_ms wait_rtp_clock_ppm wait_packets wait_clicks latency_p50_ms latency_min_ms latency_max_ms \
      cpu_s_per_min cpu_with_server_s_per_min peak_rss_mib interval_p50_ms interval_p99_ms \
      interval_max_ms jitter_mean_ms jitter_max_ms rate found graph_quantum
  fi
  for label in "${ondrevo_labels[@]}"; do
    if [ -f "$results/$setting.$label.breakdown" ]; then
      echo
      echo "-- where ${label}'s delay goes on $([ "${setting#pulse}" != "$setting" ] && echo PulseAudio || echo PipeWire)"
      cat "$results/$setting.$label.breakdown"
    fi
  done
done
echo
echo "(X/tuned and X-tuned = Ondrevo sender X over and less the tuned GStreamer sender of that"
echo " server. wait = a packet's arrival less the moment its last sample was played into the"
# shellcheck disable=SC2031 # the rows ran in subshells of their own; this is the setting's value
echo " microphone, over every packet of the steady ${seconds} s, the RTP clock anchored by the"
echo " clicks: its absolute value carries the click times' own offset, alike for every sender of"
echo " a server, so the difference is what counts; anchor_spread is how far a click strays from"
echo " its anchor (p99), anchor_drift how far the anchor moved over the stream, rtp_clock_ppm"
echo " how much faster the sender's RTP clock ran than the clicks' (senders of one microphone"
echo " differ only by samples lost or made up)."
echo " latency is from a click to the first datagram that carries it, which also holds the"
# shellcheck disable=SC2031 # the rows ran in subshells of their own; this is the setting's value
echo " packet's wait for its own fill. CPU is user + system time over the steady ${seconds} s;"
echo " the kernel's path into the tailnet's tun device is charged to the sender, and the"
echo " forwarder's carrying to the receiver to none, alike for all; 'with_server' adds the audio server's own time while each ran (on PipeWire:"
echo " pipewire, wireplumber and pipewire-pulse alike, whichever the sender talks to); jitter is"
echo " the receiver's RFC 3550 estimate at 48 kHz; graph_quantum is the quantum/rate pw-top shows"
echo " for the microphone's driver; min_tone_fraction is the least share of a 100 ms block's power"
echo " in the 440 Hz tone, min_tone_at_s where that block is)"
