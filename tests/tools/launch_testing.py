"""What the process tests of launches share: the links they follow, the summaries the window
shows for them, and a bounded wait for a condition."""

import time

FIRST = "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home"
FIRST_SUMMARY = "Computer: 100.64.0.1 \u00b7 12 Mbps \u00b7 60 fps\\nDashboard: 10.0.0.5"
SECOND = ("ondrevo://connect?host=100.100.7.9&bitrate=20&fps=30"
          "&dashboard=https://dash.example.com:8443/x")
SECOND_SUMMARY = "Computer: 100.100.7.9 \u00b7 20 Mbps \u00b7 30 fps\\nDashboard: dash.example.com"


def wait_until(condition, seconds, what):
    """The first true value of condition(), asked every 50 ms; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(0.05)
