# A tailscaled of the test's own, to be sourced by bash after audio_services.sh:
#
#   tailscaled_private_mounts "$0" "$@"
#                          first thing in a test: runs the script again in a mount
#                          namespace of its own, so that what the test binds at
#                          tailscaled's path is seen by its own processes alone
#   tailscaled_start SCENARIO [DELAY]
#                          after audio_services_init: fake_tailscaled.py serving the
#                          local API on a socket in the test's work directory, which is
#                          bound at /var/run/tailscale, where the program looks for it;
#                          it says SCENARIO (see fake_tailscaled.py), DELAY seconds late
#   tailscaled_says SCENARIO [DELAY]
#                          from the next question on, it says that instead
#   tailscaled_absent      /var/run/tailscale bound to an empty directory: no socket
# shellcheck shell=bash

TAILSCALED_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"

tailscaled_private_mounts() {
  [ -n "${ONDREVO_TAILSCALED_MOUNTS:-}" ] && return 0
  local script=$1
  shift
  exec unshare --mount --propagation private env ONDREVO_TAILSCALED_MOUNTS=1 \
    bash "$script" "$@"
}

# The directory that holds tailscaled's socket, bound from DIR. On a machine without
# Tailscale the mount point is made: an empty directory where tailscaled would make it.
tailscaled_bind() {
  [ -n "${ONDREVO_TAILSCALED_MOUNTS:-}" ] || audio_fail "tailscaled_private_mounts first"
  mkdir -p /run/tailscale
  mount --bind "$1" /run/tailscale || audio_fail "cannot bind tailscaled's directory"
}

tailscaled_says() {
  echo "$*" >"$AUDIO_WORK/tailscaled.state.new"
  mv "$AUDIO_WORK/tailscaled.state.new" "$AUDIO_WORK/tailscaled.state"
}

tailscaled_start() {
  local dir=$AUDIO_WORK/tailscale
  mkdir -p "$dir"
  tailscaled_says "$@"
  /usr/bin/python3 "$TAILSCALED_TOOLS/fake_tailscaled.py" "$dir/tailscaled.sock" \
    "$AUDIO_WORK/tailscaled.state" "${TAILNET_HOST:-100.64.0.5}" "$AUDIO_WORK/tailscaled.ready" &
  audio_track $!
  audio_wait_for_file "$AUDIO_WORK/tailscaled.ready" 10 || audio_fail "the fake tailscaled did not start"
  tailscaled_bind "$dir"
  [ -S /var/run/tailscale/tailscaled.sock ] || audio_fail "no socket at tailscaled's path"
}

tailscaled_absent() {
  mkdir -p "$AUDIO_WORK/no-tailscale"
  tailscaled_bind "$AUDIO_WORK/no-tailscale"
}
