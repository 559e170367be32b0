#!/usr/bin/env bash
# The set-up scripts' choice of package names: which Debian release's names a system gets
# from its /etc/os-release and /etc/debian_version, and the one sentence a package that the
# release does not offer stops the installation with.
#   release_names_test.sh LIB_SH
set -euo pipefail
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
  got=$(source "$lib" && ondrevo_debian_release "$work/os-release" "$work/debian_version")
  [ "$got" = "$want" ] || fail "$name: $got, not $want"
done

# Each release's names hold no version that only one release has, but for Boost.URL's.
for release in bookworm trixie; do
  names=$(source "$lib" && ondrevo_packages "$release" &&
    echo "${ONDREVO_BUILD_PACKAGES[*]} ${ONDREVO_TEST_PACKAGES[*]}")
  case $release in
  bookworm) grep -qw libboost-url1.81-dev <<<"$names" || fail "$release: no libboost-url1.81-dev" ;;
  trixie) grep -qw libboost-url-dev <<<"$names" || fail "$release: no libboost-url-dev" ;;
  esac
  grep -Eqw 'clang-[0-9]+|libclang-rt-[0-9]+-dev' <<<"$names" && fail "$release: a versioned clang"
done

# A package the release lacks: one sentence naming it and the release, and apt installs
# nothing. apt and dpkg are stand-ins that know no package at all.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-cache" <<'STUB'
#!/bin/sh
printf '%s:\n  Installed: (none)\n  Candidate: (none)\n' "$2"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
case " $* " in *" install "*) echo "apt-get install was called" >&2; exit 100 ;; esac
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work"/bin/*
status=0
message=$(PATH=$work/bin:$PATH bash -c 'source "$1" && ondrevo_install libboost-url1.81-dev' sh "$lib" 2>&1 >/dev/null) ||
  status=$?
[ "$status" -ne 0 ] || fail "the installation of a missing package succeeded"
release=$(source "$lib" && ondrevo_release_title "$ONDREVO_RELEASE")
grep -q 'apt-get install was called' <<<"$message" && fail "apt-get install ran: $message"
[ "$(grep -c . <<<"$message")" -eq 1 ] || fail "not one line: $message"
grep -q 'libboost-url1.81-dev' <<<"$message" && grep -qF "$release" <<<"$message" ||
  fail "the sentence names not both the package and $release: $message"
echo "$message"

[ "$failures" -eq 0 ] || exit 1
echo "release names: ${#cases[@]} systems, and a missing package"
