#!/usr/bin/env bash
# Makes the Debian package of the build tree BUILD_DIR into OUT_DIR, which then holds it
# alone: the package the other package tests check.
#   make_package.sh BUILD_DIR OUT_DIR
set -euo pipefail
# A command that ends the script says so, rather than the script ending without a word.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
