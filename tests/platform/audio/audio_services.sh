# Services for tests and benchmarks of the microphone stream, to be sourced by bash:
#
#   audio_services_init        a private work directory, and cleanup of everything below
#                              when the calling script exits, however it exits
#   audio_pulse_start          a PulseAudio daemon of its own whose default source is a
#                              virtual microphone (a null sink's monitor, 44 100 Hz, two
#                              channels, 32-bit float) and the environment that points
#                              clients at it and nowhere else
#   audio_tone_start [HZ]      a tone (440 Hz by default) played into that microphone in
#                              real time, as a person speaking into it would; returns once
#                              the microphone carries it
#   audio_tone_stop
#   audio_pulse_absent         the environment of a machine without any audio server
#   audio_netns_start          two network namespaces joined by a veth pair:
#                              $AUDIO_NS_MIC (100.64.0.1) runs the stream, $AUDIO_NS_PEER
#                              ($AUDIO_PEER_ADDRESS, 100.64.0.2) the receiver; neither has
#                              a route anywhere else, so nothing sent can leave the machine;
#                              "${AUDIO_IN_MIC[@]}" CMD and "${AUDIO_IN_PEER[@]}" CMD run CMD
#                              in them, as the same process (so $! is CMD's pid), and CMD
#                              dies with the calling script even if that is killed outright
#   audio_receiver_start RECEIVER FILE
#                              RECEIVER records what reaches UDP 5004 in $AUDIO_NS_PEER
#                              into FILE; returns once it listens, its pid in
#                              $AUDIO_RECEIVER_PID
#   audio_track PID            a process to end at cleanup
#   audio_wait_for_file F S    waits up to S seconds for F to exist
#
# ONDREVO_KEEP_TEST_FILES=1 keeps the work directory (recordings, server log) for a look.
#
# The stream side gets a namespace of its own too, not only the receiver: its UDP port 5004
# is then private to the test, so tests may run in parallel with each other and with
# anything else on the machine that uses port 5004.
# shellcheck shell=bash

audio_fail() {
  echo "audio services: $*" >&2
  exit 1
}

audio_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: network namespaces need root; run the tests as root to include this one"
    exit 77
  fi
}

audio_services_init() {
  AUDIO_WORK=$(mktemp -d "${TMPDIR:-/tmp}/ondrevo-audio.XXXXXX")
  AUDIO_TRACKED=()
  AUDIO_NAMESPACES=()
  trap audio_cleanup EXIT
  trap 'exit 130' INT TERM
}

audio_track() {
  AUDIO_TRACKED+=("$1")
}

audio_cleanup() {
  local status=$?
  local pid
  for pid in "${AUDIO_TRACKED[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${AUDIO_TRACKED[@]}"; do
    # Bounded: a process that ignores TERM is killed after two seconds.
    for _ in $(seq 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  local ns
  for ns in "${AUDIO_NAMESPACES[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -f "$AUDIO_WORK/pulse/daemon.log" ]; then
    echo "--- audio server log" >&2
    tail -n 20 "$AUDIO_WORK/pulse/daemon.log" >&2
  fi
  if [ -n "${ONDREVO_KEEP_TEST_FILES:-}" ]; then
    echo "test files kept in $AUDIO_WORK" >&2
  else
    rm -rf "$AUDIO_WORK"
  fi
  exit "$status"
}

audio_receiver_start() {
  rm -f "$AUDIO_WORK/ready"
  "${AUDIO_IN_PEER[@]}" "$1" record --port 5004 --out "$2" --ready "$AUDIO_WORK/ready" &
  AUDIO_RECEIVER_PID=$!
  audio_track "$AUDIO_RECEIVER_PID"
  audio_wait_for_file "$AUDIO_WORK/ready" 10 || audio_fail "the receiver did not start"
}

audio_wait_for_file() {
  local file=$1 seconds=$2
  local tries=$((seconds * 20))
  while [ ! -e "$file" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# A private home, runtime and configuration directory, so that neither the daemon nor any
# client ever meets a server or a cookie of the user's, and clients never start a server.
audio_private_environment() {
  local dir=$AUDIO_WORK/pulse
  mkdir -p "$dir/home" "$dir/runtime/pulse" "$dir/config"
  chmod 700 "$dir/runtime" "$dir/runtime/pulse"
  export HOME=$dir/home
  export XDG_RUNTIME_DIR=$dir/runtime
  export XDG_CONFIG_HOME=$dir/config
  export PULSE_RUNTIME_PATH=$dir/runtime/pulse
  export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
  export PULSE_CLIENTCONFIG=$dir/client.conf
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS
}

audio_pulse_absent() {
  audio_private_environment
}

audio_pulse_start() {
  command -v pulseaudio >/dev/null || audio_fail "pulseaudio is not installed"
  audio_private_environment
  local dir=$AUDIO_WORK/pulse
  # No system modules (-n): only the protocol socket and the virtual microphone.
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native
load-module module-null-sink sink_name=ondrevo_mic rate=44100 channels=2 format=float32le sink_properties=device.description=Ondrevo_virtual_microphone
set-default-sink ondrevo_mic
set-default-source ondrevo_mic.monitor
PA
  # The daemon dies with this script even when the script is killed outright (pdeathsig).
  setpriv --pdeathsig TERM pulseaudio -n -F "$dir/default.pa" --daemonize=no --system=no \
    --exit-idle-time=-1 --realtime=no --high-priority=no --use-pid-file=no \
    --log-target=file:"$dir/daemon.log" &
  AUDIO_PULSE_PID=$!
  audio_track "$AUDIO_PULSE_PID"
  local tries=100
  until pactl info >/dev/null 2>&1; do
    kill -0 "$AUDIO_PULSE_PID" 2>/dev/null || audio_fail "the audio server did not start"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the audio server did not answer within 10 s"
    sleep 0.1
  done
  [ "$(pactl get-default-source)" = ondrevo_mic.monitor ] ||
    audio_fail "the virtual microphone is not the default source"
}

audio_tone_start() {
  local hz=${1:-440}
  local fifo=$AUDIO_WORK/tone.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  # An hour of tone at half of full scale, made as fast as sox can and played by pacat
  # only as fast as the null sink consumes it: in real time.
  setpriv --pdeathsig TERM sox -q -n -t raw -r 44100 -c 2 -e floating-point -b 32 "$fifo" \
    synth 3600 sine "$hz" vol 0.5 &
  AUDIO_TONE_SOX=$!
  audio_track "$AUDIO_TONE_SOX"
  setpriv --pdeathsig TERM pacat --playback --raw --rate=44100 --channels=2 --format=float32le \
    --device=ondrevo_mic --client-name=ondrevo-test-tone --latency-msec=100 <"$fifo" &
  AUDIO_TONE_PACAT=$!
  audio_track "$AUDIO_TONE_PACAT"
  # A fresh server can take a second or two before its monitor carries what plays into the
  # sink; the microphone counts as live once a recording from it holds something other than
  # silence.
  timeout 15 bash -c 'parec --raw --format=s16le --rate=8000 --channels=1 --latency-msec=20 \
    2>/dev/null | od -An -tx1 -v | grep -q -m1 "[1-9a-f]"' ||
    audio_fail "the tone does not reach the virtual microphone"
}

audio_tone_stop() {
  kill -TERM "${AUDIO_TONE_PACAT:-}" "${AUDIO_TONE_SOX:-}" 2>/dev/null || true
  wait "${AUDIO_TONE_PACAT:-}" "${AUDIO_TONE_SOX:-}" 2>/dev/null || true
}

# Namespaces left by a run that was killed before it could clean up carry the pid of that
# run in their names; those whose run is gone are removed.
audio_netns_reap() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^ondrevo-[0-9]+-(mic|peer)$'); do
    pid=${ns#ondrevo-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || ip netns delete "$ns" 2>/dev/null || true
  done
}

audio_netns_start() {
  command -v ip >/dev/null || audio_fail "ip (iproute2) is not installed"
  audio_netns_reap
  local id=$$
  AUDIO_NS_MIC=ondrevo-$id-mic
  AUDIO_NS_PEER=ondrevo-$id-peer
  AUDIO_MIC_ADDRESS=100.64.0.1
  AUDIO_PEER_ADDRESS=100.64.0.2
  local mic_if=ovm$id peer_if=ovp$id
  ip netns add "$AUDIO_NS_MIC" || audio_fail "cannot create a network namespace"
  AUDIO_NAMESPACES+=("$AUDIO_NS_MIC")
  ip netns add "$AUDIO_NS_PEER" || audio_fail "cannot create a network namespace"
  AUDIO_NAMESPACES+=("$AUDIO_NS_PEER")
  ip link add "$mic_if" netns "$AUDIO_NS_MIC" type veth peer name "$peer_if" netns "$AUDIO_NS_PEER" ||
    audio_fail "cannot create the veth pair"
  ip -n "$AUDIO_NS_MIC" addr add "$AUDIO_MIC_ADDRESS/30" dev "$mic_if"
  ip -n "$AUDIO_NS_PEER" addr add "$AUDIO_PEER_ADDRESS/30" dev "$peer_if"
  local ns
  for ns in "$AUDIO_NS_MIC" "$AUDIO_NS_PEER"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$AUDIO_NS_MIC" link set "$mic_if" up
  ip -n "$AUDIO_NS_PEER" link set "$peer_if" up
  export AUDIO_NS_MIC AUDIO_NS_PEER AUDIO_MIC_ADDRESS AUDIO_PEER_ADDRESS
  # ip and setpriv both exec what follows them.
  AUDIO_IN_MIC=(ip netns exec "$AUDIO_NS_MIC" setpriv --pdeathsig TERM)
  AUDIO_IN_PEER=(ip netns exec "$AUDIO_NS_PEER" setpriv --pdeathsig TERM)
}
