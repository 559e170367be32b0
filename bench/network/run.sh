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

# tailscaled's question, to stand-ins on sockets of the benchmark's own: the suite's fake
# tailscaled, saying the peer is online, and one that takes the connection and never
# answers. In the same namespace, so that the route check beside it is the one above.
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"; ip netns delete "$ns" 2>/dev/null || true' EXIT
echo running >"$work/state"
/usr/bin/python3 "$(dirname "$0")/../../tests/tools/fake_tailscaled.py" "$work/answering.sock" \
  "$work/state" 100.64.0.5 "$work/answering.ready" &
/usr/bin/python3 -c '
import socket, sys, time
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1]); server.listen(64)
open(sys.argv[2], "w").close()
held = []
while True:
    held.append(server.accept()[0])
' "$work/silent.sock" "$work/silent.ready" &
for _ in $(seq 100); do
  [ -e "$work/answering.ready" ] && [ -e "$work/silent.ready" ] && break
  sleep 0.05
done
"${in_ns[@]}" "$build/bench/network/tailscale_status_benchmark" "$work/answering.sock" \
  "$work/silent.sock"
