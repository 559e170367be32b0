#!/usr/bin/env bash
# The real microphone stream, end to end:
#
#   microphone_end_to_end.sh CASE SERVER DRIVER RECEIVER XRUN_COUNTER CPU_WITNESS LATE_DATA_THREAD
#
# SERVER is pulse (a PulseAudio daemon), pipewire (PipeWire, its session manager and its
# PulseAudio service), pipewire-only (the same without the PulseAudio service) or
# pulse+pipewire (PulseAudio, and a PipeWire daemon without any source beside it), each of
# the test's own; none for the cases that need no server. The stream records through
# libpulse from PulseAudio and natively from PipeWire.
#
# tone            a 440 Hz tone is the microphone (on PipeWire the server's own test source);
#                 the stream is started to the peer namespace, runs four seconds and is
#                 stopped; the receiver must have got the whole stream, unbroken, evenly
#                 spaced (interval p99 at most 11 ms, see run_tone),
#                 carrying the tone, and nothing after stop. On PipeWire the stream must be
#                 the daemon's own client, not one of its PulseAudio service, its node
#                 must have had no xrun, and the library's data thread must run at the
#                 real-time priority the stream raised it to, where the scheduler gives that.
#                 The stream gets no help from outside: no priority but what it asks for
#                 itself. On PipeWire the test also says what the graph
#                 did meanwhile ("graph: ..."): when a stream stops delivering, whether the
#                 graph's driver stopped, the stream's node left its cycles, or the stream
#                 stopped sending while its node ran.
# no-realtime     the tone case with every way to real-time scheduling refused (no
#                 CAP_SYS_NICE, RLIMIT_RTPRIO 0, no system bus for RTKit): the stream's work
#                 thread stays at the ordinary priority, and the stream runs all the same,
#                 with no failure and the tone unbroken but where, on PipeWire, the graph
#                 itself saw the stream's node miss a cycle (a loaded machine does that to a
#                 thread of ordinary priority).
# busy            the same on a busy desktop: every CPU of the test's own (at most four,
#                 the whole test pinned to them) runs ordinary busy loops for the whole
#                 stream, and the interval p99 must be at most 10.5 ms.
# late-data-thread  the tone case on PipeWire with libpipewire's data loop thread entering its
#                 loop 300 ms after it was started (late_data_thread, preloaded), as a loaded
#                 machine runs a new thread late: the stream must raise it all the same.
# server-killed   the audio server is killed (SIGKILL, as a crash) mid-stream: onFailure
#                 must come within a second with its sentence, and nothing be sent after;
#                 with the server back, a new stream must work. Beside each stream a witness
#                 records the virtual microphone itself ("tone: ..."), so that a break in
#                 the tone is told from a break in the stream.
# default-switch  the default source changes mid-stream, then the source recorded from goes
#                 away while another remains: the stream must keep flowing from the server's
#                 choice, with no gap over 100 ms (PulseAudio: see below), one SSRC and no
#                 break in the sequence.
# source-gone     the only source goes away mid-stream: onFailure must come with "The
#                 microphone is no longer available." (on PipeWire once the stream has stayed
#                 unlinked for two seconds), and nothing be sent after. Not with PipeWire's
#                 PulseAudio service, which makes a null sink when the last one goes, and the
#                 stream follows its monitor.
# refused         nobody listens at first, so sends come back refused (ICMP); no datagram
#                 may be missing: each one before the first received was refused, none
#                 lost at the sender, so none is missing once the listener is up.
# unresponsive    a server that takes the connection and never answers (a socket nobody
#                 reads, a stopped daemon): start must give "No microphone is available."
#                 after about a second and leave no capture thread behind.
# no-source       the server runs, but its only source is gone: start must throw "No
#                 microphone is available." at once.
# cycles          1000 streams started and stopped one after the other: open descriptors
#                 and threads must stay where they were after the first 500, and so must
#                 resident memory, within a margin.
# port-taken      another socket holds UDP port 5004; the stream's failure text must reach
#                 onFailure.
# no-server       no audio server at all; start must throw "No microphone is available.".
# blocky          PulseAudio's own sine source, which hands its samples over in blocks of about
#                 two seconds, is the microphone: every datagram of the audio captured before
#                 stop must arrive, with no break in the sequence.
# work-held       the stream's work thread is held for 300 ms mid-stream (the driver's
#                 --hold-at): no failure, no datagram lost, and the delay back at the level
#                 the hold came upon (within 1 ms) within a second of the hold's end.
# process-stopped the whole sending process is stopped for 300 ms (SIGSTOP, SIGCONT): no
#                 failure, and the delay back at its level within a second; on PipeWire the
#                 graph drops what the stopped process did not take, whole cycles, and the
#                 level comes back up by them, and otherwise as on a held thread.
# hung-bus        no way to real-time scheduling but RTKit, and the system bus takes the
#                 connection and never answers: start returns at once and the stream runs
#                 unbroken, its tone whole (on PipeWire but for the graph's own late cycles
#                 of the stream's node, as in no-realtime). On PipeWire the context is made
#                 without libpipewire's own real-time module, which would ask the bus inside
#                 pw_context_new, on the window's thread, with no bound.
set -euo pipefail

case_name=$1
server=$2
driver=$3
receiver=$4
xruns=${5:-}
witness=${6:-}
late_data_thread=${7:-}
source "$(dirname "$0")/audio_services.sh"


driver_failure_text() {
  awk '$1 == "failure" { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$AUDIO_WORK/driver.out"
}

# UDP datagrams delivered in the peer namespace so far.
peer_packets() { audio_udp_delivered "${AUDIO_IN_PEER[@]}"; }
wait_for_peer_packets() { audio_wait_for_udp "$1" "$2" "${AUDIO_IN_PEER[@]}"; }

stop_receiver() {
  kill -TERM "$1"
  wait "$1" || audio_fail "the receiver failed"
}

setup() {
  audio_require_root
  audio_services_init
  audio_server_start "$server"
  audio_tone_start 440
  audio_realtime_services
  audio_netns_start
}

# The work thread's scheduling class in the driver, as ps gives it (TS: ordinary).
work_thread_class() {
  ps -L -o cls=,comm= -p "$1" | awk '$2 ~ /^Ondrevo\.microph/ { print $1; exit }'
}

# How many threads of the driver but its main thread (the window's, which must never run at
# real-time priority) run at real-time priority PRIORITY (SCHED_FIFO).
threads_at_priority() {
  ps -L -o tid=,cls=,rtprio= -p "$1" |
    awk -v main="$1" -v priority="$2" '$1 != main && $2 == "FF" && $3 == priority' | wc -l
}

# The priority that libpipewire's own real-time module gives a client's data thread by
# default, which the stream now gives it itself: 88, and from 1.1.81 on 83.
pipewire_data_priority() {
  pw-cli --version | awk '/^Linked with libpipewire/ {
    split($NF, v, "."); print (v[1] * 1000000 + v[2] * 1000 + v[3] >= 1001081) ? 83 : 88 }'
}

run_no_realtime() {
  audio_require_root
  audio_services_init
  audio_server_start "$server"
  audio_tone_source_start
  audio_realtime_services
  audio_netns_start
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  # Watched from before the stream starts to after it ends: a tone break is excused only by
  # late cycles the graph saw, and its first second (the thread at its ordinary priority
  # while everything starts) is where a loaded machine delays it most.
  ! on_pipewire || graph_watch_start 7
  # Without the capability (gone from the bounding set, so from the driver after exec) and
  # with no real-time priority allowed, as an ordinary user without RTKit has it.
  "${AUDIO_IN_MIC[@]}" setpriv --bounding-set -sys_nice --inh-caps -sys_nice \
    prlimit --rtprio=0 "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 4 --linger 1 \
    >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  wait_for_peer_packets 100 15 || audio_fail "the stream did not reach the peer"
  local class
  class=$(work_thread_class "$driver_pid")
  echo "work thread class $class"
  local status=0
  wait "$driver_pid" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  audio_expect [ "$class" = TS ]
  audio_expect [ -z "$(audio_driver_time failure)" ]
  stop_receiver "$receiver_pid"
  expect_ordinary_priority_tone
}

# The receiver's recording of a stream whose threads ran at ordinary priority, once the
# driver has stopped: the whole stream, carrying the tone. On PipeWire the graph was watched
# (graph_watch_start) and says what it did. At ordinary priority a loaded machine makes the
# stream's node miss a graph cycle now and then, and the graph drops that cycle's audio:
# what ordinary priority costs, told by the graph itself, not a fault of the stream. Any
# other problem, or a break in the tone while the graph saw no late cycle of the stream's
# node, still fails.
expect_ordinary_priority_tone() {
  local judged=0
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 \
    --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  if on_pipewire; then
    local graph late others
    # Here, not in the report's subshell, which cannot wait for this shell's jobs.
    wait "$AUDIO_WATCH_PID" || true
    graph=$(graph_watch_report)
    echo "$graph"
    late=$(awk '/^graph: .* of them late$/ { print $(NF - 3) }' <<<"$graph")
    others=$(grep '^PROBLEM' "$AUDIO_WORK/check.out" | grep -vc 'of its power in the tone' || true)
    if [ "$judged" -ne 0 ] && [ "${late:-0}" -gt 0 ] && [ "$others" -eq 0 ]; then
      echo "the tone's breaks are the graph's own $late late cycles of the stream's node"
      judged=0
    fi
  fi
  audio_expect [ "$judged" -eq 0 ]
}

# Whether the stream records from PipeWire (natively), so that its graph can be watched.
on_pipewire() { [ "$server" = pipewire ] || [ "$server" = pipewire-only ]; }

# The stream's node in the graph's profiler for SECONDS (3) from now on, and the graph's
# nodes as the daemon has them at the end of it.
graph_watch_start() {
  { "$xruns" --node Ondrevo --seconds "${1:-3}" >"$AUDIO_WORK/xruns.out" || echo "status $?" >>"$AUDIO_WORK/xruns.out"
    graph_nodes >"$AUDIO_WORK/nodes.out"; } &
  AUDIO_WATCH_PID=$!
  audio_track "$AUDIO_WATCH_PID"
}

# Every node of the graph: its name, its state (running, idle, suspended, error) and the
# driver it follows.
graph_nodes() {
  pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
objects = json.load(sys.stdin)
names = {o["id"]: o.get("info", {}).get("props", {}).get("node.name", "?") for o in objects
         if o.get("type") == "PipeWire:Interface:Node"}
for o in objects:
    if o.get("type") != "PipeWire:Interface:Node":
        continue
    info = o.get("info", {})
    props = info.get("props", {})
    driver = props.get("node.driver-id")
    print("state", props.get("node.name", "?"), info.get("state"), info.get("error") or "-",
          names.get(int(driver), driver) if driver is not None else "-")'
}

# witness_start: a thread on each CPU of the test's, at a real-time priority above every one
# of the stream's and the servers', that notes each span in which its CPU ran none of them
# (cpu_witness). This machine holds a CPU so in its kernel now and then, beyond any priority:
# for about 3 ms once a second even when idle (another system's service, whose timer
# interrupt came 1.2 ms late and whose thread went on 0.5 ms past its reschedule), and under
# load, in the other tests' unmounts and kernel workers, 163 spans of 2 to 5.6 ms in two
# minutes at load 10 on 15 CPUs. A graph cycle is 5.3 ms.
witness_start() {
  "$witness" --seconds 60 --priority 98 >"$AUDIO_WORK/witness.out" &
  AUDIO_WITNESS_PID=$!
  audio_track "$AUDIO_WITNESS_PID"
}

# witness_stop: ends the watch and says what it saw ("machine: ...").
witness_stop() {
  kill -TERM "$AUDIO_WITNESS_PID" 2>/dev/null || true
  wait "$AUDIO_WITNESS_PID" || true
  awk '
    $1 == "witness" { priority = $2; cpus = $3 }
    $1 == "watched" { from = $2 }
    $1 == "held" { ++n; if ($4 - $3 > longest) { longest = $4 - $3; cpu = $2; at = $3 } }
    END {
      if (priority == "none" || priority == "")
        print "machine: no witness (no real-time priority above the stream'"'"'s): nothing excused"
      else if (n == 0)
        printf "machine: no CPU of the %d held over 2 ms\n", cpus
      else
        printf "machine: %d spans of over 2 ms in which one of the %d CPUs ran no thread of the test'"'"'s, the longest %.2f ms (CPU %d, %.2f s into the watch)\n", n, cpus, longest / 1e6, cpu, (at - from) / 1e9
    }' "$AUDIO_WORK/witness.out"
}

# held_late_cycles: the cycles the stream's node missed (xruns.out) while the machine held a
# CPU of the test's (witness.out), as their "late NS" lines: a hold that began before the
# cycle's end (5.3 ms after its start) and ended after its start, within a millisecond.
held_late_cycles() {
  awk '
    FNR == NR { if ($1 == "held") { from[++n] = $3; to[n] = $4 }; next }
    $1 == "late" {
      for (i = 1; i <= n; ++i)
        if (to[i] >= $2 - 1e6 && from[i] <= $2 + 6.5e6) { print; break }
    }' "$AUDIO_WORK/witness.out" "$AUDIO_WORK/xruns.out"
}

# graph_watch_report [UNTIL]: what the graph did while watched (until UNTIL, ns, if that
# comes first), once the receiver's report is in check.out: the
# profiler's counts, each node's state, and which of them stopped when a stream stops
# delivering: the graph's driver (then nothing ran the stream's node), the stream's node while
# its driver ran on, or the stream itself while the graph ran its node to the end. Half a
# second is about a hundred cycles: far more than any wake-up a busy machine delays.
graph_watch_report() {
  wait "$AUDIO_WATCH_PID" || true
  grep -v '^late ' "$AUDIO_WORK/xruns.out" | cat - "$AUDIO_WORK/nodes.out"
  sed -n 's/.*out of buffers.*/pipewire.log: &/p' "$AUDIO_WORK/pulse/pipewire.log" | head -n 3
  # Until the end of the watch, or the stream's stop (or UNTIL, ns) if that came first.
  awk -v node=Ondrevo -v until="${1:-$(audio_driver_time stopped)}" '
    FNR == NR { if ($1 == "last_arrival_ns") arrival = $2; next }
    $1 == "watched" { from = $2; to = $3; if (until != "" && until + 0 < to) to = until }
    $1 == "driver" && $4 > driverLast { driver = $2; driverCycles = $3; driverLast = $4 }
    $1 == "node" && $2 == node { cycles = $3; late = $4; last = $5 }
    $1 == "late" && missed < 10 { missedAt[++missed] = $2 }
    function at(ns) { return (ns - from) / 1e9 }
    END {
      slack = 0.5e9
      if (driverLast == 0)
        verdict = "no cycle of the graph was reported"
      else if (driverLast < to - slack)
        verdict = sprintf("the graph stopped: its driver %s ran its last cycle at %.2f s", driver, at(driverLast))
      else if (last < to - slack)
        verdict = sprintf("the node of the stream stopped: its driver %s ran on, the node last at %.2f s", driver, at(last))
      else if (arrival < to - slack)
        verdict = sprintf("the stream stopped sending: the graph ran its node on, the last datagram came at %.2f s", at(arrival))
      else
        verdict = sprintf("the graph ran the node of the stream to the end (driver %s)", driver)
      printf "graph: %s; %.2f s watched: %d cycles of %s, %d of the node of the stream, %d of them late\n", verdict, (to - from) / 1e9, driverCycles, driver, cycles, late
      if (missed) {
        printf "graph: late cycles of the node of the stream at"
        for (i = 1; i <= missed; ++i) printf " %.3f s", at(missedAt[i])
        printf " of the watch\n"
      }
    }' "$AUDIO_WORK/check.out" "$AUDIO_WORK/xruns.out"
}

run_tone() {
  audio_require_root
  audio_services_init
  audio_server_start "$server"
  audio_tone_source_start
  audio_realtime_services
  audio_netns_start
  [ "${1:-}" = busy ] && audio_busy_start
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID

  witness_start
  local preload=()
  # An AddressSanitizer build's runtime would insist on coming first.
  [ "${1:-}" = late ] && preload=(env LD_PRELOAD="$late_data_thread"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  # The stream as a user runs it: whatever priority its threads have, they asked for
  # themselves.
  "${AUDIO_IN_MIC[@]}" "${preload[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 4 \
    --linger 1.5 >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  if on_pipewire; then
    wait_for_peer_packets 50 15 || audio_fail "the stream did not reach the peer"
    # The loader ignores a preload it cannot load, and the thread would not be late.
    [ "${1:-}" != late ] || audio_expect grep -q late_data_thread "/proc/$driver_pid/maps"
    audio_expect audio_native_client microphone_driver
    graph_watch_start
    # The data thread, which runs the stream's process callback, at real-time priority
    # where the scheduler gives it that one, raised by the stream itself (its context has no
    # real-time module of libpipewire's own). It is the one thread at that priority: 0.3's
    # libpipewire leaves it unnamed, and the stream's own threads ask for less. The main
    # thread must not be taken for it.
    audio_expect [ "$(ps -o cls= -p "$driver_pid" | tr -d ' ')" = TS ]
    local data_priority data_threads
    data_priority=$(pipewire_data_priority)
    data_threads=$(threads_at_priority "$driver_pid" "$data_priority")
    echo "threads at real-time priority $data_priority: $data_threads"
    if chrt --fifo "$data_priority" true 2>/dev/null; then
      audio_expect [ "$data_threads" -eq 1 ]
    fi
  fi
  local status=0
  wait "$driver_pid" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  # Stopping the stream must not be reported as a failure of its connection.
  audio_expect [ -z "$(audio_driver_time failure)" ]
  stop_receiver "$receiver_pid"
  witness_stop
  # On CPUs that sleep between the stream's wake-ups, waking takes longer and varies more
  # than on busy ones (seen over twelve runs of each case, pinned and not: interval p99 up
  # to 10.8 ms idle, up to 10.3 ms busy, PulseAudio the wider of the two), which the grid
  # absorbs only in part: the busy desktop is held to the stream's target, the idle machine
  # to a margin above it.
  local p99=10.5
  [ "${1:-}" = busy ] || p99=11
  local judged=0
  # A datagram that came late out of a CPU the machine held is not the stream's timing.
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 --max-interval-p99-ms "$p99" \
    --held "$AUDIO_WORK/witness.out" \
    --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  if on_pipewire; then
    graph_watch_report
    grep -q '^status' "$AUDIO_WORK/xruns.out" && audio_fail "the profiler did not report"
    # Three seconds of 5.3 ms cycles, every one of them with the stream's node finished but
    # where the machine held a CPU of the test's from the data thread, whatever its priority.
    audio_expect [ "$(awk '$1 == "cycles" { print $2 }' "$AUDIO_WORK/xruns.out")" -gt 300 ]
    # Until the stream's stop began: a watch that began late (a slow start, a loaded
    # machine) outlasts it, and the cycle that stop() cut short reads as missed.
    local missed held_count
    held_late_cycles >"$AUDIO_WORK/held-late.out"
    read -r missed held_count < <(awk -v until="$(audio_driver_time stopping)" '
      FILENAME == ARGV[1] { held[$2]; next }
      $1 == "xruns" { total = $2 }
      $1 == "late" { ++lines; if ($2 < until) { if ($2 in held) ++excused; else ++late } }
      END { beyond = total - lines; print late + (beyond > 0 ? beyond : 0), excused + 0 }' \
      "$AUDIO_WORK/held-late.out" "$AUDIO_WORK/xruns.out")
    if [ "$held_count" -gt 0 ]; then
      echo "machine: $held_count late cycles of the stream's node came while it held a CPU of the test's"
    fi
    audio_expect [ "$missed" -eq 0 ]
    local late_at
    if [ "$judged" -ne 0 ] && late_at=$(tone_break_at_late_cycle 0 0 "$AUDIO_WORK/held-late.out"); then
      echo "the tone's break is the cycle at $late_at s that the machine held from the stream's node"
      judged=0
    fi
  fi
  audio_expect [ "$judged" -eq 0 ]
}

# stream_until_failure WHAT BOUND_MS TEXT ACTION...: streams, does ACTION once packets flow,
# and expects the stream's failure notice TEXT within BOUND_MS of it. What was captured
# before the notice is a sound stream, and nothing is left after it.
stream_until_failure() {
  local what=$1 bound_ms=$2 text=$3
  shift 3
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  audio_tone_witness_start "$AUDIO_WORK/witness.wav"
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 30 --until-failure \
    --linger 1 >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  ! on_pipewire || graph_watch_start
  wait_for_peer_packets 250 15 || audio_fail "the stream did not reach the peer"
  local acted
  acted=$(audio_now)
  "$@"
  local status=0
  wait "$driver_pid" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  local failed
  failed=$(audio_driver_time failure)
  echo "failure came $(((failed - acted) / 1000000)) ms after $what"
  audio_expect [ $((failed - acted)) -lt $((bound_ms * 1000000)) ]
  audio_expect [ "$(driver_failure_text)" = "$text" ]
  stop_receiver "$receiver_pid"
  # The tone until ACTION, which takes it away: on PipeWire the tone goes first and the
  # microphone a moment later, and for the graph's cycles between the stream carries the
  # silence the microphone then has (seen: 42 ms of the stream's node after the tone's last
  # cycle, a block at the end 0.893 tone).
  local judged=0
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 \
    --started-at "$(audio_driver_time starting)" --stopped-at "$failed" --tone-until "$acted" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  tone_witness_report "$acted"
  # The graph until ACTION, which ends the stream on purpose.
  ! on_pipewire || graph_watch_report "$acted"
  audio_expect [ "$judged" -eq 0 ]
}

# What the witness recorded of the virtual microphone while the stream ran, until TO (ns),
# once check.out holds the receiver's report: where the stream's recording lost the tone,
# whether the microphone itself had carried it there (then the stream broke it) or not (then
# the tone broke before the stream). Judged around the stream's weakest block (its samples
# reach the receiver some tens of milliseconds after the microphone has them), by the
# receiver's bound, 0.9 of a block's power; over the whole stream where it held the tone.
tone_witness_report() {
  local to=$1 from broke
  audio_tone_witness_stop
  from=$(awk '$1 == "first_arrival_ns" { print $2 }' "$AUDIO_WORK/check.out")
  broke=$(awk '$1 == "min_tone_fraction" { weak = $2 < 0.9 } $1 == "min_tone_at_s" { at = $2 }
    END { if (weak) printf "%.0f", at * 1e9 }' "$AUDIO_WORK/check.out")
  if [ -n "$broke" ] && [ -n "$from" ]; then
    to=$((from + broke + 400000000))
    from=$((from + broke - 300000000))
  fi
  "$receiver" tone "$AUDIO_WORK/witness.wav" --tone 440 --started-at "$AUDIO_WITNESS_STARTED" \
    --from "${from:-0}" --to "$to" >"$AUDIO_WORK/witness.out" 2>&1 || true
  cat "$AUDIO_WORK/witness.out"
  awk '
    FNR == NR { if ($1 == "min_tone_fraction") stream = $2; if ($1 == "min_tone_at_s") at = $2; next }
    $1 == "witness_blocks" { blocks = $2 }
    $1 == "witness_min_tone_fraction" { witness = $2 }
    END {
      if (blocks == 0)
        print "tone: the witness recorded nothing of the time the stream ran"
      else if (stream >= 0.9)
        printf "tone: the microphone carried the tone (witness %.3f), and so did the stream\n", witness
      else if (witness < 0.9)
        printf "tone: the microphone itself lost the tone where the stream did, %.2f s into it (witness %.3f): the tone broke, not the stream\n", at, witness
      else
        printf "tone: the microphone carried the tone where the stream lost it, %.2f s into it (witness %.3f): the stream broke it\n", at, witness
    }' "$AUDIO_WORK/check.out" "$AUDIO_WORK/witness.out"
}

run_server_killed() {
  setup
  stream_until_failure "the kill" 1000 "The audio server stopped the microphone." \
    audio_server_kill

  # The server back, a new stream.
  audio_server_restart
  audio_tone_start 440
  audio_realtime_services
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture2"
  local receiver_pid=$AUDIO_RECEIVER_PID
  audio_tone_witness_start "$AUDIO_WORK/witness.wav"
  ! on_pipewire || graph_watch_start
  local status=0
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 3 --linger 1 \
    >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  stop_receiver "$receiver_pid"
  local judged=0
  "$receiver" check "$AUDIO_WORK/capture2" --tone 440 \
    --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  tone_witness_report "$(audio_driver_time stopped)"
  ! on_pipewire || graph_watch_report
  audio_expect [ "$judged" -eq 0 ]
}

# The source the stream's record stream reads from now; the server lists its client under
# the driver's program name.
recorded_source() {
  local client index
  client=$(pactl list short clients | awk '$3 == "microphone_driver" { print $1; exit }')
  index=$(pactl list short source-outputs | awk -v c="$client" '$3 == c { print $2; exit }')
  pactl list short sources | awk -v i="$index" '$1 == i { print $2 }'
}

wait_for_recorded_source() {
  local tries=100
  until [ "$(recorded_source)" = "$1" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

run_default_switch() {
  setup
  # A second microphone, silent: the stream only has to keep flowing from it.
  local second
  second=$(pactl load-module module-null-sink sink_name=ondrevo_mic2 rate=48000 channels=1 \
    sink_properties=device.description=Second_microphone)
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID

  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 30 --linger 0.5 \
    >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  wait_for_peer_packets 100 15 || audio_fail "the stream did not reach the peer"
  audio_expect wait_for_recorded_source ondrevo_mic.monitor

  pactl set-default-source ondrevo_mic2.monitor
  audio_expect wait_for_recorded_source ondrevo_mic2.monitor
  local before
  before=$(peer_packets)
  wait_for_peer_packets $((before + 100)) 10 || audio_fail "the stream stopped after the switch"

  # The source recorded from goes away; the first microphone remains.
  pactl unload-module "$second"
  audio_expect wait_for_recorded_source ondrevo_mic.monitor
  before=$(peer_packets)
  wait_for_peer_packets $((before + 100)) 10 || audio_fail "the stream stopped after the unplug"

  kill -TERM "$driver_pid"
  wait "$driver_pid" || true
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ -z "$(audio_driver_time failure)" ]
  stop_receiver "$receiver_pid"
  # PulseAudio 16 itself pauses a record stream it moves, for some hundreds of
  # milliseconds and without the audio of that time; its own parec shows the same pause.
  # PipeWire moves it without one.
  local gap=100
  [ "$server" = pulse ] && gap=1500
  "$receiver" check "$AUDIO_WORK/capture" --tone 0 --max-gap-ms "$gap" --min-rate 70 \
    --started-at "$(audio_driver_time starting)"
}

# The virtual microphone goes away, as a headset unplugged.
remove_microphone() {
  if [ "$server" = pulse ]; then
    pactl unload-module module-null-sink
  else
    # With the tone that plays into it: the server's tone is a source of its own, which the
    # session manager would take for the next microphone.
    audio_tone_stop
    pw-cli destroy "$(audio_pipewire_node_id ondrevo_mic)" >/dev/null
  fi
}

run_source_gone() {
  setup
  stream_until_failure "the source went" 3000 "The microphone is no longer available." \
    remove_microphone
}

run_refused() {
  setup
  # An ICMP refusal for every datagram that finds no listener, not one a second: then the
  # datagram sent just before the listener came up is refused too, and its refusal fails
  # the first send after.
  "${AUDIO_IN_PEER[@]}" sysctl -q -w net.ipv4.icmp_ratelimit=0
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 30 --linger 0.5 \
    >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  local tries=200
  until [ "$(peer_refusals)" -ge 50 ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the peer did not refuse the stream"
    sleep 0.05
  done
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  wait_for_peer_packets 300 15 || audio_fail "the stream did not reach the listener"
  kill -TERM "$driver_pid"
  wait "$driver_pid" || true
  cat "$AUDIO_WORK/driver.out"
  stop_receiver "$receiver_pid"
  # Every datagram before the listener came up was refused, one refusal each; none may have
  # been lost at the sender, above all not the one whose send met the last refusal.
  local refused
  refused=$(peer_refusals)
  echo "refused $refused"
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 --from-start 0 --refused-before "$refused"
}

# ICMP port-unreachable messages the peer namespace has sent.
peer_refusals() {
  # shellcheck disable=SC2016 # awk's own fields
  "${AUDIO_IN_PEER[@]}" awk '/^Icmp:/ {
      if (!n++) { for (i = 1; i <= NF; ++i) if ($i == "OutDestUnreachs") column = i }
      else { print $column; exit } }' /proc/net/snmp
}

run_unresponsive() {
  audio_services_init
  audio_pulse_absent
  # Listens on the server's socket and never reads or answers.
  /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(8)
open(sys.argv[2], "w").close()
time.sleep(600)' "$PULSE_RUNTIME_PATH/native" "$AUDIO_WORK/ready" &
  local mute=$!
  audio_track "$mute"
  audio_wait_for_file "$AUDIO_WORK/ready" 10 || audio_fail "the silent listener did not start"
  expect_gives_up
  kill -KILL "$mute"
  wait "$mute" 2>/dev/null || true
  rm -f "$PULSE_RUNTIME_PATH/native"

  # A real server, stopped.
  audio_server_start "$server"
  local daemon=$AUDIO_PULSE_PID
  [ "$server" = pulse ] || daemon=$AUDIO_PIPEWIRE_PID
  kill -STOP "$daemon"
  expect_gives_up
  kill -CONT "$daemon"
}

run_no_source() {
  audio_services_init
  audio_server_start "$server"
  remove_microphone
  if [ "$server" != pulse ]; then
    local tries=100
    while [ -n "$(audio_default_source)" ]; do
      tries=$((tries - 1))
      [ "$tries" -gt 0 ] || audio_fail "the default source stays"
      sleep 0.05
    done
  fi
  expect_no_microphone
  local waited=$(($(audio_driver_time threw) - $(audio_driver_time starting)))
  echo "start gave up after $((waited / 1000000)) ms"
  # Told, not waited for.
  audio_expect [ "$waited" -lt 500000000 ]
}

run_cycles() {
  setup
  local status=0
  # One malloc arena: with one for each thread that ever ran, resident memory moves by a
  # megabyte with which arena a new stream's threads happen to use, and hides what is held.
  "${AUDIO_IN_MIC[@]}" env MALLOC_ARENA_MAX=1 "$driver" --host "$AUDIO_PEER_ADDRESS" \
    --cycles 1000 >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  local early late
  read -ra early < <(awk '$1 == "held" { print $3, $4, $5, $6; exit }' "$AUDIO_WORK/driver.out")
  read -ra late < <(awk '$1 == "held" && $2 == 1000 { print $3, $4, $5, $6 }' "$AUDIO_WORK/driver.out")
  audio_expect [ "${#late[@]}" -eq 4 ]
  # None more than after the first half (the toolkit may end a helper thread of its own).
  audio_expect [ "${late[0]}" -le "${early[0]}" ]
  audio_expect [ "${late[1]}" -le "${early[1]}" ]
  # A leak of a kilobyte a stream shows as half a megabyte over 500 of them. What is judged
  # is what the allocations hold: resident memory also moves with where the allocator's free
  # space happens to lie, which the threads' timing on a busy machine reorders (on two cores:
  # 144 KiB more resident while the allocations held moved by 9, and once 652 KiB). Leaks
  # outside the allocator show as descriptors or threads above. Under AddressSanitizer freed
  # memory sits in quarantine, and its leak check at exit judges instead.
  if grep -qx 'sanitized 0' "$AUDIO_WORK/driver.out"; then
    echo "allocations grew by $((late[3] - early[3])) KiB over the last 500 streams" \
      "(resident memory by $((late[2] - early[2])) KiB)"
    audio_expect [ $((late[3] - early[3])) -lt 512 ]
  fi
}

# The driver's start ends with "No microphone is available.", and no stream. Loopback: even
# a stream that wrongly started could send nowhere but this machine.
expect_no_microphone() {
  local status=0
  "$driver" --host 127.0.0.1 --seconds 1 >"$AUDIO_WORK/driver.out" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 2 ]
  audio_expect grep -qx 'error No microphone is available\.' "$AUDIO_WORK/driver.out"
}

expect_gives_up() {
  expect_no_microphone
  audio_expect grep -qx 'capture_threads 0' "$AUDIO_WORK/driver.out"
  local waited=$(($(audio_driver_time threw) - $(audio_driver_time starting)))
  echo "start gave up after $((waited / 1000000)) ms"
  # About a second; far less than the minutes libpulse would otherwise wait.
  audio_expect [ "$waited" -lt 3000000000 ]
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
  audio_expect [ "$status" -eq 0 ]
  # The socket's own wording of EADDRINUSE, whatever it is exactly, names the address in use.
  audio_expect grep -qi 'in use' <<<"$(driver_failure_text)"
}

run_no_server() {
  audio_services_init
  audio_pulse_absent
  expect_no_microphone
}

# stalled_stream KIND: streams the tone, stalls the sender once after 2.5 s (KIND work: its
# work thread held by the driver; process: the whole process stopped) for 300 ms, and judges
# that it came back: no failure, and the delay back at its level within a second.
stalled_stream() {
  local kind=$1
  setup
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  local hold=()
  [ "$kind" = work ] && hold=(--hold-at 2.5 --hold-ms 300)
  # The whole stream, so that a break in the tone can be matched with a cycle the graph
  # dropped, or not.
  ! on_pipewire || graph_watch_start 9
  witness_start
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 7 --linger 0.5 \
    "${hold[@]}" >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  local from to
  if [ "$kind" = process ]; then
    wait_for_peer_packets 250 15 || audio_fail "the stream did not reach the peer"
    from=$(audio_now)
    kill -STOP "$driver_pid"
    sleep 0.3
    kill -CONT "$driver_pid"
    to=$(audio_now)
  fi
  local status=0
  wait "$driver_pid" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  audio_expect [ -z "$(audio_driver_time failure)" ]
  if [ "$kind" = work ]; then
    read -r from to < <(awk '$1 == "held" { print $2, $3; exit }' "$AUDIO_WORK/driver.out")
    audio_expect [ "${from:-0}" -gt 0 ] && audio_expect [ "${to:-0}" -gt "$from" ]
  fi
  echo "stalled for $(((to - from) / 1000000)) ms"
  stop_receiver "$receiver_pid"
  witness_stop
  # Where the machine held a CPU around the stall's return, when the level is learnt anew.
  awk -v from="$from" -v to="$to" '$1 == "held" && $3 >= from - 0.2e9 && $3 <= to + 1e9 && ++n <= 10 {
    printf "machine: a CPU held %.2f ms at %+.3f s from the stall'"'"'s end\n", ($4 - $3) / 1e6, ($3 - to) / 1e9 }' \
    "$AUDIO_WORK/witness.out"
  # What the ring holds outlasts the hold, and PulseAudio keeps what a stopped client has
  # not read: nothing lost. PipeWire's graph drops the cycles a stopped client misses, whole,
  # and the RTP timestamps do not count them: there the level comes back up by those cycles
  # (of the 256 frames that audio_services.sh pins the graph to), and the tone is broken.
  local tone=440 step=()
  if [ "$server" != pulse ] && [ "$kind" = process ]; then
    step=(--level-step-ms "$(awk 'BEGIN { printf "%.6f", 256 / 48 }')")
    tone=0
  fi
  local judged=0
  "$receiver" check "$AUDIO_WORK/capture" --tone "$tone" \
    --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  if on_pipewire; then
    graph_watch_report
    local late_at
    if [ "$judged" -ne 0 ] && late_at=$(tone_break_at_late_cycle "$from" "$to"); then
      echo "the tone's break is the graph's own late cycle of the stream's node at $late_at s, away from the stall"
      judged=0
    fi
  fi
  # Back at the level the stall came upon, not at the level of some later second: on a
  # loaded machine the grid's level steps up by a millisecond or two whenever its window of
  # delays learns a late wake-up, stall or not (seen 0.5 to 1.4 s after the stall, 1.2 to
  # 2 ms, in hunts beside full suites). Within 1 ms: on PulseAudio the level moved by 0.6 ms
  # within a second on 2 cores beside two other suites.
  local settled=0
  "$receiver" settle "$AUDIO_WORK/capture" --stall-start "$from" --stall-end "$to" \
    --within-ms 1.0 --settle-ms 1000 "${step[@]}" || settled=$?
  audio_expect [ "$judged" -eq 0 ]
  audio_expect [ "$settled" -eq 0 ]
}

# tone_break_at_late_cycle FROM TO [LATE]: where the stream's only problem is a break in the
# tone (check.out) and the graph missed a cycle of the stream's node (LATE's "late NS" lines;
# unless told, every one the profiler saw) within the weakest block, or
# the few tens of milliseconds by which its datagrams trail their capture, away from the
# stall from FROM to TO (ns), prints that cycle's time in the stream (s). A loaded machine
# now and then runs the data thread too late for its cycle, real-time as it is (so are the
# other suites' audio servers and their clients), and the graph drops that cycle's audio,
# stall or not; a cycle missed during the stall or just after it would be the stall's, and
# is not taken.
tone_break_at_late_cycle() {
  awk -v from="$1" -v to="$2" '
    FNR == NR {
      if ($1 == "first_arrival_ns") first = $2
      if ($1 == "min_tone_at_s") at = $2
      if ($1 == "PROBLEM" && !/of its power in the tone/) others++
      next
    }
    $1 == "late" { late[++n] = $2 }
    END {
      if (others || first == "") exit 1
      broke = first + at * 1e9
      for (i = 1; i <= n; ++i)
        if (late[i] >= broke - 0.2e9 && late[i] <= broke + 0.1e9 &&
            (late[i] < from - 0.1e9 || late[i] > to + 0.5e9)) {
          printf "%.2f\n", (late[i] - first) / 1e9
          exit 0
        }
      exit 1
    }' "$AUDIO_WORK/check.out" "${3:-$AUDIO_WORK/xruns.out}"
}

run_blocky() {
  audio_require_root
  audio_services_init
  audio_server_start "$server"
  audio_blocky_source_start
  audio_netns_start
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  # Nine seconds: the source's blocks of about two seconds carry at least six of them
  # before stop, whenever the first comes; the stream is left to send what it holds.
  "${AUDIO_IN_MIC[@]}" "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 9 --linger 1 \
    >"$AUDIO_WORK/driver.out"
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ -z "$(audio_driver_time failure)" ]
  stop_receiver "$receiver_pid"
  # The blocks come every two seconds or so: the arrivals are bursts, not a rate.
  local judged=0
  "$receiver" check "$AUDIO_WORK/capture" --tone 440 --min-rate 0 --max-rate 1000000 \
    --started-at "$(audio_driver_time starting)" --stopped-at "$(audio_driver_time stopped)" \
    >"$AUDIO_WORK/check.out" || judged=$?
  cat "$AUDIO_WORK/check.out"
  local datagrams
  datagrams=$(awk '$1 == "datagrams" { print $2; exit }' "$AUDIO_WORK/check.out")
  # Every datagram of six seconds of audio, with no break in the sequence (the check).
  echo "datagrams delivered $datagrams"
  audio_expect [ "$judged" -eq 0 ]
  audio_expect [ "$datagrams" -ge 600 ]
}

run_hung_bus() {
  audio_require_root
  audio_services_init
  audio_server_start "$server"
  audio_tone_source_start
  audio_realtime_services
  audio_netns_start
  # A system bus that takes connections and never answers, the only way left to real-time
  # scheduling.
  local silent_bus=$AUDIO_WORK/system_bus_socket
  /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(64)
open(sys.argv[2], "w").close()
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    open(sys.argv[3], "w").close()' "$silent_bus" "$AUDIO_WORK/bus-ready" "$AUDIO_WORK/bus-asked" &
  audio_track $!
  audio_wait_for_file "$AUDIO_WORK/bus-ready" 10 || audio_fail "the silent bus did not start"
  audio_receiver_start "$receiver" "$AUDIO_WORK/capture"
  local receiver_pid=$AUDIO_RECEIVER_PID
  # From before the stream starts, as in no-realtime: its first second is where a loaded
  # machine delays a thread of ordinary priority most.
  ! on_pipewire || graph_watch_start 7
  "${AUDIO_IN_MIC[@]}" setpriv --bounding-set -sys_nice --inh-caps -sys_nice \
    prlimit --rtprio=0 env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$silent_bus" \
    "$driver" --host "$AUDIO_PEER_ADDRESS" --seconds 4 --linger 1 >"$AUDIO_WORK/driver.out" &
  local driver_pid=$!
  audio_track "$driver_pid"
  local status=0
  wait "$driver_pid" || status=$?
  cat "$AUDIO_WORK/driver.out"
  audio_expect [ "$status" -eq 0 ]
  audio_expect [ -z "$(audio_driver_time failure)" ]
  # RTKit was asked, on the bus that never answered.
  audio_expect [ -e "$AUDIO_WORK/bus-asked" ]
  local took=$(($(audio_driver_time started) - $(audio_driver_time starting)))
  echo "start took $((took / 1000000)) ms"
  # Far less than one unanswered RTKit call (500 ms), let alone the bus's connection, which
  # has no bound of its own.
  audio_expect [ "$took" -lt 450000000 ]
  stop_receiver "$receiver_pid"
  # RTKit never answered: the stream's threads ran at ordinary priority, as in no-realtime.
  expect_ordinary_priority_tone
}

case $case_name in
  tone) run_tone ;;
  late-data-thread) run_tone late ;;
  blocky) run_blocky ;;
  work-held) stalled_stream work ;;
  process-stopped) stalled_stream process ;;
  hung-bus) run_hung_bus ;;
  no-realtime) run_no_realtime ;;
  busy)
    # The whole test on the busy CPUs, so that the stream competes with the loops for them.
    if [ -z "${AUDIO_BUSY_PINNED:-}" ]; then
      export AUDIO_BUSY_PINNED=1
      exec taskset -c "$(audio_busy_cpus)" bash "$0" "$@"
    fi
    run_tone busy
    ;;
  server-killed) run_server_killed ;;
  default-switch) run_default_switch ;;
  source-gone) run_source_gone ;;
  refused) run_refused ;;
  unresponsive) run_unresponsive ;;
  port-taken) run_port_taken ;;
  no-server) run_no_server ;;
  no-source) run_no_source ;;
  cycles) run_cycles ;;
  *) echo "unknown case $case_name" >&2; exit 64 ;;
esac
echo "PASSED: $case_name $server"
