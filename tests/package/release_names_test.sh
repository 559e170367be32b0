#!/usr/bin/env bash
# The set-up scripts' choice of package names: which Debian release's names a system gets
# from its /etc/os-release and /etc/debian_version, and the one sentence a package that the
# release does not offer stops the installation with.
#   release_names_test.sh LIB_SH
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# name | os-release lines (\n-separated) | debian_version | release expected
cases=(
  'Debian 12|ID=debian\nVERSION_ID="12"\nVERSION_CODENAME=bookworm|12.11|bookworm'
  'Debian 13|ID=debian\nVERSION_ID="13"\nVERSION_CODENAME=trixie|13.1|trixie'
  'Debian 13 without a codename|ID=debian\nVERSION_ID="13"|13.1|trixie'
  'Debian 11 takes the oldest names|ID=debian\nVERSION_ID="11"\nVERSION_CODENAME=bullseye|11.9|bookworm'
  'Debian testing|ID=debian\nVERSION_CODENAME=forky|forky/sid|trixie'
  'Ubuntu 24.04, on trixie|ID=ubuntu\nID_LIKE=debian\nVERSION_ID="24.04"\nVERSION_CODENAME=noble|trixie/sid|trixie'
  'Ubuntu 22.04, on bookworm|ID=ubuntu\nID_LIKE=debian\nVERSION_ID="22.04"\nVERSION_CODENAME=jammy|bookworm/sid|bookworm'
  'Debian-based on a numbered base|ID=mydistro\nID_LIKE=debian\nVERSION_ID="5"|12.5|bookworm'
  'Not Debian at all|ID=fedora\nVERSION_ID=41||trixie'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name os_release debian_version want <<<"$entry"
  printf '%b\n' "$os_release" >"$work/os-release"
  if [ -n "$debian_version" ]; then echo "$debian_version" >"$work/debian_version"; else rm -f "$work/debian_version"; fi
  # shellcheck source=/dev/null # the library under test, read afresh in a subshell of its own
  got=$(source "$lib" && ondrevo_debian_release "$work/os-release" "$work/debian_version")
  [ "$got" = "$want" ] || fail "$name: $got, not $want"
done

# Each release's names hold no version that only one release has, but for Boost's.
for release in bookworm trixie; do
  # shellcheck source=/dev/null # the library under test, read afresh in a subshell of its own
  names=$(source "$lib" && ondrevo_packages "$release" &&
    echo "${ONDREVO_BUILD_PACKAGES[*]} ${ONDREVO_TEST_PACKAGES[*]}")
  case $release in
  bookworm) grep -qw libboost-url1.81-dev <<<"$names" || fail "$release: no libboost-url1.81-dev" ;;
  trixie) grep -qw libboost-url-dev <<<"$names" || fail "$release: no libboost-url-dev" ;;
  esac
  case $release in
  bookworm) grep -qw libboost-json1.81-dev <<<"$names" || fail "$release: no libboost-json1.81-dev" ;;
  trixie) grep -qw libboost-json-dev <<<"$names" || fail "$release: no libboost-json-dev" ;;
  esac
  grep -Eqw 'clang-[0-9]+|libclang-rt-[0-9]+-dev' <<<"$names" && fail "$release: a versioned clang"
done

# The installation, with apt and dpkg as stand-ins in whose world nothing is installed and
# the mirror offers every package but those named missing-*. An offered package's policy
# runs long, as a real one with many versions does: it must still count as offered.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-cache" <<'STUB'
#!/bin/sh
case $2 in
missing-*) printf '%s:\n  Installed: (none)\n  Candidate: (none)\n' "$2" ;;
*) printf '%s:\n  Installed: (none)\n  Candidate: 1.0-1\n  Version table:\n' "$2"
   seq 100000 | sed 's/^/     1.0-1 500 mirror/' ;;
esac
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
case " \$* " in *" install "*) echo "\$*" >>"$work/installed" ;; esac
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work"/bin/*
install() {
  rm -f "$work/installed"
  status=0
  message=$(PATH=$work/bin:$PATH bash -c 'set -euo pipefail; source "$1"; shift; ondrevo_install "$@"' \
    sh "$lib" "$@" 2>&1 >/dev/null) || status=$?
}
# shellcheck source=/dev/null # the library under test, read afresh in a subshell of its own
release=$(source "$lib" && ondrevo_release_title "$ONDREVO_RELEASE")

install cmake qt6-base-dev
[ "$status" -eq 0 ] || fail "offered packages were refused: $message"
grep -qw qt6-base-dev "$work/installed" 2>/dev/null || fail "apt-get installed nothing"

install cmake missing-boost-url
[ "$status" -ne 0 ] || fail "the installation of a missing package succeeded"
[ -e "$work/installed" ] && fail "apt-get installed with a package missing: $(cat "$work/installed")"
[ "$(grep -c . <<<"$message")" -eq 1 ] || fail "not one line: $message"
grep -qw missing-boost-url <<<"$message" && grep -qF "$release" <<<"$message" ||
  fail "the sentence names not both the package and $release: $message"
echo "$message"

[ "$failures" -eq 0 ] || exit 1
echo "release names: ${#cases[@]} systems; an installation, and one with a package missing"
