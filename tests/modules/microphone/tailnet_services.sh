# A tailnet and a LAN for tests of what leaves a laptop, to be sourced by bash after
# audio_services.sh (and audio_services_init):
#
#   tailnet_netns_start    three network namespaces of the test's own:
#                            $TAILNET_NS_LAPTOP   runs the stream or the program; its only
#                                                 route of its own is the default one into
#                                                 the LAN; IPv6 off, so that nothing leaves it
#                                                 unasked
#                            $TAILNET_NS_LAN      the LAN's router, $TAILNET_LAN_ROUTER; it
#                                                 forwards nothing, and counts what reaches it
#                            $TAILNET_NS_COMPUTER the cloud computer, $TAILNET_HOST, reached
#                                                 only through the tailnet
#                          "${TAILNET_IN_LAPTOP[@]}" CMD (and _LAN, _COMPUTER) run CMD there,
#                          as the same process, dying with the calling script
#   tailnet_up             Tailscale as it runs on Linux: a tun device tailscale0 holding the
#                          laptop's own $TAILNET_SELF/32, a /32 route for its one peer, the
#                          computer, and one for 100.100.100.100 in table 52, and the rules at
#                          5210 to 5270 (tests/tools/tailscale_routes.sh); its packets are
#                          carried to the computer's own tun device by tailnet_forwarder.py.
#                          A host of 100.64.0.0/10 that is no peer goes by the main table, into
#                          the LAN.
#   tailnet_down           Tailscale ends: tailscale0 goes, and its routes with it (the rules
#                          stay, as after a crash)
#   tailnet_route_withdraw, tailnet_route_restore
#                          the peer's route in table 52 removed and put back, tailscale0 left
#                          as it is
#   tailnet_carrier_uplink macvlan|bridge
#                          a carrier's CGNAT uplink without Tailscale: a fourth namespace,
#                          $TAILNET_NS_CARRIER, the carrier's gateway 100.64.0.1/10 at the far
#                          end of a veth; on the laptop's end an interface of that kind (a
#                          macvlan on it, or a bridge over it) holding 100.72.3.4/10, and the
#                          default route through it
#   lan_packets, carrier_packets
#                          frames the LAN's router, or the carrier's gateway, has received
#                          (ARP included): what left the laptop in the clear
#   tailnet_packets        UDP datagrams delivered at the computer
#   tailnet_wait_for_packets N S
#                          waits up to S seconds for tailnet_packets to reach N
#   tailnet_receiver_start RECEIVER
#                          the receiver recording at the computer into $AUDIO_WORK/capture,
#                          once it listens; $TAILNET_RECEIVER_PID
#   tailnet_stream_start DRIVER ARG...
#                          the microphone driver streaming from the laptop to the computer,
#                          its report in $AUDIO_WORK/driver.out; tailnet_stream_wait waits for
#                          it, prints its report and returns its status
#   tailnet_app_start ONDREVO FAKE_VIEWER SESSION_BUS
#                          the program in the laptop, on the session's bus, holding a link to
#                          the computer, with FAKE_VIEWER installed as the viewer (a desktop
#                          entry in XDG directories of the test's own) at $TAILNET_VIEWER;
#                          $TAILNET_APP
# shellcheck shell=bash
#
# The variables set here are for the scripts that source this file.
# shellcheck disable=SC2034

# Namespaces of a run killed before its cleanup carry that run's pid; those of runs that are
# gone are removed.
tailnet_netns_reap() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' |
    grep -E '^ondrevo-[0-9]+-tn-(laptop|lan|computer|carrier)$'); do
    pid=${ns#ondrevo-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || ip netns delete "$ns" 2>/dev/null || true
  done
}

tailnet_netns_start() {
  command -v ip >/dev/null || audio_fail "ip (iproute2) is not installed"
  [ -c /dev/net/tun ] || audio_fail "no /dev/net/tun"
  tailnet_netns_reap
  local id=$$ ns
  TAILNET_ID=$id
  TAILNET_NS_LAPTOP=ondrevo-$id-tn-laptop
  TAILNET_NS_LAN=ondrevo-$id-tn-lan
  TAILNET_NS_COMPUTER=ondrevo-$id-tn-computer
  TAILNET_NS_CARRIER=
  TAILNET_HOST=100.64.0.5
  TAILNET_SELF=100.100.0.1
  TAILNET_LAN_ROUTER=198.18.0.1
  for ns in "$TAILNET_NS_LAPTOP" "$TAILNET_NS_LAN" "$TAILNET_NS_COMPUTER"; do
    ip netns add "$ns" || audio_fail "cannot create a network namespace"
    AUDIO_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  # Before any interface is made, so that none of them sends router solicitations or
  # multicast reports of its own, which would count as traffic on the LAN.
  ip netns exec "$TAILNET_NS_LAPTOP" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1
  ip link add "otl$id" netns "$TAILNET_NS_LAPTOP" type veth peer name "otr$id" \
    netns "$TAILNET_NS_LAN" || audio_fail "cannot create the veth pair"
  ip -n "$TAILNET_NS_LAPTOP" addr add 198.18.0.2/24 dev "otl$id"
  ip -n "$TAILNET_NS_LAN" addr add "$TAILNET_LAN_ROUTER/24" dev "otr$id"
  ip -n "$TAILNET_NS_LAPTOP" link set "otl$id" up
  ip -n "$TAILNET_NS_LAN" link set "otr$id" up
  ip -n "$TAILNET_NS_LAPTOP" route add default via "$TAILNET_LAN_ROUTER"
  # The router keeps what it gets: nothing is forwarded, so nothing leaves the machine.
  ip netns exec "$TAILNET_NS_LAN" sysctl -qw net.ipv4.ip_forward=0
  TAILNET_IN_LAPTOP=(ip netns exec "$TAILNET_NS_LAPTOP" setpriv --pdeathsig TERM)
  TAILNET_IN_LAN=(ip netns exec "$TAILNET_NS_LAN" setpriv --pdeathsig TERM)
  TAILNET_IN_COMPUTER=(ip netns exec "$TAILNET_NS_COMPUTER" setpriv --pdeathsig TERM)
  TAILNET_SOCKET=$AUDIO_WORK/tailnet.sock
  TAILNET_LAPTOP_PID=
  TAILNET_COMPUTER_PID=
  export TAILNET_HOST
}

tailnet_up() {
  if [ -z "$TAILNET_COMPUTER_PID" ]; then
    audio_tailnet_forwarder TAILNET_IN_COMPUTER tailscale0 "$TAILNET_SOCKET" listen
    TAILNET_COMPUTER_PID=$AUDIO_FORWARDER_PID
    "${TAILNET_IN_COMPUTER[@]}" bash "$AUDIO_TAILSCALE_ROUTES" tailscale0 "$TAILNET_HOST" \
      "$TAILNET_SELF" || audio_fail "cannot route the computer's tailnet"
  fi
  audio_tailnet_forwarder TAILNET_IN_LAPTOP tailscale0 "$TAILNET_SOCKET" connect
  TAILNET_LAPTOP_PID=$AUDIO_FORWARDER_PID
  "${TAILNET_IN_LAPTOP[@]}" bash "$AUDIO_TAILSCALE_ROUTES" tailscale0 "$TAILNET_SELF" \
    "$TAILNET_HOST" || audio_fail "cannot route the tailnet"
}

tailnet_down() {
  audio_end "$TAILNET_LAPTOP_PID"
  TAILNET_LAPTOP_PID=
  local tries=100
  while ip -n "$TAILNET_NS_LAPTOP" link show tailscale0 >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || audio_fail "tailscale0 did not go"
    sleep 0.05
  done
}

tailnet_route_withdraw() {
  ip -n "$TAILNET_NS_LAPTOP" route del "$TAILNET_HOST/32" dev tailscale0 table 52
}

tailnet_route_restore() {
  ip -n "$TAILNET_NS_LAPTOP" route add "$TAILNET_HOST/32" dev tailscale0 table 52
}

tailnet_carrier_uplink() {
  local kind=$1 id=$TAILNET_ID
  TAILNET_NS_CARRIER=ondrevo-$id-tn-carrier
  ip netns add "$TAILNET_NS_CARRIER" || audio_fail "cannot create a network namespace"
  AUDIO_NAMESPACES+=("$TAILNET_NS_CARRIER")
  TAILNET_IN_CARRIER=(ip netns exec "$TAILNET_NS_CARRIER" setpriv --pdeathsig TERM)
  ip netns exec "$TAILNET_NS_CARRIER" sysctl -qw net.ipv4.ip_forward=0
  ip link add "ocl$id" netns "$TAILNET_NS_LAPTOP" type veth peer name "ocr$id" \
    netns "$TAILNET_NS_CARRIER" || audio_fail "cannot create the carrier's veth pair"
  ip -n "$TAILNET_NS_CARRIER" addr add 100.64.0.1/10 dev "ocr$id"
  ip -n "$TAILNET_NS_CARRIER" link set "ocr$id" up
  case $kind in
    macvlan)
      ip -n "$TAILNET_NS_LAPTOP" link add cgn0 link "ocl$id" type macvlan mode bridge
      ;;
    bridge)
      # Without multicast snooping: with it, the bridge joins the group of multicast router
      # discovery and reports so itself, the one frame that would leave unasked.
      ip -n "$TAILNET_NS_LAPTOP" link add cgn0 type bridge mcast_snooping 0
      ip -n "$TAILNET_NS_LAPTOP" link set "ocl$id" master cgn0
      ;;
    *) audio_fail "no carrier's uplink of kind $kind" ;;
  esac
  ip -n "$TAILNET_NS_LAPTOP" link set "ocl$id" up
  ip -n "$TAILNET_NS_LAPTOP" addr add 100.72.3.4/10 dev cgn0
  ip -n "$TAILNET_NS_LAPTOP" link set cgn0 up
  ip -n "$TAILNET_NS_LAPTOP" route replace default via 100.64.0.1 dev cgn0
}

# tailnet_frames_received NS_ARRAY DEVICE: frames DEVICE has received, in that namespace.
tailnet_frames_received() {
  local -n in_ns=$1
  # shellcheck disable=SC2016 # awk's own fields
  "${in_ns[@]}" awk -v device="$2:" '$1 == device { print $3 }' /proc/net/dev
}

lan_packets() { tailnet_frames_received TAILNET_IN_LAN "otr$TAILNET_ID"; }
carrier_packets() { tailnet_frames_received TAILNET_IN_CARRIER "ocr$TAILNET_ID"; }

tailnet_packets() { audio_udp_delivered "${TAILNET_IN_COMPUTER[@]}"; }
tailnet_wait_for_packets() { audio_wait_for_udp "$1" "$2" "${TAILNET_IN_COMPUTER[@]}"; }

tailnet_receiver_start() {
  rm -f "$AUDIO_WORK/ready"
  "${TAILNET_IN_COMPUTER[@]}" "$1" record --port 5004 --out "$AUDIO_WORK/capture" \
    --ready "$AUDIO_WORK/ready" &
  TAILNET_RECEIVER_PID=$!
  audio_track "$TAILNET_RECEIVER_PID"
  audio_wait_for_file "$AUDIO_WORK/ready" 10 || audio_fail "the receiver did not start"
}

tailnet_stream_start() {
  local driver=$1
  shift
  "${TAILNET_IN_LAPTOP[@]}" "$driver" --host "$TAILNET_HOST" "$@" >"$AUDIO_WORK/driver.out" &
  TAILNET_DRIVER_PID=$!
  audio_track "$TAILNET_DRIVER_PID"
}

tailnet_stream_wait() {
  local status=0
  wait "$TAILNET_DRIVER_PID" || status=$?
  cat "$AUDIO_WORK/driver.out"
  return "$status"
}

tailnet_app_start() {
  local ondrevo=$1 fake_viewer=$2 session_bus=$3
  local data=$AUDIO_WORK/xdg
  mkdir -p "$data/bin" "$data/home/applications" "$data/system"
  TAILNET_VIEWER=$data/bin/moonlight
  cp "$fake_viewer" "$TAILNET_VIEWER"
  printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%U\n' "$TAILNET_VIEWER" \
    >"$data/home/applications/com.moonlight_stream.Moonlight.desktop"
  local runtime="$AUDIO_WORK/app-runtime"
  mkdir -m 0700 "$runtime"
  "${TAILNET_IN_LAPTOP[@]}" env DBUS_SESSION_BUS_ADDRESS="$session_bus" XDG_RUNTIME_DIR="$runtime" \
    XDG_DATA_HOME="$data/home" XDG_DATA_DIRS="$data/system" \
    "$ondrevo" "ondrevo://connect?host=$TAILNET_HOST&dashboard=https://dashboard.example" &
  TAILNET_APP=$!
  audio_track "$TAILNET_APP"
}
