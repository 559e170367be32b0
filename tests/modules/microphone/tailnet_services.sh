# A tailnet and a LAN for tests of what leaves a laptop, to be sourced by bash after
# audio_services.sh (and audio_services_init):
#
#   tailnet_netns_start    three network namespaces of the test's own:
#                            $TAILNET_NS_LAPTOP   runs the stream or the program; its only
#                                                 route is the default one into the LAN
#                            $TAILNET_NS_LAN      the LAN's router, $TAILNET_LAN_ROUTER; it
#                                                 forwards nothing, and counts what reaches it
#                            $TAILNET_NS_COMPUTER the cloud computer, $TAILNET_HOST, reached
#                                                 only through the tailnet
#                          "${TAILNET_IN_LAPTOP[@]}" CMD (and _LAN, _COMPUTER) run CMD there,
#                          as the same process, dying with the calling script
#   tailnet_up             Tailscale as it runs on Linux: a tun device tailscale0 holding the
#                          laptop's own $TAILNET_SELF/32, the route to 100.64.0.0/10 in table
#                          52 and the rule "lookup 52" at priority 5270; its packets are
#                          carried to the computer's own tun device by tailnet_forwarder.py
#   tailnet_down           Tailscale ends: tailscale0 goes, and its route with it (the rule
#                          stays, as after a crash)
#   tailnet_route_withdraw, tailnet_route_restore
#                          the route in table 52 removed and put back, tailscale0 left as it is
#   lan_packets            IPv4 packets the LAN's router has received: what left the laptop in
#                          the clear
#   tailnet_packets        UDP datagrams delivered at the computer
#   tailnet_wait_for_packets N S
#                          waits up to S seconds for tailnet_packets to reach N
# shellcheck shell=bash
#
# The variables set here are for the scripts that source this file.
# shellcheck disable=SC2034

TAILNET_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Namespaces of a run killed before its cleanup carry that run's pid; those of runs that are
# gone are removed.
tailnet_netns_reap() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' |
    grep -E '^ondrevo-[0-9]+-tn-(laptop|lan|computer)$'); do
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
  TAILNET_NS_LAPTOP=ondrevo-$id-tn-laptop
  TAILNET_NS_LAN=ondrevo-$id-tn-lan
  TAILNET_NS_COMPUTER=ondrevo-$id-tn-computer
  TAILNET_HOST=100.64.0.5
  TAILNET_SELF=100.100.0.1
  TAILNET_LAN_ROUTER=198.18.0.1
  for ns in "$TAILNET_NS_LAPTOP" "$TAILNET_NS_LAN" "$TAILNET_NS_COMPUTER"; do
    ip netns add "$ns" || audio_fail "cannot create a network namespace"
    AUDIO_NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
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

# tailnet_forwarder_start NS_ARRAY_NAME DEVICE MODE: the forwarder's pid in
# $TAILNET_FORWARDER_PID, once its device exists.
tailnet_forwarder_start() {
  local -n in_ns=$1
  local ready=$AUDIO_WORK/forwarder-$2.ready
  rm -f "$ready"
  "${in_ns[@]}" /usr/bin/python3 "$TAILNET_TOOLS/tailnet_forwarder.py" "$2" "$TAILNET_SOCKET" \
    "$3" "$ready" &
  TAILNET_FORWARDER_PID=$!
  audio_track "$TAILNET_FORWARDER_PID"
  audio_wait_for_file "$ready" 10 || audio_fail "the tailnet's forwarder did not start"
}

tailnet_up() {
  if [ -z "$TAILNET_COMPUTER_PID" ]; then
    tailnet_forwarder_start TAILNET_IN_COMPUTER tc0 listen
    TAILNET_COMPUTER_PID=$TAILNET_FORWARDER_PID
    ip -n "$TAILNET_NS_COMPUTER" addr add "$TAILNET_HOST/32" dev tc0
    ip -n "$TAILNET_NS_COMPUTER" link set tc0 up
    ip -n "$TAILNET_NS_COMPUTER" route add 100.64.0.0/10 dev tc0
  fi
  tailnet_forwarder_start TAILNET_IN_LAPTOP tailscale0 connect
  TAILNET_LAPTOP_PID=$TAILNET_FORWARDER_PID
  ip -n "$TAILNET_NS_LAPTOP" addr add "$TAILNET_SELF/32" dev tailscale0
  ip -n "$TAILNET_NS_LAPTOP" link set tailscale0 up
  tailnet_route_restore
  if [ -z "$(ip -n "$TAILNET_NS_LAPTOP" rule show pref 5270)" ]; then
    ip -n "$TAILNET_NS_LAPTOP" rule add pref 5270 lookup 52
  fi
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
  ip -n "$TAILNET_NS_LAPTOP" route del 100.64.0.0/10 dev tailscale0 table 52
}

tailnet_route_restore() {
  ip -n "$TAILNET_NS_LAPTOP" route add 100.64.0.0/10 dev tailscale0 table 52
}

lan_packets() {
  # shellcheck disable=SC2016 # awk's own fields
  "${TAILNET_IN_LAN[@]}" awk '/^Ip:/ { if (++n == 2) print $4 }' /proc/net/snmp
}

tailnet_packets() { audio_udp_delivered "${TAILNET_IN_COMPUTER[@]}"; }
tailnet_wait_for_packets() { audio_wait_for_udp "$1" "$2" "${TAILNET_IN_COMPUTER[@]}"; }
