#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian root of the release this system
# is (the one the package was built for: Debian 12 or 13) as a person would, and takes it
# out again:
#   - `apt-get install ./ondrevo_….deb`, with no recommended package, pulls in every
#     dependency from the mirror into a root that held none of them: Depends is complete;
#   - the desktop-database trigger registers the ondrevo:// handler: xdg-mime names
#     ondrevo.desktop, and xdg-open of a link starts /usr/bin/ondrevo inside the root, whose
#     window shows that link (read over accessibility);
#   - `apt-get remove --purge ondrevo` leaves no file of it and no word of it in any file,
#     and once apt has removed the dependencies it brought, the root is, file for file, what
#     it was before the install.
# The display, the buses and the accessibility reader run outside the root, so that none of
# their libraries is there to hide a missing dependency; their sockets are shared with it.
#
#   install_test.sh PACKAGE_DIR     (the folder that holds the one .deb to test)
#
# Needs root (mmdebstrap, chroot, mounts) and the Debian mirror; registered to run through
# sudo for a normal user, it skips (77) only where neither is to be had.
# The base root is cached under ONDREVO_ROOT_CACHE (default /var/cache/ondrevo-test), under
# a name made from everything that decides its contents, so a change of those builds a new
# one (each release keeps its own); each run works on a copy in memory. Everything runs in
# a private mount and process namespace: when the test ends, however it ends, even by
# SIGKILL, its processes, mounts and copy are gone with it.
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR

here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../tools" && pwd)
cache=${ONDREVO_ROOT_CACHE:-/var/cache/ondrevo-test}
link='ondrevo://connect?host=100.64.0.9&bitrate=10&fps=60&dashboard=https://10.0.0.5/home'

fail() { echo "FAILED: $*"; exit 1; }

# What decides the base root. It is the minimal Debian (Priority: required and apt) of this
# system's release, from this machine's own Debian sources (in either of apt's formats), and
# nothing else: whatever Ondrevo needs must come from its package. The release and the
# sources are handed to the namespace below.
suite=
sources=
# Packages beyond the minimal system: none, and any added here must not be a dependency.
base_packages=()
mmdebstrap_options=(--variant=minbase --mode=root --format=directory --skip=cleanup/apt/lists
  ${base_packages[@]:+"--include=$(IFS=,; echo "${base_packages[*]}")"})
# What a Debian desktop has that the test uses inside the root, installed after the base
# root is checked and before the package: the trigger that registers handlers, and xdg-open.
desktop_tools=(desktop-file-utils xdg-utils)

base_key() {
  { echo "format 2"; echo "$suite"; printf '%s\n' "${mmdebstrap_options[@]}"
    echo "$sources"; } | sha256sum | cut -c1-16
}

# chroot into the test's root with an environment of nothing but the session's.
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive HOME=/tmp/home "$@"
}

# Lists every file and directory of the root (not of what is mounted into it), but for the
# records and caches of apt, dpkg, debconf and ld.so and the logs, which change with any
# installation.
list_root() {
  (cd "$root" && find . -xdev |
     sed -E '/^\.\/var\/(log|cache\/(apt|debconf|ldconfig)|lib\/(apt|dpkg))(\/|$)/d' | sort)
}

case ${1:-} in
--namespace)
  suite=$2
  package_dir=$3
  sources=$4
  # The shell is process 1 here: it ignores signals it has no trap for.
  trap 'exit 143' TERM
  trap 'exit 130' INT

  mkdir -p "$cache/mnt"
  exec {lock}>"$cache/lock"
  key=$(base_key)
  base=$cache/$suite-$key
  flock -x "$lock"
  if [ ! -d "$base" ]; then
    echo "building the base root $base"
    # Roots of other keys of this release, and builds that were cut short, are stale; the
    # other releases' roots stay.
    find "$cache" -mindepth 1 -maxdepth 1 \( -name "$suite-*" -o -name 'build.*' \) -exec rm -rf {} +
    building=$(mktemp -d "$cache/build.XXXXXX")
    mmdebstrap "${mmdebstrap_options[@]}" --quiet "$suite" "$building/root" - <<<"$sources" ||
      fail "mmdebstrap"
    mv "$building/root" "$base"
    rm -rf "$building"
  fi
  # Others may copy the base root at the same time; none may replace it meanwhile.
  flock -s "$lock"

  # The copy and everything the session shares with it live in memory of this namespace.
  mount -t tmpfs -o mode=755,size=3g tmpfs "$cache/mnt"
  debs=("$package_dir"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $package_dir"
  cp "${debs[0]}" "$cache/mnt/"
  # The source tree may itself lie under /tmp, which the tmpfs below covers: the scripts the
  # session runs come along in memory, in their own layout.
  mkdir "$cache/mnt/tests"
  cp -r "$here" "$tools" "$cache/mnt/tests/"
  here=$cache/mnt/tests/$(basename "$here")
  tools=$cache/mnt/tests/$(basename "$tools")
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  root=$cache/mnt/root
  cp -a "$base" "$root"
  exec {lock}>&-
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mount --bind /tmp "$root/tmp"
  mount --bind -o ro /etc/resolv.conf "$root/etc/resolv.conf"
  trap 'umount -R "$cache/mnt" 2>/dev/null || true' EXIT

  # The base root must not already hold what the package depends on, or it would hide a
  # missing dependency; only what the base system itself cannot lose (what apt or an
  # essential package needs: the C and C++ runtimes) may be there.
  # Where apt's unprivileged downloader can read it.
  mkdir -m 755 /tmp/deb
  deb=/tmp/deb/$(basename "${debs[0]}")
  install -m 644 "$cache/mnt/$(basename "${debs[0]}")" "$deb"
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for tool in "${desktop_tools[@]}"; do
    grep -Eq "(^|, )$tool(,|$| )" <<<"$recommends" || fail "Recommends lacks $tool: $recommends"
  done
  # shellcheck disable=SC2013,SC2016 # package names, one word each; dpkg-query's own fields
  for dependency in $(sed -E 's/\([^)]*\)//g; s/[,|]/ /g' <<<"$depends"); do
    in_root dpkg-query -W -f='${db:Status-Status}' "$dependency" 2>/dev/null | grep -qx installed ||
      continue
    if removal=$(in_root apt-get -s remove "$dependency" 2>&1) &&
       ! grep -Eq '^Remv apt |essential packages' <<<"$removal"; then
      fail "the base root already holds $dependency, which the base system can do without"
    fi
  done

  echo "== apt-get update and the desktop's own tools"
  in_root apt-get update -qq || fail "apt-get update"
  in_root apt-get install -y -qq --no-install-recommends "${desktop_tools[@]}" >/tmp/tools.log 2>&1 ||
    { cat /tmp/tools.log; fail "installing ${desktop_tools[*]}"; }

  # shellcheck disable=SC2016 # dpkg-query's own fields
  in_root dpkg-query -W -f='${Package}\n' | sort >/tmp/before.packages
  list_root >/tmp/before.files

  echo "== apt-get install $deb"
  echo "Depends: $depends"
  in_root apt-get install -y --no-install-recommends "$deb" >/tmp/install.log 2>&1 ||
    { cat /tmp/install.log; fail "apt-get install of the package"; }
  echo "apt installed $(grep -c '^Setting up' /tmp/install.log) packages"
  grep -E '^(Need to get|After this operation|Setting up ondrevo|Processing triggers)' /tmp/install.log
  # shellcheck disable=SC2016 # dpkg-query's own fields
  in_root dpkg-query -W -f='${db:Status-Status}\n' ondrevo | grep -qx installed || fail "not installed"
  in_root desktop-file-validate /usr/share/applications/ondrevo.desktop || fail "desktop entry"
  grep -qx 'x-scheme-handler/ondrevo=ondrevo.desktop;' "$root/usr/share/applications/mimeinfo.cache" ||
    fail "the desktop database does not name ondrevo.desktop for ondrevo:// links"

  # The session's own sockets and runtime directory are under /tmp, which the root shares.
  mkdir -m 700 /tmp/runtime /tmp/home
  export XDG_RUNTIME_DIR=/tmp/runtime TMPDIR=/tmp
  ROOT_DIR=$root ONDREVO_DESKTOP=x11 "$tools/desktop_session.sh" "$here/$(basename "$0")" --session ||
    fail "the desktop session"

  in_root dpkg -L ondrevo | sort >/tmp/owned

  echo "== apt-get remove --purge ondrevo"
  in_root apt-get remove --purge -y ondrevo >/tmp/purge.log 2>&1 ||
    { cat /tmp/purge.log; fail "apt-get remove --purge"; }
  grep -E '^(Removing|Purging|Processing triggers)' /tmp/purge.log
  if in_root dpkg-query -W ondrevo >/dev/null 2>&1; then fail "dpkg still knows ondrevo"; fi
  while read -r path; do
    [ -d "$root$path" ] && continue
    [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "left behind: $path"
  done </tmp/owned
  # No file of the system still names it: the desktop database, dpkg's and apt's records.
  # Logs, and the records' backups of the previous state, name it by nature.
  mentions=$(grep -rlI --exclude-dir=log -e ondrevo "$root/etc" "$root/usr" "$root/var" |
             grep -Ev '/var/lib/dpkg/[^/]*-old$|/var/cache/debconf/[^/]*-old$' || true)
  [ -z "$mentions" ] || { echo "$mentions"; fail "files still name ondrevo"; }

  # With the dependencies apt brought for it gone too, the root is file for file what it
  # was before: anything else is something the package made and left. (apt would keep a
  # dependency that a package of the desktop's tools merely recommends.)
  in_root apt-get autoremove --purge -y -o APT::AutoRemove::RecommendsImportant=false \
    -o APT::AutoRemove::SuggestsImportant=false >/tmp/autoremove.log 2>&1 ||
    { cat /tmp/autoremove.log; fail "apt-get autoremove --purge"; }
  # shellcheck disable=SC2016 # dpkg-query's own fields
  in_root dpkg-query -W -f='${Package}\n' | sort >/tmp/after.packages
  diff /tmp/before.packages /tmp/after.packages || fail "the installed packages differ"
  list_root >/tmp/after.files
  diff /tmp/before.files /tmp/after.files || fail "the files differ from before the install"
  echo "purged: the $(grep -c . /tmp/owned) paths of the package, and the root is as before"
  ;;

--session)
  # Inside desktop_session.sh, outside the root; the root is ROOT_DIR.
  root=$ROOT_DIR
  app_pid=
  open_pid=
  cleanup() {
    set +e
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$open_pid" ] && kill "$open_pid" 2>/dev/null
    wait 2>/dev/null
    true
  }
  trap cleanup EXIT
  session=(DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    NO_AT_BRIDGE=0)

  handler=$(in_root "${session[@]}" xdg-mime query default x-scheme-handler/ondrevo)
  [ "$handler" = ondrevo.desktop ] || fail "xdg-mime names '$handler' for ondrevo:// links"
  echo "xdg-mime: x-scheme-handler/ondrevo is $handler"

  in_root "${session[@]}" xdg-open "$link" >/tmp/open.log 2>&1 &
  open_pid=$!
  installed=$root/usr/bin/ondrevo
  for _ in $(seq 150); do
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/exe" 2>/dev/null)" = "$installed" ] && app_pid=${proc#/proc/}
    done
    [ -n "$app_pid" ] && break
    kill -0 "$open_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$app_pid" ] || { cat /tmp/open.log; fail "xdg-open started no /usr/bin/ondrevo"; }
  [ "$(readlink "/proc/$app_pid/root")" = "$root" ] || fail "ondrevo runs outside the root"
  mapfile -d '' argv <"/proc/$app_pid/cmdline"
  [ "${#argv[@]}" -eq 2 ] && [ "${argv[1]}" = "$link" ] || fail "arguments: ${argv[*]}"
  echo "xdg-open started /usr/bin/ondrevo in the root with the link"
  "$tools/window_texts.py" "$app_pid" --wait 20 --contains 100.64.0.9 ||
    { cat /tmp/open.log; fail "the window does not show the link"; }
  echo "the window shows the link"
  kill "$app_pid"
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "ondrevo did not end"
  app_pid=
  ;;

*)
  package_dir=$(readlink -f "${1:?usage: install_test.sh PACKAGE_DIR}")
  suite=$(source "$here/../../scripts/lib.sh" && echo "$ONDREVO_RELEASE")
  [ "$(id -u)" -eq 0 ] || { echo "SKIPPED: the package test needs root"; exit 77; }
  # The function says what it looked for when the machine has no Debian sources to give.
  sources=$(source "$here/../../scripts/lib.sh" && ondrevo_apt_sources --one-line "$suite") ||
    fail "no apt sources to make the root from"
  for tool in mmdebstrap unshare chroot dpkg-deb Xvfb dbus-daemon python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  # The test's own namespace: its first process is the shell below, whose end (by any
  # signal, since unshare kills it when unshare itself is killed) ends every process in it
  # and so every mount.
  exec unshare --mount --propagation private --pid --kill-child --mount-proc \
    "$0" --namespace "$suite" "$package_dir" "$sources"
  ;;
esac
