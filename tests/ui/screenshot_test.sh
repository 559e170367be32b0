#!/usr/bin/env bash
# The real window on a virtual X display: its picture, kept next to the test as an
# artifact, is the 550 x 330 content plus at most a menu bar above it, and shows something.
#   screenshot_test.sh ONDREVO OUTPUT.png
set -euo pipefail
ondrevo=$1
output=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xwininfo import identify; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

size=$("$root/scripts/screenshot" "$output" "$ondrevo")
width=${size%x*}
height=${size#*x}
colours=$(identify -format '%k' "$output")
echo "picture: $output, ${width}x${height}, $colours colours"

[ "$width" -eq 550 ] || { echo "width $width, not 550"; exit 1; }
# A menu bar is one line of text high; anything else means the content was resized.
[ "$height" -gt 330 ] && [ "$height" -le 390 ] || { echo "height $height"; exit 1; }
# An unpainted window is one flat colour; the real one has text in it.
[ "$colours" -gt 16 ] || { echo "the window is blank"; exit 1; }
