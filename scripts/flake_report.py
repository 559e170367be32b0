#!/usr/bin/python3
"""What scripts/flake-hunt prints from ctest's JUnit files, one file per run of a suite, each
named run-<round>-<suite>.xml beside ctest's own output in run-<round>-<suite>.log.

  flake_report.py --brief FILE   one line: how many tests ran and which failed
  flake_report.py FILE...        each test that failed: in how many of its runs, and the
                                 output of its first failure; then the summary line
  flake_report.py --beside FILE...  the same of the suite run beside the hunt (its files
                                 named load-<run>-plain.xml)"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

from junit_cases import outcomes

# The last lines of a failure's output shown; the JUnit file keeps all ctest kept.
SHOWN_LINES = 150


def cases(path):
    """(name, outcome, output) of each test in one run; outcome is passed, failed or
    skipped. A run that left no readable results is one failure of its own."""
    try:
        return outcomes(path)
    except (OSError, ElementTree.ParseError) as error:
        return [("(the suite itself)", "failed", f"no results: {error}; see {log_of(path)}")]


def log_of(path):
    return path[:-len(".xml")] + ".log"


def reason(path, name):
    """ctest's word for how a test failed (Failed, Timeout, Exception: SegFault...)."""
    try:
        with open(log_of(path), errors="replace") as log:
            text = log.read()
    except OSError:
        return "Failed"
    found = re.search(r"Test +#\d+: " + re.escape(name) + r" \.+([^\n]*?) +[\d.]+ sec", text)
    return " ".join(found.group(1).replace("*", " ").split()) if found else "Failed"


def suite_of(path):
    return os.path.basename(path)[:-len(".xml")].split("-", 2)[2]


def brief(path):
    found = cases(path)
    failed = [name for name, outcome, _ in found if outcome == "failed"]
    skipped = sum(outcome == "skipped" for _, outcome, _ in found)
    line = f"{len(found)} tests, {len(failed)} failed"
    if skipped:
        line += f", {skipped} skipped"
    if failed:
        line += ": " + ", ".join(failed)
    return line


def report(paths, title="flake hunt", rounds_are="rounds"):
    runs = {}
    failures = {}
    first = {}
    dirty = []
    for path in paths:
        failed_here = False
        for name, outcome, output in cases(path):
            key = (suite_of(path), name)
            runs[key] = runs.get(key, 0) + 1
            if outcome == "failed":
                failed_here = True
                failures[key] = failures.get(key, 0) + 1
                first.setdefault(key, (path, output))
        if failed_here:
            dirty.append(path)

    for key in sorted(failures, key=lambda k: (-failures[k], k)):
        suite, name = key
        path, output = first[key]
        lines = output.rstrip("\n").splitlines()
        print(f"\n== {name} ({suite}): failed {failures[key]} of {runs[key]} runs; first in "
              f"{os.path.basename(path)}: {reason(path, name)}")
        if len(lines) > SHOWN_LINES:
            print(f"[the first {len(lines) - SHOWN_LINES} lines are in {path}]")
        print("\n".join(lines[-SHOWN_LINES:]))

    suites = sorted({suite_of(path) for path in paths})
    rounds = sorted({os.path.basename(path).split("-")[1] for path in paths})
    clean = [r for r in rounds if not any(os.path.basename(p).split("-")[1] == r for p in dirty)]
    streak = longest = 0
    for r in rounds:
        streak = streak + 1 if r in clean else 0
        longest = max(longest, streak)
    done = f"{len(rounds)} {rounds_are} of {', '.join(suites)} ({len(paths)} suite runs)"
    if not failures:
        print(f"\n{title}: PASSED: {done}, every test passed in every run")
        return 0
    print(f"\n{title}: FAILED: {done}; {sum(failures.values())} test failures in "
          f"{len(dirty)} suite runs, {len(failures)} tests; {len(clean)} {rounds_are} clean, "
          f"longest clean streak {longest}")
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--brief":
        print(brief(argv[2]))
        return 0
    if len(argv) >= 3 and argv[1] == "--beside":
        return report(argv[2:], "the suite beside the hunt", "whole runs")
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    return report(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
