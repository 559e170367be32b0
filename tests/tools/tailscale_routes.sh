#!/usr/bin/env bash
# Tailscale's routing as it is on Linux, in the network namespace this runs in:
#
#   tailscale_routes.sh DEVICE SELF [PEER...]
#
# DEVICE is the tailnet's tun device (tailscaled's tailscale0); made here, as a persistent
# tun, when it does not exist yet (a test that only asks the kernel for routes needs no one
# to read it). It is brought up holding SELF/32, the machine's own tailnet address. Then, as
# tailscaled does: one /32 route for each PEER and one for 100.100.100.100 (its DNS) in table
# 52, and the rules before the main table's, at 5210, 5230 and 5250 for its own packets
# (fwmark 0x80000/0xff0000: to the main table, to the default one, else unreachable) and
# "lookup 52" at 5270. Not one route for all of 100.64.0.0/10: that is what it does only where
# the system cannot take a route per peer, and a host of that range that is no peer goes by
# the main table on Linux, as on the user's machine. Rules already there are left.
set -euo pipefail
device=${1:?usage: tailscale_routes.sh DEVICE SELF [PEER...]}
self=${2:?usage: tailscale_routes.sh DEVICE SELF [PEER...]}
shift 2
export PATH=$PATH:/usr/sbin:/sbin

ip link show "$device" >/dev/null 2>&1 || ip tuntap add dev "$device" mode tun
ip addr add "$self/32" dev "$device"
ip link set "$device" up
for peer in "$@" 100.100.100.100; do
  ip route add "$peer/32" dev "$device" table 52
done
rule() {
  local pref=$1
  shift
  [ -n "$(ip rule show pref "$pref")" ] || ip rule add pref "$pref" "$@"
}
rule 5210 fwmark 0x80000/0xff0000 lookup main
rule 5230 fwmark 0x80000/0xff0000 lookup default
rule 5250 fwmark 0x80000/0xff0000 unreachable
rule 5270 lookup 52
