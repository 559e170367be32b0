#!/usr/bin/env bash
# Runs a test that needs more than a normal user may do, in the same way wherever the suite
# runs, so that no such test skips on a contributor's machine:
#
#   with_privileges.sh network COMMAND [ARG...]   network namespaces of its own (ip netns,
#                                                 veth pairs, unshare of the network)
#   with_privileges.sh root COMMAND [ARG...]      root itself: files and processes of other
#                                                 users, mmdebstrap and chroot
#
# As root, COMMAND runs as it is. For a normal user it runs through sudo where sudo asks no
# password (the environment goes along). The network tests run their own audio servers,
# which as root get real-time scheduling, as a desktop's get it from RTKit; in a user
# namespace they get none, and on a busy machine PipeWire then breaks the test tone (in
# full suite runs on Debian 12 and 13 every run in user namespaces lost a PipeWire case).
# So `network` takes a user namespace only where sudo would ask for a password: COMMAND
# runs as root of a user namespace of its own, with a network and a mount namespace of its
# own (ip netns must return to a network namespace it may enter), a /run/netns of its own
# where `ip netns` keeps the names it makes, and a /tmp/.X11-unix of its own (an X server
# picks the first display number free in its network namespace, which in one of its own is
# always the first, and would take the socket of another test's server). What the test
# makes is its own and gone with it. Where neither is to be had, the test is skipped
# (status 77) with a line that says why.
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR

# Inside the user namespace: /run as it was, but for a netns directory of its own. /run is
# not this user's to write in, so a tmpfs takes its place and everything that was in it is
# bound back.
if [ "${1:-}" = --inside ]; then
  shift
  saved=$(mktemp -d)
  mount --rbind /run "$saved"
  mount -t tmpfs -o mode=755 tmpfs /run
  for entry in "$saved"/* "$saved"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=/run/${entry##*/}
    [ "$name" = /run/netns ] && continue
    if [ -L "$entry" ]; then
      cp -P "$entry" "$name"
    elif [ -d "$entry" ]; then
      # mount itself may have made it already (/run/mount).
      mkdir -p "$name"
      mount --rbind "$entry" "$name"
    else
      [ -e "$name" ] || touch "$name"
      mount --bind "$entry" "$name"
    fi
  done
  mkdir -p /run/netns
  umount -l "$saved"
  rmdir "$saved"
  # -p: another test's namespace may be making it at the same moment; it has no parent to
  # make, so the mode is its own.
  # shellcheck disable=SC2174
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  # Root's tools (sysctl, ip) where root has them; a normal user's PATH may lack them.
  export PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
  exec "$@"
fi

need=${1:?usage: with_privileges.sh network|root COMMAND [ARG...]}
shift
[ $# -gt 0 ] || { echo "usage: with_privileges.sh network|root COMMAND [ARG...]" >&2; exit 2; }
case $need in
network) what="network namespaces of its own" ;;
root) what="root, to act as other users and to make Debian roots" ;;
*) echo "with_privileges.sh: unknown need $need (network, root)" >&2; exit 2 ;;
esac

[ "$(id -u)" -eq 0 ] && exec "$@"

if ! command -v sudo >/dev/null; then
  no_sudo="sudo is not installed"
elif ! sudo -n true 2>/dev/null; then
  no_sudo="sudo asks $(id -un) for a password"
else
  # sudo keeps its own PATH even where it keeps the rest of the environment; a normal
  # user's PATH on Debian 12 lacks the sbin directories where root's tools are (chroot).
  exec sudo -n --preserve-env env "PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin" "$@"
fi

namespace=(unshare --user --map-root-user --net --mount --propagation private)
if [ "$need" = network ]; then
  # Only the kernel's answer decides: a fault in the set-up inside is the test's failure.
  if "${namespace[@]}" true >/dev/null 2>&1; then
    exec "${namespace[@]}" "$0" --inside "$@"
  fi
  no_sudo="$no_sudo, and the kernel gives this user no user namespace"
fi
echo "SKIPPED: this test needs $what: $no_sudo"
exit 77
