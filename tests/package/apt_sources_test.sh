#!/usr/bin/env bash
# The apt sources the scripts make the other release's roots from: this machine's own Debian
# entries, in either of apt's formats, with only the suite names changed.
#   apt_sources_test.sh LIB_SH
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# apt_dir NAME FILE CONTENT [FILE CONTENT]...: a fresh /etc/apt holding those files.
apt_dir() {
  local dir=$work/$1
  shift
  mkdir -p "$dir/sources.list.d"
  while [ $# -gt 0 ]; do
    printf '%s\n' "$2" >"$dir/$1"
    shift 2
  done
  echo "$dir"
}

# sources FROM TO [--one-line] DIR: what the scripts take, and its status in $status; run as
# the scripts run, under pipefail.
sources() {
  local from=$1 to=$2
  shift 2
  local format=()
  [ "$1" = --one-line ] && { format=(--one-line); shift; }
  status=0
  got=$(bash -c 'set -euo pipefail; source "$1"; shift; ondrevo_apt_sources "$@"' sh "$lib" \
    ${format[@]+"${format[@]}"} --from "$from" --apt-dir "$1" "$to" 2>"$work/stderr") || status=$?
  message=$(cat "$work/stderr")
}

expect() {
  local name=$1 want=$2
  [ "$status" -eq 0 ] || { fail "$name: status $status: $message"; return; }
  [ "$got" = "$want" ] || fail "$name: got
$got
not
$want"
}

key=/usr/share/keyrings/debian-archive-keyring.gpg

# As Debian 12's installer leaves it: a one-line sources.list with the CD commented out,
# source entries, comments between, and no deb822 file at all.
installer=$(apt_dir installer sources.list "#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 NETINST]/ bookworm contrib main non-free-firmware

deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware  # and a remark")

# As a Debian 13 image has it: deb822 only.
deb822=$(apt_dir deb822 sources.list.d/debian.sources "Types: deb deb-src
# the machine's own mirror, a proxy
URIs: http://mirror.example:3142/debian
Suites: trixie trixie-updates
Components: main contrib
Signed-By: $key

Types: deb
URIs: http://mirror.example:3142/debian-security
Suites: trixie-security
Components: main
Signed-By: $key

Types: deb
URIs: http://mirror.example:3142/debian
Suites: trixie-backports
Components: main
Enabled: no")

# Entries in sources.list.d/*.list with options, beside other vendors' repositories (one of
# which has the release in its suite's name) and a file apt does not read.
listed=$(apt_dir listed \
  sources.list.d/debian.list "deb [ arch=amd64 signed-by=$key ] http://ftp.example/debian bookworm main" \
  sources.list.d/vendor.list "deb https://packages.example/apt cloud-sdk-bookworm main
deb [signed-by=/usr/share/keyrings/vendor.gpg] https://vendor.example/debian bookworm-vendor main" \
  sources.list.d/node.sources "Types: deb
URIs: https://deb.nodesource.example/node_20.x
Suites: nodistro
Components: main" \
  sources.list.d/old.list.disabled "deb http://old.example/debian bookworm main")

# deb822 with a field over several lines and the key written into Signed-By.
inline=$(apt_dir inline sources.list.d/debian.sources "Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
  bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----")

sources bookworm trixie --one-line "$installer"
expect "the installer's sources.list, one-line" "deb http://deb.debian.org/debian/ trixie main non-free-firmware
deb http://security.debian.org/debian-security trixie-security main non-free-firmware
deb http://deb.debian.org/debian/ trixie-updates main non-free-firmware"

sources bookworm trixie "$installer"
expect "the installer's sources.list, deb822" "Types: deb
URIs: http://deb.debian.org/debian/
Suites: trixie
Components: main non-free-firmware

Types: deb
URIs: http://security.debian.org/debian-security
Suites: trixie-security
Components: main non-free-firmware

Types: deb
URIs: http://deb.debian.org/debian/
Suites: trixie-updates
Components: main non-free-firmware"

sources trixie bookworm "$deb822"
expect "deb822, its mirror kept" "Types: deb
URIs: http://mirror.example:3142/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: $key

Types: deb
URIs: http://mirror.example:3142/debian-security
Suites: bookworm-security
Components: main
Signed-By: $key"

sources trixie bookworm --one-line "$deb822"
expect "deb822, one-line" "deb [signed-by=$key] http://mirror.example:3142/debian bookworm main contrib
deb [signed-by=$key] http://mirror.example:3142/debian bookworm-updates main contrib
deb [signed-by=$key] http://mirror.example:3142/debian-security bookworm-security main"

sources bookworm trixie --one-line "$listed"
expect "sources.list.d, beside other vendors" \
  "deb [arch=amd64 signed-by=$key] http://ftp.example/debian trixie main"

sources bookworm trixie "$inline"
expect "the key itself, deb822" "Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----"

sources bookworm trixie --one-line "$inline"
[ "$status" -ne 0 ] && grep -q 'signing key' <<<"$message" ||
  fail "a key one-line sources cannot hold: status $status, $message"

# Nothing of the release: a sentence that says what was looked for, not a silent end.
for dir in "$listed" "$(apt_dir empty)"; do
  sources trixie bookworm "$dir"
  [ "$status" -ne 0 ] || fail "$(basename "$dir"): found trixie sources: $got"
  [ "$(grep -c . <<<"$message")" -eq 1 ] && grep -q "suite trixie, trixie-updates" <<<"$message" &&
    grep -qF "$dir/sources.list.d/*.sources" <<<"$message" ||
    fail "$(basename "$dir"): the sentence does not say what was looked for: $message"
done
echo "$message"

[ "$failures" -eq 0 ] || exit 1
echo "apt sources: one-line, sources.list.d, deb822 and none"
