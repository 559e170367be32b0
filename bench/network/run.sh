#!/usr/bin/env bash
# What the tailnet check costs, warm; figures are printed, nothing is asserted.
#
#   bench/network/run.sh BUILD_DIR
#
# In a namespace of its own: Tailscale's routing as on Linux (tests/tools/tailscale_routes.sh:
# a tun device holding 100.64.0.1/32, the route to its peer 100.64.0.5 in table 52, the rules
# at 5210 to 5270), and a default route by a LAN interface (198.18.0.0/15). The check beside a
# connected UDP socket's local address, the kernel's other answer to which way a datagram
# would go.
# Needs root (namespaces).
set -euo pipefail

build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the tailnet check's benchmark needs root for its namespace"
  exit 0
fi
ns=ondrevo-bench-$$-tailnet
ip netns add "$ns"
trap 'ip netns delete "$ns" 2>/dev/null || true' EXIT
in_ns=(ip netns exec "$ns")
"${in_ns[@]}" ip link set lo up
"${in_ns[@]}" ip link add lan0 type veth peer name lan1
"${in_ns[@]}" ip addr add 198.18.0.2/24 dev lan0
for link in lan0 lan1; do
  "${in_ns[@]}" ip link set "$link" up
done
"${in_ns[@]}" ip route add default via 198.18.0.1
"${in_ns[@]}" bash "$(dirname "$0")/../../tests/tools/tailscale_routes.sh" tailscale0 100.64.0.1 \
  100.64.0.5
"${in_ns[@]}" "$build/bench/network/tailnet_check_benchmark" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
