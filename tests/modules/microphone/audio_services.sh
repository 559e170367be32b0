# Services for tests and benchmarks of the microphone stream, to be sourced by bash:
#
#   audio_services_init        a private work directory, and cleanup of everything below
#                              when the calling script exits, however it exits
#   audio_pulse_start          a PulseAudio daemon of its own whose default source is a
#                              virtual microphone (a null sink's monitor, 44 100 Hz, two
#                              channels, 32-bit float) and the environment that points
#                              clients at it and nowhere else
#   audio_pipewire_start       the same on PipeWire: pipewire, wireplumber and pipewire-pulse
#                              of their own, in a private runtime directory and with a
#                              private configuration that opens no device of the machine
#                              (audio_pipewire_start --no-pulse: without pipewire-pulse, the
#                              virtual microphone made and fed through PipeWire's own tools)
#   audio_server_start pulse|pipewire|pipewire-only|pulse+pipewire
#                              one of the above (the last: PulseAudio, and beside it
#                              PipeWire with no source)
#   audio_server_kill          SIGKILL to the audio server (pulseaudio; pipewire, or the
#                              process named by $1: pipewire-pulse, wireplumber)
#   audio_tone_start [HZ]      a tone (440 Hz by default) in that microphone, in real time,
#                              as a person speaking into it; returns once the microphone
#                              carries it. On PulseAudio played into it by pacat; on PipeWire
#                              made by the server itself (its audiotestsrc) inside the graph,
#                              at the microphone's clock, so that nothing outside the server
#                              can break it
#   audio_tone_source_start    the same at 440 Hz: on PulseAudio the played tone above
#                              (module-sine-source hands its samples over in blocks of tens of
#                              milliseconds, which the stream's spacing would show)
#   audio_blocky_source_start  on PulseAudio, its own module-sine-source (440 Hz, 48 kHz) as
#                              the default source: a source that hands its samples over in
#                              blocks of about two seconds (its fixed latency)
#   audio_busy_start           ordinary busy jobs on every CPU of the test's own, until the
#                              test ends; audio_busy_cpus gives those CPUs
#   audio_server_restart       after audio_server_kill, the same server anew
#   audio_tone_stop            ends the tone, bounded
#   audio_tone_witness_start FILE
#                              records the virtual microphone itself into FILE (WAV, 16-bit
#                              mono 48 kHz) beside the stream under test, from
#                              $AUDIO_WITNESS_STARTED on, so that a break in the tone can be
#                              told from a break in the stream; audio_tone_witness_stop ends it
#   audio_realtime_services    real-time scheduling for the server and the tone
#   audio_default_source_set NAME
#                              NAME becomes the default source (on PipeWire: a sink's name
#                              for its monitor), once the server says so
#   audio_native_client BIN    true when program BIN is a native PipeWire client
#   audio_pulse_absent         the environment of a machine without any audio server
#   audio_netns_start          two network namespaces joined by the tailnet as it is on
#                              Linux: in each a tun device tailscale0 with Tailscale's routes
#                              (tests/tools/tailscale_routes.sh), the two carried to each other
#                              by tailnet_forwarder.py; $AUDIO_NS_MIC (100.64.0.1) runs the
#                              stream, $AUDIO_NS_PEER ($AUDIO_PEER_ADDRESS, 100.64.0.2) the
#                              receiver; neither has a route anywhere else, so nothing sent can
#                              leave the machine; "${AUDIO_IN_MIC[@]}" CMD and
#                              "${AUDIO_IN_PEER[@]}" CMD run CMD in them, as the same process
#                              (so $! is CMD's pid), and CMD dies with the calling script even
#                              if that is killed outright
#   audio_tailnet_forwarder NS_ARRAY DEVICE SOCKET listen|connect
#                              tailnet_forwarder.py in the namespace that the prefix array
#                              named NS_ARRAY runs in; returns once DEVICE exists, its pid in
#                              $AUDIO_FORWARDER_PID
#   audio_receiver_start RECEIVER FILE
#                              RECEIVER records what reaches UDP 5004 in $AUDIO_NS_PEER
#                              into FILE; returns once it listens, its pid in
#                              $AUDIO_RECEIVER_PID
#   audio_track PID            a process to end at cleanup
#   audio_wait_for_file F S    waits up to S seconds for F to exist
#   audio_udp_delivered CMD... the UDP datagrams delivered so far in the namespace that the
#                              prefix CMD (such as "${AUDIO_IN_PEER[@]}") runs in
#   audio_wait_for_udp N S CMD...
#                              waits up to S seconds for N of them to have been delivered
#   audio_expect CMD...        runs CMD; when it fails, the test fails, naming it
#   audio_now                  the monotonic clock in ns, the clock of the receiver's and
#                              the driver's times
#   audio_driver_time EVENT    the time the microphone driver gave EVENT in
#                              $AUDIO_WORK/driver.out
#
# ONDREVO_KEEP_TEST_FILES=1 keeps the work directory (recordings, server log) for a look.
#
# The stream side gets a namespace of its own too, not only the receiver: its UDP port 5004
# is then private to the test, so tests may run in parallel with each other and with
# anything else on the machine that uses port 5004.
# shellcheck shell=bash
#
# The variables set here are for the scripts that source this file.
# shellcheck disable=SC2034

audio_fail() {
  echo "audio services: $*" >&2
  exit 1
}

audio_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: network namespaces need root; ctest runs this through tests/tools/with_privileges.sh network"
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
  # Bounded: a process that ignores TERM is killed after two seconds.
  audio_end "${AUDIO_TRACKED[@]}"
  local ns
  for ns in "${AUDIO_NAMESPACES[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    local log
    for log in "$AUDIO_WORK"/pulse/*.log; do
      [ -f "$log" ] || continue
      echo "--- audio server log $(basename "$log")" >&2
      tail -n 20 "$log" >&2
    done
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
  # PipeWire's programs look here for their sockets, configuration and saved state.
  mkdir -p "$dir/state" "$dir/data"
  export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  export XDG_STATE_HOME=$dir/state
  export XDG_DATA_HOME=$dir/data
  unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
  unset PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME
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
  AUDIO_SERVER=pulse
  audio_server_wait
  [ "$(pactl get-default-source)" = ondrevo_mic.monitor ] ||
    audio_fail "the virtual microphone is not the default source"
}

# Waits until the server answers on the socket; $AUDIO_PULSE_PID is the process that serves
# it.
audio_server_wait() {
  local tries=100
  until pactl info >/dev/null 2>&1; do
    kill -0 "$AUDIO_PULSE_PID" 2>/dev/null || audio_fail "the audio server did not start"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the audio server did not answer within 10 s"
    sleep 0.1
  done
}

# audio_pipewire_start [--no-pulse]: PipeWire and its session manager, and unless told
# otherwise its PulseAudio service.
audio_pipewire_start() {
  local with_pulse=1
  [ "${1:-}" = --no-pulse ] && with_pulse=0
  local programs=(pipewire wireplumber pw-cli pw-metadata pw-cat)
  [ "$with_pulse" = 1 ] && programs+=(pipewire-pulse)
  local program
  for program in "${programs[@]}"; do
    command -v "$program" >/dev/null || audio_fail "$program is not installed"
  done
  audio_private_environment
  audio_pipewire_daemons_start
  local dir=$AUDIO_WORK/pulse
  local bus=(env DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
  AUDIO_PULSE_PID=
  if [ "$with_pulse" = 1 ]; then
    setpriv --pdeathsig TERM "${bus[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    AUDIO_PULSE_PID=$!
    audio_track "$AUDIO_PULSE_PID"
    AUDIO_SERVER=pipewire
    audio_server_wait
  else
    AUDIO_SERVER=pipewire-only
  fi
  # The virtual microphone: a null sink whose monitor is the default source, as on the
  # PulseAudio daemon; made and chosen through PipeWire's own tools, which need no
  # PulseAudio service.
  audio_pipewire_sink_add ondrevo_mic 44100 2 Ondrevo_virtual_microphone >/dev/null
  audio_default_source_set ondrevo_mic
  pw-metadata 0 default.configured.audio.sink '{ "name": "ondrevo_mic" }' Spa:String:JSON >/dev/null
}

# PipeWire's daemon and its session manager, nothing else: no PulseAudio service, no
# virtual microphone; in the environment already set up.
audio_pipewire_daemons_start() {
  local dir=$AUDIO_WORK/pulse
  # The session manager links streams and keeps the defaults; it is to touch no sound card,
  # camera or Bluetooth adapter of the machine, only the virtual microphone of the test.
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-ondrevo-test.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-ondrevo-test.lua"
  # The same for WirePlumber 0.5 (Debian 13), which reads no Lua configuration: its monitors
  # are features of its profile.
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d"
  cat >"$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d/60-ondrevo-test.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
  }
}
CONF
  # One graph clock for the whole run, the 256 frames it settles on while the stream
  # records: a stream or client that joins later must not make the graph change its quantum,
  # which skips or repeats a few samples of the virtual microphone itself (any other
  # recorder of it hears the same break), as much a fault of the fixture as a crackle in
  # the tone would be.
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/60-ondrevo-test.conf" <<'CONF'
context.properties = {
  default.clock.quantum = 256
  default.clock.min-quantum = 256
  default.clock.max-quantum = 256
}
CONF
  # The PulseAudio service's socket, where libpulse clients look for it.
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d/60-ondrevo-test.conf" <<CONF
pulse.properties = { server.address = [ "unix:$PULSE_RUNTIME_PATH/native" ] }
CONF
  # A session bus of their own: wireplumber does not run without one, and the machine's must
  # not see them. Clients of the audio server do not use it.
  rm -f "$dir/bus"
  setpriv --pdeathsig TERM dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$dir/bus" >"$dir/dbus.log" 2>&1 &
  AUDIO_PIPEWIRE_BUS_PID=$!
  audio_track "$AUDIO_PIPEWIRE_BUS_PID"
  local tries=100
  until [ -S "$dir/bus" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the session bus for PipeWire did not start"
    sleep 0.05
  done
  local bus=(env DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
  setpriv --pdeathsig TERM "${bus[@]}" pipewire >"$dir/pipewire.log" 2>&1 &
  AUDIO_PIPEWIRE_PID=$!
  audio_track "$AUDIO_PIPEWIRE_PID"
  # Answering, not only its socket there: a killed daemon leaves its socket behind.
  tries=100
  until [ -S "$PIPEWIRE_RUNTIME_DIR/pipewire-0" ] && timeout 5 pw-cli info 0 >/dev/null 2>&1; do
    kill -0 "$AUDIO_PIPEWIRE_PID" 2>/dev/null || audio_fail "pipewire did not start"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "pipewire did not start within 10 s"
    sleep 0.1
  done
  setpriv --pdeathsig TERM "${bus[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
  AUDIO_WIREPLUMBER_PID=$!
  audio_track "$AUDIO_WIREPLUMBER_PID"
}

# audio_pipewire_sink_add NAME RATE CHANNELS DESCRIPTION: a null sink made through PipeWire,
# printed as its object id once the server lists it.
audio_pipewire_sink_add() {
  local name=$1 rate=$2 channels=$3 description=$4
  local positions=MONO
  [ "$channels" = 2 ] && positions="FL FR"
  # The sink drives any graph it is in, as a sound card would: of two nodes that may drive
  # (a test source among them), the one of higher priority does.
  pw-cli create-node adapter "{ factory.name = support.null-audio-sink node.name = $name
    node.description = $description media.class = Audio/Sink object.linger = true
    priority.driver = 1000
    audio.rate = $rate audio.channels = $channels audio.position = [ $positions ] }" >/dev/null ||
    audio_fail "cannot make the null sink $name"
  local tries=100 id
  until id=$(audio_pipewire_node_id "$name") && [ -n "$id" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the null sink $name does not show"
    sleep 0.05
  done
  echo "$id"
}

# The object id of the node named $1, if there is one.
audio_pipewire_node_id() {
  pw-cli ls Node 2>/dev/null | awk -v name="node.name = \"$1\"" '
    $1 == "id" { id = $2; sub(/,$/, "", id) }
    index($0, name) { print id; exit }'
}

# audio_default_source_set NAME: NAME (a source, or a sink for its monitor) becomes the
# default source, and this returns once the session manager says so.
audio_default_source_set() {
  local name=$1
  local tries=100
  if [ "$AUDIO_SERVER" = pulse ]; then
    pactl set-default-source "$name"
    return
  fi
  until pw-metadata 0 default.configured.audio.source "{ \"name\": \"$name\" }" \
    Spa:String:JSON >/dev/null 2>&1 &&
    [ "$(audio_default_source)" = "$name" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "$name is not the default source"
    sleep 0.1
  done
}

# The node name of PipeWire's default source, as the session manager keeps it.
audio_default_source() {
  pw-metadata 0 default.audio.source 2>/dev/null |
    sed -n "s/.*key:'default.audio.source' value:'{\"name\":\"\([^\"]*\)\"}'.*/\1/p"
}

# After audio_server_kill: whatever is left of the server ends, and a fresh one starts in the
# same place, with its virtual microphone (the tone is not restarted).
audio_server_restart() {
  audio_tone_stop
  if [ "$AUDIO_SERVER" != pulse ]; then
    audio_end "$AUDIO_PULSE_PID" "$AUDIO_WIREPLUMBER_PID" "$AUDIO_PIPEWIRE_PID" \
      "$AUDIO_PIPEWIRE_BUS_PID"
  else
    audio_end "$AUDIO_PULSE_PID"
  fi
  rm -f "$PULSE_RUNTIME_PATH/native"
  audio_server_start "$AUDIO_SERVER"
}

audio_server_start() {
  case $1 in
    pulse) audio_pulse_start ;;
    pipewire) audio_pipewire_start ;;
    pipewire-only) audio_pipewire_start --no-pulse ;;
    # PulseAudio has the microphone; beside it a PipeWire daemon answers that has no source,
    # as one started on demand for screen sharing does.
    pulse+pipewire)
      audio_pulse_start
      audio_pipewire_daemons_start
      ;;
    *) audio_fail "unknown audio server $1" ;;
  esac
}

# SIGKILL, as a crash: the PulseAudio daemon, or one of PipeWire's processes (the daemon
# itself unless named: pipewire-pulse, wireplumber).
audio_server_kill() {
  local pid=$AUDIO_PULSE_PID
  [ "$AUDIO_SERVER" = pulse ] || pid=$AUDIO_PIPEWIRE_PID
  case ${1:-} in
    pipewire-pulse) pid=$AUDIO_PULSE_PID ;;
    wireplumber) pid=$AUDIO_WIREPLUMBER_PID ;;
  esac
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

audio_tone_start() {
  local hz=${1:-440}
  if [ "$AUDIO_SERVER" != pulse ]; then
    audio_pipewire_tone_start "$hz"
    return
  fi
  local fifo=$AUDIO_WORK/tone.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  # An hour of tone at half of full scale, made as fast as sox can and played by pacat only as
  # fast as the null sink consumes it: in real time.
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
  audio_tone_live || audio_fail "the tone does not reach the virtual microphone"
}

audio_tone_source_start() {
  if [ "$AUDIO_SERVER" = pulse ]; then
    audio_tone_start 440
  else
    audio_pipewire_tone_start 440
  fi
}

# audio_pipewire_tone_start HZ: the server's own sine (its audiotestsrc, at half of full
# scale), played into the virtual microphone inside the graph: the null sink drives the graph
# as a sound card does, and the tone is a follower that makes each cycle's samples when the
# cycle asks for them, so nothing outside the server can break it. A player outside the
# server (pw-cat, or pacat through the PulseAudio service) that misses a graph cycle on a busy
# machine leaves the microphone a cycle of silence, which every recorder of it then carries
# (seen after a server's restart: 256 zero samples at the same moment in the stream and in a
# witness beside it). Not live, and not the driver: the live test source, as the graph's
# driver, takes a fresh buffer on every tick of its own timer without taking back the one a
# late reader left unread; once those few are gone it stops its timer for good, and with it
# the whole graph, while every stream in it still counts as streaming (one recorder held up
# for 100 ms is enough, on 0.3.65 and 1.4 alike). A real microphone loses the late cycle and
# goes on, as this one does: the stream under test then shows the loss as a break in the
# tone, and a stream that stops shows as one that stops. The plugin is named, as 0.3.65 does
# not map the factory to it; two channels, so that its ports match the sink's.
audio_pipewire_tone_start() {
  pw-cli create-node adapter "{ factory.name = audiotestsrc
    library.name = audiotestsrc/libspa-audiotestsrc node.name = ondrevo_tone
    node.description = Ondrevo_test_tone media.class = Audio/Source object.linger = true
    audio.rate = 48000 audio.channels = 2 audio.position = [ FL FR ] }" >/dev/null ||
    audio_fail "cannot make the tone source"
  local tries=100 id
  until id=$(audio_pipewire_node_id ondrevo_tone) && [ -n "$id" ] &&
    pw-link -o 2>/dev/null | grep -qx 'ondrevo_tone:capture_FR'; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "the tone source does not show"
    sleep 0.05
  done
  # Before it is linked, so before it ever starts: it never runs its own timer.
  pw-cli set-param "$id" Props "{ volume = 0.5 live = false freq = $1 }" >/dev/null ||
    audio_fail "cannot set the tone's properties"
  local channel
  for channel in FL FR; do
    pw-link "ondrevo_tone:capture_$channel" "ondrevo_mic:playback_$channel" ||
      audio_fail "cannot play the tone into the virtual microphone"
  done
  audio_tone_live || audio_fail "the tone does not reach the virtual microphone"
}

audio_blocky_source_start() {
  [ "$AUDIO_SERVER" = pulse ] || audio_fail "module-sine-source is PulseAudio's own"
  pactl load-module module-sine-source source_name=ondrevo_sine rate=48000 frequency=440 >/dev/null ||
    audio_fail "cannot load module-sine-source"
  pactl set-default-source ondrevo_sine
  [ "$(pactl get-default-source)" = ondrevo_sine ] || audio_fail "the sine source is not the default"
}

# The CPUs this test may run on, at most four of them: a busy desktop of that many cores,
# which leaves the rest of the machine to whatever else runs there.
audio_busy_cpus() {
  /usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-4:])))'
}

# Two plain busy loops for each of those CPUs, at the ordinary priority, pinned there, for as
# long as the test runs: every core busy, as with a build running beside the call.
audio_busy_start() {
  local cpus cpu
  cpus=$(audio_busy_cpus)
  for cpu in ${cpus//,/ }; do
    for _ in 1 2; do
      setpriv --pdeathsig TERM taskset -c "$cpu" bash -c 'while :; do :; done' &
      audio_track $!
    done
  done
}

audio_tone_live() {
  if [ "$AUDIO_SERVER" = pipewire-only ]; then
    # Past the sound file's header, which pw-cat writes first.
    timeout 15 bash -c 'pw-cat --record --target ondrevo_mic -P stream.capture.sink=true \
      --rate 8000 --channels 1 --format s16 --latency 20ms - 2>/dev/null |
      tail -c +4097 | od -An -tx1 -v | grep -q -m1 "[1-9a-f]"'
  else
    timeout 15 bash -c 'parec --raw --format=s16le --rate=8000 --channels=1 --latency-msec=20 \
      2>/dev/null | od -An -tx1 -v | grep -q -m1 "[1-9a-f]"'
  fi
}

# audio_native_client BINARY: true when the program BINARY is a client of the PipeWire
# daemon of its own, not through the PulseAudio service (which lists its clients too).
audio_native_client() {
  pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
clients = [o.get("info", {}).get("props", {}) for o in json.load(sys.stdin)
           if o.get("type") == "PipeWire:Interface:Client"]
mine = [p for p in clients if p.get("application.process.binary") == sys.argv[1]]
for p in mine:
    print("client", p.get("client.api", "native"), p.get("application.name"))
sys.exit(0 if mine and all(p.get("client.api") != "pipewire-pulse" for p in mine) else 1)' "$1"
}

# The audio server and the tone get the CPU when they ask for it, as a desktop's audio
# server does (real-time scheduling): on a machine busy with other work, a server or a
# feeder that wakes late breaks the tone or bunches its delivery before the stream under
# test ever sees it. Every thread of each, at a low real-time priority. PipeWire's own
# processing threads already run at a higher one, which they set themselves: its
# processes are left as they are.
audio_realtime_services() {
  local pid servers=()
  # Root of a user namespace may not have it: that is a normal user's desktop, where the
  # services run as the user's own.
  chrt --rr 10 true 2>/dev/null || return 0
  [ "$AUDIO_SERVER" = pulse ] && servers=("$AUDIO_PULSE_PID")
  for pid in "${servers[@]}" "${AUDIO_TONE_PACAT:-}" "${AUDIO_TONE_SOX:-}"; do
    [ -n "$pid" ] && audio_alive "$pid" || continue
    chrt --all-tasks --rr --pid 10 "$pid" || audio_fail "cannot give $pid real-time scheduling"
  done
}

# Bounded: sox, once pacat has gone, can sit in a write to the fifo that never returns, so
# its TERM handler never runs; whatever is left after two seconds is killed.
audio_tone_stop() {
  audio_end "${AUDIO_TONE_PACAT:-}" "${AUDIO_TONE_SOX:-}"
  AUDIO_TONE_PACAT=
  AUDIO_TONE_SOX=
  # The in-graph tone, where the server still runs (a killed one took it along).
  local id
  if [ "$AUDIO_SERVER" != pulse ] && id=$(audio_pipewire_node_id ondrevo_tone) && [ -n "$id" ]; then
    pw-cli destroy "$id" >/dev/null 2>&1 || true
  fi
}

audio_tone_witness_start() {
  local file=$1 realtime=()
  # At real-time priority where it may have it, and with room for 200 ms of audio: a witness
  # that falls behind must not break the tone it testifies to.
  chrt -f 20 true 2>/dev/null && realtime=(chrt -f 20)
  AUDIO_WITNESS_STARTED=$(audio_now)
  if [ "$AUDIO_SERVER" = pulse ]; then
    setpriv --pdeathsig TERM "${realtime[@]}" parec --device=ondrevo_mic.monitor --rate=48000 \
      --channels=1 --format=s16le --latency-msec=200 --file-format=wav "$file" &
  else
    setpriv --pdeathsig TERM "${realtime[@]}" pw-cat --record --target ondrevo_mic \
      -P stream.capture.sink=true --rate 48000 --channels 1 --format s16 --latency 200ms \
      "$file" >/dev/null 2>&1 &
  fi
  AUDIO_WITNESS_PID=$!
  audio_track "$AUDIO_WITNESS_PID"
}

audio_tone_witness_stop() {
  audio_end "${AUDIO_WITNESS_PID:-}"
  AUDIO_WITNESS_PID=
}

# True while PID runs (a zombie that was not waited for does not count).
audio_alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 != "Z" }' "/proc/$1/stat" 2>/dev/null
}

# audio_end PID...: TERM, up to two seconds to go, then KILL; each is waited for.
audio_end() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    for _ in $(seq 20); do
      audio_alive "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
  [ -c /dev/net/tun ] || audio_fail "no /dev/net/tun"
  audio_netns_reap
  local id=$$
  AUDIO_NS_MIC=ondrevo-$id-mic
  AUDIO_NS_PEER=ondrevo-$id-peer
  AUDIO_MIC_ADDRESS=100.64.0.1
  AUDIO_PEER_ADDRESS=100.64.0.2
  local ns
  for ns in "$AUDIO_NS_MIC" "$AUDIO_NS_PEER"; do
    ip netns add "$ns" || audio_fail "cannot create a network namespace"
    AUDIO_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  export AUDIO_NS_MIC AUDIO_NS_PEER AUDIO_MIC_ADDRESS AUDIO_PEER_ADDRESS
  # ip and setpriv both exec what follows them.
  AUDIO_IN_MIC=(ip netns exec "$AUDIO_NS_MIC" setpriv --pdeathsig TERM)
  AUDIO_IN_PEER=(ip netns exec "$AUDIO_NS_PEER" setpriv --pdeathsig TERM)
  # Both ends are Tailscale nodes, each the other's one peer.
  local socket=$AUDIO_WORK/netns-tailnet.sock
  audio_tailnet_forwarder AUDIO_IN_PEER tailscale0 "$socket" listen
  "${AUDIO_IN_PEER[@]}" bash "$AUDIO_TAILSCALE_ROUTES" tailscale0 "$AUDIO_PEER_ADDRESS" \
    "$AUDIO_MIC_ADDRESS" || audio_fail "cannot route the peer's tailnet"
  audio_tailnet_forwarder AUDIO_IN_MIC tailscale0 "$socket" connect
  "${AUDIO_IN_MIC[@]}" bash "$AUDIO_TAILSCALE_ROUTES" tailscale0 "$AUDIO_MIC_ADDRESS" \
    "$AUDIO_PEER_ADDRESS" || audio_fail "cannot route the tailnet"
}

AUDIO_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
AUDIO_TAILSCALE_ROUTES="$(cd "$AUDIO_TOOLS/../../tools" && pwd)/tailscale_routes.sh"

audio_tailnet_forwarder() {
  local -n in_ns=$1
  local ready=$AUDIO_WORK/forwarder-$2-$4.ready
  # The forwarder stands for the kernel's own path between two machines: where real-time
  # scheduling is to be had, it gets it, so that it adds no delay of its own to the spacing
  # the receiver judges.
  local realtime=()
  chrt --rr 10 true 2>/dev/null && realtime=(chrt --rr 10)
  rm -f "$ready"
  "${in_ns[@]}" "${realtime[@]}" /usr/bin/python3 "$AUDIO_TOOLS/tailnet_forwarder.py" "$2" "$3" \
    "$4" "$ready" &
  AUDIO_FORWARDER_PID=$!
  audio_track "$AUDIO_FORWARDER_PID"
  audio_wait_for_file "$ready" 10 || audio_fail "the tailnet's forwarder did not start"
}

audio_udp_delivered() {
  # shellcheck disable=SC2016 # awk's own fields
  "$@" awk '/^Udp:/ { if (++n == 2) print $2 }' /proc/net/snmp
}

audio_wait_for_udp() {
  local count=$1 seconds=$2
  shift 2
  local tries=$((seconds * 20))
  until [ "$(audio_udp_delivered "$@")" -ge "$count" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

audio_now() { /usr/bin/python3 -c 'import time; print(time.monotonic_ns())'; }

audio_driver_time() {
  awk -v event="$1" '$1 == event { print $2; exit }' "$AUDIO_WORK/driver.out"
}

audio_expect() {
  if ! "$@"; then
    echo "FAILED: $*"
    exit 1
  fi
}
