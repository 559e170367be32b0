# Steps on the program's window, through accessibility as a user's assistive tool would take
# them, for the window tests; to be sourced by bash once $session_bus holds the desktop
# session's bus (the audio services give the tests another). They act on the program $app:
#
#   in_session CMD...   python3 CMD... on the desktop session's bus
#   fail TEXT           ends the test with "FAILED: TEXT"
#   shows TEXT [S]      waits up to S seconds (10) for a text of the window holding TEXT
#   press TITLE         presses the button TITLE
# shellcheck shell=bash disable=SC2154 # $session_bus and $app are the sourcing test's own

window_tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)"

in_session() { DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/bin/python3 "$@"; }

fail() {
  echo "FAILED: $*"
  exit 1
}

shows() {
  in_session "$window_tools/window_texts.py" "$app" --wait "${2:-10}" --contains "$1" >/dev/null
}

press() {
  in_session "$window_tools/press_button.py" "$app" "$1"
}
