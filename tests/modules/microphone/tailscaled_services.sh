# A tailscaled of the test's own, to be sourced by bash after audio_services.sh:
#
#   tailscaled_private_mounts "$0" "$@"
#                          first thing in a test: runs the script again in a mount
#                          namespace of its own, so that what the test binds at
#                          tailscaled's path is seen by its own processes alone
#   tailscaled_start SCENARIO [DELAY]
#                          after audio_services_init: fake_tailscaled.py serving the
#                          local API at /var/run/tailscale/tailscaled.sock, where the
#                          program looks for it, in a directory of the test's own mounted
#                          there; it says SCENARIO (see fake_tailscaled.py), DELAY seconds
#                          late
#   tailscaled_says SCENARIO [DELAY]
#                          from the next question on, it says that instead
#   tailscaled_stop        the fake ends and its socket goes, as when tailscaled stops;
#                          tailscaled_start starts it again
#   tailscaled_absent      instead of tailscaled_start: that directory, empty, no socket
# shellcheck shell=bash

TAILSCALED_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"

tailscaled_private_mounts() {
  [ -n "${ONDREVO_TAILSCALED_MOUNTS:-}" ] && return 0
  local script=$1
  shift
  exec unshare --mount --propagation private env ONDREVO_TAILSCALED_MOUNTS=1 \
    bash "$script" "$@"
}

# The directory that holds tailscaled's socket, a tmpfs of the test's own, gone with its
# mount namespace. On a machine without Tailscale the mount point is made: an empty
# directory where tailscaled would make it.
tailscaled_directory() {
  [ -n "${ONDREVO_TAILSCALED_MOUNTS:-}" ] || audio_fail "tailscaled_private_mounts first"
  [ -z "${TAILSCALED_MOUNTED:-}" ] || return 0
  mkdir -p /run/tailscale
  mount -t tmpfs -o mode=755,size=1m tmpfs /run/tailscale ||
    audio_fail "cannot mount tailscaled's directory"
  TAILSCALED_MOUNTED=1
}

tailscaled_says() {
  echo "$*" >"$AUDIO_WORK/tailscaled.state.new"
  mv "$AUDIO_WORK/tailscaled.state.new" "$AUDIO_WORK/tailscaled.state"
}

# The directory is mounted once: a mount made later would not reach the namespaces of
# programs already started (ip netns exec gives each one of its own).
tailscaled_start() {
  tailscaled_says "$@"
  rm -f "$AUDIO_WORK/tailscaled.ready"
  tailscaled_directory
  /usr/bin/python3 "$TAILSCALED_TOOLS/fake_tailscaled.py" /run/tailscale/tailscaled.sock \
    "$AUDIO_WORK/tailscaled.state" "${TAILNET_HOST:-100.64.0.5}" "$AUDIO_WORK/tailscaled.ready" &
  TAILSCALED_PID=$!
  audio_track "$TAILSCALED_PID"
  audio_wait_for_file "$AUDIO_WORK/tailscaled.ready" 10 || audio_fail "the fake tailscaled did not start"
  [ -S /var/run/tailscale/tailscaled.sock ] || audio_fail "no socket at tailscaled's path"
}

tailscaled_stop() {
  audio_end "$TAILSCALED_PID"
  rm -f /run/tailscale/tailscaled.sock
}

tailscaled_absent() {
  tailscaled_directory
}
