#!/usr/bin/env bash
# Checks the Debian package's metadata: lintian finds no error and no warning; the desktop
# entry and the metainfo it installs validate; the control fields are those of the project.
#   lint_test.sh PACKAGE_DIR VERSION
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR
package_dir=$1
version=$2
fail() { echo "FAILED: $*"; exit 1; }

debs=("$package_dir"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $package_dir"
deb=${debs[0]}
[ "$(basename "$deb")" = "ondrevo_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "file name $(basename "$deb")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Info tags (hardening flags among them) are no failure: this build tree is not built with
# Debian's flags, which scripts/package uses.
status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ondrevo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
# Boost's libraries are named by their version, which differs between the releases, as does
# libcurl's name for the 64-bit time ABI.
# The microphone's libraries come from its module, which only dpkg-shlibdeps' reading of the
# module brings into Depends; Debian 13 names libpipewire for its 64-bit time ABI.
for library in libqt6widgets6 libpulse0 libsoxr0 'libpipewire-0\.3-0(t64)?' \
  'libboost-url1\.[0-9]+\.0' 'libboost-json1\.[0-9]+\.0' 'libcurl4(t64)?'; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$(field Depends)" || fail "Depends lacks $library"
done
echo "Depends: $(field Depends)"
echo "Recommends: $(field Recommends)"

dpkg-deb -x "$deb" "$work"
if grep -q '\./usr/local/' <<<"$(dpkg-deb -c "$deb")"; then fail "installs under /usr/local"; fi
# The modules the program loads when first needed, in the place it looks for them.
for module in microphone wayland; do
  [ -f "$work/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ondrevo/$module.so" ] ||
    fail "no $module module"
done
desktop-file-validate "$work/usr/share/applications/ondrevo.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$work/usr/share/metainfo/com.ondrevo.Ondrevo.metainfo.xml" ||
  fail "metainfo"
# The package's summary is the metainfo's.
summary=$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$work/usr/share/metainfo/com.ondrevo.Ondrevo.metainfo.xml")
[ "$(field Description | head -n1)" = "$summary" ] || fail "summary is not the metainfo's"
echo "size: $(stat -c %s "$deb") bytes, installed $(field Installed-Size) KiB"
